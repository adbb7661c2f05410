// The tray menu commands: start at logon, configuration sync, version box and update check.
#pragma once

#include "platform/flow_scope.h"
#include "update/updater.h"

#include <QCoroTask>
#include <QObject>

class QWidget;
class TdmMain;
class TDesktopIntegration;
class THttpClient;
class TClientSettings;

class TTrayCommands final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTrayCommands)

public:
    // Ends the flows started here (the window going, the program quitting).
    void endFlows() { m_flows.cancel(); }
    // menu: the tray menu, whose requests run here inside guarded() (guardedFlow()) and which shows
    // what they changed; it outlives this.
    // settings: the run's owner, through which the auto-start writes page.ini and the sync loader.ini.
    // updaterOptions: for tests (another key, download folder); the defaults are the program's.
    TTrayCommands(TdmMain &dm, TClientSettings &settings, THttpClient &idhtpIMage, TDesktopIntegration &menu,
                  QWidget *mainWindow, QObject *parent = nullptr, TUpdater::Options updaterOptions = {});

    // The handlers throw AppError for the general error handler; run them inside guarded().
    void pmAutoClick();
    // The logon entry first: only once it is written (or removed) do autoRun, page.ini and the
    // menu's caption follow. Throws AppError saying why when the entry could not be written.
    void SetAutoStart(bool on);
    void SetRunValue(bool on);
    void SetMessageIndicator(bool on);
    // "同步参数": loader.ini fetched, checked and written through the settings' owner, whose new
    // values the next connection and download use. The menu item is disabled meanwhile.
    QCoro::Task<> tmConfigClick();
    void tmVerClick();
    // "生成诊断文件": the log, the debug information and the configuration without its secrets in one
    // file in the download folder; a box names it.
    void tmDiagClick();
    void tmVersionClick();

    void updVNoInfoFile();
    void updVNoUpdateAvailable();
    void updVAborted();

    TUpdater *const updV;

private:
    bool networkForSync();

    TdmMain &m_dm;
    TClientSettings &m_settings;
    THttpClient &m_http;
    TDesktopIntegration &m_menu;
    QWidget *m_mainWindow;

    TFlowScope m_flows; // last: its flows end before the other members go
};
