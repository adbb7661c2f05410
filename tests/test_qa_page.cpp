// The answer page "bbsinfo.html" against a real MariaDB, compared byte for byte with fixtures.
#include "data/app_error.h"
#include "data/dm_Main.h"
#include "data/gbk.h"
#include "qa/qa_page.h"
#include "qa/qa_store.h"
#include "tests/support/qa_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <map>

using testenv::ProgramFolder;
using testenv::TestDatabase;

class TestQaPage : public QObject
{
    Q_OBJECT

    static int statementsRun(TdmMain &dm)
    {
        return testenv::settle(dm.exec(QStringLiteral("select variable_value from information_schema.session_status "
                                                      "where variable_name='COM_STMT_EXECUTE'")))
            .value(0, 0)
            .toInt();
    }

private Q_SLOTS:
    void textPreparation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("page");
        QTest::newRow("words, CR LF") << QStringLiteral("ab cd\r\nef") << QStringLiteral("ab&nbsp;&nbsp;cd<br>ef");
        QTest::newRow("two spaces") << QStringLiteral("a  b") << QStringLiteral("a&nbsp;&nbsp;&nbsp;&nbsp;b");
        QTest::newRow("lone CR and LF") << QStringLiteral("a\rb\nc") << QStringLiteral("a\rb\nc");
        QTest::newRow("LF CR is no pair") << QStringLiteral("a\n\rb") << QStringLiteral("a\n\rb");
        QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\n") << QStringLiteral("a\r<br>");
        QTest::newRow("markup kept") << QStringLiteral("<b>x</b>&amp;\"") << QStringLiteral("<b>x</b>&amp;\"");
        QTest::newRow("space in a tag") << QStringLiteral("<a href=x>") << QStringLiteral("<a&nbsp;&nbsp;href=x>");
        QTest::newRow("tab and ideographic space kept")
            << QStringLiteral("a\tb\u3000c") << QStringLiteral("a\tb\u3000c");
        QTest::newRow("empty") << QString() << QString();
    }
    void textPreparation()
    {
        QFETCH(QString, text);
        QFETCH(QString, page);
        QCOMPARE(prepareQaText(text), page);
    }

    void replyTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cell");
        QTest::newRow("none") << QString() << QStringLiteral("正文&nbsp;&nbsp;一[");
        QTest::newRow("blank") << QStringLiteral(" \t\r\n") << QStringLiteral("正文&nbsp;&nbsp;一[");
        QTest::newRow("trimmed, then prepared")
            << QStringLiteral("\x01 题 目\r\n") << QStringLiteral("《题&nbsp;&nbsp;目》正文&nbsp;&nbsp;一[");
        // only spaces and control characters go: an ideographic space is text
        QTest::newRow("ideographic space")
            << QStringLiteral("\u3000") << QStringLiteral("《\u3000》正文&nbsp;&nbsp;一[");
    }
    void replyTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, cell);
        const QDateTime t(QDate(2013, 1, 30), QTime(4, 5, 9));
        const QByteArray page = renderQaPage(
            QStringLiteral("/p/"), { { QStringLiteral("问"), t, { { title, QStringLiteral("正文 一"), t } } } });
        QVERIFY(page.contains(gbk::encode(QStringLiteral("<font size=2px color=000080>") + cell
                                          + QStringLiteral("2013-01-30 04:05:09]</font>"))));
    }

    // U+0080 to U+00FF and U+3000 on the page, byte for byte. Code page 936 holds twenty of the
    // Latin-1 characters (its table, from A1A4 "·" to A8BA "ê") and U+3000 as A1A1; for the others,
    // U+00A0 among them, the page holds "?" as every GBK text does: one ASCII byte, so that no lead
    // byte swallows the "[" that follows. U+00A0 is no space to the text preparation.
    void latin1OnThePage()
    {
        const std::map<char16_t, QByteArray> cp936 = {
            { 0xA4, "\xA1\xE8" }, { 0xA7, "\xA1\xEC" }, { 0xA8, "\xA1\xA7" }, { 0xB0, "\xA1\xE3" },
            { 0xB1, "\xA1\xC0" }, { 0xB7, "\xA1\xA4" }, { 0xD7, "\xA1\xC1" }, { 0xE0, "\xA8\xA4" },
            { 0xE1, "\xA8\xA2" }, { 0xE8, "\xA8\xA8" }, { 0xE9, "\xA8\xA6" }, { 0xEA, "\xA8\xBA" },
            { 0xEC, "\xA8\xAC" }, { 0xED, "\xA8\xAA" }, { 0xF2, "\xA8\xB0" }, { 0xF3, "\xA8\xAE" },
            { 0xF7, "\xA1\xC2" }, { 0xF9, "\xA8\xB4" }, { 0xFA, "\xA8\xB2" }, { 0xFC, "\xA8\xB9" },
            { 0xAD, "" }, // the soft hyphen, invisible: left out rather than shown as "?"
        };
        QString text = QStringLiteral("<");
        QByteArray bytes = "<";
        for (char16_t c = 0x80; c <= 0xFF; ++c) {
            text += QChar(c);
            const auto held = cp936.find(c);
            bytes += held == cp936.end() ? QByteArray("?") : held->second;
        }
        text += QChar(0x3000) + QStringLiteral(">");
        bytes += "\xA1\xA1>";
        const QDateTime t(QDate(2013, 1, 30), QTime(4, 5, 9));
        const QByteArray page = renderQaPage(QStringLiteral("/p/"), { { text, t, { { QString(), text, t } } } });
        // The cell of the question and that of its reply, up to the time.
        const auto cell = [&page](const QByteArray &start) {
            const qsizetype from = page.indexOf(start) + start.size();
            return page.mid(from, page.indexOf("[2013-01-30 04:05:09]", from) - from);
        };
        QCOMPARE(cell("<font size=2px color=008000>"), bytes);
        QCOMPARE(cell("<font size=2px color=000080>"), bytes);
    }

    void noQuestionGivesTheNotice()
    {
        TestDatabase db;
        testenv::seedCustomer7(db);
        qatest::bbs(db, 1, 0, QStringLiteral("q"), QStringLiteral("别人的"), 8, QStringLiteral("2013-01-01 10:00:00"),
                    0);
        qatest::bbs(db, 2, 0, QStringLiteral("q"), QStringLiteral("非提问"), 7, QStringLiteral("2013-01-01 10:00:00"),
                    1);
        ProgramFolder pf;
        pf.writeLoaderIni(db);
        auto dm = testenv::connectedDataModule(pf);
        // an earlier, longer page leaves nothing behind
        QFile old(pf.file(QStringLiteral("bbsinfo.html")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
        old.close();

        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        QCOMPARE(qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html"))),
                 qatest::expectedPage(QStringLiteral("qa_page_empty.html"), pf.path()));
        // the same page from rows alone
        QCOMPARE(renderQaPage(pf.path(), {}), qatest::expectedPage(QStringLiteral("qa_page_empty.html"), pf.path()));
    }

    void questionsAndReplies()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        QStringList statements;
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, [&](int, const QString &sql) { statements << sql; })), QString());
        QCOMPARE(qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html"))),
                 qatest::expectedPage(QStringLiteral("qa_page_full.html"), pf.path()));
        // the questions and all their replies in one statement: one round trip to the server
        QCOMPARE(statements.size(), 1);
        QVERIFY(statements.at(0).contains(QLatin1String("limit 0, 10")));
    }

    // Rows the service may hold, since f_id is neither unique nor required: questions sharing an id,
    // a reply without an id, a question without one. The page shows what the statements of the
    // design show: the questions, then per question the rows whose f_pid is its id, newest first.
    void questionsSharingAnIdKeepTheirOwnPlace()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        testenv::seedCustomer7(db);
        db.exec(QStringLiteral("alter table t_bbs drop primary key, modify f_id int null"));
        const QVariant none = qatest::null();
        auto row = [&](const QVariant &id, int pid, const QVariant &title, const QString &info, int cusid,
                       const QString &time, int msgtype) {
            db.exec(QStringLiteral("insert into t_bbs (f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,"
                                   "f_custime,f_msgtype) values (?,?,2,?,'',?,'N',?,?,?)"),
                    { id, pid, title, info, cusid, time, msgtype });
        };
        // two questions of id 5 posted at once by two clients, a third between them in time
        row(5, 0, QStringLiteral("q"), QStringLiteral("早的五号"), 7, QStringLiteral("2013-01-01 10:00:00"), 0);
        row(6, 0, QStringLiteral("q"), QStringLiteral("六号"), 7, QStringLiteral("2013-01-02 10:00:00"), 0);
        row(5, 0, QStringLiteral("q"), QStringLiteral("晚的五号"), 7, QStringLiteral("2013-01-03 10:00:00"), 0);
        row(21, 5, none, QStringLiteral("五号的回复"), 0, QStringLiteral("2013-01-04 10:00:00"), 1);
        row(none, 5, QStringLiteral("无编号"), QStringLiteral("没有编号的回复"), 0,
            QStringLiteral("2013-01-05 10:00:00"), 1);
        row(none, 6, none, QStringLiteral("六号的回复"), 0, QStringLiteral("2013-01-06 10:00:00"), 1);
        // a question without an id: no reply can name it
        row(none, 0, QStringLiteral("q"), QStringLiteral("没有编号的问题"), 7, QStringLiteral("2013-01-07 10:00:00"),
            0);

        // The design's statements, one for the questions and one per question for its replies.
        QList<QaQuestion> expected;
        QSqlQuery questions(db.admin());
        QVERIFY(questions.exec(
            QStringLiteral("select * from t_bbs where f_cusid=7 and f_msgtype=0 order by f_custime desc limit 0, 10")));
        while (questions.next()) {
            QaQuestion q { questions.value(QStringLiteral("f_info")).toString(),
                           questions.value(QStringLiteral("f_custime")).toDateTime(),
                           {} };
            const QVariant id = questions.value(QStringLiteral("f_id"));
            // A null id puts no number into "where f_pid=": nothing equals null, the question has no reply.
            if (!id.isNull()) {
                QSqlQuery replies(db.admin());
                QVERIFY(replies.exec(QStringLiteral("select * from t_bbs where f_pid=") + id.toString()
                                     + QStringLiteral(" order by f_custime desc")));
                while (replies.next())
                    q.replies.append({ replies.value(QStringLiteral("f_title")).toString(),
                                       replies.value(QStringLiteral("f_info")).toString(),
                                       replies.value(QStringLiteral("f_custime")).toDateTime() });
            }
            expected.append(q);
        }
        QCOMPARE(expected.size(), 4);

        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        const QByteArray page = qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html")));
        QCOMPARE(page, renderQaPage(pf.path(), expected));
        // each question of id 5 once, each followed by both replies of id 5
        QCOMPARE(page.count(gbk::encode(QStringLiteral("晚的五号["))), 1);
        QCOMPARE(page.count(gbk::encode(QStringLiteral("早的五号["))), 1);
        QCOMPARE(page.count(gbk::encode(QStringLiteral("《无编号》没有编号的回复["))), 2);
        QCOMPARE(page.count(gbk::encode(QStringLiteral("五号的回复["))), 2);
        QCOMPARE(page.count(gbk::encode(QStringLiteral("六号的回复["))), 1);
        QVERIFY(page.contains(gbk::encode(QStringLiteral("没有编号的问题["))));
    }

    // Rows of the same time, and rows without one, stand in a fixed order: questions newest first,
    // the newer id first among the same time; replies newest first, the older id first; no time last.
    void rowsOfTheSameTimeKeepAFixedOrder()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        testenv::seedCustomer7(db);
        auto row = [&](int id, int pid, const QString &info, int cusid, const QVariant &time, int msgtype) {
            db.exec(QStringLiteral("insert into t_bbs (f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,"
                                   "f_custime,f_msgtype) values (?,?,2,'','',?,'N',?,?,?)"),
                    { id, pid, info, cusid, time, msgtype });
        };
        const QVariant noTime(QMetaType::fromType<QString>());
        row(14, 0, QStringLiteral("无时间的问题"), 7, noTime, 0);
        row(13, 0, QStringLiteral("同时的乙"), 7, QStringLiteral("2013-01-02 10:00:00"), 0);
        row(12, 0, QStringLiteral("同时的甲"), 7, QStringLiteral("2013-01-02 10:00:00"), 0);
        row(11, 0, QStringLiteral("旧的问题"), 7, QStringLiteral("2013-01-01 10:00:00"), 0);
        row(32, 12, QStringLiteral("无时间的回复"), 0, noTime, 1);
        row(31, 12, QStringLiteral("同时回复二"), 0, QStringLiteral("2013-01-03 10:00:00"), 1);
        row(30, 12, QStringLiteral("同时回复一"), 0, QStringLiteral("2013-01-03 10:00:00"), 1);
        row(29, 12, QStringLiteral("最新的回复"), 0, QStringLiteral("2013-01-04 10:00:00"), 1);

        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        const QByteArray page = qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html")));
        const QStringList expected { QStringLiteral("同时的乙"),   QStringLiteral("同时的甲"),
                                     QStringLiteral("最新的回复"), QStringLiteral("同时回复一"),
                                     QStringLiteral("同时回复二"), QStringLiteral("无时间的回复"),
                                     QStringLiteral("旧的问题"),   QStringLiteral("无时间的问题") };
        QList<qsizetype> at;
        for (const QString &text : expected)
            at << page.indexOf(gbk::encode(text + QLatin1Char('[')));
        QVERIFY2(!at.contains(-1), "every row is on the page");
        QVERIFY2(std::is_sorted(at.cbegin(), at.cend()), "in the fixed order");
    }

    void databaseErrorKeepsTheLinesWritten()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        const QString myId = qatest::connectionId(*dm);
        // the connection ends as the statement goes out: that costs nothing, the statement goes out
        // again on a new connection and the page is whole
        int calls = 0;
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7,
                                             [&](int n, const QString &) {
                                                 if (n == 1 && ++calls == 1)
                                                     qatest::killConnection(myId);
                                             })),
                 QString());
        QCOMPARE(calls, 2);
        const QByteArray whole = qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html")));
        QVERIFY(whole.size() > qatest::expectedPage(QStringLiteral("qa_page_head.html"), pf.path()).size());

        // a second failure is reported: the page holds its head and nothing more
        const QString error
            = testenv::settle(WriteQaPage(*dm, 7, qatest::failingTwice(qatest::connectionId(*dm), db.name())));
        QVERIFY(!error.isEmpty());
        QCOMPARE(qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html"))),
                 qatest::expectedPage(QStringLiteral("qa_page_head.html"), pf.path()));
        db.exec(QStringLiteral("rename table t_bbs_gone to t_bbs"));
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        QCOMPARE(qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html"))), whole);
    }

    void oneStatementForTenQuestionsAndTheirReplies()
    {
        TestDatabase db;
        testenv::seedCustomer7(db);
        for (int i = 1; i <= 12; ++i) {
            const QString day = QStringLiteral("2013-01-%1 10:00:00").arg(i, 2, 10, QLatin1Char('0'));
            qatest::bbs(db, i, 0, QStringLiteral("q"), QStringLiteral("问题%1").arg(i), 7, day, 0);
            qatest::bbs(db, 100 + i, i, QStringLiteral("t"), QStringLiteral("甲"), 0, day, 1);
            qatest::bbs(db, 200 + i, i, QStringLiteral("t"), QStringLiteral("乙"), 0, day, 1);
        }
        ProgramFolder pf;
        pf.writeLoaderIni(db);
        auto dm = testenv::connectedDataModule(pf);
        // counted by the server on the client's own connection; one count costs one statement
        const int a = statementsRun(*dm);
        const int b = statementsRun(*dm);
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        const int c = statementsRun(*dm);
        QCOMPARE(c - b - (b - a), 1);
        const QByteArray page = qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html")));
        QCOMPARE(page.count(gbk::encode(QStringLiteral("wen.png"))), 10);
        QCOMPARE(page.count(gbk::encode(QStringLiteral("da.png"))), 20);
        QVERIFY(!page.contains(gbk::encode(QStringLiteral("问题2["))));
    }

    void refreshReplacesThePageWhole()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        // a reader of the earlier page (the browser) keeps seeing it whole while the next is written
        QFile reader(qaPagePath(pf.path()));
        QVERIFY(reader.open(QIODevice::ReadOnly));
        const QByteArray before = reader.readAll();
        QVERIFY(reader.seek(0));
        qatest::bbs(db, 900, 0, QStringLiteral("q"), QStringLiteral("新问题"), 7, QStringLiteral("2030-01-01 10:00:00"),
                    0);
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        QCOMPARE(reader.readAll(), before);
        QFile after(qaPagePath(pf.path()));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QVERIFY(after.readAll().contains(gbk::encode(QStringLiteral("新问题"))));
        // and nothing else is left in the folder
        QCOMPARE(QDir(pf.path()).entryList({ QStringLiteral("bbsinfo.html*") }, QDir::Files),
                 QStringList { QStringLiteral("bbsinfo.html") });
    }

    // The customer's questions and replies are no one else's to read, also where an older page was.
    void pageIsTheCustomersAlone()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        const QString page = qaPagePath(pf.path());
        const QFile::Permissions mine = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        QCOMPARE(QFile::permissions(page), mine);
        QVERIFY(QFile::setPermissions(page, mine | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(testenv::settle(WriteQaPage(*dm, 7, {})), QString());
        QCOMPARE(QFile::permissions(page), mine);
    }

    void unwritableFolderRunsNoStatement()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        // the page's name is taken by a folder: the file cannot be created
        QVERIFY(QDir(pf.path()).mkdir(QStringLiteral("bbsinfo.html")));
        int statements = 0;
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 testenv::settle(WriteQaPage(*dm, 7, [&](int, const QString &) { ++statements; })));
        QCOMPARE(statements, 0);
    }
};

QTEST_GUILESS_MAIN(TestQaPage)
#include "test_qa_page.moc"
