// Test fixtures: databases, program folders and server logs of the test stack.
#include "tests/support/test_env.h"

#include "data/config_codec.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "ui/error_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace testenv {

// qFatal ends the whole test program and reports the caller's file and line, which come from the
// default argument.
void require(bool ok, const char *what, std::source_location where)
{
    if (!ok)
        qFatal("%s:%u: the fixture could not be built: %s", where.file_name(), unsigned(where.line()), what);
}

void settleFlows()
{
    // qWaitFor keeps the event loop running while it polls, so the flows can go on; after 60000 ms
    // it gives up and ends the run.
    if (!QTest::qWaitFor([] { return flows::running() == 0; }, 60000))
        qFatal("a flow of the program has not ended within a minute (%d running)", flows::running());
}

QString need(const char *name)
{
    // An empty value counts as unset. The run aborts before any fixture is half built.
    const QByteArray v = qgetenv(name);
    if (v.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run the tests through scripts/test (or scripts/services run)\n", name);
        std::abort();
    }
    return QString::fromLocal8Bit(v);
}

QString sourceDir()
{
    return QStringLiteral(LANYUE_TEST_SOURCE_DIR);
}

QString fixturePath(const QString &name)
{
    return sourceDir() + QStringLiteral("/tests/fixtures/") + name;
}

// Registers the connection under the given name and returns an empty string on success, or the
// driver's error text. With an empty database name the connection opens on the server without
// choosing a database, which lets CREATE DATABASE run.
static QString openAdmin(const QString &connection, const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(need("LANYUE_DB_PORT").toInt());
    db.setUserName(need("LANYUE_DB_USER"));
    db.setPassword(need("LANYUE_DB_PASSWORD"));
    if (!database.isEmpty())
        db.setDatabaseName(database);
    if (!db.open())
        return db.lastError().text();
    return {};
}

// The name is "t_" followed by the first 16 hex digits of a braceless UUID, so parallel cases
// never share a database.
TestDatabase::TestDatabase()
    : m_name(QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16))
    , m_connection(QStringLiteral("admin-") + m_name)
{
    {
        // The boot connection has no database, because the new one does not exist yet. The inner
        // scopes destroy its query and handle before removeDatabase, since Qt wants no handles
        // left alive when a connection is removed.
        const QString boot = m_connection + QStringLiteral("-boot");
        const QString err = openAdmin(boot, {});
        if (!err.isEmpty())
            qFatal("cannot reach the test database server: %s", qPrintable(err));
        {
            QSqlQuery q(QSqlDatabase::database(boot));
            if (!q.exec(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(m_name)))
                qFatal("CREATE DATABASE failed: %s", qPrintable(q.lastError().text()));
        }
        QSqlDatabase::database(boot).close();
    }
    QSqlDatabase::removeDatabase(m_connection + QStringLiteral("-boot"));
    // The lasting connection opens directly on the new database, so every later statement runs
    // there without a USE.
    const QString err = openAdmin(m_connection, m_name);
    if (!err.isEmpty())
        qFatal("cannot open the test database: %s", qPrintable(err));
    QFile schema(fixturePath(QStringLiteral("schema.sql")));
    if (!schema.open(QIODevice::ReadOnly))
        qFatal("schema.sql missing");
    QString sql = QString::fromUtf8(schema.readAll());
    QStringList statements;
    QString current;
    // Splits the schema into statements: a line whose trimmed text starts with "--" is skipped,
    // and a statement ends at a line ending in ';'. "CREATE TABLE a (\n id int\n);" becomes one
    // statement. A ';' in the middle of a line does not split, and any text after the last ';'
    // line is never run.
    for (const QString &line : sql.split(u'\n')) {
        if (line.trimmed().startsWith(QLatin1String("--")))
            continue;
        current += line + u'\n';
        if (line.trimmed().endsWith(u';')) {
            statements << current;
            current.clear();
        }
    }
    for (const QString &s : std::as_const(statements))
        exec(s);
}

// The scope drops the query and handle before removeDatabase. The result of the DROP is not
// checked.
TestDatabase::~TestDatabase()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection);
        QSqlQuery q(db);
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_name));
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase TestDatabase::admin() const
{
    return QSqlDatabase::database(m_connection);
}

// Values are bound by position in list order. If prepare fails, exec is skipped, and the failure
// ends the run with the driver's error and the statement text.
QSqlQuery TestDatabase::run(const QString &sql, const QVariantList &values) const
{
    QSqlQuery q(admin());
    bool ok = q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok)
        qFatal("test statement failed: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
    return q;
}

void TestDatabase::exec(const QString &sql, const QVariantList &values)
{
    run(sql, values);
}

// Gives a null QVariant when the statement returns no row.
QVariant TestDatabase::scalar(const QString &sql, const QVariantList &values)
{
    QSqlQuery q = run(sql, values);
    return q.next() ? q.value(0) : QVariant();
}

