// TTrayCommands: the commands behind the tray menu items of the main window.
#include "app/tray_commands.h"

#include "app/desktop_integration.h"
#include "app/diagnostics.h"
#include "data/app_error.h"
#include "data/dm_Main.h"
#include "data/settings.h"
#include "platform/autostart.h"
#include "platform/http_client.h"
#include "platform/http_get.h"
#include "platform/log.h"
#include "ui/error_report.h"
#include "ui/message_box.h"
#include "update/signed_file.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// A loader.ini holds two short sections; anything far larger is not one.
constexpr qsizetype kMaxLoaderIniBytes = 1024 * 1024;

} // namespace

TTrayCommands::TTrayCommands(TdmMain &dm, TClientSettings &settings, THttpClient &idhtpIMage, TDesktopIntegration &menu,
                             QWidget *mainWindow, QObject *parent, TUpdater::Options updaterOptions)
    : QObject(parent)
    , updV(new TUpdater(idhtpIMage, dm.programFolder(), mainWindow, std::move(updaterOptions), this))
    , m_dm(dm)
    , m_settings(settings)
    , m_http(idhtpIMage)
    , m_menu(menu)
    , m_mainWindow(mainWindow)
{
    updV->setObjectName(QStringLiteral("updV"));
    connect(updV, &TUpdater::noInfoFile, this, &TTrayCommands::updVNoInfoFile);
    connect(updV, &TUpdater::noUpdateAvailable, this, &TTrayCommands::updVNoUpdateAvailable);
    connect(updV, &TUpdater::aborted, this, &TTrayCommands::updVAborted);

    connect(&menu, &TDesktopIntegration::autoStartToggleRequested, this, [this] { guarded([&] { pmAutoClick(); }); });
    connect(&menu, &TDesktopIntegration::syncRequested, this,
            [this] { guardedFlow(m_flows, [this] { return tmConfigClick(); }); });
    connect(&menu, &TDesktopIntegration::versionRequested, this, [this] { guarded([&] { tmVerClick(); }); });
    connect(&menu, &TDesktopIntegration::diagnosticsRequested, this, [this] { guarded([&] { tmDiagClick(); }); });
    connect(&menu, &TDesktopIntegration::updateCheckRequested, this, [this] { guarded([&] { tmVersionClick(); }); });
}

void TTrayCommands::pmAutoClick()
{
    SetAutoStart(!m_settings.PageSettings().AutoRunFlag);
}

void TTrayCommands::SetAutoStart(bool on)
{
    // The logon entry first: only once it is written (or removed) do page.ini, the flag and the
    // caption follow, so that a failure leaves all of them saying what the desktop will do.
    SetRunValue(on);
    try {
        m_settings.setAutoRun(on);
    } catch (const AppError &) {
        // page.ini would say otherwise than the desktop at the next start: the entry goes back.
        try {
            SetRunValue(!on);
        } catch (const AppError &) { }
        throw;
    }
    m_menu.showAutoStart(on);
}

void TTrayCommands::SetRunValue(bool on)
{
    if (!on) {
        autostart::disable();
        return;
    }
    QString error;
    if (!autostart::enable(QCoreApplication::applicationFilePath(), &error))
        throw AppError(QStringLiteral("无法写入开机自启动项 %1: %2").arg(autostart::location(), error));
}

void TTrayCommands::SetMessageIndicator(bool on)
{
    m_menu.showMessageIndicator(on);
}

bool TTrayCommands::networkForSync()
{
    try {
        return m_dm.EnsureConnected();
    } catch (const AppError &) {
        // Thrown only once the network answered yes, for a loader.ini without a usable database
        // port: the very file this command replaces.
        return true;
    }
}

