// TUpdater: the check, the download into a temporary file, the checks before anything is
// installed, and the install.
#include "updater.h"

#include "build_config.h"
#include "http_client.h"
#include "message_box.h"
#include "update_install.h"
#include "update_wizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>

using update::UpdateError;

namespace {

// True only for a valid http or https address with a host; a file: or ftp: address, or one without
// a host, fails.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Gives 0 when the reply carries no HTTP status, and every caller's 200–299 check treats that as
// failure.
int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Appended only to refusals made before installPayload runs, when the temporary file was the only
// change and refuse removes it.
const QString kNothingChanged = QStringLiteral("更新文件已删除，程序没有任何改动。");

} // namespace

void undoInterruptedUpdate(const QString &programFolder)
{
    // An empty programFolder falls back to the folder of the running program.
    const QString folder = programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder;
    const update::RepairOutcome outcome = update::repairInterruptedInstall(folder);
    // Any other outcome shows nothing.
    if (outcome.kind == update::RepairOutcome::RolledBack)
        showMessage(nullptr, QStringLiteral("上次的程序更新没有完成，已经撤销，程序仍是原来的版本。"));
    else if (outcome.kind == update::RepairOutcome::Failed)
        showMessage(nullptr,
                    QStringLiteral(
                        "上次的程序更新没有完成，撤销时出错：%1。程序下次启动时会再试；如果仍然出错，请重新安装程序。")
                        .arg(outcome.error),
                    QMessageBox::Warning);
}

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
    // Guarantees the trailing "/" that workFolder and installPayload append their paths to.
    if (!m_programFolder.endsWith(u'/'))
        m_programFolder += u'/';
}

TUpdater::~TUpdater()
{
    // Replies outlive us only briefly; none of their ends may report anything now.
    if (m_infoReply) {
        // Disconnecting before the abort keeps the resulting finished signal from reaching
        // infoFinished or downloadFinished.
        m_infoReply->disconnect(this);
        m_infoReply->abort();
    }
    if (m_download) {
        m_download->disconnect(this);
        m_download->abort();
    }
    if (m_wizard)
        m_wizard->closeQuietly();
}

TUpdateWizard *TUpdater::wizard() const
{
    return m_wizard;
}

bool TUpdater::isBusy() const
{
    // Busy while the info file is fetched or a wizard exists, including the restart offer after an
    // install.
    return m_infoReply || m_wizard;
}

void TUpdater::checkForUpdate()
{
    // A second check while the wizard is open only brings the wizard to the front.
    if (m_wizard) {
        m_wizard->raise();
        m_wizard->activateWindow();
        return;
    }
    if (m_infoReply)
        return;
    // Once this run has installed an update, nothing is fetched again; only the restart is
    // offered.
    if (!m_installedVersion.isEmpty()) {
        offerRestart();
        return;
    }
    const QUrl url(m_infoFileUrl);
    if (!isWebAddress(url)) {
        // Reported like any other missing information file, but still without waiting.
        QMetaObject::invokeMethod(this, &TUpdater::noInfoFile, Qt::QueuedConnection);
        return;
    }
    m_infoBytes.clear();
    QNetworkReply *reply = m_http.manager()->get(m_http.request(m_infoFileUrl));
    m_infoReply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        m_infoBytes += reply->readAll();
        // Stops the fetch as soon as the body passes the limit; infoFinished then sees the abort
        // error and emits noInfoFile.
        if (m_infoBytes.size() > update::kMaxInfoFileSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &TUpdater::infoFinished);
}

void TUpdater::infoFinished()
{
    QNetworkReply *reply = m_infoReply;
    // Cleared first so the destructor and any later finished see nothing pending; a null value
    // means nothing was being fetched.
    m_infoReply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    m_infoBytes += reply->readAll();
    const int status = statusOf(reply);
    // The size is checked again because the final readAll can push the body past the limit.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300
        || m_infoBytes.size() > update::kMaxInfoFileSize) {
        Q_EMIT noInfoFile();
        return;
    }
    const std::optional<update::UpdateInfo> info = update::parseUpdateInfo(m_infoBytes, reply->url());
    if (!info) {
        Q_EMIT noInfoFile();
        return;
    }
    // Only a strictly newer version is offered: equal or older gives noUpdateAvailable.
    if (update::compareVersions(info->version, m_version) <= 0) {
        Q_EMIT noUpdateAvailable();
        return;
    }
    offer(*info);
}

void TUpdater::offer(const update::UpdateInfo &info)
{
    // Kept so that the download and every later check use exactly the values offered.
    m_offered = info;
    // The wizard gets the dialog parent only while that parent is visible; otherwise it is a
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
    m_wizard = new TUpdateWizard(m_version, m_installedVersion, QString(), owner);
    connect(m_wizard, &TUpdateWizard::restartRequested, this, &TUpdater::restart);
    m_wizard->showDone();
    m_wizard->show();
    m_wizard->raise();
    m_wizard->activateWindow();
}

