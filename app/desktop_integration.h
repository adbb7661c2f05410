// TDesktopIntegration: the tray icon trycnMain, its menu pmSystem with the pictures ilMain, and its balloons.
#pragma once

#include "tray_commands.h"

#include <QIcon>
#include <QList>
#include <QObject>

#include <optional>

class QAction;
class QMenu;
class QPoint;
class QSystemTrayIcon;
class QWidget;

class TDesktopIntegration final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDesktopIntegration)

public:
    // window: the one the icon stands for while it is hidden; it parents the menu and outlives this.
    explicit TDesktopIntegration(QWidget &window, QObject *parent = nullptr);

    // Test seam: whether a system tray exists, instead of asking the desktop.
    static std::optional<bool> trayOverrideForTests;
    bool trayAvailable() const;

    // The menu items whose commands TTrayCommands carries out, and the pictures they show.
    QAction *pmMsg() const { return m_pmMsg; }
    QAction *pmAuto() const { return m_pmAuto; }
    QAction *tmConfig() const { return m_tmConfig; }
    QAction *tmVer() const { return m_tmVer; }
    QAction *tmVersion() const { return m_tmVersion; }
    const QList<QIcon> &ilMain() const { return m_ilMain; }

    // The icon shows only where a tray exists; hideIcon also at the end of the program.
    void showIcon();
    void hideIcon();
    // Hidden into the tray: the icon is there and the window is out of view.
    bool inTray() const;
    // Without a tray the menu's commands stay reachable from the window itself.
    void popupMenu(const QPoint &globalPos);

    void showBalloon(const QString &message);
    // Takes a balloon down where Qt draws it itself.
    void closeBalloon();

Q_SIGNALS:
    void showWindowRequested(); // a double-click on the icon, or "澜岳投顾"
    void quitRequested(); // "退出系统"
    void balloonClicked();

private:
    QWidget &m_window;
    QList<QIcon> m_ilMain; // by MenuImage
    QMenu *m_pmSystem;
    QAction *m_pmMain;
    QAction *m_pmMsg;
    QAction *m_pmAuto;
    QAction *m_tmConfig;
    QAction *m_tmVer;
    QAction *m_tmVersion;
    QAction *m_pmExit;
    QSystemTrayIcon *m_trycnMain;
};
