// The service on a three-node Galera cluster behind HAProxy: the operator's scripts reach every
// node, a customer's session outlives the node it was on, one customer's logins and posts through
// two nodes at once all succeed, and the nodes see the customer's address, not the proxy's.
#include "data/current_user.h"
#include "data/gbk.h"
#include "tests/support/client.h"
#include "tests/support/galera_cluster.h"
#include "tests/support/modal.h"
#include "tests/support/qa_support.h"

#include <QPlainTextEdit>
#include <QSemaphore>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <memory>

using testenv::GaleraCluster;

namespace {

// Nine comma-separated procedure names; scriptsReachEveryNode splits them on ',' and expects each
// in the routine listing as a DEFINER procedure. Nine EXECUTE grants plus the USAGE line make the
// ten grant lines checked there.
const QString kPublicProcedures = QStringLiteral("lanyue_cover_report,lanyue_login,lanyue_logout,lanyue_member_content,"
                                                 "lanyue_news,lanyue_post_question,lanyue_qa_page,lanyue_report,"
                                                 "lanyue_save_account");
// The one message box text that sessionOutlivesItsNode expects after the question is posted.
const QString kThanks = QStringLiteral("感谢您的留言，分析师将会在稍后时间内对您的问题进行解答");

// A connection of its own as user, straight to a node's port or through HAProxy; the caller
// removes it by name. Opened on the calling thread.
QSqlDatabase connection(const QString &name, quint16 port, const QString &user, const QString &password,
                        const QString &database = QStringLiteral("lanyue"))
{
    // Each connection gets its own name so that several threads can each hold one, since Qt lets a
    // connection be used only on the thread that created it.
    QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    c.setHostName(QStringLiteral("127.0.0.1"));
    c.setPort(port);
    c.setUserName(user);
    c.setPassword(password);
    c.setDatabaseName(database);
    // The result of open() is dropped; callers check isOpen() and lastError() themselves.
    c.open();
    return c;
}

// The outcome of one statement, with every value turned into a string.
struct Answer
{
    QList<QStringList> rows; // of the first result set
    QString code; // the server's error number, empty on success
    QString message;
};

// Runs one statement. If exec fails, only code and message are filled and rows stay empty.
// Otherwise it reads every column of every row of the first result set, then drains the rest. An
// error met while draining sets code and message but keeps the rows already read.
Answer ask(const QSqlDatabase &db, const QString &sql)
{
    Answer a;
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        a.code = q.lastError().nativeErrorCode();
        a.message = q.lastError().databaseText();
        return a;
    }
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i).toString();
        a.rows << row;
    }
    while (q.nextResult()) { } // the rest of a call's results, so that the next statement may go
    if (q.lastError().isValid()) {
        a.code = q.lastError().nativeErrorCode();
        a.message = q.lastError().databaseText();
    }
    return a;
}

// Makes a single-quoted SQL literal. Backslashes are doubled before quotes are escaped; the other
// order would double the backslash just added. For example, it's becomes 'it\'s' and a\b becomes
// 'a\\b'.
QString quoted(const QString &text)
{
    QString t = text;
    return u'\'' + t.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'")) + u'\'';
}

} // namespace

// The cluster is built once for the whole run. Each case reseeds the lanyue tables in init() and
// brings back killed nodes in cleanup().
class TestCluster : public QObject
{
    Q_OBJECT

    std::unique_ptr<GaleraCluster> m_cluster;
    const QString m_user = QStringLiteral("lanyue_client");
    // A fresh random password on each run, 32 hex digits from the UUID without braces or hyphens.
    const QString m_password = QUuid::createUuid().toString(QUuid::Id128);

    // The client's account, locked down to the procedures (installed through node 1).
    void installService()
    {
        GaleraCluster &cluster = *m_cluster;
        cluster.exec(
            QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(m_user, m_password));
        for (const QString &grant :
             testenv::clientGrants(QStringLiteral("lanyue"), m_user, QStringLiteral("127.0.0.1")))
            cluster.exec(grant);
        QCOMPARE_EQ(testenv::installAccess(cluster.root(1), QStringLiteral("lanyue")), QString());
        QCOMPARE_EQ(testenv::lockDown(cluster.root(1), QStringLiteral("lanyue"), m_user, QStringLiteral("127.0.0.1")),
                    QString());
    }

