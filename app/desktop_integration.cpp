// The tray icon, its menu and balloons, the desktop's notifications, and whether the desktop has a
// tray at all.
#include "app/desktop_integration.h"

#include "platform/desktop_notifications.h"
#include "platform/log.h"
#include "platform/status_notifier_host.h"
#include "ui/gui_common.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#ifdef LANYUE_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

std::optional<bool> TDesktopIntegration::trayOverrideForTests;

namespace {

// An XEmbed tray manager owns the screen's tray selection (the freedesktop system tray).
bool xembedTrayPresent()
{
#ifdef LANYUE_HAVE_XCB
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    xcb_connection_t *c = x11->connection();
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const QByteArray screen = dot > display.lastIndexOf(':') ? display.mid(dot + 1) : QByteArrayLiteral("0");
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + screen;
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(selection.size()), selection.constData()), nullptr);
    if (!atom)
        return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner
            = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
#else
    return QSystemTrayIcon::isSystemTrayAvailable();
#endif
}

} // namespace

TDesktopIntegration::TDesktopIntegration(QWidget &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    // The pictures live with the menu, in this library.
    Q_INIT_RESOURCE(tray);
    setObjectName(QStringLiteral("desktopIntegration"));
    for (int i = 0; i < 7; ++i)
        m_ilMain << QIcon(QStringLiteral(":/lanyue/ilMain%1.png").arg(i));

    m_pmSystem = new QMenu(&window);
    m_pmSystem->setObjectName(QStringLiteral("pmSystem"));
    auto item = [&](const char *name, const QString &text) {
        QAction *a = m_pmSystem->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    auto separator = [&](const char *name) { m_pmSystem->addSeparator()->setObjectName(QLatin1String(name)); };
    m_pmMain = item("pmMain", QStringLiteral("澜岳投顾"));
    m_pmMain->setIcon(m_ilMain.value(int(MenuImage::Globe)));
    m_pmMsg = item("pmMsg", QStringLiteral("接收消息"));
    m_pmMsg->setIcon(m_ilMain.value(int(MenuImage::Window)));
    m_pmMsg->setVisible(false);
    m_pmAuto = item("pmAuto", QStringLiteral("开机自启动"));
    m_tmConfig = item("tmConfig", QStringLiteral("同步参数"));
    separator("N5");
    m_tmVer = item("tmVer", QStringLiteral("版本信息"));
    m_tmDiag = item("tmDiag", QStringLiteral("生成诊断文件"));
    m_tmVersion = item("tmVersion", QStringLiteral("检查更新"));
    separator("tmN1");
    m_pmExit = item("pmExit", QStringLiteral("退出系统"));
    m_pmExit->setIcon(m_ilMain.value(int(MenuImage::Person)));
    connect(m_pmMain, &QAction::triggered, this, &TDesktopIntegration::showWindowRequested);
    connect(m_pmAuto, &QAction::triggered, this, &TDesktopIntegration::autoStartToggleRequested);
    connect(m_tmConfig, &QAction::triggered, this, &TDesktopIntegration::syncRequested);
    connect(m_tmVer, &QAction::triggered, this, &TDesktopIntegration::versionRequested);
    connect(m_tmDiag, &QAction::triggered, this, &TDesktopIntegration::diagnosticsRequested);
    connect(m_tmVersion, &QAction::triggered, this, &TDesktopIntegration::updateCheckRequested);
    connect(m_pmExit, &QAction::triggered, this, &TDesktopIntegration::quitRequested);

    m_notifications
        = new DesktopNotifications(ui::appTitle(), QStringLiteral("lanyue"), QStringLiteral("lanyue"), this);
    connect(m_notifications, &DesktopNotifications::activated, this, &TDesktopIntegration::balloonClicked);
    connect(m_notifications, &DesktopNotifications::availabilityChanged, this,
            &TDesktopIntegration::notificationsAvailabilityChanged);
    m_host = new StatusNotifierHost(this);
    connect(m_host, &StatusNotifierHost::presenceChanged, this, [this] {
        const bool available = trayAvailable();
        if (available != m_trayAvailable)
            emit trayAvailabilityChanged(m_trayAvailable = available);
    });
    m_trayAvailable = trayAvailable();
    // As found: at the start, and each time the bus tells of a host coming or going.
    qCInfo(lcDesktop).noquote() << "tray host:" << trayHostDescription();
    connect(m_host, &StatusNotifierHost::presenceChanged, this,
            [this] { qCInfo(lcDesktop).noquote() << "tray host:" << trayHostDescription(); });
    connect(this, &TDesktopIntegration::notificationsAvailabilityChanged, this,
            [this] { qCInfo(lcDesktop).noquote() << "notification host:" << notificationHostDescription(); });
}

void TDesktopIntegration::showAutoStart(bool on)
{
    m_pmAuto->setIcon(m_ilMain.value(int(on ? MenuImage::On : MenuImage::Off)));
    m_pmAuto->setText(on ? QStringLiteral("开机自动启动") : QStringLiteral("开机不自动启动"));
}

void TDesktopIntegration::showMessageIndicator(bool on)
{
    m_pmMsg->setIcon(m_ilMain.value(int(on ? MenuImage::On : MenuImage::Off)));
}

void TDesktopIntegration::setSyncEnabled(bool enabled)
{
    m_tmConfig->setEnabled(enabled);
}

QSystemTrayIcon *TDesktopIntegration::icon()
{
    if (m_trycnMain)
        return m_trycnMain;
    // Qt's D-Bus item where the bus has told of a host: Qt asks the watcher the same question
    // as it makes its first icon.
    m_statusNotifierItem = m_host->present().value_or(false);
    m_trycnMain = new QSystemTrayIcon(m_window.windowIcon(), this);
    m_trycnMain->setObjectName(QStringLiteral("trycnMain"));
    m_trycnMain->setToolTip(ui::appTitle());
    m_trycnMain->setContextMenu(m_pmSystem);
    connect(m_trycnMain, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A D-Bus host sends a click (Activate) and never a double-click; on an X tray a single
        // click stays without effect, as there the window has always come back on a double-click.
        if (reason == QSystemTrayIcon::DoubleClick || (reason == QSystemTrayIcon::Trigger && m_statusNotifierItem))
            emit showWindowRequested();
    });
    // Qt's D-Bus tray item takes every ActionInvoked of the session for a click on its own message,
    // another program's notification included; ours go through DesktopNotifications, which knows
    // their ids. Only the balloon Qt draws itself on an X tray, while it is up, is ours to follow.
    connect(m_trycnMain, &QSystemTrayIcon::messageClicked, this, [this] {
        if (m_statusNotifierItem || !m_ownBalloonShown)
            return;
        m_ownBalloonShown = false;
        emit balloonClicked();
    });
    return m_trycnMain;
}

