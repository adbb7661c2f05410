// A member's login over few round trips: the content in one statement, the same rows as the shelf's
// and the video list's own statements, and the exchanges a login costs.
#include "app/member_content.h"
#include "qa/qa_store.h"
#include "reports/report_shelf.h"
#include "tests/support/client.h"
#include "tests/support/delay_forwarder.h"
#include "tests/support/modal.h"
#include "videos/video_list.h"

#include <QLabel>
#include <QTest>

using testenv::TestDatabase;

// What the tests compare: every field.
bool operator==(const TReport &a, const TReport &b)
{
    return a.id == b.id && a.title == b.title && a.file == b.file && a.url == b.url;
}
bool operator==(const TVideoCategory &a, const TVideoCategory &b)
{
    return a.id == b.id && a.name == b.name;
}
bool operator==(const VideoData &a, const VideoData &b)
{
    return a.id == b.id && a.type == b.type && a.title == b.title && a.index == b.index && a.file == b.file
        && a.url == b.url;
}

namespace {

// Reports of types 2 and 3 (more of type 2 than the shelf holds), categories of both types, and
// videos in them, with null columns and GBK text among them.
void seedContent(TestDatabase &db)
{
    for (int i = 1; i <= 10; ++i)
        db.exec(QStringLiteral("insert into t_magzine values (?, ?, ?, ?, ?)"),
                { i * 3, i == 5 ? 3 : 2, QStringLiteral("报告%1").arg(i),
                  i == 4 ? QVariant() : QVariant(QStringLiteral("r/%1.pdf").arg(i)),
                  QStringLiteral("http://127.0.0.1/r/%1.html").arg(i) });
    db.exec(QStringLiteral("insert into t_vidtype values (5, '操作课', 2), (1, '入门课', 2), (9, '别的', 3)"));
    const QStringList times = { QStringLiteral("2026-01-03 10:00:00"), QStringLiteral("2026-01-01 10:00:00"),
                                QStringLiteral("2026-01-05 10:00:00"), QStringLiteral("2026-01-02 10:00:00") };
    int id = 1;
    for (int category : { 5, 1, 9 }) {
        for (const QString &time : times) {
            db.exec(QStringLiteral("insert into t_video values (?, ?, ?, ?, ?, ?, ?)"),
                    { id, category, QStringLiteral("视频%1").arg(id),
                      QStringLiteral("http://127.0.0.1/v/%1.mp4").arg(id),
                      id == 2 ? QVariant() : QVariant(QStringLiteral("v%1.mp4").arg(id)), QString::number(id),
                      time.left(18) + QString::number(id % 10) });
            ++id;
        }
    }
}

// The titles on the shelf's panels, in the order of the panels.
QStringList shelfTitles(const testenv::StartedClient &c)
{
    QStringList titles;
    for (int n = 0; n < TReportShelf::kPanels; ++n)
        titles << c.w->findChild<QLabel *>(QStringLiteral("lble%1").arg(n))->text();
    return titles;
}

// The seven newest of type 2, as the shelf lays them out.
const QStringList kShelf
    = { QStringLiteral("报告10"), QStringLiteral("报告9"), QStringLiteral("报告8"), QStringLiteral("报告7"),
        QStringLiteral("报告6"),  QStringLiteral("报告4"), QStringLiteral("报告3") };

} // namespace

class TestMemberLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { setErrorSinkForTests({}); }

    // The statement gives what the shelf's and the list's own statements give, in their order.
    void contentAsTheStoresReadIt_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("seeded");
        QTest::newRow("a full type") << 2 << true;
        QTest::newRow("a type with one report and one category") << 3 << true;
        QTest::newRow("a type without content") << 4 << true;
        QTest::newRow("empty tables") << 2 << false;
    }
    void contentAsTheStoresReadIt()
    {
        QFETCH(int, type);
        QFETCH(bool, seeded);
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        if (seeded)
            seedContent(db);
        const TMemberContent content = testenv::settle(readMemberContent(*dm, type, TReportShelf::kPanels));
        TReportStore reports(*dm);
        TVideoStore videos(*dm);
        QCOMPARE(content.reports, testenv::settle(reports.newest(type, TReportShelf::kPanels)));
        QCOMPARE(content.categories, testenv::settle(videos.categories(type)));
        QCOMPARE(content.videos, testenv::settle(videos.videos(type)));
        if (seeded && type == 2) {
            QCOMPARE(content.reports.size(), TReportShelf::kPanels);
            QCOMPARE(content.videos.size(), 8);
        }
    }

    // A login asks the database four times: the account, the news baseline, the member's content
    // and the answer page; the window shows all of it.
    void loginInFourExchanges()
    {
        DelayForwarder link(quint16(testenv::need("LANYUE_DB_PORT").toUInt()), 0);
        testenv::ClientOptions options;
        options.dbPort = link.port();
        testenv::StartedClient c(options);
        seedContent(c.db);
        c.create();
        QVERIFY(testenv::settle(c.dm->isConnectionOpen()));
        const int before = link.exchanges();
        c.login();
        QCOMPARE(link.exchanges() - before, 4);
        QCOMPARE(shelfTitles(c), kShelf);
        QCOMPARE(c.control<TGroupedListView>("lstVideo")->model()->rowCount(), 8);
        QCOMPARE(c.control<TGroupedListView>("lstVideo")->groups().size(), 2);
        QVERIFY(QFileInfo::exists(qaPagePath(c.pf.path())));
    }

    // When the one statement fails, the shelf and the list read on their own and fail as they
    // always did: a missing video table leaves the list without videos and says nothing.
    void contentFallsBackToItsOwnStatements()
    {
        testenv::StartedClient c;
        seedContent(c.db);
        c.db.exec(QStringLiteral("rename table t_video to t_video_gone"));
        c.create();
        QStringList errors;
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        c.login();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QCOMPARE(shelfTitles(c), kShelf);
        QCOMPARE(c.control<TGroupedListView>("lstVideo")->model()->rowCount(), 0);
        QCOMPARE(c.control<TGroupedListView>("lstVideo")->groups().size(), 2);
    }
};

QTEST_MAIN(TestMemberLogin)
#include "test_member_login.moc"
