// The client on a desktop of D-Bus: its tray item on a StatusNotifierItem host that starts late, the
// item's title, click and menu, and news as desktop notifications whose click opens the right tab.
#include "app/desktop_integration.h"
#include "app/startup.h"
#include "data/current_user.h"
#include "data/gbk.h"
#include "data/news_watch.h"
#include "platform/desktop_notifications.h"
#include "tests/support/client.h"
#include "tests/support/desktop_session.h"
#include "tests/support/news_client.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <memory>

using namespace testenv;

namespace {

bool g_desktopReady = false;

using Client = NewsClient;

// The item's property as the panel reads it (a variant in the reply).
QVariant itemProperty(FakeDesktop &panel, const QString &name)
{
    const QVariant answer = panel.control(QStringLiteral("ItemProperty"), { name }).arguments().value(0);
    return qvariant_cast<QDBusVariant>(answer).variant();
}

TDesktopIntegration &desktopOf(Client &c)
{
    return *c.w->findChild<TDesktopIntegration *>(QStringLiteral("desktopIntegration"));
}

// What the bus tells arrives in its own time: these wait for the integration's word on it.
bool trayBecomes(TDesktopIntegration &desktop, bool available)
{
    QSignalSpy changed(&desktop, &TDesktopIntegration::trayAvailabilityChanged);
    while (desktop.trayAvailable() != available) {
        if (!changed.wait(30000))
            return false;
    }
    return true;
}

bool notificationsBecome(TDesktopIntegration &desktop, bool available)
{
    QSignalSpy changed(&desktop, &TDesktopIntegration::notificationsAvailabilityChanged);
    while (desktop.notificationsAvailable() != available) {
        if (!changed.wait(30000))
            return false;
    }
    return true;
}

// How often the client's connection to the bus asked the watcher whether a host is registered.
// Qt's tray item asks on a connection of its own each time it is shown.
int hostQuestions(FakeDesktop &panel)
{
    const QString client = QDBusConnection::sessionBus().baseService();
    return panel.control(QStringLiteral("Asked"), { client }).arguments().value(0).toInt();
}

QJsonArray sentNotifications(FakeDesktop &server)
{
    const QDBusMessage reply = server.control(QStringLiteral("Sent"));
    return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
}

QJsonObject notificationWithId(FakeDesktop &server, uint id)
{
    for (const QJsonValue &n : sentNotifications(server)) {
        if (n[QLatin1String("id")].toInt() == int(id))
            return n.toObject();
    }
    return {};
}

} // namespace