// Starts the server through scripts/services, which keeps its state and its env file in this
// case's temporary folder, and waits up to two minutes for it.
OwnDatabaseServer::OwnDatabaseServer(const QString &tlsFolder)
{
    QStringList args { QStringLiteral("db"), QStringLiteral("--state"), m_state.path() };
    if (!tlsFolder.isEmpty())
        args << QStringLiteral("--tls") << tlsFolder;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(sourceDir() + QStringLiteral("/scripts/services"), args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("scripts/services db did not start a server");
    QFile env(m_state.filePath(QStringLiteral("env")));
    if (!env.open(QIODevice::ReadOnly))
        qFatal("scripts/services db wrote no env");
    // The prefixes are 22 and 26 characters long, so mid() keeps only the value after '='.
    for (const QByteArray &line : env.readAll().split('\n')) {
        if (line.startsWith("export LANYUE_DB_PORT="))
            m_port = quint16(line.mid(22).toUInt());
        else if (line.startsWith("export LANYUE_DB_PASSWORD="))
            m_password = QString::fromLatin1(line.mid(26));
    }
    QFile schema(fixturePath(QStringLiteral("schema.sql")));
    if (!schema.open(QIODevice::ReadOnly))
        qFatal("schema.sql missing");
    // The schema goes through sql() with a CREATE DATABASE and USE in front of it, so its tables
    // land in "lanyue".
    sql(QStringLiteral("CREATE DATABASE lanyue CHARACTER SET utf8mb4; USE lanyue;\n")
        + QString::fromUtf8(schema.readAll()));
}

// Stops the server started with the same state folder; execute blocks until the script has
// finished.
OwnDatabaseServer::~OwnDatabaseServer()
{
    QProcess::execute(sourceDir() + QStringLiteral("/scripts/services"),
                      { QStringLiteral("stop"), QStringLiteral("--state"), m_state.path() });
}

TDatabaseSettings OwnDatabaseServer::settings() const
{
    TDatabaseSettings s;
    s.dbName = QStringLiteral("lanyue");
    s.server = QStringLiteral("127.0.0.1");
    s.port = QString::number(m_port);
    s.uName = QStringLiteral("lanyue");
    s.password = m_password;
    return s;
}

// Connects as root over the Unix socket in the state folder. The statements are fed on standard
// input, and closing the write channel gives the client end of input so it exits. Output and
// errors are merged so that a failure can show them.
void OwnDatabaseServer::sql(const QString &statements) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("mariadb"),
            { QStringLiteral("--no-defaults"), QStringLiteral("-uroot"),
              QStringLiteral("--socket=") + m_state.filePath(QStringLiteral("db/s.sock")),
              QStringLiteral("--default-character-set=utf8mb4") });
    p.write(statements.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("statements on the test's own server failed: %s", p.readAll().constData());
}

ProgramFolder::ProgramFolder(Trust trust)
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary folder");
    // The trailing slash lets file() build paths by simple concatenation.
    m_path = m_dir.path() + u'/';
    // The CA copy is made only for WithServiceCa.
    if (trust == WithServiceCa && !QFile::copy(need("LANYUE_TLS_CA"), file(QStringLiteral("service-ca.pem"))))
        qFatal("cannot put the test servers' CA into the program folder");
}

TDatabaseSettings databaseSettingsFor(const TestDatabase &db)
{
    TDatabaseSettings s;
    s.dbName = db.name();
    s.server = QStringLiteral("127.0.0.1");
    s.port = need("LANYUE_DB_PORT");
    s.uName = need("LANYUE_DB_USER");
    s.password = need("LANYUE_DB_PASSWORD");
    return s;
}

TServerSettings ftpSettings()
{
    TServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port2 = need("LANYUE_FTP_PORT");
    s.username = need("LANYUE_FTP_USER");
    s.password = need("LANYUE_FTP_PASSWORD");
    return s;
}

void ProgramFolder::writeLoaderIni(const TestDatabase &db)
{
    writeLoaderIni(databaseSettingsFor(db), ftpSettings());
}

// Section names, keys and values all pass through EncodeSetting, and lines end in CRLF. The
// database section is ODBC, followed by FTP. The text is returned as Latin-1 bytes.
QByteArray loaderIniText(const TDatabaseSettings &db, const TServerSettings &ftp)
{
    auto line = [](const char *key, const QString &value) {
        return EncodeSetting(QLatin1String(key)) + u'=' + EncodeSetting(value) + QStringLiteral("\r\n");
    };
    QString text = u'[' + EncodeSetting(QStringLiteral("ODBC")) + QStringLiteral("]\r\n");
    text += line("dbName", db.dbName) + line("server", db.server) + line("port", db.port) + line("uName", db.uName)
        + line("password", db.password);
    text += u'[' + EncodeSetting(QStringLiteral("FTP")) + QStringLiteral("]\r\n");
    text += line("host", ftp.host) + line("port2", ftp.port2) + line("username", ftp.username)
        + line("password", ftp.password);
    return text.toLatin1();
}

