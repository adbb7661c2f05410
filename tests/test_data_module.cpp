// The data module against a real MariaDB: the gate, the lookups, bound values, time-outs.
#include "data/app_error.h"
#include "data/build_config.h"
#include "data/dm_Main.h"
#include "data/gbk.h"
#include "platform/network_check.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using testenv::ProgramFolder;
using testenv::TestDatabase;

// Tests TdmMain against a live test database, next to pure checks of the procedure contracts and
// result shapes; cleanup runs after every test, so a network override never carries over into the
// next one.
class TestDataModule : public QObject
{
    Q_OBJECT

    struct Login
    {
        bool found = false;
        qlonglong id = 0;
        QString name, code, pwd;
        int type = 0;
        QString typeName;
    };
    // Runs CheckLogin and waits for it with settle; a found row is copied field by field,
    // otherwise found stays false and id stays -1, which tells "not found" apart from any real id.
    static Login login(TdmMain &dm, const QString &code, const QString &pwd)
    {
        Login l;
        l.id = -1; // unchanged
        if (const std::optional<TAccountRow> row = testenv::settle(dm.CheckLogin(code, pwd))) {
            l.found = true;
            l.id = row->id;
            l.name = row->name;
            l.code = row->code;
            l.pwd = row->pwd;
            l.type = row->type;
            l.typeName = row->typeName;
        }
        return l;
    }

