// The client against a database whose account is locked down to the service's procedures: the same
// tabs, pages and actions as through the tables, in fewer exchanges, and the procedures' own
// answers (a session gone, a locked code) as the customer meets them.
#include "accounts/account_session.h"
#include "data/gbk.h"
#include "data/news_watch.h"
#include "qa/qa_store.h"
#include "reports/report_shelf.h"
#include "tests/support/client.h"
#include "tests/support/delay_forwarder.h"
#include "tests/support/modal.h"
#include "tests/support/qa_support.h"
#include "videos/video_list.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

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
        QTest::newRow("plain") << false << 4 << 3;
        QTest::newRow("procedures") << true << 1 << 1;
    }
    void memberBehaviours()
    {
        QFETCH(bool, procedures);
        QFETCH(int, loginExchanges);
        QFETCH(int, postExchanges);
        DelayForwarder link(quint16(testenv::need("LANYUE_DB_PORT").toUInt()), 0);
        testenv::ClientOptions options;
        options.dbPort = link.port();
        options.procedures = procedures;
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

        testenv::settle(c.dm->UpdateCustomer(7, QStringLiteral("张小三"), QStringLiteral("pw2")));
        QCOMPARE(row(c.db, QStringLiteral("select f_name, f_pwd from t_customer where f_id=7")),
                 QStringList({ "张小三", "pw2" }));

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
        QVERIFY2(QRegularExpression(QStringLiteral("^登录失败次数过多，请于 \\d\\d:\\d\\d:\\d\\d 之后再试$"))
                     .match(errors.first())
                     .hasMatch(),
                 qPrintable(errors.first()));
        QVERIFY(!user(c).LoggedIn);
    }
};

QTEST_MAIN(TestProcedureMode)
#include "test_procedure_mode.moc"
