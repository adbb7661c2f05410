// TUpdater: the check, the download into a temporary file, the checks before anything is
// installed, and the install.
#include "update/updater.h"

#include "data/build_config.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "ui/message_box.h"
#include "update/update_install.h"
#include "update/update_wizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>

namespace {

// Appended to refusals that happen before installation touches the program folder. An install
// failure leaves it off.
const QString kNothingChanged = QStringLiteral("更新文件已删除，程序没有任何改动。");

} // namespace

// Uses the application's own folder when none is given. A rollback or a failed repair is reported
// in a window without a parent; every other outcome stays silent.
void undoInterruptedUpdate(const QString &programFolder)
{
    const QString folder = programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
    const update::RepairOutcome outcome = update::repairInterruptedInstall(folder);
    if (outcome.kind == update::RepairOutcome::RolledBack)
        showMessage(nullptr, QStringLiteral("上次的程序更新没有完成，已经撤销，程序仍是原来的版本。"));
    else if (outcome.kind == update::RepairOutcome::Failed)
        showMessage(nullptr,
                    QStringLiteral(
                        "上次的程序更新没有完成，撤销时出错：%1。程序下次启动时会再试；如果仍然出错，请重新安装程序。")
                        .arg(outcome.error),
                    QMessageBox::Warning);
}

// Empty options fall back to the build's version, the built-in key and the system temporary
// folder. The trailing slash lets the program folder serve as a prefix for member names.
TUpdater::TUpdater(THttpClient &http, const QString &programFolder, QWidget *dialogParent, Options options,
                   QObject *parent)
    : QObject(parent)
    , m_http(http)
    , m_programFolder(programFolder)
    , m_dialogParent(dialogParent)
    , m_version(options.version.isEmpty() ? QStringLiteral(LANYUE_VERSION) : options.version)
    , m_publicKey(options.publicKey.isEmpty() ? update::builtInPublicKey() : options.publicKey)
    , m_downloadFolder(options.downloadFolder.isEmpty() ? QDir::tempPath() : options.downloadFolder)
    , m_programFile(options.programFile)
{
    if (!m_programFolder.endsWith(u'/'))
        m_programFolder += u'/';
}

// The transfers are deleted at once rather than later, so no received or finished signal reaches
// this object while it is destroyed. The wizard is closed quietly so it does not ask to abandon
// anything.
TUpdater::~TUpdater()
{
    // None of the transfers may report anything now.
    delete m_infoFetch;
    delete m_download;
    if (m_wizard)
        m_wizard->closeQuietly();
}

TUpdateWizard *TUpdater::wizard() const
{
    return m_wizard;
}

// The wizard exists for the whole offer, download, verification and restart offer, so its presence
// covers all of those.
bool TUpdater::isBusy() const
{
    return m_infoFetch || m_wizard;
}

// Order matters: an open wizard is raised instead of a second one opening, a running check is left
// alone, and once an update was installed in this run no new check starts, only the restart offer
// again.
void TUpdater::checkForUpdate()
{
    if (m_wizard) {
        m_wizard->raise();
        m_wizard->activateWindow();
        return;
    }
    if (m_infoFetch)
        return;
    if (!m_installedVersion.isEmpty()) {
        offerRestart();
        return;
    }
    // An address that is no web address fails like any other missing information file, and
    // also without waiting.
    m_infoBytes.clear();
    qCInfo(lcUpdate).noquote() << "update check: installed" << m_version << "| information file" << m_infoFileUrl;
    // The body is capped at kMaxInfoFileSize with a 60-second deadline. Pieces collect in
    // m_infoBytes, which was cleared first so nothing from an earlier check remains.
    THttpFetch *fetch = m_http.fetch(m_infoFileUrl, this,
                                     THttpLimits { .maxBodyBytes = update::kMaxInfoFileSize, .deadlineMs = 60000 });
    m_infoFetch = fetch;
    connect(fetch, &THttpFetch::received, this, [this](const QByteArray &piece) { m_infoBytes += piece; });
    connect(fetch, &THttpFetch::finished, this, &TUpdater::infoFinished);
}

