// TDesktopIntegration: the tray icon trycnMain, its menu pmSystem with the pictures ilMain, its balloons
// and the desktop's notifications.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>

#include <optional>

class DesktopNotifications;
class StatusNotifierHost;
class QAction;
class QMenu;
class QPoint;
class QSystemTrayIcon;
class QWidget;

// The pictures of ilMain by their index.
enum class MenuImage : int { Off = 0, On = 1, Window = 2, Globe = 3, Person = 6 };

class TDesktopIntegration final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDesktopIntegration)

public:
    // window: the one the icon stands for while it is hidden; it parents the menu and outlives this.
    explicit TDesktopIntegration(QWidget &window, QObject *parent = nullptr);

    // Test seam: whether a system tray exists, instead of asking the desktop.
    static std::optional<bool> trayOverrideForTests;
    // A StatusNotifierItem host on the session bus (KDE Plasma, GNOME with AppIndicator, most
    // Wayland panels), as the bus last told, or an XEmbed tray on the X display, asked now: a
    // panel that starts after the client is found when the window first hides.
    bool trayAvailable() const;

    // What the menu shows. "开机自启动" keeps its first caption and no picture until it is first set:
    // then "开机自动启动" with the tick, or "开机不自动启动" with the pause mark.
    void showAutoStart(bool on);
    // The tick or the pause mark of the hidden "接收消息".
    void showMessageIndicator(bool on);
    // "同步参数" cannot be chosen while a sync runs.
    void setSyncEnabled(bool enabled);
    // The menu's pictures, by MenuImage.
    const QList<QIcon> &ilMain() const { return m_ilMain; }

    // The icon shows only where a tray exists; hideIcon also at the end of the program. The icon
    // trycnMain is made when it is first shown: Qt chooses once, as it makes the first one, between
    // the desktop's D-Bus tray and the X one.
    void showIcon();
    void hideIcon();
    // Hidden into the tray: the icon is there and the window is out of view.
    bool inTray() const;
    // The window is shown and not minimised.
    bool windowInView() const;
    // The session has a notification server: news goes out as a desktop notification.
    bool notificationsAvailable() const;
    // For support: the tray host and the notification host as found, in words.
    QString trayHostDescription() const;
    QString notificationHostDescription() const;
    // Without a tray the menu's commands stay reachable from the window itself.
    void popupMenu(const QPoint &globalPos);

    // A desktop notification where the session has a server, else the tray's balloon.
    void showBalloon(const QString &message);
    // Takes the balloon or the notification down; a later click on it does nothing.
    void closeBalloon();

Q_SIGNALS:
    // A click on a D-Bus tray's item (its hosts send no double-click), a double-click on an X
    // tray's icon, or "澜岳投顾".
    void showWindowRequested();
    void quitRequested(); // "退出系统"
    void balloonClicked(); // the balloon, or the last notification
    void autoStartToggleRequested(); // "开机自启动"
    void syncRequested(); // "同步参数"
    void versionRequested(); // "版本信息"
    void diagnosticsRequested(); // "生成诊断文件"
    void updateCheckRequested(); // "检查更新"
    // The desktop's D-Bus tray host came or went (trayAvailable() now).
    void trayAvailabilityChanged(bool available);
    void notificationsAvailabilityChanged(bool available);

private:
    QSystemTrayIcon *icon();

    QWidget &m_window;
    QList<QIcon> m_ilMain; // by MenuImage
    QMenu *m_pmSystem;
    QAction *m_pmMain;
    QAction *m_pmMsg;
    QAction *m_pmAuto;
    QAction *m_tmConfig;
    QAction *m_tmVer;
    QAction *m_tmDiag;
    QAction *m_tmVersion;
    QAction *m_pmExit;
    QSystemTrayIcon *m_trycnMain = nullptr;
    bool m_statusNotifierItem = false; // the icon is an item on the session bus
    bool m_ownBalloonShown = false; // a balloon of Qt's own drawing is up, shown by us
    bool m_trayAvailable = false; // as last told by trayAvailabilityChanged
    DesktopNotifications *m_notifications;
    StatusNotifierHost *m_host;
};