void TUpdater::startDownload()
{
    // Ignored after the wizard is gone or while a download runs, so a repeated request never
    // starts a second download.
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
    // QTemporaryFile replaces XXXXXX with a unique name; dropDownload deletes the file on every
    // path except a still-running download.
    m_file = std::make_unique<QTemporaryFile>(m_downloadFolder + QStringLiteral("/lanyue-update-XXXXXX.tar"));
    if (!m_file->open()) {
        const QString why = m_file->errorString();
        m_file.reset();
        refuse(QStringLiteral("无法保存新版本：%1").arg(why));
        return;
    }
    m_tooLarge = false;
    m_writeFailed = false;
    m_wizard->showDownload();
    m_wizard->setProgress(0, m_offered.size);

    QNetworkReply *reply = m_http.manager()->get(m_http.request(m_offered.url.toString()));
    m_download = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const int status = statusOf(reply);
        // Chunks of an error status are discarded, as are chunks after a refusal has reset m_file.
        if (status >= 300 || !m_file)
            return; // an error page is not the payload
        const QByteArray chunk = reply->readAll();
        // The file may never exceed the offered size: with 1000 offered and 900 written, a
        // 200-byte chunk makes 1100 and aborts.
        if (m_file->size() + chunk.size() > m_offered.size) {
            m_tooLarge = true;
            reply->abort();
            return;
        }
        if (m_file->write(chunk) != chunk.size()) {
            m_writeFailed = true;
            reply->abort();
            return;
        }
        if (m_wizard)
            m_wizard->setProgress(m_file->size(), m_offered.size);
    });
    connect(reply, &QNetworkReply::finished, this, &TUpdater::downloadFinished);
}

void TUpdater::downloadFinished()
{
    QNetworkReply *reply = m_download;
    m_download = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = statusOf(reply);
    // These flags are tested before the reply's error, because the updater's own abort also sets
    // an error and the flag says why.
    if (m_tooLarge) {
        refuse(QStringLiteral("新版本的文件比发布信息所说的大，已拒绝更新。") + kNothingChanged);
        return;
    }
    if (m_writeFailed) {
        refuse(QStringLiteral("无法保存新版本：%1。").arg(m_file->errorString()) + kNothingChanged);
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        const QString why
            = reply->error() != QNetworkReply::NoError ? reply->errorString() : QStringLiteral("HTTP %1").arg(status);
        refuse(QStringLiteral("新版本下载失败（%1），请稍后再试。").arg(why) + kNothingChanged);
        return;
    }
    // Bytes still unread when finished fires go through the same size limit before they are
    // written.
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty() && (m_file->size() + rest.size() > m_offered.size || m_file->write(rest) != rest.size())) {
        refuse(QStringLiteral("新版本的文件与发布信息不符，已拒绝更新。") + kNothingChanged);
        return;
    }
    verifyAndInstall();
}

void TUpdater::verifyAndInstall()
{
    // When the wizard is gone by now, the file is dropped and nothing is installed.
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
    // The size must match exactly; a longer file cannot get this far, so this catches a short one.
    if (m_file->size() != m_offered.size) {
        refuse(QStringLiteral("新版本的文件不完整（收到 %1 字节，应为 %2 字节），已拒绝更新。")
                   .arg(m_file->size())
                   .arg(m_offered.size)
               + kNothingChanged);
        return;
    }
    try {
        // The file must match the offered hash, then the signature over version, size and file
        // under the public key; only then is the archive listed and installed.
        if (update::sha256(*m_file) != m_offered.sha256) {
            refuse(QStringLiteral("新版本的文件校验值不符，可能已损坏或被篡改，已拒绝更新。") + kNothingChanged);
            return;
        }
        if (!update::verifyPayload(*m_file, m_offered.version, m_offered.size, m_offered.signature, m_publicKey)) {
            refuse(QStringLiteral("新版本的签名无效，已拒绝更新。") + kNothingChanged);
            return;
        }
        const QList<update::TarEntry> entries = update::listTar(*m_file);
        // Install failures keep their own message without kNothingChanged, since installPayload's
        // text says whether the old version was restored; the outer catch covers hashing,
        // verifying and listing, which change nothing.
        try {
            update::installPayload(*m_file, entries, m_programFolder);
        } catch (const UpdateError &e) {
            refuse(QStringLiteral("新版本安装失败：%1。").arg(e.text()));
            return;
        }
    } catch (const UpdateError &e) {
        refuse(QStringLiteral("新版本的文件无法使用（%1），已拒绝更新。").arg(e.text()) + kNothingChanged);
        return;
    }
    dropDownload();
    // Remembered so that the next checkForUpdate offers the restart instead of fetching again.
    m_installedVersion = m_offered.version;
    m_wizard->showDone();
    Q_EMIT installed(m_offered.version);
}

void TUpdater::abandon()
{
    // The reply is disconnected first so that downloadFinished never reports this abort as a
    // failure.
    if (m_download) {
        QNetworkReply *reply = m_download;
        m_download = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    dropDownload();
    Q_EMIT aborted();
}

void TUpdater::refuse(const QString &reason)
{
    // The temporary file is removed on every refusal, before the message is shown.
    dropDownload();
    if (m_wizard)
        m_wizard->closeQuietly();
    showMessage(m_dialogParent, reason, QMessageBox::Warning);
}

void TUpdater::dropDownload()
{
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
}

void TUpdater::restart()
{
    const QString program = m_programFile.isEmpty() ? QCoreApplication::applicationFilePath() : m_programFile;
    if (m_wizard)
        m_wizard->closeQuietly();
    // The program starts detached in its own folder; this one exits only when the start succeeded,
    // and otherwise keeps running after the warning.
    if (!QProcess::startDetached(program, {}, QFileInfo(program).path())) {
        showMessage(m_dialogParent, QStringLiteral("无法启动新版本，请手动重新启动程序。"), QMessageBox::Warning);
        return;
    }
    QCoreApplication::exit(0);
}