    // A data module whose connection goes through proxy to db, connected.
    static std::unique_ptr<TdmMain> behind(const StallProxy &proxy, const TestDatabase &db, ProgramFolder &pf)
    {
        // Only the port changes from the real settings, so every byte the module sends passes
        // through the proxy, which can then hold the replies.
        TDatabaseSettings s = testenv::databaseSettingsFor(db);
        s.port = QString::number(proxy.port());
        pf.writeLoaderIni(s, testenv::ftpSettings());
        auto dm = testenv::connectedDataModule(pf);
        // qFatal ends the whole run, since the caller cannot go on without a connection.
        if (!testenv::settle(dm->isConnectionOpen()))
            qFatal("no connection through the proxy");
        return dm;
    }

private Q_SLOTS:
    // The contract a procedure's comment declares, and the result sets checked against it before
    // anything of them is read.
    void contractOfProcedures_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<int>("contract");
        // Only a comment of the prefix-plus-number form yields its number; empty, unrelated or
        // non-numeric comments give contract 1.
        QTest::newRow("this one") << "lanyue contract 2" << 2;
        QTest::newRow("a later one") << "lanyue contract 12" << 12;
        QTest::newRow("before versions") << "" << 1;
        QTest::newRow("someone's note") << "installed by ops" << 1;
        QTest::newRow("no number") << "lanyue contract x" << 1;
    }
    void contractOfProcedures()
    {
        QFETCH(QString, comment);
        QFETCH(int, contract);
        QCOMPARE(service::contractOf(comment), contract);
    }
    void resultShapes_data()
    {
        // Only the column names are filled in, since these rows check shapes, not data.
        const auto set = [](QStringList columns) {
            QueryResult r;
            r.columns = std::move(columns);
            return r;
        };
        const QueryResult account = set({ "f_token", "f_id", "f_code", "f_name", "f_type", "f_type_name" });
        const QueryResult reports = set({ "f_id", "f_note", "f_file", "f_url" });
        const QueryResult answers = set({ "f_id", "f_info", "f_custime", "r_id", "r_title", "r_info", "r_custime" });
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QList<QueryResult>>("sets");
        QTest::addColumn<bool>("ok");
        // A refused login returns only the account set, while a successful one returns six sets;
        // five sets, the last one missing, is refused.
        QTest::newRow("refused login") << "lanyue_login" << QList<QueryResult> { account } << true;
        QTest::newRow("login") << "lanyue_login"
                               << QList<QueryResult> { account,
                                                       reports,
                                                       set({ "f_id", "f_name" }),
                                                       set({ "f_id", "f_type", "f_note", "f_index", "f_file",
                                                             "f_url" }),
                                                       answers,
                                                       set({ "f_reply", "f_report_id", "f_note" }) }
                               << true;
        QTest::newRow("login without the news")
            << "lanyue_login"
            << QList<QueryResult> { account, reports, set({ "f_id", "f_name" }),
                                    set({ "f_id", "f_type", "f_note", "f_index", "f_file", "f_url" }), answers }
            << false;
        // Column names compare without regard to case, but their order and their number both
        // matter.
        QTest::newRow("column names in capitals")
            << "lanyue_cover_report" << QList<QueryResult> { set({ "F_ID", "F_NOTE", "F_FILE", "F_URL" }) } << true;
        QTest::newRow("columns in another order")
            << "lanyue_report" << QList<QueryResult> { set({ "f_id", "f_file", "f_note", "f_url" }) } << false;
        QTest::newRow("a column more") << "lanyue_qa_page"
                                       << QList<QueryResult> { set(answers.columns + QStringList { "f_seq" }) }
                                       << false;
        // An extra result set after the expected one is refused as well.
        QTest::newRow("a set more") << "lanyue_news"
                                    << QList<QueryResult> { set({ "f_reply", "f_report_id", "f_note" }), reports }
                                    << false;
        QTest::newRow("post") << "lanyue_post_question" << QList<QueryResult> { set({ "f_id" }), answers } << true;
        // A procedure with no result sets passes; a name with no known contract does not.
        QTest::newRow("save") << "lanyue_save_account" << QList<QueryResult> {} << true;
        QTest::newRow("unknown procedure") << "lanyue_other" << QList<QueryResult> {} << false;
    }
    void resultShapes()
    {
        QFETCH(QString, procedure);
        QFETCH(QList<QueryResult>, sets);
        QFETCH(bool, ok);
        // shapeProblem returns an empty string when the sets fit and a description otherwise,
        // which QVERIFY2 prints on failure.
        const QString problem = service::shapeProblem(procedure, sets);
        QVERIFY2(problem.isEmpty() == ok, qPrintable(problem));
    }

    // Qt Test runs this after every test slot; it clears the forced network state.
    void cleanup() { NetworkCheck::setOverride(std::nullopt); }

    void checkLogin()
    {
        TestDatabase db;
        // Seeds customer 7, whose code, password, name and type name the checks below expect.
        testenv::seedCustomer7(db, QStringLiteral("pw1"));
        // The columns run as the checks read them: id, code, password, name, type. Row 8 has a
        // null type, row 9 a type with no name row, and rows 10 and 11 share one code.
        db.exec(QStringLiteral("insert into t_customer values (8, 'nulltype', 'pw', 'N', NULL)"));
        db.exec(QStringLiteral("insert into t_customer values (9, 'notype', 'pw', 'X', 5)"));
        db.exec(QStringLiteral("insert into t_customer values (10, 'twin', 'pw', 'first', 2)"));
        db.exec(QStringLiteral("insert into t_customer values (11, 'twin', 'pw', 'second', 2)"));
        ProgramFolder pf;
        pf.writeLoaderIni(db);
        auto dm = testenv::connectedDataModule(pf);
        QVERIFY(testenv::settle(dm->isConnectionOpen()));

        Login ok = login(*dm, QStringLiteral("zhang"), QStringLiteral("pw1"));
        QVERIFY(ok.found);
        QCOMPARE(ok.id, 7);
        QCOMPARE(ok.name, QStringLiteral("张三"));
        QCOMPARE(ok.code, QStringLiteral("zhang"));
        QCOMPARE(ok.pwd, QStringLiteral("pw1"));
        QCOMPARE(ok.type, 2);
        QCOMPARE(ok.typeName, QStringLiteral("黄金会员"));

        // A wrong password and an unknown code both come back empty, with no exception.
        for (const auto &[code, pwd] : { std::pair { "zhang", "wrong" }, std::pair { "nobody", "pw1" } }) {
            Login no = login(*dm, QLatin1String(code), QLatin1String(pwd));
            QVERIFY(!no.found);
            QCOMPARE(no.id, -1);
        }

        // A type with no matching name gives an empty type name, not a failed login.
        QCOMPARE(login(*dm, QStringLiteral("notype"), QStringLiteral("pw")).typeName, QString());
        // With two accounts on one code and password, the first of them (id 10) comes back.
        QCOMPARE(login(*dm, QStringLiteral("twin"), QStringLiteral("pw")).name, QStringLiteral("first"));

        // a null type raises, and no account comes back
        QVERIFY_THROWS_EXCEPTION(AppError, login(*dm, QStringLiteral("nulltype"), QStringLiteral("pw")));
    }

    // The value mixes quotes, a backslash, a two-byte GBK character whose second byte is 0x5C and
    // an always-true condition; stored and passed as bound values, it must come back unchanged and
    // match only itself.
    void valuesNeverChangeTheStatement()
    {
        TestDatabase db;
        // 0x5C is the second byte of some GBK characters (e.g. 枂 = 0x96 0x5C... and 誠)
        const QString tricky
            = QStringLiteral("a'b\\c\"d") + gbk::decode(QByteArray("\x95\x5c")) + QStringLiteral("' or '1'='1");
        // Guards the premise: the GBK bytes of the value must really contain a backslash byte.
        QCOMPARE(gbk::encode(tricky).contains('\\'), true);
        db.exec(QStringLiteral("insert into t_customtype values (1, ?)"), { tricky });
        db.exec(QStringLiteral("insert into t_customer values (1, ?, ?, ?, 1)"), { tricky, tricky, tricky });
        db.exec(QStringLiteral("insert into t_customer values (2, 'x', 'y', 'other', 1)"));
        ProgramFolder pf;
        pf.writeLoaderIni(db);
        auto dm = testenv::connectedDataModule(pf);
        // Code and password both equal the mixed value, so the row must be found by exact match.
        Login l = login(*dm, tricky, tricky);
        QVERIFY(l.found);
        QCOMPARE(l.name, tricky);
        QCOMPARE(l.typeName, tricky);
        // Conditions built from quotes in the code and password find nothing, even though account
        // 2 exists.
        QVERIFY(!login(*dm, QStringLiteral("x' or '1'='1"), QStringLiteral("' or '1'='1")).found);
        // A table name that carries a second statement raises AppError.
        QVERIFY_THROWS_EXCEPTION(AppError, testenv::settle(dm->NextId(QStringLiteral("t_bbs; drop table t_bbs"))));
    }

    void nextIdAndTypeName()
    {
        testenv::ConnectedProgram fixture;
        // The structured binding names the three members of ConnectedProgram: database, folder and
        // connected module.
        auto &[db, pf, dm] = fixture;
        // An empty table gives 1; with ids 41 and 3 present NextId gives 42, one past the largest
        // id, not the row count plus one.
        QCOMPARE(testenv::settle(dm->NextId(QStringLiteral("t_bbs"))), 1);
        db.exec(QStringLiteral("insert into t_bbs(f_id, f_pid, f_msgtype) values (41, 0, 0), (3, 0, 0)"));
        QCOMPARE(testenv::settle(dm->NextId(QStringLiteral("t_bbs"))), 42);
        // An unknown type id gives an empty name, not an error.
        QCOMPARE(testenv::settle(dm->CustomerTypeName(99)), QString());
    }

    void noNetworkMakesNoAttempt()
    {
        TestDatabase db;
        ProgramFolder pf;
        pf.writeLoaderIni(db);
        // With the network forced down, creation makes no connection attempt and EnsureConnected
        // returns false without opening one.
        NetworkCheck::setOverride(false);
        TdmMain dm(pf.path());
        dm.DataModuleCreate();
        QVERIFY(!testenv::settle(dm.isConnectionOpen()));
        QVERIFY(!dm.EnsureConnected());
        QVERIFY(!testenv::settle(dm.isConnectionOpen()));
        // the first action after the network returns opens the connection
        NetworkCheck::setOverride(true);
        QVERIFY(dm.EnsureConnected());
        QVERIFY(testenv::settle(dm.isConnectionOpen()));
    }

    void portThatIsNoNumber()
    {
        ProgramFolder pf;
        TDatabaseSettings s;
        s.dbName = QStringLiteral("x");
        s.server = QStringLiteral("127.0.0.1");
        // "33o6" holds a letter o, so the port cannot be parsed.
        s.port = QStringLiteral("33o6");
        pf.writeLoaderIni(s, testenv::ftpSettings());
        NetworkCheck::setOverride(true);
        TdmMain dm(pf.path());
        try {
            dm.DataModuleCreate();
            QFAIL("no error");
        } catch (const AppError &e) {
            // The message must contain 端口 (port), so it names the setting that is wrong.
            QVERIFY2(e.text().contains(QStringLiteral("端口")), qPrintable(e.text()));
        }
        // An explicit attempt raises again for the same bad setting.
        QVERIFY_THROWS_EXCEPTION(AppError, dm.EnsureConnected());
        // the cover timer's throttled check stays quiet
        QVERIFY(dm.EnsureConnected(TdmMain::Attempt::Throttled));
    }

    void unreachableServerIsSilentThenStatementsFail()
    {
        // a port nobody listens on
        QTcpServer probe;
        // Listening with no port given takes a free one from the system; closing it leaves a port
        // on which connections are refused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString port = QString::number(probe.serverPort());
        probe.close();
        ProgramFolder pf;
        pf.writeLoaderIni(TDatabaseSettings { QStringLiteral("x"), QStringLiteral("127.0.0.1"), port,
                                              QStringLiteral("u"), QStringLiteral("p") },
                          testenv::ftpSettings());
        NetworkCheck::setOverride(true);
        TdmMain dm(pf.path());
        dm.DataModuleCreate();
        // The gate returns true and reports nothing about the refused connection; the failure
        // shows only when a statement runs.
        QVERIFY(dm.EnsureConnected());
        QVERIFY(!testenv::settle(dm.isConnectionOpen()));
        QVERIFY_THROWS_EXCEPTION(AppError, testenv::settle(dm.NextId(QStringLiteral("t_bbs"))));
    }

    void hungServerReturnsWithinTheConnectTimeout()
    {
        QTcpServer hung; // accepts and never answers
        QVERIFY(hung.listen(QHostAddress::LocalHost));
        // Accepted sockets are kept open until the end, so the module meets silence rather than a
        // closed connection.
        QList<QTcpSocket *> held;
        connect(&hung, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = hung.nextPendingConnection())
                held << s;
        });
        ProgramFolder pf;
        pf.writeLoaderIni(TDatabaseSettings { QStringLiteral("x"), QStringLiteral("127.0.0.1"),
                                              QString::number(hung.serverPort()), QStringLiteral("u"),
                                              QStringLiteral("p") },
                          testenv::ftpSettings());
        NetworkCheck::setOverride(true);
        TdmMain dm(pf.path());
        // the creation starts the attempt and returns; the gate answers at once meanwhile
        dm.DataModuleCreate();
        QVERIFY(dm.EnsureConnected());
        QVERIFY(dm.EnsureConnected(TdmMain::Attempt::Throttled));
        // a statement waits for the attempt, which the connect time-out ends; the creation's second
        // check and the gate's do not wait for the same server again at once
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(AppError, testenv::settle(dm.NextId(QStringLiteral("t_bbs"))));
        // The bound is the connect time-out plus three seconds of margin, in milliseconds.
        QVERIFY2(t.elapsed() < (LANYUE_DB_CONNECT_TIMEOUT + 3) * 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!testenv::settle(dm.isConnectionOpen()));
        // throttled attempts do not retry at once
        QVERIFY(dm.EnsureConnected(TdmMain::Attempt::Throttled));
        QVERIFY(dm.EnsureConnected(TdmMain::Attempt::Throttled));
        // After the failed attempt, throttled checks start no new wait on the same server, so the
        // status query returns within a second.
        t.restart();
        QVERIFY(!testenv::settle(dm.isConnectionOpen()));
        QVERIFY(t.elapsed() < 1000);
        qDeleteAll(held);
    }

    void waitKeepsTheThreadRunningAndQueuesInOrder()
    {
        TestDatabase db;
        // The proxy forwards to the database port taken from the LANYUE_DB_PORT variable.
        StallProxy proxy(testenv::need("LANYUE_DB_PORT").toUShort());
        ProgramFolder pf;
        auto dm = behind(proxy, db, pf);

        // While the insert waits on the stalled server, this thread keeps running timers, and a
        // handler asking for the database meanwhile is queued behind the insert.
        int nextId = 0;
        bool tickWhileWaiting = false;
        QTimer tick;
        tick.setSingleShot(true);
        connect(&tick, &QTimer::timeout, this, [&] {
            // Read inside the timer handler, so true shows the module was waiting while this
            // thread still ran its timers.
            tickWhileWaiting = dm->isWaiting();
            // Issued while the insert is stalled; it must wait behind the insert and then see id
            // 41 already stored.
            nextId = testenv::settle(dm->NextId(QStringLiteral("t_bbs")));
        });
        QSignalSpy started(dm.get(), &TdmMain::waitStarted);
        // holding fires once the proxy starts holding the insert's traffic; only then is the
        // lookup started and a one-shot release set up.
        connect(&proxy, &StallProxy::holding, this, [&] {
            tick.start(0);
            // the queued lookup waits too; then the server answers both, in order
            connect(
                dm.get(), &TdmMain::waitStarted, this, [&] { proxy.release(); }, Qt::SingleShotConnection);
        });
        proxy.hold();
        testenv::settle(dm->exec(QStringLiteral("insert into t_bbs(f_id, f_pid, f_msgtype) values (41, 0, 0)")));
        QVERIFY(tickWhileWaiting);
        // Two waits in all, one for the insert and one for the queued lookup.
        QCOMPARE(started.size(), 2);
        QCOMPARE(nextId, 42);
        QVERIFY(!dm->isWaiting());
        // A further NextId gives 42 again, since the lookup stored nothing.
        QCOMPARE(testenv::settle(dm->NextId(QStringLiteral("t_bbs"))), 42);
    }

    void stopEndsEveryWait()
    {
        TestDatabase db;
        StallProxy proxy(testenv::need("LANYUE_DB_PORT").toUShort());
        ProgramFolder pf;
        auto dm = behind(proxy, db, pf);

        // The program quits while one statement waits on the stalled server and a second waits its turn.
        bool secondCancelled = false;
        QTimer second;
        second.setSingleShot(true);
        // Starts the second statement from the event loop while the first one waits, and records
        // whether it ends in WaitCancelled.
        connect(&second, &QTimer::timeout, this, [&] {
            try {
                testenv::settle(dm->exec(QStringLiteral("insert into t_bbs(f_id, f_pid, f_msgtype) values (2, 0, 0)")));
            } catch (const WaitCancelled &) {
                secondCancelled = true;
            }
        });
        connect(&proxy, &StallProxy::holding, this, [&] {
            second.start(0);
            // stop is called when the second statement begins waiting, so both the running and the
            // queued statement are pending at that moment.
            connect(
                dm.get(), &TdmMain::waitStarted, this, [&] { dm->stop(); }, Qt::SingleShotConnection);
        });
        QSignalSpy closed(&proxy, &StallProxy::clientClosed);
        proxy.hold();
        // The first statement ends in WaitCancelled, not AppError.
        QVERIFY_THROWS_EXCEPTION(
            WaitCancelled,
            testenv::settle(dm->exec(QStringLiteral("insert into t_bbs(f_id, f_pid, f_msgtype) values (1, 0, 0)"))));
        QVERIFY(secondCancelled);
        QVERIFY(!dm->isWaiting());
        // later statements are refused at once
        QVERIFY_THROWS_EXCEPTION(WaitCancelled, testenv::settle(dm->NextId(QStringLiteral("t_bbs"))));
        // the statement under way is given up, not waited for: the client drops its connection
        // while the server still says nothing, and the worker ends with it
        QVERIFY(!closed.isEmpty() || closed.wait());
        // The module is destroyed before the proxy releases, so the held reply never reaches it.
        dm.reset();
        proxy.release();
        // the one waiting its turn never reached the server
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs where f_id=2")).toInt(), 0);
    }

    // Quitting while a connection attempt waits on a server that accepted and never answers gives
    // the attempt up at once.
    void stopGivesUpAConnectionAttempt()
    {
        QTcpServer hung;
        QVERIFY(hung.listen(QHostAddress::LocalHost));
        ProgramFolder pf;
        pf.writeLoaderIni(TDatabaseSettings { QStringLiteral("x"), QStringLiteral("127.0.0.1"),
                                              QString::number(hung.serverPort()), QStringLiteral("u"),
                                              QStringLiteral("p") },
                          testenv::ftpSettings());
        NetworkCheck::setOverride(true);
        // Held in a unique_ptr so it can be destroyed at a chosen point, after the disconnect has
        // been seen.
        auto dm = std::make_unique<TdmMain>(pf.path());
        dm->DataModuleCreate();
        // Creation starts the attempt; waiting up to 10 s for the server to accept it shows the
        // attempt is under way before stop is called.
        QVERIFY(hung.waitForNewConnection(10000));
        QTcpSocket *attempt = hung.nextPendingConnection();
        QSignalSpy gone(attempt, &QTcpSocket::disconnected);
        dm->stop();
        // given up at once; left alone, the attempt would end only at its connect time-out
        static_assert(LANYUE_DB_CONNECT_TIMEOUT >= 5);
        // 3 s is below the connect time-out of at least 5 s asserted above, so a disconnect within
        // it comes from stop.
        QVERIFY(gone.wait(3000));
        dm.reset();
    }

    // A read that meets a connection the server dropped is sent once more on a new connection,
    // without an error; a write whose outcome is unknown is not, and the next statement reopens.
    void lostConnectionIsReopened()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        // Asks the server for this module's connection id, then kills that connection from the
        // test's own connection.
        const auto killMine = [&] {
            const QVariant myId = testenv::settle(dm->exec(QStringLiteral("select connection_id()"))).value(0, 0);
            db.exec(QStringLiteral("kill ") + myId.toString());
        };
        killMine();
        // The read after the kill succeeds: resent on a new connection, NextId gives 1 on the
        // empty table.
        QCOMPARE(testenv::settle(dm->NextId(QStringLiteral("t_bbs"))), 1);

        killMine();
        // A write after a kill raises instead of being sent again; the count of 0 below shows it
        // was not applied either.
        QVERIFY_THROWS_EXCEPTION(
            AppError,
            testenv::settle(dm->exec(QStringLiteral("insert into t_bbs(f_id, f_pid, f_msgtype) values (5, 0, 0)"))));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), 0);
        // EnsureConnected opens a new connection, and the next read works on it.
        QVERIFY(dm->EnsureConnected());
        QCOMPARE(testenv::settle(dm->NextId(QStringLiteral("t_bbs"))), 1);
    }
};

// Builds main() around a QCoreApplication; the moc include brings in the meta-object code for the
// Q_OBJECT class in this .cpp.
QTEST_GUILESS_MAIN(TestDataModule)
#include "test_data_module.moc"
