// Posting a question into t_bbs against a real MariaDB: the stored row, errors and racing clients.
#include "data/app_error.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "qa/qa_store.h"
#include "tests/support/qa_support.h"
#include "tests/support/test_env.h"

#include <QMutex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QThread>

#include <atomic>
#include <barrier>

using testenv::ProgramFolder;
using testenv::TestDatabase;

class TestQaPost : public QObject
{
    Q_OBJECT

    static TCurrentUser customer(qlonglong id, const QString &name, int type)
    {
        TCurrentUser u;
        u.LoggedIn = true;
        u.Id = id;
        u.Name = name;
        u.Type = type;
        return u;
    }

    static QVariantMap row(TestDatabase &db, int id)
    {
        QSqlQuery q(db.admin());
        q.prepare(QStringLiteral("select * from t_bbs where f_id=?"));
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return {};
        QVariantMap m;
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i)
            m.insert(rec.fieldName(i), q.value(i));
        return m;
    }

    static const QDateTime when() { return QDateTime(QDate(2013, 1, 30), QTime(14, 5, 9)); }

private Q_SLOTS:
    void cleanup() { setBeforeQuestionInsertForTests({}); }

    void storedRow()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::bbs(db, 41, 0, QStringLiteral("q"), QStringLiteral("旧"), 3, QStringLiteral("2013-01-01 10:00:00"), 0);

        QCOMPARE(testenv::settle(PostQuestion(*dm, customer(7, QStringLiteral("N"), 2),
                                              QStringLiteral(" \r\n\tabc\r\ndef \r\n"), when())),
                 42);
        const QVariantMap r = row(db, 42);
        QCOMPARE(r.value(QStringLiteral("f_pid")).toInt(), 0);
        QCOMPARE(r.value(QStringLiteral("f_type")).toInt(), 2);
        QCOMPARE(r.value(QStringLiteral("f_title")).toString(), QStringLiteral("N2013-01-30 14:05:09提问"));
        QVERIFY(!r.value(QStringLiteral("f_note")).isNull());
        QCOMPARE(r.value(QStringLiteral("f_note")).toString(), QString());
        // trimmed at both ends, line breaks inside kept as they are
        QCOMPARE(r.value(QStringLiteral("f_info")).toString(), QStringLiteral("abc\r\ndef"));
        QCOMPARE(r.value(QStringLiteral("f_customer")).toString(), QStringLiteral("N"));
        QCOMPARE(r.value(QStringLiteral("f_cusid")).toInt(), 7);
        QCOMPARE(r.value(QStringLiteral("f_custime")).toDateTime(), when());
        QCOMPARE(r.value(QStringLiteral("f_msgtype")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), 2);
    }

    void textsStoredExactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("gbkHex");
        // 俓 and 媆 end in the byte 0x5C, the backslash of single-byte text
        QTest::newRow("quotes and backslashes")
            << QStringLiteral("O'Brien\\") << QStringLiteral("it's a \\' test \"x\"; --")
            << QByteArray("697427732061205C272074657374202278223B202D2D");
        QTest::newRow("GBK with a 0x5C byte")
            << QStringLiteral("张俓") << QStringLiteral("俓媆'") << QByteArray("82 5C 8B 5C 27").replace(" ", "");
        QTest::newRow("empty memo") << QStringLiteral("张三") << QString() << QByteArray();
        QTest::newRow("blank memo") << QStringLiteral("张三") << QStringLiteral(" \r\n ") << QByteArray();
    }
    void textsStoredExactly()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QByteArray, gbkHex);
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        const int id = testenv::settle(PostQuestion(*dm, customer(7, name, 2), text, when()));
        QCOMPARE(id, 1);
        const QVariantMap r = row(db, id);
        QCOMPARE(r.value(QStringLiteral("f_customer")).toString(), name);
        QCOMPARE(r.value(QStringLiteral("f_title")).toString(), name + QStringLiteral("2013-01-30 14:05:09提问"));
        QVERIFY(!r.value(QStringLiteral("f_info")).isNull());
        QCOMPARE(r.value(QStringLiteral("f_info")).toString(), text.trimmed());
        // the bytes the GBK column holds
        QCOMPARE(db.scalar(QStringLiteral("select hex(f_info) from t_bbs where f_id=?"), { id }).toByteArray(), gbkHex);
    }

    // A connection the server dropped costs a post nothing: the reads before the insert are sent
    // again on a new connection, and an insert that met a lost connection is looked for before
    // the question is sent once more, so it is stored exactly once.
    void lostConnectionKeepsTheQuestionOnce()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        const TCurrentUser u = customer(7, QStringLiteral("N"), 2);
        db.exec(QStringLiteral("kill ") + qatest::connectionId(*dm));
        QCOMPARE(testenv::settle(PostQuestion(*dm, u, QStringLiteral("abc"), when())), 1);

        // The insert reached the server, which stored the row, and the connection went before its
        // answer came back: the row is there with the question's id and values, as the server would
        // have kept them. Looked for first, it is found; sent again, it would be stored twice.
        int attempts = 0;
        setBeforeQuestionInsertForTests([&](qlonglong id) {
            if (++attempts > 1)
                return;
            db.exec(QStringLiteral("insert into t_bbs(f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,"
                                   "f_custime,f_msgtype) values (?,0,?,?,'',?,?,?,?,0)"),
                    { id, u.Type, u.Name + questionStamp(when()) + QStringLiteral("提问"), QStringLiteral("def"),
                      u.Name, u.Id, questionStamp(when()) });
            db.exec(QStringLiteral("kill ") + qatest::connectionId(*dm));
        });
        QCOMPARE(testenv::settle(PostQuestion(*dm, u, QStringLiteral("def"), when())), 2);
        QCOMPARE(attempts, 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs where f_info='def'")).toInt(), 1);
        QCOMPARE(row(db, 2).value(QStringLiteral("f_info")).toString(), QStringLiteral("def"));

        // The connection went before the insert reached the server: nothing is found, and the
        // question is sent again, once, under the id it takes then.
        attempts = 0;
        setBeforeQuestionInsertForTests([&](qlonglong) {
            if (++attempts == 1)
                db.exec(QStringLiteral("kill ") + qatest::connectionId(*dm));
        });
        QCOMPARE(testenv::settle(PostQuestion(*dm, u, QStringLiteral("ghi"), when())), 3);
        QCOMPARE(attempts, 2);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs where f_info='ghi'")).toInt(), 1);
    }

    void databaseError()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        const TCurrentUser u = customer(7, QStringLiteral("N"), 2);
        // another error than a taken id (here: too long for the column) is not retried
        db.exec(QStringLiteral("alter table t_bbs modify f_info varchar(2)"));
        int attempts = 0;
        setBeforeQuestionInsertForTests([&](int) { ++attempts; });
        QVERIFY_THROWS_EXCEPTION(AppError, testenv::settle(PostQuestion(*dm, u, QStringLiteral("abcdef"), when())));
        QCOMPARE(attempts, 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), 0);
    }

    // Refused with a message that names the cause, before anything is inserted: characters GBK
    // cannot hold, and an id beyond what f_id holds (a hostile row of the largest INT).
    void refusedBeforeAnythingIsStored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("column"); // f_id's type
        QTest::addColumn<QString>("message"); // empty: stored
        QTest::newRow("an emoji") << QStringLiteral("请问😀这只股票") << "int" << QStringLiteral("无法保存的字符：😀");
        QTest::newRow("an id beyond INT") << QStringLiteral("abc") << "int" << QStringLiteral("2147483647");
        QTest::newRow("an id beyond UNSIGNED INT")
            << QStringLiteral("abc") << "int unsigned" << QStringLiteral("4294967295");
        QTest::newRow("a BIGINT column takes it") << QStringLiteral("abc") << "bigint" << QString();
    }
    void refusedBeforeAnythingIsStored()
    {
        QFETCH(QString, text);
        QFETCH(QString, column);
        QFETCH(QString, message);
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        db.exec(QStringLiteral("alter table t_bbs modify f_id %1 not null").arg(column));
        const qlonglong hostile = column == QLatin1String("int unsigned") ? 4294967295LL : 2147483647LL;
        if (text == QLatin1String("abc"))
            qatest::bbs(db, int(hostile & 0x7fffffff), 0, QStringLiteral("t"), QStringLiteral("x"), 8,
                        QStringLiteral("2013-01-01 10:00:00"), 0);
        if (hostile > 2147483647LL)
            db.exec(QStringLiteral("update t_bbs set f_id=?"), { hostile });
        const int rows = db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt();
        int attempts = 0;
        setBeforeQuestionInsertForTests([&](qlonglong) { ++attempts; });
        QString error;
        qlonglong id = 0;
        try {
            id = testenv::settle(PostQuestion(*dm, customer(7, QStringLiteral("N"), 2), text, when()));
        } catch (const AppError &e) {
            error = e.text();
        }
        if (message.isEmpty()) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(id, hostile + 1);
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), rows + 1);
            return;
        }
        QVERIFY2(error.contains(message), qPrintable(error));
        QCOMPARE(attempts, 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), rows);
    }

    void takenIdIsRetried()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        // another client stores its question between our next id and our insert, twice
        QList<int> seen;
        setBeforeQuestionInsertForTests([&](int id) {
            seen << id;
            if (seen.size() <= 2)
                qatest::bbs(db, id, 0, QStringLiteral("t"), QStringLiteral("别人"), 8,
                            QStringLiteral("2013-01-01 10:00:00"), 0);
        });
        const int id = testenv::settle(
            PostQuestion(*dm, customer(7, QStringLiteral("N"), 2), QStringLiteral("我的问题"), when()));
        QCOMPARE(seen, (QList<int> { 1, 2, 3 }));
        QCOMPARE(id, 3);
        QCOMPARE(row(db, 3).value(QStringLiteral("f_info")).toString(), QStringLiteral("我的问题"));
        QCOMPARE(row(db, 1).value(QStringLiteral("f_info")).toString(), QStringLiteral("别人"));

        // a client that keeps losing gives up with the server's error
        seen.clear();
        setBeforeQuestionInsertForTests([&](int id) {
            seen << id;
            qatest::bbs(db, id, 0, QStringLiteral("t"), QStringLiteral("别人"), 8,
                        QStringLiteral("2013-01-01 10:00:00"), 0);
        });
        QVERIFY_THROWS_EXCEPTION(
            AppError,
            testenv::settle(PostQuestion(*dm, customer(7, QStringLiteral("N"), 2), QStringLiteral("x"), when())));
        QCOMPARE(seen.size(), 5);
    }

    // Several clients, each on a connection of its own, post at the same moment, round after round.
    void racingClientsKeepEveryQuestion()
    {
        TestDatabase db;
        ProgramFolder pf;
        pf.writeLoaderIni(db);
        NetworkCheck::setOverride(true);
        constexpr int kClients = 4;
        constexpr int kRounds = 5;
        std::atomic<int> attempts = 0;
        // a pause between taking the id and inserting makes every client of a round take the same id
        setBeforeQuestionInsertForTests([&](int) {
            ++attempts;
            QThread::msleep(20);
        });
        std::barrier sync(kClients);
        QMutex connecting; // the driver's set-up is not made for parallel first use
        std::atomic<int> failures = 0;
        QList<QThread *> threads;
        for (int c = 0; c < kClients; ++c) {
            threads << QThread::create([&, c] {
                std::unique_ptr<TdmMain> dm;
                {
                    QMutexLocker lock(&connecting);
                    dm = std::make_unique<TdmMain>(pf.path());
                    dm->DataModuleCreate();
                }
                const TCurrentUser u = customer(10 + c, QStringLiteral("客户%1").arg(c), 2);
                for (int round = 0; round < kRounds; ++round) {
                    sync.arrive_and_wait();
                    try {
                        testenv::settle(PostQuestion(*dm, u, QStringLiteral("第%1轮").arg(round), when()));
                    } catch (const AppError &) {
                        ++failures;
                    }
                }
                dm.reset();
            });
            threads.last()->start();
        }
        for (QThread *t : std::as_const(threads)) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), kClients * kRounds);
        QCOMPARE(db.scalar(QStringLiteral("select count(distinct f_id) from t_bbs")).toInt(), kClients * kRounds);
        QCOMPARE(db.scalar(QStringLiteral("select count(distinct f_cusid, f_info) from t_bbs")).toInt(),
                 kClients * kRounds);
        QVERIFY2(attempts.load() > kClients * kRounds, "the clients never met on the same id");
        NetworkCheck::setOverride(std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestQaPost)
#include "test_qa_post.moc"
