// News in the window: a tray balloon while hidden that opens the right tab, a quiet refresh while shown.
#include "tests/support/balloon.h"
#include "tests/support/client.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "ui/frm_Load.h"
#include "app/frm_main.h"
#include "data/gbk.h"
#include "platform/network_check.h"
#include "tests/support/news_client.h"
#include "data/news_watch.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace testenv;

namespace {

// The news client, with the tray icon its balloons come from.
struct Client : testenv::NewsClient
{
    QSystemTrayIcon *trycnMain() const { return control<QSystemTrayIcon>("trycnMain"); }
    void newsArrive()
    {
        replyArrives();
        reportArrives();
    }
};

using testenv::balloon;
using testenv::balloonText;

// What a click on the balloon tells the program (the balloon's widget is private to Qt).
void clickBalloon(Client &c)
{
    emit c.trycnMain()->messageClicked();
}

} // namespace

class TestNewsAnnounce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("needs a tray host (scripts/test starts one)");
    }
    void cleanup() { NetworkCheck::setOverride(std::nullopt); }

    void hiddenInTrayTheBalloonOpensTheTab()
    {
        Client c;
        c.w->close(); // into the tray
        QVERIFY(!c.w->isVisible());
        QTRY_VERIFY(c.trycnMain()->isVisible());

        c.db.exec(
            QStringLiteral("insert into t_bbs values (2,1,2,'','','逢低布局','分析师',0,'2025-01-02 10:00:00',1)"));
        QVERIFY(c.check());
        QWidget *tip = nullptr;
        QTRY_VERIFY((tip = balloon()) != nullptr);
        QVERIFY2(balloonText(tip).contains(QStringLiteral("分析师回复了您的问题")), qPrintable(balloonText(tip)));
        QVERIFY(!c.answerPage().contains(QStringLiteral("逢低布局"))); // not refreshed until opened

        clickBalloon(c);
        QTRY_VERIFY(c.w->isVisible());
        QCOMPARE(c.tabs()->currentWidget(), c.control<QWidget>("stbsht6"));
        QVERIFY(c.answerPage().contains(QStringLiteral("逢低布局")));

        // Announced once: the next check finds nothing new.
        c.w->close();
        QTRY_VERIFY(balloon() == nullptr);
        QVERIFY(c.check());
        QVERIFY(balloon() == nullptr);

        c.db.exec(QStringLiteral("insert into t_magzine values (2, 2, '内参第2期', '/b.pdf', 'http://x/b')"));
        QVERIFY(c.check());
        QTRY_VERIFY((tip = balloon()) != nullptr);
        QVERIFY2(balloonText(tip).contains(QStringLiteral("新一期内参已发布：内参第2期")),
                 qPrintable(balloonText(tip)));
        clickBalloon(c);
        QTRY_VERIFY(c.w->isVisible());
        QCOMPARE(c.tabs()->currentWidget(), c.control<QWidget>("shtShenyan"));
        QCOMPARE(c.w->findChild<QLabel *>(QStringLiteral("lble0"))->text(), QStringLiteral("内参第2期"));
    }

    void shownTheTabsRefreshQuietly()
    {
        Client c;
        c.newsArrive();
        QVERIFY(c.check());
        QVERIFY(balloon() == nullptr);
        QVERIFY(c.answerPage().contains(QStringLiteral("逢低布局")));
        QCOMPARE(c.w->findChild<QLabel *>(QStringLiteral("lble0"))->text(), QStringLiteral("内参第2期"));
    }

    void nothingAfterLogout()
    {
        Client c;
        c.w->close();
        QTRY_VERIFY(c.trycnMain()->isVisible());
        c.newsArrive();
        c.w->ShowMainWindow(true);
        c.logout();
        QVERIFY(!c.w->CurrentUser().LoggedIn);
        c.w->close();
        QVERIFY(!c.news().check());
        QVERIFY(!c.news().isScheduled());
        QVERIFY(balloon() == nullptr);
    }

    // The balloon speaks of one customer's news: a logout takes it down and forgets it, so that the
    // next customer at this computer neither sees it nor opens it.
    void logoutForgetsTheBalloon()
    {
        Client c;
        c.db.exec(QStringLiteral("insert into t_customer values (8, 'li', 'pw2', '李四', 2)"));
        c.w->close();
        QTRY_VERIFY(c.trycnMain()->isVisible());
        c.newsArrive();
        QVERIFY(c.check());
        QTRY_VERIFY(balloon() != nullptr);

        c.w->ShowMainWindow(true);
        c.logout();
        QVERIFY(!c.w->CurrentUser().LoggedIn);
        QTRY_VERIFY(balloon() == nullptr);

        c.login(QStringLiteral("li"), QStringLiteral("pw2"));
        QVERIFY(c.w->CurrentUser().LoggedIn);
        QCOMPARE(c.w->CurrentUser().Id, 8);
        c.w->close();
        QVERIFY(!c.w->isVisible());
        clickBalloon(c); // a late click on the old balloon
        QCoreApplication::processEvents();
        QVERIFY(!c.w->isVisible());
    }
};

QTEST_MAIN(TestNewsAnnounce)
#include "test_news_announce.moc"