// m_infoFetch is cleared before anything else, so isBusy is false on every return path.
// deleteLater is used because the fetch is the sender of the signal being handled.
void TUpdater::infoFinished()
{
    THttpFetch *fetch = m_infoFetch;
    m_infoFetch = nullptr;
    if (!fetch)
        return;
    fetch->deleteLater();
    // A body cut short, with broken framing or over the limit fails here, whatever of it arrived.
    if (!fetch->result().ok) {
        Q_EMIT noInfoFile();
        return;
    }
    // A relative url resolves against the address actually fetched. The outcome is a newer
    // version, which opens the offer, or a signal. Example: published "1.9" against installed
    // "1.10" compares as -1 and emits noUpdateAvailable.
    const std::optional<update::UpdateInfo> info = update::parseUpdateInfo(m_infoBytes, fetch->url());
    if (!info) {
        Q_EMIT noInfoFile();
        return;
    }
    qCInfo(lcUpdate).noquote() << "update check: published" << info->version;
    if (update::compareVersions(info->version, m_version) <= 0) {
        Q_EMIT noUpdateAvailable();
        return;
    }
    offer(*info);
}

void TUpdater::offer(const update::UpdateInfo &info)
{
    m_offered = info;
    // The wizard gets the dialog parent only while that window is visible; otherwise it opens as a
    // top-level window.
    QWidget *owner = m_dialogParent && m_dialogParent->isVisible() ? m_dialogParent.data() : nullptr;
    m_wizard = new TUpdateWizard(m_version, info.version, info.notes, owner);
    connect(m_wizard, &TUpdateWizard::installRequested, this, &TUpdater::startDownload);
    connect(m_wizard, &TUpdateWizard::cancelRequested, this, &TUpdater::abandon);
    connect(m_wizard, &TUpdateWizard::restartRequested, this, &TUpdater::restart);
    m_wizard->show();
    m_wizard->raise();
    m_wizard->activateWindow();
}

void TUpdater::offerRestart()
{
    QWidget *owner = m_dialogParent && m_dialogParent->isVisible() ? m_dialogParent.data() : nullptr;
    // Opens straight on the Done page with only restart connected. Closing it there asks to
    // abandon nothing, because reject emits only before Done.
    m_wizard = new TUpdateWizard(m_version, m_installedVersion, QString(), owner);
    connect(m_wizard, &TUpdateWizard::restartRequested, this, &TUpdater::restart);
    m_wizard->showDone();
    m_wizard->show();
    m_wizard->raise();
    m_wizard->activateWindow();
}

// Returns when no wizard is open or a download is already running. Signature and key are checked
// before any file is created. The XXXXXX in the template becomes a unique name when open() creates
// the file.
void TUpdater::startDownload()
{
    if (!m_wizard || m_download)
        return;
    // Nothing is fetched that could not be checked.
    if (m_offered.signature.isEmpty()) {
        refuse(QStringLiteral("新版本 %1 没有签名，已拒绝更新。程序没有任何改动。").arg(m_offered.version));
        return;
    }
    if (m_publicKey.size() != update::kPublicKeyBytes) {
        refuse(QStringLiteral("本程序没有配置更新公钥，无法验证新版本，已拒绝更新。程序没有任何改动。"));
        return;
    }
    m_file = std::make_unique<QTemporaryFile>(m_downloadFolder + QStringLiteral("/lanyue-update-XXXXXX.tar"));
    if (!m_file->open()) {
        const QString why = m_file->errorString();
        m_file.reset();
        refuse(QStringLiteral("无法保存新版本：%1").arg(why));
        return;
    }
    // Reset on each attempt, because downloadFinished reads them to tell its own aborts apart from
    // network failures.
    m_tooLarge = false;
    m_writeFailed = false;
    m_wizard->showDownload();
    m_wizard->setProgress(0, m_offered.size);

    // The payload goes to its file piece by piece and is held against the announced size below.
    THttpFetch *fetch
        = m_http.fetch(m_offered.url.toString(), this, THttpLimits { .maxBodyBytes = -1, .deadlineMs = 3600000 });
    m_download = fetch;
    connect(fetch, &THttpFetch::received, this, [this, fetch](const QByteArray &piece) {
        if (!m_file)
            return;
        // Example: offered size 1000, file holds 900, a 200-byte piece arrives. 1100 > 1000, so
        // the fetch is aborted before writing, and the file never grows past the announced size.
        if (m_file->size() + piece.size() > m_offered.size) {
            m_tooLarge = true;
            fetch->abort();
            return;
        }
        if (m_file->write(piece) != piece.size()) {
            m_writeFailed = true;
            fetch->abort();
            return;
        }
        if (m_wizard)
            m_wizard->setProgress(m_file->size(), m_offered.size);
    });
    connect(fetch, &THttpFetch::finished, this, &TUpdater::downloadFinished);
}

