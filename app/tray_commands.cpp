// TTrayCommands: the commands behind the tray menu items of the main window.
#include "tray_commands.h"

#include "app_error.h"
#include "autostart.h"
#include "dm_Main.h"
#include "error_report.h"
#include "http_client.h"
#include "ini_file.h"
#include "message_box.h"
#include "settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QSaveFile>
#include <QScopeGuard>

namespace {

// A loader.ini holds two short sections; anything far larger is not one.
constexpr qsizetype kMaxLoaderIniBytes = 1024 * 1024;

} // namespace

TTrayCommands::TTrayCommands(TdmMain &dm, TPageSettings &page, THttpClient &idhtpIMage, QAction *pmAuto, QAction *pmMsg,
                             QList<QIcon> ilMain, QWidget *mainWindow, QObject *parent,
                             TUpdater::Options updaterOptions)
    : QObject(parent)
    , updV(new TUpdater(idhtpIMage, dm.ProgramFolder, mainWindow, std::move(updaterOptions), this))
    , m_dm(dm)
    , m_page(page)
    , m_http(idhtpIMage)
    , m_pmAuto(pmAuto)
    , m_pmMsg(pmMsg)
    , m_ilMain(std::move(ilMain))
    , m_mainWindow(mainWindow)
{
    updV->setObjectName(QStringLiteral("updV"));
    connect(updV, &TUpdater::noInfoFile, this, &TTrayCommands::updVNoInfoFile);
    connect(updV, &TUpdater::noUpdateAvailable, this, &TTrayCommands::updVNoUpdateAvailable);
    connect(updV, &TUpdater::aborted, this, &TTrayCommands::updVAborted);
}

void TTrayCommands::connectMenu(QAction *tmConfig, QAction *tmVer, QAction *tmVersion)
{
    connect(m_pmAuto, &QAction::triggered, this, [this] { guarded([&] { pmAutoClick(); }); });
    connect(tmConfig, &QAction::triggered, this, [this] { guarded([&] { tmConfigClick(); }); });
    connect(tmVer, &QAction::triggered, this, [this] { guarded([&] { tmVerClick(); }); });
    connect(tmVersion, &QAction::triggered, this, [this] { guarded([&] { tmVersionClick(); }); });
}

QIcon TTrayCommands::image(MenuImage which) const
{
    return m_ilMain.value(int(which));
}

void TTrayCommands::pmAutoClick()
{
    m_page.AutoRunFlag = !m_page.AutoRunFlag;
    SetAutoStart(m_page.AutoRunFlag);
}

void TTrayCommands::SetAutoStart(bool on)
{
    IniFile(m_dm.ProgramFolder + QLatin1String(kPageIni))
        .writeSwitch(QLatin1String(kPageSection), QStringLiteral("autoRun"), on);
    SetRunValue(on);
    m_pmAuto->setIcon(image(on ? MenuImage::On : MenuImage::Off));
    m_pmAuto->setText(on ? QStringLiteral("开机自动启动") : QStringLiteral("开机不自动启动"));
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
    m_pmMsg->setIcon(image(on ? MenuImage::On : MenuImage::Off));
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

void TTrayCommands::tmConfigClick()
{
    if (m_syncRunning)
        return; // the sync under way keeps the window responsive, so the item can be clicked again
    if (!networkForSync())
        return;
    m_syncRunning = true;
    const auto done = qScopeGuard([this] { m_syncRunning = false; });

    // The download replaces loader.ini only when it is a complete loader.ini this program can
    // read; anything else (an error page, an empty or cut-short body) leaves the old file as it was.
    const QString target = m_dm.ProgramFolder + QLatin1String(kLoaderIni);
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("无法写入文件 %1: %2").arg(target, file.errorString()));
    const THttpClient::Result r = m_http.get(m_page.url + QStringLiteral("/zhongduan/loader.html"), {},
                                             THttpLimits { .maxBodyBytes = kMaxLoaderIniBytes, .deadlineMs = 60000 });
    const QByteArray &content = r.body;
    if (!r.ok || !LoaderIniProblem(content).isEmpty()) {
        file.cancelWriting();
        showMessage(m_mainWindow, QStringLiteral("参数同步失败，请稍后再试"));
        return;
    }
    if (file.write(content) != content.size() || !file.commit())
        throw AppError(QStringLiteral("无法写入文件 %1: %2").arg(target, file.errorString()));
    showMessage(m_mainWindow, QStringLiteral("参数同步成功"));
}

void TTrayCommands::tmVerClick()
{
    showMessage(m_mainWindow, QStringLiteral("当前版本号:") + updV->version());
}

void TTrayCommands::tmVersionClick()
{
    if (!m_dm.EnsureConnected())
        return;
    updV->setInfoFileUrl(m_page.url + m_page.update);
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