    // What loader.ini holds: the client's account through HAProxy.
    TDatabaseSettings clientSettings() const
    {
        // The cluster's own settings with only the account swapped, so the host and port stay
        // those of HAProxy.
        TDatabaseSettings s = m_cluster->settings();
        s.uName = m_user;
        s.password = m_password;
        return s;
    }

    QString nodeNameOf(TdmMain &dm)
    {
        // Asks through the program's data module which node serves its connection. settle waits
        // for the result, and value(0, 0) is the first column of the first row.
        return testenv::settle(dm.exec(QStringLiteral("select @@wsrep_node_name"), {}, TdmMain::Kind::Read))
            .value(0, 0)
            .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_cluster = std::make_unique<GaleraCluster>();
        installService();
    }
    void cleanupTestCase() { m_cluster.reset(); }

    // Every case starts with three nodes and customer 7 with the questions of qa_page_full.html.
    void init()
    {
        // A node killed by a case that failed early is brought back first, so that waitForCluster
        // can see all kNodes nodes before any data is written.
        m_cluster->restartKilled();
        QVERIFY(m_cluster->waitForCluster(1, GaleraCluster::kNodes));
        // The session and login-failure tables are emptied too, so each case starts with no
        // sessions. oneCustomerOnTwoNodesAtOnce relies on this when it expects lanyue_session to
        // end empty.
        for (const char *table : { "t_bbs", "t_customer", "t_customtype", "lanyue_session", "lanyue_login_failure" })
            m_cluster->exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
        // The customer type goes in before customer 7, which refers to type 2.
        m_cluster->exec(QStringLiteral("insert into t_customtype values (2, '黄金会员')"));
        m_cluster->exec(QStringLiteral("insert into t_customer values (7, 'zhang', 'pw', '张三', 2)"));
        qatest::seedQuestionRows7(*m_cluster);
    }
    void cleanup()
    {
        // The sink set in sessionOutlivesItsNode captures a local list, so it is cleared here.
        // Killed nodes are restarted even when a case stopped midway.
        setErrorSinkForTests({});
        m_cluster->restartKilled();
    }

    // access.sql through one node and lockdown.sql through another: every node holds the same
    // procedures, tables and counter, the account has the same nine EXECUTE grants on each, and a
    // connection to each node may call the procedures and read no table.
    void scriptsReachEveryNode()
    {
        GaleraCluster &cluster = *m_cluster;
        // A separate database and account, so the service's own lanyue schema and client account
        // stay untouched.
        const QString db = QStringLiteral("scripts_probe");
        const QString user = QStringLiteral("probe");
        const QString password = QUuid::createUuid().toString(QUuid::Id128);
        QFile schema(testenv::fixturePath(QStringLiteral("schema.sql")));
        QVERIFY(schema.open(QIODevice::ReadOnly));
        // The schema is loaded through node 3, prefixed with the statements that create and select
        // the probe database.
        QCOMPARE_EQ(testenv::runMariadb(cluster.root(3), {}, {},
                                        "CREATE OR REPLACE DATABASE scripts_probe CHARACTER SET utf8mb4; "
                                        "USE scripts_probe;\n"
                                            + schema.readAll()),
                    QString());
        // Row 41 exists before access.sql runs. Later every node must show the t_bbs counter at
        // 42, one past it.
        cluster.exec(QStringLiteral("insert into scripts_probe.t_bbs (f_id, f_info, f_cusid, f_msgtype) "
                                    "values (41, 'q', 7, 0)"));
        cluster.exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(user, password));
        for (const QString &grant : testenv::clientGrants(db, user, QStringLiteral("127.0.0.1")))
            cluster.exec(grant);
        // The guard drops the probe database and user even when a QVERIFY below returns early.
        const auto cleanupProbe = qScopeGuard([&] {
            cluster.exec(QStringLiteral("DROP DATABASE IF EXISTS scripts_probe"));
            cluster.exec(QStringLiteral("DROP USER IF EXISTS 'probe'@'127.0.0.1'"));
        });

