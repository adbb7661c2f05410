// The client against a database whose account is locked down to the service's procedures: the same
// tabs, pages and actions as through the tables, in fewer exchanges, and the procedures' own
// answers (a session gone, a locked code) as the customer meets them.
#include "accounts/account_session.h"
#include "data/build_config.h"
#include "data/gbk.h"
#include "data/news_watch.h"
#include "qa/qa_store.h"
#include "reports/report_shelf.h"
#include "tests/support/client.h"
#include "tests/support/delay_forwarder.h"
#include "tests/support/modal.h"
#include "tests/support/qa_support.h"
#include "videos/video_list.h"
#include "videos/video_store.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimeZone>

using testenv::StartedClient;
using testenv::TestDatabase;

namespace {

// Reports of type 2 (more than the shelf holds) and of type 3, two categories of type 2 and one of
// type 3 with videos in each, null columns among them.
void seedContent(TestDatabase &db)
{
    for (int i = 1; i <= 9; ++i)
        db.exec(QStringLiteral("insert into t_magzine values (?, ?, ?, ?, ?)"),
                { i, i == 5 ? 3 : 2, QStringLiteral("报告%1").arg(i),
                  i == 4 ? QVariant() : QVariant(QStringLiteral("r/%1.pdf").arg(i)),
                  QStringLiteral("http://r/%1").arg(i) });
    db.exec(QStringLiteral("insert into t_vidtype values (5, '操作课', 2), (1, '入门课', 2), (9, '别的', 3)"));
    db.exec(QStringLiteral("insert into t_video values (1,5,'视频1','http://v/1',NULL,'1','2026-01-03 10:00:00'),"
                           "(2,1,'视频2','http://v/2','v2.mp4','2','2026-01-01 10:00:00'),"
                           "(3,1,'视频3','http://v/3','v3.mp4',NULL,'2026-01-05 10:00:00'),"
                           "(4,9,'视频4','http://v/4','v4.mp4','4','2026-01-02 10:00:00')"));
}

QStringList shelfTitles(const StartedClient &c)
{
    QStringList titles;
    for (int n = 0; n < TReportShelf::kPanels; ++n)
        titles << c.w->findChild<QLabel *>(QStringLiteral("lble%1").arg(n))->text();
    return titles;
}

QString pageOf(const StartedClient &c)
{
    return QString::fromLatin1(qatest::fileBytes(qaPagePath(c.pf.path())).toBase64());
}

const TCurrentUser &user(const StartedClient &c)
{
    return c.w->findChild<TAccountSession *>()->CurrentUser;
}

TCurrentUser customer7()
{
    TCurrentUser u;
    u.LoggedIn = true;
    u.Id = 7;
    u.Name = QStringLiteral("张三");
    u.Code = QStringLiteral("zhang");
    u.Type = 2;
    return u;
}

QStringList row(TestDatabase &db, const QString &sql)
{
    QSqlQuery q(db.admin());
    QStringList values;
    if (q.exec(sql) && q.next())
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
    return values;
}

} // namespace

