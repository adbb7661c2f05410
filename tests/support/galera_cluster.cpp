// The test's own Galera cluster: started and stopped by scripts/cluster, read and killed from here.
#include "tests/support/galera_cluster.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <cerrno>
#include <csignal>

namespace testenv {

namespace {

QString script()
{
    return sourceDir() + QStringLiteral("/scripts/cluster");
}

// The script's output goes to the test's own. Success needs a normal exit with code 0 within five
// minutes, so a timeout counts as failure.
bool runScript(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(script(), args);
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

GaleraCluster::GaleraCluster()
{
    // The state folder holds the script's env file, the nodes' pid files and their logs.
    require(m_state.isValid(), "a state folder for the cluster");
    if (!runScript({ QStringLiteral("start"), QStringLiteral("--state"), m_state.path(), QStringLiteral("--owner"),
                     QString::number(QCoreApplication::applicationPid()) })) {
        // What did start stays stopped: the script stops it on failure, and so does this.
        runScript({ QStringLiteral("stop"), QStringLiteral("--state"), m_state.path() });
        qFatal("scripts/cluster start did not start a cluster (its logs were in %s)", qPrintable(m_state.path()));
    }
    QFile file(m_state.filePath(QStringLiteral("env")));
    require(file.open(QIODevice::ReadOnly), "scripts/cluster wrote its env");
    // Takes only "export KEY=VALUE" lines. The key runs from after the seven characters of "export
    // " up to '='. For example, "export LANYUE_CLUSTER_PORT=3310" gives key LANYUE_CLUSTER_PORT
    // and value 3310, taken as it stands.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.startsWith("export "))
            continue;
        const int eq = line.indexOf('=');
        m_env.insert(QString::fromUtf8(line.mid(7, eq - 7)), QString::fromUtf8(line.mid(eq + 1)));
    }
    QFile schema(fixturePath(QStringLiteral("schema.sql")));
    require(schema.open(QIODevice::ReadOnly), "tests/fixtures/schema.sql is readable");
    // Creates the lanyue database and then the fixture schema in one run on node 1. Any text the
    // run gives back counts as failure and is shown.
    const QString created
        = runMariadb(root(1), {}, {}, "CREATE DATABASE lanyue CHARACTER SET utf8mb4; USE lanyue;\n" + schema.readAll());
    require(created.isEmpty(), qPrintable(QStringLiteral("the schema is created: ") + created));
}

GaleraCluster::~GaleraCluster()
{
    // The cluster stops at destruction whatever state the test left it in.
    runScript({ QStringLiteral("stop"), QStringLiteral("--state"), m_state.path() });
}

QString GaleraCluster::env(const QString &key) const
{
    // An absent key and an empty value both fail the require.
    const QString value = m_env.value(key);
    require(!value.isEmpty(), qPrintable(key + QStringLiteral(" is in the cluster's env")));
    return value;
}

quint16 GaleraCluster::proxyPort() const
{
    // toUInt gives 0 for text that is not a number.
    return quint16(env(QStringLiteral("LANYUE_CLUSTER_PORT")).toUInt());
}

quint16 GaleraCluster::nodePort(int node) const
{
    return quint16(env(QStringLiteral("LANYUE_CLUSTER_NODE%1_PORT").arg(node)).toUInt());
}

QString GaleraCluster::socket(int node) const
{
    return env(QStringLiteral("LANYUE_CLUSTER_NODE%1_SOCKET").arg(node));
}

TDatabaseSettings GaleraCluster::settings() const
{
    TDatabaseSettings s;
    s.dbName = QStringLiteral("lanyue");
    s.server = QStringLiteral("127.0.0.1");
    s.port = QString::number(proxyPort());
    s.uName = env(QStringLiteral("LANYUE_CLUSTER_USER"));
    s.password = env(QStringLiteral("LANYUE_CLUSTER_PASSWORD"));
    return s;
}

// Feeds the statements to the mariadb client on stdin as root on the given node. -N and -B print
// rows as tab-separated text without column names, and the trimmed text is returned.
QString GaleraCluster::query(int node, const QString &statements) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("mariadb"),
            QStringList { QStringLiteral("--no-defaults") } + root(node).args
                + QStringList { QStringLiteral("--default-character-set=utf8mb4"), QStringLiteral("-N"),
                                QStringLiteral("-B"), QStringLiteral("lanyue") });
    // A wsrep_sync_wait of 15 sets all of its check bits, so each following statement first waits
    // until this node has applied what the cluster committed before it.
    p.write("SET SESSION wsrep_sync_wait = 15;\n" + statements.toUtf8());
    p.closeWriteChannel();
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QByteArray errors = p.readAllStandardError();
    if (!ok)
        qFatal("statements on node %d failed: %s\n%s", node, errors.constData(), qPrintable(statements));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Goes straight to the node over its Unix socket as root, not through the proxy. The result is the
// first column of the first row, or an invalid QVariant for a statement that is not a SELECT or a
// result with no rows.
QVariant GaleraCluster::run(int node, const QString &sql, const QVariantList &values) const
{
    const QString name = QStringLiteral("cluster-admin-%1").arg(node);
    QVariant first;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        db.setUserName(QStringLiteral("root"));
        db.setDatabaseName(QStringLiteral("lanyue"));
        db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socket(node));
        if (!db.open())
            qFatal("cannot reach node %d over its socket: %s", node, qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SET SESSION wsrep_sync_wait = 15")))
            qFatal("node %d: %s", node, qPrintable(q.lastError().text()));
        // A failed prepare is folded into ok, so both a prepare and an exec failure end the run
        // with the statement shown. Values bind by position.
        bool ok = q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        ok = ok && q.exec();
        if (!ok)
            qFatal("statement on node %d failed: %s\n%s", node, qPrintable(q.lastError().text()), qPrintable(sql));
        if (q.isSelect() && q.next())
            first = q.value(0);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return first;
}

// Uses the first running node among all but the last one, and the last node without checking. For
// example, with node 1 killed and node 2 running, node 2 is used.
void GaleraCluster::exec(const QString &sql, const QVariantList &values)
{
    int node = 1;
    while (node < kNodes && !isRunning(node))
        ++node;
    run(node, sql, values);
}

QVariant GaleraCluster::scalar(int node, const QString &sql, const QVariantList &values) const
{
    return run(node, sql, values);
}

// Maps "node2" to 2, and any name outside node1..nodeN to 0.
int GaleraCluster::nodeNamed(const QString &name)
{
    for (int n = 1; n <= kNodes; ++n)
        if (name == QStringLiteral("node%1").arg(n))
            return n;
    return 0;
}

qint64 GaleraCluster::pid(int node) const
{
    // The pid comes from the state folder's nodeN.pid file; it is 0 when the file is absent or
    // holds no number.
    QFile f(m_state.filePath(QStringLiteral("node%1.pid").arg(node)));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

bool GaleraCluster::isRunning(int node) const
{
    const qint64 p = pid(node);
    // Signal 0 only checks that the process exists. EPERM means it exists but may not be
    // signalled, which still counts as running.
    return p > 0 && (::kill(pid_t(p), 0) == 0 || errno == EPERM);
}

void GaleraCluster::kill(int node)
{
    const qint64 p = pid(node);
    // SIGKILL gives the node no clean shutdown.
    require(p > 0 && ::kill(pid_t(p), SIGKILL) == 0, "the node's mariadbd is there to be killed");
    // Not a child of ours: gone once the system has reaped it.
    require(QTest::qWaitFor([&] { return !isRunning(node); }, 30000), "the killed node's process has ended");
}

void GaleraCluster::restart(int node)
{
    require(runScript({ QStringLiteral("node"), QString::number(node), QStringLiteral("--state"), m_state.path() }),
            qPrintable(QStringLiteral("node %1 rejoins the cluster (its log: %2/node%1/mariadbd.err)")
                           .arg(node)
                           .arg(m_state.path())));
}

void GaleraCluster::restartKilled()
{
    // Restarts every node whose process is not running, one at a time through the script.
    for (int n = 1; n <= kNodes; ++n)
        if (!isRunning(n))
            restart(n);
}

bool GaleraCluster::waitForCluster(int node, int size, int timeoutMs) const
{
    // A client that fails or times out prints nothing, so that poll simply does not match.
    const auto status = [&] {
        QProcess p;
        p.start(QStringLiteral("mariadb"),
                QStringList { QStringLiteral("--no-defaults") } + root(node).args
                    + QStringList { QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-e"),
                                    QStringLiteral("show global status where variable_name in "
                                                   "('wsrep_cluster_size', 'wsrep_local_state_comment')") });
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Polls while processing events until the node reports the given cluster size and Synced;
    // false once timeoutMs has passed. The trailing newline keeps size 3 from matching a size of
    // 30.
    return QTest::qWaitFor(
        [&] {
            const QString s = status();
            return s.contains(QStringLiteral("wsrep_cluster_size\t%1\n").arg(size))
                && s.contains(QLatin1String("wsrep_local_state_comment\tSynced\n"));
        },
        timeoutMs);
}

// Asks HAProxy's stats socket for "show stat" and counts CSV rows of servers named node* in the
// mariadb proxy whose status is UP. It gives -1 when the socket does not connect.
int GaleraCluster::serversUp() const
{
    QLocalSocket s;
    s.connectToServer(env(QStringLiteral("LANYUE_CLUSTER_HAPROXY_SOCKET")));
    if (!s.waitForConnected(5000))
        return -1;
    s.write("show stat\n");
    QByteArray out;
    // Reads until no data arrives for five seconds or the socket closes; the readAll after it
    // picks up what was left.
    while (s.waitForReadyRead(5000))
        out += s.readAll();
    out += s.readAll();
    int up = 0;
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("mariadb,node") && line.contains(",UP,"))
            ++up;
    return up;
}

} // namespace testenv