QCoro::Task<> TTrayCommands::tmConfigClick()
{
    if (!networkForSync())
        co_return;
    // A flow the window's end leaves waiting may resume after the menu is gone.
    const QPointer<TDesktopIntegration> menu = &m_menu;
    menu->setSyncEnabled(false);
    const auto enable = qScopeGuard([menu] {
        if (menu)
            menu->setSyncEnabled(true);
    });
    const TPageSettings &page = m_settings.PageSettings();

    // loader.ini names the database and its password: over plain http anyone on the way could
    // hand us another, so there it must carry the operator's signature; https vouches for the server.
    const QString address = page.url + u"/zhongduan/loader.html"_s;
    const bool secure = QUrl(address).scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0;
    const QByteArray publicKey = updV->publicKey();
    if (!secure && publicKey.size() != update::kPublicKeyBytes) {
        showMessage(m_mainWindow,
                    u"本程序没有配置更新公钥，无法验证服务器上的参数文件，已拒绝同步。"
                    "参数文件 loader.ini 没有任何改动。"_s);
        co_return;
    }

    // The download replaces loader.ini only when it is a complete loader.ini this program can
    // read; anything else (an error page, an empty or cut-short body) leaves the old file as it was.
    // The owner writes it and takes its values: the next connection and download use them.
    std::unique_ptr<TClientSettings::LoaderIniUpdate> update = m_settings.beginLoaderIniUpdate();
    const auto failed = [&](const QString &text) {
        qCWarning(lcUpdate).noquote() << "configuration sync failed:" << text;
        update.reset();
        showMessage(m_mainWindow, text);
    };
    const QString tryLater = u"参数同步失败，请稍后再试"_s;
    const THttpLimits limits { .maxBodyBytes = kMaxLoaderIniBytes, .deadlineMs = 60000 };
    qCInfo(lcUpdate).noquote() << "configuration sync from" << address;
    const THttpClient::Result r = co_await httpGet(m_http, address, limits);
    const QByteArray &content = r.body;
    if (!r.ok)
        co_return failed(tryLater);
    if (!secure) {
        // Read up to the size of a loader.ini: a server may answer an address it lacks with a page.
        const THttpClient::Result s
            = co_await httpGet(m_http, address + QLatin1String(update::kSignatureFileSuffix), limits);
        // No signature published is the operator's omission, not a passing fault of the network.
        if (!s.ok && s.status != 404)
            co_return failed(tryLater);
        // Checked over the very bytes that are written below.
        if (!s.ok || !update::verifyFile(content, update::parseSignatureFile(s.body), publicKey))
            co_return failed(u"服务器上的参数文件没有有效的签名，已拒绝同步。参数文件 loader.ini 没有任何改动。"_s);
    }
    if (!LoaderIniProblem(content).isEmpty())
        co_return failed(tryLater);
    update->commit(content);
    qCInfo(lcUpdate) << "configuration sync: loader.ini replaced," << content.size() << "bytes";
    showMessage(m_mainWindow, u"参数同步成功"_s);
}

void TTrayCommands::tmVerClick()
{
    showMessage(m_mainWindow, QStringLiteral("当前版本号:") + updV->version(), QMessageBox::Information,
                [this](QMessageBox &box) {
                    diagnostics::addCopyDebugButton(
                        box, [this] { return debugText(diagnostics::collectFacts(m_dm, m_menu, updV->version())); });
                });
}

void TTrayCommands::tmDiagClick()
{
    const QString text = debugText(diagnostics::collectFacts(m_dm, m_menu, updV->version()));
    QString error;
    const QString path = diagnostics::writeArchive(diagnostics::targetFolder(), QDateTime::currentDateTime(),
                                                   diagnostics::collectEntries(m_dm.programFolder(), text), &error);
    if (path.isEmpty())
        throw AppError(QStringLiteral("无法生成诊断文件: %1").arg(error));
    qCInfo(lcApp).noquote() << "diagnostics file written:" << path;
    showMessage(m_mainWindow, QStringLiteral("诊断文件已生成：\n%1\n\n请把这个文件发给客服。").arg(path));
}

void TTrayCommands::tmVersionClick()
{
    if (!m_dm.EnsureConnected())
        return;
    updV->setInfoFileUrl(m_settings.PageSettings().url + m_settings.PageSettings().update);
    updV->checkForUpdate();
}

void TTrayCommands::updVNoInfoFile()
{
    showMessage(m_mainWindow, QStringLiteral("服务器没有发布最新版本信息"));
}

void TTrayCommands::updVNoUpdateAvailable()
{
    showMessage(m_mainWindow, QStringLiteral("现在已经是最新版本"));
}

void TTrayCommands::updVAborted()
{
    showMessage(m_mainWindow, QStringLiteral("取消更新最新版本..."));
}