bool TDesktopIntegration::trayAvailable() const
{
    if (trayOverrideForTests)
        return *trayOverrideForTests;
    // Until the bus has answered no D-Bus host is counted, as none is for a watcher that does not
    // answer: a close then minimises the window rather than hide it where no tray might bring it
    // back. Once made, the icon stays what Qt chose: a D-Bus item, which finds a host that comes
    // back by itself, or an X one.
    const bool host = m_host->present().value_or(false);
    if (m_trycnMain)
        return m_statusNotifierItem ? host : xembedTrayPresent();
    return host || xembedTrayPresent();
}

void TDesktopIntegration::showIcon()
{
    if (trayAvailable())
        icon()->show();
}

void TDesktopIntegration::hideIcon()
{
    if (m_trycnMain)
        m_trycnMain->hide();
}

bool TDesktopIntegration::windowInView() const
{
    return m_window.isVisible() && !m_window.isMinimized();
}

bool TDesktopIntegration::inTray() const
{
    return m_trycnMain && m_trycnMain->isVisible() && !windowInView();
}

bool TDesktopIntegration::notificationsAvailable() const
{
    return m_notifications->available();
}

QString TDesktopIntegration::trayHostDescription() const
{
    if (trayOverrideForTests)
        return *trayOverrideForTests ? QStringLiteral("present (set by a test)")
                                     : QStringLiteral("none (set by a test)");
    QStringList found;
    if (m_host->present().value_or(false))
        found << QStringLiteral("StatusNotifierItem host on D-Bus");
    if (xembedTrayPresent())
        found << QStringLiteral("XEmbed tray on the X display");
    if (found.isEmpty())
        return m_host->present() ? QStringLiteral("none") : QStringLiteral("none yet (D-Bus not answered)");
    QString text = found.join(QLatin1String(", "));
    if (m_trycnMain)
        text += m_statusNotifierItem ? QLatin1String("; icon on D-Bus") : QLatin1String("; icon on X");
    return text;
}

QString TDesktopIntegration::notificationHostDescription() const
{
    return m_notifications->available() ? QStringLiteral("org.freedesktop.Notifications on the session bus")
                                        : QStringLiteral("none (balloons of the tray instead)");
}

void TDesktopIntegration::popupMenu(const QPoint &globalPos)
{
    m_pmSystem->popup(globalPos);
}

void TDesktopIntegration::showBalloon(const QString &message)
{
    // The desktop's notification opens the window when clicked and waits in the desktop's list;
    // Qt's own for a D-Bus tray has no action to click.
    if (m_notifications->available()) {
        m_notifications->show(ui::appTitle(), message);
    } else if (m_trycnMain) {
        m_ownBalloonShown = true;
        m_trycnMain->showMessage(ui::appTitle(), message, QSystemTrayIcon::Information);
    }
}

void TDesktopIntegration::closeBalloon()
{
    m_notifications->withdraw();
    m_ownBalloonShown = false;
    if (!m_trycnMain)
        return;
    // Where Qt draws the balloon itself (a tray host without a notification service), an empty
    // message takes it down.
    for (const QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QBalloonTip")) {
            m_trycnMain->showMessage(QString(), QString());
            break;
        }
    }
}