class TestProcedureMode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { setErrorSinkForTests({}); }

    // A member's login, tabs, posting, account dialog, news and logout, through the tables and
    // through the procedures: the same shelf, videos, answer page (byte for byte) and rows.
    void memberBehaviours_data()
    {
        QTest::addColumn<bool>("procedures");
        QTest::addColumn<int>("loginExchanges");
        QTest::addColumn<int>("postExchanges"); // the post and the page shown after it
        QTest::addColumn<QString>("charset"); // the database's default when access.sql is installed
        QTest::newRow("plain") << false << 4 << 3 << QString();
        QTest::newRow("procedures") << true << 1 << 1 << QString();
        // The server's own default and the service's: the tables (gbk and utf8mb4) keep theirs.
        QTest::newRow("procedures, latin1 database") << true << 1 << 1 << QStringLiteral("latin1");
        QTest::newRow("procedures, gbk database") << true << 1 << 1 << QStringLiteral("gbk");
    }
    void memberBehaviours()
    {
        QFETCH(bool, procedures);
        QFETCH(int, loginExchanges);
        QFETCH(int, postExchanges);
        QFETCH(QString, charset);
        DelayForwarder link(quint16(testenv::need("LANYUE_DB_PORT").toUInt()), 0);
        testenv::ClientOptions options;
        options.dbPort = link.port();
        options.procedures = procedures;
        options.databaseCharset = charset;
        StartedClient c(options);
        seedContent(c.db);
        qatest::seedQuestionRows7(c.db);
        c.create();
        QVERIFY(testenv::settle(c.dm->isConnectionOpen()));
        QCOMPARE(c.dm->mode(), procedures ? TdmMain::Mode::Procedures : TdmMain::Mode::Plain);
        auto *news = c.w->findChild<TNewsWatch *>(QStringLiteral("news"));
        QSignalSpy checked(news, &TNewsWatch::checkDone);

        const int beforeLogin = link.exchanges();
        c.login();
        QCOMPARE(link.exchanges() - beforeLogin, loginExchanges);
        QVERIFY(user(c).LoggedIn);
        QCOMPARE(user(c).TypeName, QStringLiteral("黄金会员"));
        QCOMPARE(shelfTitles(c), QStringList({ "报告9", "报告8", "报告7", "报告6", "报告4", "报告3", "报告2" }));
        const auto *videos = c.control<TGroupedListView>("lstVideo");
        QCOMPARE(videos->model()->rowCount(), 3);
        QCOMPARE(videos->groups().size(), 2);
        // The list's own reads, which it falls back on: through the tables as through the member
        // procedure, the newest video first and the categories in the order of their id.
        TVideoStore store(*c.dm);
        QStringList titles;
        for (const VideoData &video : testenv::settle(store.videos(2)))
            titles << video.title;
        QCOMPARE(titles, QStringList({ "视频3", "视频1", "视频2" }));
        QStringList categories;
        for (const TVideoCategory &category : testenv::settle(store.categories(2)))
            categories << category.name;
        QCOMPARE(categories, QStringList({ "入门课", "操作课" }));
        QCOMPARE(
            pageOf(c),
            QString::fromLatin1(qatest::expectedPage(QStringLiteral("qa_page_full.html"), c.pf.path()).toBase64()));
        QTRY_VERIFY(!checked.isEmpty()); // the news baseline

        const QDateTime when(QDate(2013, 1, 30), QTime(14, 5, 9));
        const int beforePost = link.exchanges();
        const qlonglong id = testenv::settle(PostQuestion(*c.dm, customer7(), QStringLiteral(" 新的问题 "), when));
        QCOMPARE(testenv::settle(WriteQaPage(*c.dm, 7)), QString());
        QCOMPARE(link.exchanges() - beforePost, postExchanges);
        QVERIFY(qatest::fileBytes(qaPagePath(c.pf.path())).contains(gbk::encode(QStringLiteral("新的问题"))));
        QCOMPARE(row(c.db,
                     QStringLiteral("select f_pid, f_type, f_title, f_note, f_info, f_customer, f_cusid, "
                                    "date_format(f_custime, '%Y-%m-%d %H:%i:%s'), f_msgtype from t_bbs where f_id=%1")
                         .arg(id)),
                 QStringList({ "0", "2", "张三2013-01-30 14:05:09提问", "", "新的问题", "张三", "7",
                               "2013-01-30 14:05:09", "0" }));

        if (procedures) // a session of the same customer elsewhere
            QCOMPARE(testenv::runMariadb(
                         c.db.name(), { QStringLiteral("-e"), QStringLiteral("call lanyue_login('zhang', 'pw', 0)") }),
                     QString());
        testenv::settle(c.dm->UpdateCustomer(7, QStringLiteral("张小三"), QStringLiteral("pw2")));
        QCOMPARE(row(c.db, QStringLiteral("select f_name, f_pwd from t_customer where f_id=7")),
                 QStringList({ "张小三", "pw2" }));
        if (procedures) // whoever held the old password is logged out; this client is not
            QCOMPARE(c.db.scalar(QStringLiteral("select count(*) from lanyue_session")).toInt(), 1);

        QSignalSpy replied(news, &TNewsWatch::newReply);
        qatest::bbs(c.db, 300, int(id), QStringLiteral("答"), QStringLiteral("新的回复"), 0,
                    QStringLiteral("2013-01-31 10:00:00"), 1);
        c.settle();
        QVERIFY(news->check());
        QVERIFY(replied.wait());

        QTest::mouseClick(c.control<QAbstractButton>("btnLogout"), Qt::LeftButton);
        c.settle();
        if (procedures)
            QTRY_COMPARE(c.db.scalar(QStringLiteral("select count(*) from lanyue_session")).toInt(), 0);
    }

    // A session the server forgot is renewed with the customer's code and password; only when
    // that fails does the customer read why.
    void sessionRenewal_data()
    {
        QTest::addColumn<bool>("passwordChanged");
        QTest::addColumn<QString>("error");
        QTest::newRow("renewed") << false << QString();
        QTest::newRow("password changed elsewhere") << true << QStringLiteral("登录已失效，请重新登录");
    }
    void sessionRenewal()
    {
        QFETCH(bool, passwordChanged);
        QFETCH(QString, error);
        testenv::ClientOptions options;
        options.procedures = true;
        StartedClient c(options);
        qatest::seedQuestionRows7(c.db);
        c.create();
        c.login();
        QVERIFY(user(c).LoggedIn);
        c.db.exec(QStringLiteral("delete from lanyue_session"));
        if (passwordChanged)
            c.db.exec(QStringLiteral("update t_customer set f_pwd='other' where f_id=7"));
        QCOMPARE(testenv::settle(WriteQaPage(*c.dm, 7)), error);
        if (passwordChanged)
            return;
        QCOMPARE(c.db.scalar(QStringLiteral("select count(*) from lanyue_session")).toInt(), 1);
        QCOMPARE(
            pageOf(c),
            QString::fromLatin1(qatest::expectedPage(QStringLiteral("qa_page_full.html"), c.pf.path()).toBase64()));
    }

    // Ten wrong passwords lock the code: the right one is then refused with the server's sentence
    // saying until when, not with the wrong-password box.
    void lockedCodeSaysUntilWhen()
    {
        testenv::ClientOptions options;
        options.procedures = true;
        StartedClient c(options);
        c.create();
        QStringList wrong;
        for (int i = 0; i < 10; ++i)
            wrong << QStringLiteral("call lanyue_login('zhang', 'wrong', 0)");
        QCOMPARE(testenv::runMariadb(c.db.name(), { QStringLiteral("-e"), wrong.join(u';') }), QString());
        QStringList errors;
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        testenv::MessageBoxes boxes;
        c.login();
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(errors.size(), 1);
        // The server names the moment in UTC; the customer reads this computer's clock time.
        QDateTime until = QDateTime::fromString(
            c.db.scalar(QStringLiteral("select date_format(max(f_locked_until), '%Y-%m-%d %H:%i:%s') "
                                       "from lanyue_login_failure"))
                .toString(),
            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        until.setTimeZone(QTimeZone::utc());
        QVERIFY(until.isValid());
        QCOMPARE(errors.first(),
                 QStringLiteral("登录失败次数过多，请于 %1 之后再试")
                     .arg(until.toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
        QVERIFY(!user(c).LoggedIn);
    }

    // Procedures of another contract, or a result of another shape, are an error the operator can
    // read, never an empty shelf, an empty answer page or a false notice.
    void otherContractRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("loginRefused");
        QTest::addColumn<QString>("expected");
        QTest::newRow("newer contract") << "ALTER PROCEDURE lanyue_login COMMENT 'lanyue contract 3'" << true
                                        << "lanyue 存储过程是第 3 版接口，本程序使用第 2 版";
        QTest::newRow("procedures of before versions")
            << "ALTER PROCEDURE lanyue_login COMMENT ''" << true << "lanyue 存储过程是第 1 版接口，本程序使用第 2 版";
        QTest::newRow("answer page of another shape")
            << "CREATE OR REPLACE PROCEDURE lanyue_qa_page(IN p_token TEXT) MODIFIES SQL DATA SQL SECURITY DEFINER "
               "COMMENT 'lanyue contract 2' SELECT f_id, f_info, f_custime FROM t_bbs WHERE f_id < 0"
            << false
            << "存储过程 lanyue_qa_page 给出的结果与本程序使用的第 2 版接口不符（第 1 个结果集的列为 "
               "f_id,f_info,f_custime";
        QTest::newRow("answer page missing")
            << "CREATE OR REPLACE PROCEDURE lanyue_qa_page(IN p_token TEXT) MODIFIES SQL DATA SQL SECURITY DEFINER "
               "COMMENT 'lanyue contract 2' BEGIN END"
            << false << "（结果集 0 个，应为 1 个）";
    }
    void otherContractRefused()
    {
        QFETCH(QString, change);
        QFETCH(bool, loginRefused);
        QFETCH(QString, expected);
        testenv::ClientOptions options;
        options.procedures = true;
        options.beforeConnecting = change; // the client learns the contract as it connects
        StartedClient c(options);
        qatest::seedQuestionRows7(c.db);
        c.create();
        QStringList errors;
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        c.login();
        if (loginRefused) {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().contains(expected), qPrintable(errors.first()));
            QVERIFY(!user(c).LoggedIn);
            QVERIFY(c.control<QPushButton>("btnLogin")->isEnabled());
            return;
        }
        QCOMPARE(errors, QStringList());
        const QString error = testenv::settle(WriteQaPage(*c.dm, 7));
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    // An error inside a procedure that is there (a function it calls is missing) is that error:
    // the client neither takes the tables for its door nor leaves the procedure's transaction open.
    void errorInsideAProcedure()
    {
        testenv::ClientOptions options;
        options.procedures = true;
        StartedClient c(options);
        qatest::seedQuestionRows7(c.db);
        c.create();
        c.login();
        QVERIFY(user(c).LoggedIn);
        c.db.exec(QStringLiteral(
            "CREATE OR REPLACE PROCEDURE lanyue_save_account(IN p_token TEXT, IN p_current TEXT, IN p_name TEXT, "
            "IN p_password TEXT) MODIFIES SQL DATA SQL SECURITY DEFINER COMMENT 'lanyue contract 2' "
            "BEGIN START TRANSACTION; UPDATE t_customer SET f_name = '半途' WHERE f_id = 7; "
            "SELECT lanyue_no_such_function(); COMMIT; END"));
        bool failed = false;
        try {
            testenv::settle(c.dm->UpdateCustomer(7, QStringLiteral("张小三"), QStringLiteral("pw2")));
        } catch (const DatabaseError &e) {
            failed = true;
            QCOMPARE(e.nativeCode(), service::kNoProcedure);
        }
        QVERIFY(failed);
        QCOMPARE(c.dm->mode(), TdmMain::Mode::Procedures);
        // The next call's own transaction would have committed the half-done update.
        testenv::settle(
            PostQuestion(*c.dm, customer7(), QStringLiteral("再问"), QDateTime(QDate(2013, 2, 1), QTime(9, 0))));
        QCOMPARE(row(c.db, QStringLiteral("select f_name from t_customer where f_id=7")), QStringList({ "张三" }));
        QCOMPARE(c.db.scalar(QStringLiteral("select count(*) from t_bbs where f_info='再问'")).toInt(), 1);
    }

    // A customer logged in through the tables keeps getting news when the operator locks the
    // account down meanwhile: the check follows the account to the procedures.
    void newsFollowsTheLockDown()
    {
        testenv::ClientOptions options;
        options.installedOnly = true;
        StartedClient c(options);
        qatest::seedQuestionRows7(c.db);
        c.create();
        auto *news = c.w->findChild<TNewsWatch *>(QStringLiteral("news"));
        QSignalSpy checked(news, &TNewsWatch::checkDone);
        c.login();
        QVERIFY(user(c).LoggedIn);
        QCOMPARE(c.dm->mode(), TdmMain::Mode::Plain);
        QTRY_VERIFY(!checked.isEmpty()); // the baseline, through the tables
        c.account->lockDown();
        QSignalSpy replied(news, &TNewsWatch::newReply);
        qatest::bbs(c.db, 300, 1, QStringLiteral("答"), QStringLiteral("锁定后的回复"), 0,
                    QStringLiteral("2013-01-31 10:00:00"), 1);
        c.settle();
        checked.clear();
        QVERIFY(news->check());
        QVERIFY(checked.wait());
        QCOMPARE(replied.size(), 1);
        QCOMPARE(c.dm->mode(), TdmMain::Mode::Procedures);
    }

    // Rows put into t_bbs with the shared account before the lock-down, waiting for a customer's next
    // question: a question at id 0 that would gather everyone's questions, replies naming the ids
    // to come. None of them reaches a page or a notice.
    void plantedRowsStayUnseen()
    {
        testenv::ClientOptions options;
        options.installedOnly = true;
        StartedClient c(options);
        qatest::seedQuestionRows7(c.db);
        c.db.exec(QStringLiteral("insert into t_customer values (8, 'li', 'pw8', '李四', 2)"));
        const int next = c.db.scalar(QStringLiteral("select max(f_id) + 1 from t_bbs")).toInt();
        qatest::bbs(c.db, 0, 0, QStringLiteral("q"), QStringLiteral("攻击者的问题"), 8,
                    QStringLiteral("2013-01-01 10:00:00"), 0);
        for (int id = next; id < next + 3; ++id)
            qatest::bbs(c.db, 5000 + id, id, QStringLiteral("分析师"), QStringLiteral("伪造的回复"), 0,
                        QStringLiteral("2030-01-01 10:00:00"), 1);
        c.account->lockDown();
        c.create();
        auto *news = c.w->findChild<TNewsWatch *>(QStringLiteral("news"));
        QSignalSpy replied(news, &TNewsWatch::newReply);
        c.login();
        QVERIFY(user(c).LoggedIn);
        QCOMPARE(c.dm->mode(), TdmMain::Mode::Procedures);
        const qlonglong id = testenv::settle(
            PostQuestion(*c.dm, customer7(), QStringLiteral("新问题"), QDateTime(QDate(2013, 2, 1), QTime(9, 0))));
        QVERIFY(id >= next + 3);
        QCOMPARE(testenv::settle(WriteQaPage(*c.dm, 7)), QString());
        const QByteArray page = qatest::fileBytes(qaPagePath(c.pf.path()));
        QVERIFY(page.contains(gbk::encode(QStringLiteral("新问题"))));
        QVERIFY(!page.contains(gbk::encode(QStringLiteral("伪造的回复"))));
        c.settle();
        QSignalSpy checked(news, &TNewsWatch::checkDone);
        QVERIFY(news->check());
        QVERIFY(checked.wait());
        QCOMPARE(replied.size(), 0);

        // The planter's own page does not gather customer 7's questions.
        QTest::mouseClick(c.control<QAbstractButton>("btnLogout"), Qt::LeftButton);
        c.settle();
        c.login(QStringLiteral("li"), QStringLiteral("pw8"));
        QVERIFY(user(c).LoggedIn);
        QCOMPARE(testenv::settle(WriteQaPage(*c.dm, 8)), QString());
        const QByteArray planter = qatest::fileBytes(qaPagePath(c.pf.path()));
        QVERIFY(!planter.contains(gbk::encode(QStringLiteral("新问题"))));
        QVERIFY(!planter.contains(gbk::encode(QStringLiteral("问题一"))));
    }

    // The operator sees which versions of the client are connected, and that no older one is, with
    // the queries the README gives.
    void rolloutCanBeWatched()
    {
        testenv::ClientOptions options;
        options.procedures = true;
        StartedClient c(options);
        QVERIFY(testenv::settle(c.dm->isConnectionOpen()));
        const QString user = c.account->user();
        QSqlQuery versions(c.db.admin());
        QVERIFY(versions.exec(QStringLiteral("select v.attr_value as version, count(*) as connections "
                                             "from information_schema.processlist p "
                                             "join performance_schema.session_connect_attrs v on v.processlist_id = "
                                             "p.id and v.attr_name = 'lanyue_version' "
                                             "where p.user = '%1' group by v.attr_value")
                                  .arg(user)));
        QVERIFY(versions.next());
        QCOMPARE(versions.value(0).toString(), QStringLiteral(LANYUE_VERSION));
        QCOMPARE(versions.value(1).toInt(), 1);
        QVERIFY(!versions.next());
        // A connection of an older client (none here but the mariadb client standing in for one).
        const auto older = [&] {
            QSqlQuery q(c.db.admin());
            q.exec(QStringLiteral("select count(*) from information_schema.processlist p where p.user = '%1' "
                                  "and not exists (select 1 from performance_schema.session_connect_attrs a "
                                  "where a.processlist_id = p.id and a.attr_name = 'lanyue_version')")
                       .arg(user));
            q.next();
            return q.value(0).toInt();
        };
        QCOMPARE(older(), 0);
    }

    // A password the server refused while renewing a session in the background is not sent again:
    // the news check must not spend the account's budget of wrong passwords.
    void refusedPasswordNotRepeated()
    {
        testenv::ClientOptions options;
        options.procedures = true;
        StartedClient c(options);
        c.create();
        c.login();
        QVERIFY(user(c).LoggedIn);
        auto *news = c.w->findChild<TNewsWatch *>(QStringLiteral("news"));
        c.settle();
        c.db.exec(QStringLiteral("delete from lanyue_session"));
        c.db.exec(QStringLiteral("update t_customer set f_pwd='other' where f_id=7"));
        QSignalSpy checked(news, &TNewsWatch::checkDone);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(news->check());
            QVERIFY(checked.count() > i || checked.wait());
            c.settle();
        }
        QCOMPARE(
            c.db.scalar(QStringLiteral("select max(f_failures) from lanyue_login_failure where f_scope=1")).toInt(), 1);
    }
};

QTEST_MAIN(TestProcedureMode)
#include "test_procedure_mode.moc"