void ProgramFolder::writeLoaderIni(const TDatabaseSettings &db, const TServerSettings &ftp)
{
    QFile f(file(QStringLiteral("loader.ini")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write loader.ini");
    f.write(loaderIniText(db, ftp));
}

void ProgramFolder::writePageIni(const QStringList &lines)
{
    QFile f(file(QStringLiteral("page.ini")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write page.ini");
    // The file is rewritten whole on each call, holding the one section with each given line in
    // UTF-8 and ending in CRLF.
    QByteArray out = "[page loader]\r\n";
    for (const QString &l : lines)
        out += l.toUtf8() + "\r\n";
    f.write(out);
}

void ProgramFolder::copyProgramFiles()
{
    // LANYUE_TEST_PROGRAM_DIR is a compile-time path of the build's program folder.
    const QDir from(QStringLiteral(LANYUE_TEST_PROGRAM_DIR));
    const auto entries = from.entryInfoList(QDir::Files);
    for (const QFileInfo &fi : entries) {
        // only what ships with the program: never a configuration or a page a run left there
        if (fi.isExecutable() || fi.suffix() == QLatin1String("ini") || fi.suffix() == QLatin1String("html"))
            continue;
        // QFile::copy does not replace an existing file, so any old copy is removed first.
        QFile::remove(file(fi.fileName()));
        QFile::copy(fi.absoluteFilePath(), file(fi.fileName()));
    }
}

std::unique_ptr<TdmMain> connectedDataModule(const ProgramFolder &folder)
{
    // The override is set before the data module exists, so its creation already sees the network
    // as present. DataModuleCreate performs the connection attempt before the module is returned.
    NetworkCheck::setOverride(true);
    auto dm = std::make_unique<TdmMain>(folder.path());
    dm->DataModuleCreate();
    return dm;
}

// Members are built in declaration order, so db exists before pf writes its loader.ini and dm
// reads it. They are destroyed in reverse order: the data module first, and the database is
// dropped last.
ConnectedProgram::ConnectedProgram()
{
    pf.writeLoaderIni(db);
    dm = connectedDataModule(pf);
}

ConnectedProgram::~ConnectedProgram() = default;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A log that cannot be opened counts as 0 lines. Lines are decoded as UTF-8 and each is tested
// alone.
static int countLines(const QString &logPath, const std::function<bool(const QString &)> &match)
{
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (match(QString::fromUtf8(line)))
            ++n;
    }
    return n;
}

// Each attempt uses a fresh socket and waits 200 ms for a connection. qWaitFor repeats the
// attempts until one connects or timeoutMs runs out.
bool waitForPort(quint16 port, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(200);
        },
        timeoutMs);
}

int httpRequests(const QString &path)
{
    return countLines(need("LANYUE_HTTP_LOG"), [&](const QString &line) {
        const QStringList parts = line.split(u' ');
        return parts.size() >= 2 && parts.at(1) == path;
    });
}

int ftpLogCount(const QString &text)
{
    return countLines(need("LANYUE_FTP_LOG"), [&](const QString &line) { return line.contains(text); });
}

// The customer type row goes in first, because the customer row refers to type 2. The password is
// bound rather than pasted into the SQL.
void seedCustomer7(TestDatabase &db, const QString &password)
{
    db.exec(QStringLiteral("insert into t_customtype values (2, '黄金会员')"));
    db.exec(QStringLiteral("insert into t_customer values (7, 'zhang', ?, '张三', 2)"), { password });
}

namespace {

// Drops every leading slash: "//a/b" becomes "a/b".
QString relative(QString rel)
{
    while (rel.startsWith(u'/'))
        rel.remove(0, 1);
    return rel;
}

} // namespace

// The name is "t-" followed by 12 hex digits of a UUID. A non-empty root is used instead of the
// server's folder from the environment.
ServedFolder::ServedFolder(Server server, const QString &root)
    : m_name(QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(12))
{
    const QString base = !root.isEmpty() ? root : need(server == Web ? "LANYUE_HTTP_DIR" : "LANYUE_FTP_DIR");
    m_dir = base + u'/' + m_name;
    if (!QDir().mkpath(m_dir))
        qFatal("cannot make the served folder %s", qPrintable(m_dir));
}

ServedFolder::~ServedFolder()
{
    QDir(m_dir).removeRecursively();
}

// Creates the file's parent folders first. The returned path has no leading slash, unlike path().
QString ServedFolder::put(const QString &rel, const QByteArray &bytes) const
{
    const QString file = m_dir + u'/' + relative(rel);
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
    return m_name + u'/' + relative(rel);
}

QString ServedFolder::path(const QString &rel) const
{
    return u'/' + m_name + u'/' + relative(rel);
}

QString ServedFolder::url() const
{
    return need("LANYUE_HTTP_URL") + u'/' + m_name;
}

// With bytes 100 this gives the base URL, then "/_cut/100/", then the folder's name.
QString ServedFolder::cutShortUrl(int bytes) const
{
    return need("LANYUE_HTTP_URL") + QStringLiteral("/_cut/%1/").arg(bytes) + m_name;
}

QString ServedFolder::badChunksUrl() const
{
    return need("LANYUE_HTTP_URL") + QStringLiteral("/_badchunks/") + m_name;
}

} // namespace testenv
