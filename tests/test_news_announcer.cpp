// The news announcer with the real tray icon and a plain window: no main window, no database.
#include "accounts/account_session.h"
#include "app/desktop_integration.h"
#include "app/news_announcer.h"
#include "data/dm_Main.h"
#include "data/news_watch.h"
#include "tests/support/balloon.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <vector>

namespace {

using testenv::balloon;
using testenv::balloonText;

// A window and its tray, a customer's session and a news watch that only the test makes speak
// (the data module never connects); what the announcer asks of the window is written down.
struct Announcer
{
    testenv::ProgramFolder folder;
    TdmMain dm { folder.path() };
    QWidget window;
    TDesktopIntegration desktop { window };
    TAccountSession account { dm };
    TNewsWatch watch { dm };
    TNewsAnnouncer announcer { desktop, account, watch };
    std::vector<Sheet> opened;
    std::vector<Sheet> refreshed;

    Announcer()
    {
        QObject::connect(&announcer, &TNewsAnnouncer::openRequested, [this](Sheet s) { opened.push_back(s); });
        QObject::connect(&announcer, &TNewsAnnouncer::refreshRequested, [this](Sheet s) { refreshed.push_back(s); });
        window.resize(200, 100);
        account.CurrentUser.Id = 7;
        account.logIn();
        account.announce();
    }
    ~Announcer() { desktop.closeBalloon(); }

    QSystemTrayIcon *icon() { return desktop.findChild<QSystemTrayIcon *>(QStringLiteral("trycnMain")); }
    // As closing the window does: out of view, the icon in the tray.
    void intoTheTray()
    {
        window.hide();
        desktop.showIcon();
    }
    void clickBalloon() { emit icon()->messageClicked(); }
};

} // namespace

class TestNewsAnnouncer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("needs a tray host (scripts/test starts one)");
    }

    // Hidden in the tray the news is a balloon; its click asks for the sheet it speaks of, once.
    void inTheTrayTheBalloonAsksForItsSheet()
    {
        Announcer a;
        a.intoTheTray();
        QVERIFY(a.desktop.inTray());
        emit a.watch.newReply();
        QWidget *tip = nullptr;
        QTRY_VERIFY((tip = balloon()) != nullptr);
        QVERIFY2(balloonText(tip).contains(QStringLiteral("分析师回复了您的问题")), qPrintable(balloonText(tip)));
        QVERIFY(a.opened.empty() && a.refreshed.empty()); // nothing refreshed until opened

        a.clickBalloon();
        QCOMPARE(a.opened, std::vector<Sheet>({ SheetQa }));
        a.clickBalloon(); // the same balloon clicked again
        QCOMPARE(a.opened.size(), size_t(1));

        emit a.watch.newReport(QStringLiteral("内参第2期"));
        QTRY_VERIFY((tip = balloon()) != nullptr
                    && balloonText(tip).contains(QStringLiteral("新一期内参已发布：内参第2期")));
        a.clickBalloon();
        QCOMPARE(a.opened, std::vector<Sheet>({ SheetQa, SheetShelf }));
        QVERIFY(a.refreshed.empty());
    }

    // In view, or minimised without the icon, the sheet refreshes quietly and no balloon shows.
    void inViewTheSheetRefreshesQuietly()
    {
        Announcer a;
        a.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a.window));
        a.desktop.showIcon(); // an icon shown while the window is in view changes nothing
        emit a.watch.newReply();
        emit a.watch.newReport(QStringLiteral("内参第2期"));
        QCOMPARE(a.refreshed, std::vector<Sheet>({ SheetQa, SheetShelf }));
        a.desktop.hideIcon();
        a.window.hide(); // out of view, but no icon to speak from
        emit a.watch.newReply();
        QCOMPARE(a.refreshed, std::vector<Sheet>({ SheetQa, SheetShelf, SheetQa }));
        QVERIFY(balloon() == nullptr);
        QVERIFY(a.opened.empty());
    }

    void nothingWhileLoggedOut()
    {
        Announcer a;
        a.account.logOut();
        a.account.announce();
        a.intoTheTray();
        emit a.watch.newReply();
        a.window.show();
        emit a.watch.newReport(QStringLiteral("内参第2期"));
        QVERIFY(balloon() == nullptr);
        QVERIFY(a.opened.empty() && a.refreshed.empty());
    }

    // A logout takes the balloon down and forgets it: a late click, even after the next login,
    // opens nothing.
    void logoutForgetsTheBalloon()
    {
        Announcer a;
        a.intoTheTray();
        emit a.watch.newReply();
        QTRY_VERIFY(balloon() != nullptr);
        a.account.logOut();
        a.account.announce();
        QTRY_VERIFY(balloon() == nullptr);
        a.account.CurrentUser.Id = 8;
        a.account.logIn();
        a.account.announce();
        a.clickBalloon();
        QVERIFY(a.opened.empty() && a.refreshed.empty());
    }
};

QTEST_MAIN(TestNewsAnnouncer)
#include "test_news_announcer.moc"
