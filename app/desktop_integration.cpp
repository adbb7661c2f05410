// The tray icon, its menu and balloons, and whether the desktop has a tray at all.
#include "desktop_integration.h"

#include "gui_common.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

std::optional<bool> TDesktopIntegration::trayOverrideForTests;

TDesktopIntegration::TDesktopIntegration(QWidget &window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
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
    m_tmVersion = item("tmVersion", QStringLiteral("检查更新"));
    separator("tmN1");
    m_pmExit = item("pmExit", QStringLiteral("退出系统"));
    m_pmExit->setIcon(m_ilMain.value(int(MenuImage::Person)));
    connect(m_pmMain, &QAction::triggered, this, &TDesktopIntegration::showWindowRequested);
    connect(m_pmExit, &QAction::triggered, this, &TDesktopIntegration::quitRequested);

    m_trycnMain = new QSystemTrayIcon(window.windowIcon(), this);
    m_trycnMain->setObjectName(QStringLiteral("trycnMain"));
    m_trycnMain->setToolTip(ui::appTitle());
    m_trycnMain->setContextMenu(m_pmSystem);
    connect(m_trycnMain, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            emit showWindowRequested();
    });
    connect(m_trycnMain, &QSystemTrayIcon::messageClicked, this, &TDesktopIntegration::balloonClicked);
}

bool TDesktopIntegration::trayAvailable() const
{
    return trayOverrideForTests.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void TDesktopIntegration::showIcon()
{
    if (trayAvailable())
        m_trycnMain->show();
}

void TDesktopIntegration::hideIcon()
{
    m_trycnMain->hide();
}

bool TDesktopIntegration::inTray() const
{
    const bool windowInView = m_window.isVisible() && !m_window.isMinimized();
    return m_trycnMain->isVisible() && !windowInView;
}

void TDesktopIntegration::popupMenu(const QPoint &globalPos)
{
    m_pmSystem->popup(globalPos);
}

void TDesktopIntegration::showBalloon(const QString &message)
{
    m_trycnMain->showMessage(ui::appTitle(), message, QSystemTrayIcon::Information);
}

void TDesktopIntegration::closeBalloon()
{
    // Where Qt draws the balloon itself (a tray host without a notification service), an empty
    // message takes it down. A desktop's own notification cannot be recalled; it fades by itself.
    for (const QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QBalloonTip")) {
            m_trycnMain->showMessage(QString(), QString());
            break;
        }
    }
}