// The two flags are tested before the result, because the handler's own abort also makes the
// result fail. Without this order, an oversized file or a failed write would be reported as a
// network error.
void TUpdater::downloadFinished()
{
    THttpFetch *fetch = m_download;
    m_download = nullptr;
    if (!fetch)
        return;
    fetch->deleteLater();
    if (m_tooLarge) {
        refuse(QStringLiteral("新版本的文件比发布信息所说的大，已拒绝更新。") + kNothingChanged);
        return;
    }
    if (m_writeFailed) {
        refuse(QStringLiteral("无法保存新版本：%1。").arg(m_file->errorString()) + kNothingChanged);
        return;
    }
    // Also a payload cut short or with broken framing, even when the bytes that came pass the checks.
    if (!fetch->result().ok) {
        refuse(QStringLiteral("新版本下载失败（%1），请稍后再试。").arg(fetch->result().error) + kNothingChanged);
        return;
    }
    verifyAndInstall();
}

// If the wizard has closed, the file is discarded. Otherwise the steps run in order: flush, exact
// size, SHA-256, signature, archive listing, install. Each read starts from the file's beginning.
// An AppError from hashing, verifying or listing reaches the outer catch; install errors are
// caught separately because the folder may already have changed.
void TUpdater::verifyAndInstall()
{
    if (!m_wizard) {
        dropDownload();
        return;
    }
    m_wizard->showVerifying();
    m_wizard->setProgress(m_file->size(), m_offered.size);
    if (!m_file->flush()) {
        refuse(QStringLiteral("无法保存新版本：%1。").arg(m_file->errorString()) + kNothingChanged);
        return;
    }
    if (m_file->size() != m_offered.size) {
        refuse(QStringLiteral("新版本的文件不完整（收到 %1 字节，应为 %2 字节），已拒绝更新。")
                   .arg(m_file->size())
                   .arg(m_offered.size)
               + kNothingChanged);
        return;
    }
    try {
        if (update::sha256(*m_file) != m_offered.sha256) {
            refuse(QStringLiteral("新版本的文件校验值不符，可能已损坏或被篡改，已拒绝更新。") + kNothingChanged);
            return;
        }
        if (!update::verifyPayload(*m_file, m_offered.version, m_offered.size, m_offered.signature, m_publicKey)) {
            refuse(QStringLiteral("新版本的签名无效，已拒绝更新。") + kNothingChanged);
            return;
        }
        const QList<update::TarEntry> entries = update::listTar(*m_file);
        try {
            update::installPayload(*m_file, entries, m_programFolder);
        } catch (const AppError &e) {
            refuse(QStringLiteral("新版本安装失败：%1。").arg(e.text()));
            return;
        }
    } catch (const AppError &e) {
        refuse(QStringLiteral("新版本的文件无法使用（%1），已拒绝更新。").arg(e.text()) + kNothingChanged);
        return;
    }
    // m_installedVersion makes later calls to checkForUpdate offer the restart instead of checking
    // again.
    dropDownload();
    qCInfo(lcUpdate).noquote() << "update installed:" << m_offered.version;
    m_installedVersion = m_offered.version;
    m_wizard->showDone();
    Q_EMIT installed(m_offered.version);
}

// Disconnecting before the abort keeps the fetch's finished signal from reaching downloadFinished,
// which would report a refusal. On the Offer page there is no download, and only aborted is
// emitted.
void TUpdater::abandon()
{
    if (m_download) {
        THttpFetch *fetch = m_download;
        m_download = nullptr;
        fetch->disconnect(this);
        fetch->abort();
        fetch->deleteLater();
    }
    dropDownload();
    Q_EMIT aborted();
}

// The wizard is closed quietly, so no cancelRequested arrives to trigger abandon on top of the
// refusal message.
void TUpdater::refuse(const QString &reason)
{
    qCWarning(lcUpdate).noquote() << "update refused:" << reason;
    dropDownload();
    if (m_wizard)
        m_wizard->closeQuietly();
    showMessage(m_dialogParent, reason, QMessageBox::Warning);
}

// Deletes the file on disk before releasing the object. Does nothing when no file is held.
void TUpdater::dropDownload()
{
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
}

// Starts the program detached, with its own folder as working directory, then ends the event loop
// with code 0. If starting fails, the user is told and this process keeps running.
void TUpdater::restart()
{
    const QString program = m_programFile.isEmpty() ? QCoreApplication::applicationFilePath() : m_programFile;
    if (m_wizard)
        m_wizard->closeQuietly();
    if (!QProcess::startDetached(program, {}, QFileInfo(program).path())) {
        showMessage(m_dialogParent, QStringLiteral("无法启动新版本，请手动重新启动程序。"), QMessageBox::Warning);
        return;
    }
    QCoreApplication::exit(0);
}