        // Installing through node 2 and locking down through node 3 means that matching results on
        // every node can only come from replication.
        QCOMPARE_EQ(testenv::installAccess(cluster.root(2), db), QString());
        QCOMPARE_EQ(testenv::lockDown(cluster.root(3), db, user, QStringLiteral("127.0.0.1")), QString());

        // One string per node: a line per routine with name, type, security and an md5 of its
        // body, ordered by name so that equal sets give equal strings.
        const QString routines
            = QStringLiteral("select group_concat(routine_name, ':', routine_type, ':', security_type, ':', "
                             "md5(routine_definition) order by routine_name separator '\\n') "
                             "from information_schema.routines where routine_schema='scripts_probe'");
        const QString tables = QStringLiteral("select group_concat(table_name order by table_name) from "
                                              "information_schema.tables where table_schema='scripts_probe' "
                                              "and table_name like 'lanyue\\\\_%'");
        // The reference is read on node 2, where access.sql ran; the loop still compares node 2
        // with itself.
        const QString installedHere = cluster.query(2, routines);
        for (const QString &name : kPublicProcedures.split(u','))
            QVERIFY2(installedHere.contains(name + QStringLiteral(":PROCEDURE:DEFINER:")), qPrintable(name));
        for (int node = 1; node <= GaleraCluster::kNodes; ++node) {
            const QString at = QStringLiteral("node %1").arg(node);
            QVERIFY2(cluster.query(node, routines) == installedHere, qPrintable(at));
            QVERIFY2(cluster.query(node, tables)
                         == QStringLiteral("lanyue_counter,lanyue_login_failure,lanyue_session"),
                     qPrintable(at));
            // Judging by the expected text, query() joins the columns of a row with a tab.
            QVERIFY2(cluster.query(
                         node,
                         QStringLiteral("select f_name, f_next from scripts_probe.lanyue_counter where f_name='t_bbs'"))
                         == QStringLiteral("t_bbs\t42"),
                     qPrintable(at));
            // Sorting puts the EXECUTE lines first and the USAGE line last, since E sorts before
            // U.
            QStringList grants
                = cluster.query(node, QStringLiteral("show grants for 'probe'@'127.0.0.1'")).split(u'\n');
            grants.sort();
            QCOMPARE(grants.size(), 10);
            QVERIFY2(grants.first().startsWith(QLatin1String("GRANT EXECUTE ON PROCEDURE `scripts_probe`.`lanyue_")),
                     qPrintable(grants.first()));
            QVERIFY2(grants.last().startsWith(QLatin1String("GRANT USAGE ON *.* TO `probe`@`127.0.0.1`")),
                     qPrintable(grants.last()));

            // The account at this node itself: the procedures are its door, the tables are shut.
            const QString name = QStringLiteral("probe-%1").arg(node);
            {
                // The inner block destroys the QSqlDatabase handle before removeDatabase, which Qt
                // expects once no copy of the connection is left.
                QSqlDatabase c = connection(name, cluster.nodePort(node), user, password, db);
                QVERIFY2(c.isOpen(), qPrintable(c.lastError().text()));
                // An unknown user must still be a successful call: no error and no rows.
                const Answer login = ask(c, QStringLiteral("call lanyue_login('nobody', 'x', 7)"));
                QVERIFY2(login.code.isEmpty(), qPrintable(at + u' ' + login.message));
                QCOMPARE(login.rows.size(), 0);
                // 1142 is the server's table-access-denied error: the account may call procedures
                // but not select.
                QCOMPARE(ask(c, QStringLiteral("select count(*) from t_customer")).code, QStringLiteral("1142"));
            }
            QSqlDatabase::removeDatabase(name);
        }
    }

    // Through HAProxy the nodes see the client's address (127.0.0.1), not HAProxy's (127.0.0.2),
    // so an account from 127.0.0.2 alone is refused; a killed node is taken out by the checks,
    // which send their own PROXY header, and the connections land on the others; once it has
    // rejoined it takes connections again.
    void nodesSeeTheClientsAddress()
    {
        GaleraCluster &cluster = *m_cluster;
        const TDatabaseSettings admin = cluster.settings();
        // This account exists only at HAProxy's address, so the 1045 (access denied) below shows
        // that the nodes never see that address.
        cluster.exec(QStringLiteral("CREATE OR REPLACE USER 'from_proxy'@'127.0.0.2' IDENTIFIED BY 'pw2'"));
        const auto dropUser
            = qScopeGuard([&] { cluster.exec(QStringLiteral("DROP USER IF EXISTS 'from_proxy'@'127.0.0.2'")); });
        QCOMPARE(cluster.serversUp(), GaleraCluster::kNodes);

        // Opens a new connection through the proxy port for each call, so each call is balanced
        // afresh. On a failed open only the error code is filled. The row holds the account as the
        // server sees it, the node name, and the host of this very connection.
        const auto through = [&](const QString &user, const QString &password) {
            const QString name = QStringLiteral("through-") + QUuid::createUuid().toString(QUuid::Id128);
            Answer a;
            {
                QSqlDatabase c = connection(name, cluster.proxyPort(), user, password);
                if (c.isOpen())
                    a = ask(c,
                            QStringLiteral("select user(), @@wsrep_node_name, host from information_schema.processlist "
                                           "where id = connection_id()"));
                else
                    a.code = c.lastError().nativeErrorCode();
            }
            QSqlDatabase::removeDatabase(name);
            return a;
        };
        QSet<QString> nodes;
        for (int i = 0; i < GaleraCluster::kNodes; ++i) {
            const Answer a = through(admin.uName, admin.password);
            QVERIFY2(a.code.isEmpty(), qPrintable(a.message));
            QCOMPARE(a.rows.value(0).value(0), QStringLiteral("lanyue@127.0.0.1"));
            // The processlist host is address:port, so the prefix shows the address the node saw.
            QVERIFY2(a.rows.value(0).value(2).startsWith(QLatin1String("127.0.0.1:")),
                     qPrintable(a.rows.value(0).value(2)));
            nodes << a.rows.value(0).value(1);
        }
        QCOMPARE(nodes.size(), GaleraCluster::kNodes); // round robin: each node once
        QCOMPARE(through(QStringLiteral("from_proxy"), QStringLiteral("pw2")).code, QStringLiteral("1045"));

        // QTRY polls serversUp for up to 30 seconds, until the checks have taken node 2 out and
        // two servers remain.
        cluster.kill(2);
        QTRY_COMPARE_WITH_TIMEOUT(cluster.serversUp(), GaleraCluster::kNodes - 1, 30000);
        // Six connections, twice the node count, so that round robin would have reached node 2 had
        // it still been in the pool.
        for (int i = 0; i < 2 * GaleraCluster::kNodes; ++i) {
            const Answer a = through(admin.uName, admin.password);
            QVERIFY2(a.code.isEmpty(), qPrintable(a.message));
            QVERIFY(a.rows.value(0).value(1) != QLatin1String("node2"));
        }
        cluster.restart(2);
        QCOMPARE(cluster.serversUp(), GaleraCluster::kNodes);
        nodes.clear();
        // Three connections after the restart; at least one must land on node 2 again.
        for (int i = 0; i < GaleraCluster::kNodes; ++i)
            nodes << through(admin.uName, admin.password).rows.value(0).value(1);
        QVERIFY(nodes.contains(QStringLiteral("node2")));
    }

    // A customer logged in through HAProxy keeps the session when the node under the connection
    // dies: "刷新" shows the whole page without a box, and a question posted afterwards is stored
    // once.
    void sessionOutlivesItsNode()
    {
        GaleraCluster &cluster = *m_cluster;
        testenv::ClientOptions options;
        testenv::ClientProgram c(clientSettings(), options);
        c.create();
        c.login();
        // The client logged in through HAProxy and runs in procedure mode, so the page comes from
        // the procedures.
        QVERIFY(c.w->CurrentUser().LoggedIn);
        QCOMPARE(c.dm->mode(), TdmMain::Mode::Procedures);
        const QString page = qaPagePath(c.pf.path());
        const QByteArray fullPage = qatest::expectedPage(QStringLiteral("qa_page_full.html"), c.pf.path());
        // The page starts as qa_page_full.html. Comparing base64 text keeps a failure message
        // printable.
        QCOMPARE(qatest::fileBytes(page).toBase64(), fullPage.toBase64());
        c.tabs()->setCurrentWidget(c.control<QWidget>("stbsht6"));

        const QString before = nodeNameOf(*c.dm);
        // nodeNamed gives the node number for a node name and must be nonzero here, so the kill
        // below hits the node under the client's connection.
        const int killed = GaleraCluster::nodeNamed(before);
        QVERIFY2(killed, qPrintable(before));
        QStringList errors;
        // Errors and message boxes are collected from here on. After the node dies, the search
        // must raise neither.
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        testenv::MessageBoxes boxes;
        cluster.kill(killed);

        // The page is removed, so that its bytes after the click prove the search wrote it again.
        QFile::remove(page);
        QTest::mouseClick(c.control<QPushButton>("btnSearch"), Qt::LeftButton);
        c.settle();
        QCOMPARE(errors, QStringList());
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(qatest::fileBytes(page).toBase64(), fullPage.toBase64());
        const QString after = nodeNameOf(*c.dm);
        QVERIFY2(GaleraCluster::nodeNamed(after) && after != before, qPrintable(after));

        const QString question = QStringLiteral("节点停了以后的问题") + QUuid::createUuid().toString(QUuid::Id128);
        c.control<QPlainTextEdit>("mmoAsk")->setPlainText(question);
        QTest::mouseClick(c.control<QPushButton>("btnAsk"), Qt::LeftButton);
        c.settle();
        QCOMPARE(errors, QStringList());
        QCOMPARE(boxes.texts, QStringList({ kThanks }));
        // The next node round the ring, never the killed one: 1 gives 2, 2 gives 3, 3 gives 1.
        const int alive = killed % GaleraCluster::kNodes + 1;
        QCOMPARE(
            cluster.scalar(alive, QStringLiteral("select count(*) from t_bbs where f_info=?"), { question }).toInt(),
            1);
        // The page file holds the question in its GBK encoding.
        QVERIFY(qatest::fileBytes(page).contains(gbk::encode(question)));
    }

    // One customer's code logged in and posting from several connections on two nodes at once:
    // every login gets its own token, every post its own id, and each question is stored once.
    // Two nodes writing the same rows meet in certification conflicts, which the service retries.
    // Each client logs out after its post, so that the customer never holds more sessions at once
    // than the service keeps for one customer (five).
    void oneCustomerOnTwoNodesAtOnce()
    {
        GaleraCluster &cluster = *m_cluster;
        constexpr int kPerNode = 2;
        // Four clients with five rounds of three calls each: 60 calls, the count shown if any
        // fail.
        constexpr int kClients = 2 * kPerNode;
        constexpr int kRounds = 5;
        // Direct node ports, not HAProxy. Even clients use node 1 and odd clients use node 3, two
        // on each.
        const quint16 ports[2] = { cluster.nodePort(1), cluster.nodePort(3) };
        QSemaphore ready;
        QSemaphore go;
        // One slot per client, sized before any thread starts. Each thread writes only slot i, so
        // the lists need no lock.
        QList<QStringList> tokens(kClients);
        QList<QStringList> ids(kClients);
        QList<QStringList> failures(kClients);
        QList<QThread *> threads;
        for (int i = 0; i < kClients; ++i) {
            threads << QThread::create([&, i] {
                const QString name = QStringLiteral("concurrent-%1").arg(i);
                const QString at = QStringLiteral("node%1 client %2").arg(i % 2 ? 3 : 1).arg(i);
                {
                    // The connection is opened on its own thread, the one that uses it.
                    QSqlDatabase c = connection(name, ports[i % 2], m_user, m_password);
                    // Each thread signals that its connection is open, then blocks until the main
                    // thread releases all of them at once.
                    ready.release();
                    go.acquire();
                    if (!c.isOpen())
                        failures[i] << c.lastError().text();
                    for (int round = 0; c.isOpen() && round < kRounds; ++round) {
                        const Answer login = ask(c, QStringLiteral("call lanyue_login('zhang', 'pw', 7)"));
                        if (!login.code.isEmpty()) {
                            failures[i] << QStringLiteral("%1 login %2: %3 %4")
                                               .arg(at)
                                               .arg(round)
                                               .arg(login.code, login.message);
                            // A failed login gives no token, so the post and logout of this round
                            // are skipped.
                            continue;
                        }
                        const QString token = login.rows.value(0).value(0);
                        tokens[i] << token;
                        const Answer post
                            = ask(c,
                                  QStringLiteral("call lanyue_post_question(%1, %2, '2013-03-01 10:00:00')")
                                      .arg(quoted(token), quoted(QStringLiteral("同时%1-%2").arg(i).arg(round))));
                        if (!post.code.isEmpty())
                            failures[i]
                                << QStringLiteral("%1 post %2: %3 %4").arg(at).arg(round).arg(post.code, post.message);
                        else
                            ids[i] << post.rows.value(0).value(0);
                        // Logging out every round keeps each client at one session at most, four
                        // at once across the clients, below the five the service keeps for one
                        // customer.
                        const Answer logout = ask(c, QStringLiteral("call lanyue_logout(%1)").arg(quoted(token)));
                        if (!logout.code.isEmpty())
                            failures[i] << QStringLiteral("%1 logout %2: %3 %4")
                                               .arg(at)
                                               .arg(round)
                                               .arg(logout.code, logout.message);
                    }
                    c.close();
                }
                QSqlDatabase::removeDatabase(name);
            });
            threads.last()->start();
        }
        // The main thread waits until all four threads have opened, then releases all four.
        ready.acquire(kClients); // every connection open: the calls go out together
        go.release(kClients);
        // Each thread is joined before it is deleted.
        for (QThread *t : std::as_const(threads)) {
            t->wait();
            delete t;
        }

        QStringList allFailures;
        for (const QStringList &f : std::as_const(failures))
            allFailures << f;
        QVERIFY2(
            allFailures.isEmpty(),
            qPrintable(QStringLiteral("%1 of %2 calls failed:\n").arg(allFailures.size()).arg(3 * kClients * kRounds)
                       + allFailures.join(u'\n')));
        QSet<QString> distinctTokens;
        QSet<QString> distinctIds;
        for (int i = 0; i < kClients; ++i) {
            // Any lost call would leave fewer than five tokens or ids for a client.
            QCOMPARE(tokens[i].size(), kRounds);
            QCOMPARE(ids[i].size(), kRounds);
            distinctTokens.unite(QSet<QString>(tokens[i].begin(), tokens[i].end()));
            distinctIds.unite(QSet<QString>(ids[i].begin(), ids[i].end()));
            // Each question is read on node 2, which neither client wrote to. It must be stored
            // exactly once, under the id that its post returned, giving for example 1:57 when the
            // id is 57.
            for (int round = 0; round < kRounds; ++round)
                QCOMPARE(
                    cluster
                        .scalar(2, QStringLiteral("select concat(count(*), ':', min(f_id)) from t_bbs where f_info=?"),
                                { QStringLiteral("同时%1-%2").arg(i).arg(round) })
                        .toString(),
                    QStringLiteral("1:") + ids[i][round]);
        }
        // Twenty logins and twenty posts, each with its own token and id.
        QCOMPARE(distinctTokens.size(), kClients * kRounds);
        QCOMPARE(distinctIds.size(), kClients * kRounds);
        // Every login was logged out, so no session row is left on any node, as read on node 2.
        QCOMPARE(cluster.scalar(2, QStringLiteral("select count(*) from lanyue_session")).toInt(), 0);
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestCluster)
#include "test_cluster.moc"
