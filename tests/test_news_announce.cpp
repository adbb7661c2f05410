// News in the main window: the announcer's requests reach the window's sheets, and a logout stops the watch.
#include "app/frm_main.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "data/gbk.h"
#include "data/news_watch.h"
#include "platform/network_check.h"
#include "tests/support/balloon.h"
#include "tests/support/client.h"
#include "tests/support/news_client.h"
#include "tests/support/test_env.h"
#include "ui/frm_Load.h"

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

    // The announcer's behaviours are tested on their own (test_news_announcer); here, that the
    // window is wired to them: a refresh request refreshes the sheet it names, an open request
    // brings the window back on that sheet, and a logout stops the watch.
    void theWindowIsWired()
    {
        Client c;
        c.replyArrives();
        QVERIFY(c.check());
        QTRY_VERIFY(c.answerPage().contains(QStringLiteral("逢低布局")));
        c.reportArrives();
        QVERIFY(c.check());
        QTRY_COMPARE(c.w->findChild<QLabel *>(QStringLiteral("lble0"))->text(), QStringLiteral("内参第2期"));

        c.w->close(); // into the tray
        QTRY_VERIFY(c.trycnMain()->isVisible());
        c.db.exec(
            QStringLiteral("insert into t_bbs values (3,1,2,'','','再看一周','分析师',0,'2025-01-03 10:00:00',1)"));
        QVERIFY(c.check());
        QTRY_VERIFY(balloon() != nullptr);
        clickBalloon(c);
        QTRY_VERIFY(c.w->isVisible());
        QCOMPARE(c.tabs()->currentWidget(), c.control<QWidget>("stbsht6"));
        QTRY_VERIFY(c.answerPage().contains(QStringLiteral("再看一周")));

        c.w->close();
        QTRY_VERIFY(balloon() == nullptr);
        c.db.exec(QStringLiteral("insert into t_magzine values (3, 2, '内参第3期', '/c.pdf', 'http://x/c')"));
        QVERIFY(c.check());
        QTRY_VERIFY(balloon() != nullptr);
        clickBalloon(c);
        QTRY_VERIFY(c.w->isVisible());
        QCOMPARE(c.tabs()->currentWidget(), c.control<QWidget>("shtShenyan"));
        QTRY_COMPARE(c.w->findChild<QLabel *>(QStringLiteral("lble0"))->text(), QStringLiteral("内参第3期"));

        c.logout();
        QVERIFY(!c.w->CurrentUser().LoggedIn);
        QVERIFY(!c.news().check());
        QVERIFY(!c.news().isScheduled());
    }
};

QTEST_MAIN(TestNewsAnnounce)
#include "test_news_announce.moc"
