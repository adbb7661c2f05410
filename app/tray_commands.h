// The tray menu commands: start at logon, configuration sync, version box and update check.
#pragma once

#include "update/updater.h"

#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QObject>

class QAction;
class QWidget;
class TdmMain;
class THttpClient;
class TClientSettings;

// The pictures of ilMain by their index.
enum class MenuImage : int { Off = 0, On = 1, Window = 2, Globe = 3, Person = 6 };

class TTrayCommands final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTrayCommands)

public:
    // ilMain: the menu's pictures, by MenuImage.
    // updaterOptions: for tests (another key, download folder); the defaults are the program's.
    // settings: the run's, whose autoRun the command changes through its owner.
    TTrayCommands(TdmMain &dm, TClientSettings &settings, THttpClient &idhtpIMage, QAction *pmAuto, QAction *pmMsg,
                  QList<QIcon> ilMain, QWidget *mainWindow, QObject *parent = nullptr,
                  TUpdater::Options updaterOptions = {});

    // Connects the menu items to their commands, each run inside guarded() (guardedFlow()).
    void connectMenu(QAction *tmConfig, QAction *tmVer, QAction *tmVersion);

    // The handlers throw AppError for the general error handler; run them inside guarded().
    void pmAutoClick();
    // The logon entry first: only once it is written (or removed) do autoRun, page.ini and the
    // menu's caption follow. Throws AppError saying why when the entry could not be written.
    void SetAutoStart(bool on);
    void SetRunValue(bool on);
    void SetMessageIndicator(bool on);
    // "同步参数": loader.ini fetched, checked and written. The menu item is disabled meanwhile.
    QCoro::Task<> tmConfigClick();
    void tmVerClick();
    void tmVersionClick();

    void updVNoInfoFile();
    void updVNoUpdateAvailable();
    void updVAborted();

    TUpdater *const updV;

private:
    QIcon image(MenuImage which) const;
    bool networkForSync();

    TdmMain &m_dm;
    TClientSettings &m_settings;
    THttpClient &m_http;
    QAction *m_pmAuto;
    QAction *m_pmMsg;
    QList<QIcon> m_ilMain;
    QWidget *m_mainWindow;
    QAction *m_tmConfig = nullptr;
};