class TestDesktops : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(g_desktopReady, "the private session bus or display did not start"); }
    void cleanup() { NetworkCheck::setOverride(std::nullopt); }

    // First in this program: Qt decides once, with its first icon, whether the desktop's D-Bus
    // tray is used. A panel that starts after the client still gets its item when the window hides.
    void lateTrayHostGetsTheItem()
    {
        Client c;
        TDesktopIntegration &desktop = desktopOf(c);
        QVERIFY(!desktop.trayAvailable());
        c.w->close(); // no tray: minimised, never lost
        QTRY_VERIFY(c.w->isMinimized());
        c.w->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(c.w.get()));

        FakeDesktop panel(QStringLiteral("watcher"));
        QVERIFY(panel.started());
        QVERIFY(trayBecomes(desktop, true));
        c.w->close();
        QTRY_VERIFY(!c.w->isVisible());
        QVERIFY(!panel.waitForEvent(QStringLiteral("item ")).isNull());

        // The item speaks the application's name, and a click on it brings the window back.
        QCOMPARE(itemProperty(panel, QStringLiteral("Title")), QVariant(QStringLiteral("澜岳投顾")));
        QDBusMessage activated = panel.control(QStringLiteral("Activate"));
        QCOMPARE(activated.type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(c.w->isVisible() && !c.w->isMinimized());

        // Its menu, as the panel shows it, and a command from it.
        c.w->close();
        QTRY_VERIFY(!c.w->isVisible());
        const QStringList labels = panel.control(QStringLiteral("MenuLabels")).arguments().value(0).toStringList();
        QCOMPARE(labels,
                 QStringList({ QStringLiteral("澜岳投顾"), QStringLiteral("开机自启动"), QStringLiteral("同步参数"),
                               QStringLiteral("版本信息"), QStringLiteral("生成诊断文件"), QStringLiteral("检查更新"),
                               QStringLiteral("退出系统") }));
        QCOMPARE(panel.control(QStringLiteral("MenuClick"), { QStringLiteral("澜岳投顾") }).arguments().value(0),
                 QVariant(true));
        QTRY_VERIFY(c.w->isVisible());
    }

    // The tray host is followed from what the bus tells, not asked at each close: a host that
    // quits and comes back, and a panel that ends, while the client runs.
    void trayHostFollowedAfterStart()
    {
        Client c;
        TDesktopIntegration &desktop = desktopOf(c);
        auto panel = std::make_unique<FakeDesktop>(QStringLiteral("watcher"));
        QVERIFY(panel->started());
        QVERIFY(trayBecomes(desktop, true));
        panel->control(QStringLiteral("SetHost"), { false }); // the watcher stays, without a host
        QVERIFY(trayBecomes(desktop, false));
        c.w->close();
        QTRY_VERIFY(c.w->isMinimized());
        c.w->showNormal();
        QTRY_VERIFY(c.w->isVisible() && !c.w->isMinimized());

        panel->control(QStringLiteral("SetHost"), { true });
        QVERIFY(trayBecomes(desktop, true));
        c.w->close();
        QTRY_VERIFY(!c.w->isVisible());
        QVERIFY(!panel->waitForEvent(QStringLiteral("item ")).isNull());
        // Going into the tray and out again asks the watcher nothing more: the client goes by what
        // the bus has told.
        const int asked = hostQuestions(*panel);
        for (int round = 0; round < 2; ++round) {
            c.w->ShowMainWindow(true);
            QTRY_VERIFY(c.w->isVisible());
            c.w->close();
            QTRY_VERIFY(!c.w->isVisible());
        }
        QCOMPARE(hostQuestions(*panel), asked);

        // The panel ends: the window comes back and is no longer hidden where nothing shows it.
        c.w->ShowMainWindow(true);
        QTRY_VERIFY(c.w->isVisible());
        panel.reset();
        QVERIFY(trayBecomes(desktop, false));
        c.w->close();
        QTRY_VERIFY(c.w->isMinimized());
    }

    // No tray, a notification server: news goes out as a notification that the server can act on,
    // and its click (only its own) opens the answer tab.
    void newsAsADesktopNotification()
    {
        FakeDesktop server(QStringLiteral("notifications"));
        QVERIFY(server.started());
        TDesktopIntegration::trayOverrideForTests = false;
        Client c;
        TDesktopIntegration::trayOverrideForTests.reset();
        QVERIFY(notificationsBecome(desktopOf(c), true));
        c.w->close();
        QTRY_VERIFY(c.w->isMinimized());

        c.replyArrives();
        QVERIFY(c.check());
        const QString sent = server.waitForEvent(QStringLiteral("notify "));
        QVERIFY(!sent.isNull());
        const uint id = sent.toUInt();
        const QJsonObject n = notificationWithId(server, id);
        QCOMPARE(n[QLatin1String("summary")].toString(), QStringLiteral("澜岳投顾"));
        QCOMPARE(n[QLatin1String("body")].toString(), QStringLiteral("分析师回复了您的问题"));
        QCOMPARE(n[QLatin1String("urgency")].toInt(), 1);
        QCOMPARE(n[QLatin1String("actions")].toArray().first().toString(), QStringLiteral("default"));
        QCOMPARE(n[QLatin1String("desktop-entry")].toString(), QStringLiteral("lanyue"));
        QVERIFY(!c.answerPage().contains(QStringLiteral("逢低布局"))); // not refreshed until opened

        // Another program's notification, and another action of ours, open nothing.
        server.control(QStringLiteral("Click"), { QVariant::fromValue(id + 100), QStringLiteral("default") });
        server.control(QStringLiteral("Click"), { QVariant::fromValue(id), QStringLiteral("other") });
        QCoreApplication::processEvents();
        QVERIFY(c.w->isMinimized());

        server.control(QStringLiteral("Click"), { QVariant::fromValue(id), QStringLiteral("default") });
        QTRY_VERIFY(c.w->isVisible() && !c.w->isMinimized());
        QCOMPARE(c.tabs()->currentWidget(), c.control<QWidget>("stbsht6"));
        QTRY_VERIFY(c.answerPage().contains(QStringLiteral("逢低布局")));
    }

    // A report title is shown as text, whatever markup the server would make of it.
    void markupInNewsIsShownAsText()
    {
        FakeDesktop server(QStringLiteral("notifications"));
        QVERIFY(server.started());
        Client c;
        QVERIFY(notificationsBecome(desktopOf(c), true));
        c.w->hide();
        c.db.exec(QStringLiteral("insert into t_magzine values (2, 2, '<b>A&B</b>', '/b.pdf', 'http://x/b')"));
        QVERIFY(c.check());
        const QString sent = server.waitForEvent(QStringLiteral("notify "));
        QVERIFY(!sent.isNull());
        QCOMPARE(notificationWithId(server, sent.toUInt())[QLatin1String("body")].toString(),
                 QStringLiteral("新一期内参已发布：&lt;b&gt;A&amp;B&lt;/b&gt;"));
    }

    // After a logout the notification is taken down, and a click that comes anyway, even after
    // the next customer's login, opens nothing.
    void oldNotificationAfterLogoutDoesNothing()
    {
        FakeDesktop server(QStringLiteral("notifications"));
        QVERIFY(server.started());
        Client c;
        QVERIFY(notificationsBecome(desktopOf(c), true));
        c.db.exec(QStringLiteral("insert into t_customer values (8, 'li', 'pw2', '李四', 2)"));
        c.w->hide();
        c.replyArrives();
        QVERIFY(c.check());
        const QString sent = server.waitForEvent(QStringLiteral("notify "));
        QVERIFY(!sent.isNull());
        const uint id = sent.toUInt();

        c.w->ShowMainWindow(true);
        c.logout();
        QVERIFY(!c.w->CurrentUser().LoggedIn);
        QCOMPARE(server.waitForEvent(QStringLiteral("close ")), QString::number(id));
        c.login(QStringLiteral("li"), QStringLiteral("pw2"));
        QCOMPARE(c.w->CurrentUser().Id, 8);
        c.w->hide();
        server.control(QStringLiteral("Click"), { QVariant::fromValue(id), QStringLiteral("default") });
        QCoreApplication::processEvents();
        QVERIFY(!c.w->isVisible());
    }

    // On a StatusNotifierItem tray Qt's item takes every notification action of the session for a
    // click on its own message: another program's notification must not open our window.
    void foreignNotificationOnATrayOpensNothing()
    {
        FakeDesktop panel(QStringLiteral("watcher"));
        QVERIFY(panel.started());
        FakeDesktop server(QStringLiteral("notifications"));
        QVERIFY(server.started());
        Client c;
        QVERIFY(trayBecomes(desktopOf(c), true));
        QVERIFY(notificationsBecome(desktopOf(c), true));
        c.w->close();
        QTRY_VERIFY(!c.w->isVisible());
        QVERIFY(!panel.waitForEvent(QStringLiteral("item ")).isNull());
        c.replyArrives();
        QVERIFY(c.check());
        const QString sent = server.waitForEvent(QStringLiteral("notify "));
        QVERIFY(!sent.isNull());

        server.control(QStringLiteral("Click"),
                       { QVariant::fromValue(sent.toUInt() + 100), QStringLiteral("default") });
        QCoreApplication::processEvents();
        QVERIFY(!c.w->isVisible());

        server.control(QStringLiteral("Click"), { QVariant::fromValue(sent.toUInt()), QStringLiteral("default") });
        QTRY_VERIFY(c.w->isVisible());
        QCOMPARE(c.tabs()->currentWidget(), c.control<QWidget>("stbsht6"));
    }
};

int main(int argc, char *argv[])
{
    // The desktop's bus and display of this program alone, before Qt connects to any: the display
    // shared by the other tests has an X tray, which would answer before the D-Bus one.
    PrivateSessionBus bus;
    PrivateDisplay display;
    g_desktopReady = bus.started() && display.started();
    if (!g_desktopReady) {
        std::fprintf(stderr, "the private session bus or display did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    prepareApplication(app);
    TestDesktops tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_desktops.moc"
