// The news check against a real MariaDB: announced once, only what is new, never across customers.
#include "data/dm_Main.h"
#include "data/news_statements.h"
#include "data/news_watch.h"
#include "platform/network_check.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

using testenv::ProgramFolder;
using testenv::TestDatabase;

namespace {

// Runs one check and waits until its answers are back.
bool checkAndWait(TNewsWatch &watch)
{
    QSignalSpy done(&watch, &TNewsWatch::checkDone);
    return watch.check() && done.wait(10000);
}

void seed(TestDatabase &db)
{
    db.exec(QStringLiteral("insert into t_customer values (7, 'zhang', 'pw', '张三', 2), (8, 'li', 'pw', '李四', 3)"));
    // Customer 7 asked question 1, already answered by 2; customer 8 asked question 3.
    db.exec(QStringLiteral("insert into t_bbs values (1,0,2,'','','大盘？','张三',7,'2025-01-01 10:00:00',0),"
                           "(2,1,2,'','','震荡','分析师',0,'2025-01-01 11:00:00',1),"
                           "(3,0,3,'','','板块？','李四',8,'2025-01-01 12:00:00',0)"));
    db.exec(QStringLiteral("insert into t_magzine values (1, 2, '内参第1期', '/a.pdf', 'http://x/a'),"
                           "(2, 3, '尊享第1期', '/b.pdf', 'http://x/b')"));
}

// A seeded database, a connected data module and a watch over it.
struct Fixture
{
    TestDatabase db;
    ProgramFolder pf;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TNewsWatch> watch;

    Fixture()
    {
        seed(db);
        pf.writeLoaderIni(db);
        dm = testenv::connectedDataModule(pf);
        testenv::require(testenv::settle(dm->isConnectionOpen()), "a connection to the test database");
        watch = std::make_unique<TNewsWatch>(*dm);
    }
    // A reply to customer 7's question and a report of type 2.
    void newsForZhang()
    {
        db.exec(QStringLiteral("insert into t_bbs values (5,1,2,'','','补充','分析师',0,'2025-01-02 11:00:00',1)"));
        db.exec(QStringLiteral("insert into t_magzine values (4, 2, '内参第2期', '/d.pdf', 'http://x/d')"));
    }
};

} // namespace

class TestNewsWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { NetworkCheck::setOverride(true); }
    void cleanup() { NetworkCheck::setOverride(std::nullopt); }

    void announcesWhatIsNewOnce()
    {
        Fixture f;
        TestDatabase &db = f.db;
        TNewsWatch &watch = *f.watch;
        QSignalSpy replies(&watch, &TNewsWatch::newReply);
        QSignalSpy reports(&watch, &TNewsWatch::newReport);

        // What is there at login is the baseline, never news.
        QSignalSpy baseline(&watch, &TNewsWatch::checkDone);
        watch.watch(7, 2);
        QVERIFY(watch.isScheduled());
        QVERIFY(baseline.wait(10000));
        QVERIFY(checkAndWait(watch));
        QCOMPARE(replies.count(), 0);
        QCOMPARE(reports.count(), 0);

        // Another customer's reply and another type's report are not this customer's news.
        db.exec(QStringLiteral("insert into t_bbs values (4,3,3,'','','看好','分析师',0,'2025-01-02 10:00:00',1)"));
        db.exec(QStringLiteral("insert into t_magzine values (3, 3, '尊享第2期', '/c.pdf', 'http://x/c')"));
        QVERIFY(checkAndWait(watch));
        QCOMPARE(replies.count(), 0);
        QCOMPARE(reports.count(), 0);

        f.newsForZhang();
        QVERIFY(checkAndWait(watch));
        QCOMPARE(replies.count(), 1);
        QCOMPARE(reports.count(), 1);
        QCOMPARE(reports.at(0).at(0).toString(), QStringLiteral("内参第2期"));

        QVERIFY(checkAndWait(watch));
        QCOMPARE(replies.count(), 1);
        QCOMPARE(reports.count(), 1);
    }

    void nothingOfOneCustomerReachesTheNext()
    {
        Fixture f;
        TNewsWatch &watch = *f.watch;
        QSignalSpy replies(&watch, &TNewsWatch::newReply);
        QSignalSpy reports(&watch, &TNewsWatch::newReport);
        QSignalSpy done(&watch, &TNewsWatch::checkDone);
        watch.watch(7, 2);
        QVERIFY(done.wait(10000));

        // News for customer 7 arrives; a check is under way when 7 logs out.
        f.newsForZhang();
        done.clear();
        QVERIFY(watch.check());
        watch.forget();
        QVERIFY(!watch.isScheduled());
        QVERIFY(done.wait(10000));
        QVERIFY(!watch.check());

        // The next customer starts from a baseline of its own.
        done.clear();
        watch.watch(8, 3);
        QVERIFY(done.wait(10000));
        QVERIFY(checkAndWait(watch));
        QCOMPARE(replies.count(), 0);
        QCOMPARE(reports.count(), 0);
    }

    void switchedOffOrFailingIsSilent()
    {
        Fixture f;
        TestDatabase &db = f.db;
        TNewsWatch &watch = *f.watch;
        QSignalSpy done(&watch, &TNewsWatch::checkDone);

        watch.configure(0, true);
        watch.watch(7, 2);
        QVERIFY(!watch.isScheduled());
        watch.configure(TNewsWatch::kDefaultIntervalSeconds, false); // the message switch off
        QVERIFY(!watch.isScheduled());
        watch.configure(TNewsWatch::kDefaultIntervalSeconds, true);
        QVERIFY(watch.isScheduled());

        // A statement the server refuses raises nothing and announces nothing.
        QSignalSpy reports(&watch, &TNewsWatch::newReport);
        db.exec(QStringLiteral("drop table t_magzine"));
        QVERIFY(checkAndWait(watch));
        QVERIFY(checkAndWait(watch));
        QCOMPARE(reports.count(), 0);

        NetworkCheck::setOverride(false);
        QVERIFY(!watch.check());
    }

    // The check's one statement against the two questions it answers, each asked on its own.
    void oneStatementAnswersBothQuestions()
    {
        TestDatabase db;
        seed(db);
        // Customer 7: question 1 answered by 2 and 6, and a reply to a row that is no question (11
        // to 10). Customer 8: question 3 answered by 4. Customer 9 asked without an answer.
        db.exec(QStringLiteral("insert into t_bbs values (4,3,3,'','','看好','分析师',0,'2025-01-02 10:00:00',1),"
                               "(6,1,2,'','','补充','分析师',0,'2025-01-02 11:00:00',1),"
                               "(10,0,2,'','','不是提问','张三',7,'2025-01-03 10:00:00',1),"
                               "(11,10,2,'','','回复','分析师',0,'2025-01-03 11:00:00',1),"
                               "(12,0,2,'','','没人答','王五',9,'2025-01-03 12:00:00',0)"));
        // Type 2: the newest report has no title; type 4 has none at all.
        db.exec(
            QStringLiteral("insert into t_magzine values (7, 2, null, '/g.pdf', 'http://x/g'),"
                           "(5, 2, '内参第3期', '/e.pdf', 'http://x/e'), (9, 3, '尊享第3期', '/i.pdf', 'http://x/i')"));
        auto one = [&](const QString &sql, const QVariantList &values) {
            QSqlQuery q(db.admin());
            q.prepare(sql);
            for (const QVariant &v : values)
                q.addBindValue(v);
            if (!q.exec())
                qFatal("statement failed");
            QVariantList row;
            if (q.next()) {
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i);
            }
            return row;
        };
        const struct
        {
            int customer, type;
            QVariant reply, report, title;
        } cases[] = {
            { 7, 2, 6, 7, QVariant() },
            { 8, 3, 4, 9, QStringLiteral("尊享第3期") },
            { 9, 4, QVariant(), QVariant(), QVariant() },
            { 1234, 0, QVariant(), QVariant(), QVariant() },
        };
        for (const auto &c : cases) {
            const QVariantList both = one(QString::fromLatin1(news::kNewsCheckSql), { c.customer, c.type });
            QCOMPARE(both.size(), 3);
            // the two statements the check asked before
            const QVariantList reply = one(QStringLiteral("select max(r.f_id) from t_bbs q join t_bbs r on "
                                                          "r.f_pid=q.f_id where q.f_cusid=? and q.f_msgtype=0"),
                                           { c.customer });
            const QVariantList report = one(QStringLiteral("select f_id, f_note from t_magzine where f_type=? "
                                                           "order by f_id desc limit 0,1"),
                                            { c.type });
            const QString at = QStringLiteral("customer %1, type %2").arg(c.customer).arg(c.type);
            QVERIFY2(both.at(0).isNull() == reply.at(0).isNull() && both.at(0).toInt() == reply.at(0).toInt(),
                     qPrintable(at));
            QVERIFY2(both.at(0).isNull() == c.reply.isNull() && both.at(0).toInt() == c.reply.toInt(), qPrintable(at));
            QVERIFY2(both.at(1).toInt() == report.value(0).toInt() && both.at(1).toInt() == c.report.toInt(),
                     qPrintable(at));
            QVERIFY2(both.at(2).isNull() == report.value(1).isNull() && both.at(2).toString() == c.title.toString(),
                     qPrintable(at));
        }
    }

    void aTickWhileAStatementWaitsIsSkipped()
    {
        TestDatabase db;
        seed(db);
        StallProxy proxy(quint16(testenv::need("LANYUE_DB_PORT").toUInt()));
        ProgramFolder pf;
        TDatabaseSettings s = testenv::databaseSettingsFor(db);
        s.port = QString::number(proxy.port());
        pf.writeLoaderIni(s, testenv::ftpSettings());
        auto dm = testenv::connectedDataModule(pf);
        QVERIFY(testenv::settle(dm->isConnectionOpen()));
        TNewsWatch watch(*dm);
        watch.configure(0, true); // ticks only by hand
        watch.watch(7, 2);

        // The tick arrives while a customer's statement waits on the stalled server.
        bool ticked = false, started = true;
        connect(&proxy, &StallProxy::holding, this, [&] {
            ticked = true;
            started = watch.check();
            proxy.release();
        });
        proxy.hold();
        QCOMPARE(testenv::settle(dm->exec(QStringLiteral("select count(*) from t_bbs"))).value(0, 0).toInt(), 3);
        QVERIFY(ticked);
        QVERIFY(!started);
    }
};

QTEST_GUILESS_MAIN(TestNewsWatch)
#include "test_news_watch.moc"
