// The tray menu commands: start at logon, configuration sync, version box and update check.
#pragma once

#include "update/updater.h"

#include <QIcon>
#include <QList>
#include <QObject>

class QAction;
class QWidget;
class TdmMain;
class THttpClient;
struct TPageSettings;

// The pictures of ilMain by their index.
enum class MenuImage : int { Off = 0, On = 1, Window = 2, Globe = 3, Person = 6 };

class TTrayCommands final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTrayCommands)

public:
    // ilMain: the menu's pictures, by MenuImage.
    // updaterOptions: for tests (another key, download folder); the defaults are the program's.
    TTrayCommands(TdmMain &dm, TPageSettings &page, THttpClient &idhtpIMage, QAction *pmAuto, QAction *pmMsg,
                  QList<QIcon> ilMain, QWidget *mainWindow, QObject *parent = nullptr,
                  TUpdater::Options updaterOptions = {});

    // Connects the menu items to their commands, each run inside guarded().
    void connectMenu(QAction *tmConfig, QAction *tmVer, QAction *tmVersion);

    // The handlers throw AppError for the general error handler; run them inside guarded().
    void pmAutoClick();
    void SetAutoStart(bool on);
    void SetRunValue(bool on);
    void SetMessageIndicator(bool on);
    void tmConfigClick();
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
    TPageSettings &m_page;
    THttpClient &m_http;
    QAction *m_pmAuto;
    QAction *m_pmMsg;
    QList<QIcon> m_ilMain;
    QWidget *m_mainWindow;
    bool m_syncRunning = false;
};
