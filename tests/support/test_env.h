// Test fixtures over the real servers that scripts/services starts on 127.0.0.1.
#pragma once

#include "data/settings.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

class QSqlQuery;
class TdmMain;

namespace testenv {

// Runs a flow of the program's (a coroutine) to its end and gives its result; what it throws is
// thrown here. The one place where a test waits for the program in an event loop of its own.
template<typename T> T settle(QCoro::Task<T> task)
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result.emplace(true);
            } else {
                auto value = co_await task; // awaited in a statement of its own (GCC 12)
                result.emplace(std::move(value));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Waits until every flow the program started from a click, a menu item or a timer (guardedFlow)
// has ended: what a click asked of the database, the web or the disk is then done and shown.
void settleFlows();

// A value of the services' environment (LANYUE_DB_PORT ...); fails the test run with a clear
// message when the tests were not started through scripts/services.
QString need(const char *name);

// What a fixture needs in order to be built: when it is not so, the test program ends there, saying
// what and where (qFatal, as every other fixture failure here). QVERIFY in a constructor or a
// helper would only return from it, and the test would go on with its fixture half built.
void require(bool ok, const char *what, std::source_location where = std::source_location::current());

QString sourceDir(); // the project's source folder
QString fixturePath(const QString &name); // tests/fixtures/name

// A fresh database on the test server with the service schema; dropped at destruction.
class TestDatabase
{
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    const QString &name() const { return m_name; }
    // Runs one statement on an administrative connection of its own (not the client's);
    // values are bound in order. Fails the test on error.
    void exec(const QString &sql, const QVariantList &values = {});
    // First column of the first row.
    QVariant scalar(const QString &sql, const QVariantList &values = {});
    QSqlDatabase admin() const;

private:
    QSqlQuery run(const QString &sql, const QVariantList &values) const;

    QString m_name;
    QString m_connection;
};

// A MariaDB of the test's own, started by scripts/services (with TLS from the certificates
// folder/ca.pem, server.pem and server.key when tlsFolder is given) and shut down at the end. It
// holds the database "lanyue" with the service schema and an account of its own for the client,
// "lanyue" from 127.0.0.1 (settings()).
class OwnDatabaseServer
{
public:
    explicit OwnDatabaseServer(const QString &tlsFolder = {});
    ~OwnDatabaseServer();
    OwnDatabaseServer(const OwnDatabaseServer &) = delete;
    OwnDatabaseServer &operator=(const OwnDatabaseServer &) = delete;

    quint16 port() const { return m_port; }
    // The account the client uses: database "lanyue" on 127.0.0.1:port().
    TDatabaseSettings settings() const;
    // Runs statements as root over the server's socket; fails the test run on error.
    void sql(const QString &statements) const;

private:
    QTemporaryDir m_state;
    quint16 m_port = 0;
    QString m_password;
};

// Customer 7 of the tests: account "zhang", name "张三", customer type 2 ("黄金会员", whose row
// of t_customtype it adds too), with the given password.
void seedCustomer7(TestDatabase &db, const QString &password = QStringLiteral("pw"));

// A folder of its own under the root of a test server (or under root), removed at the end, so
// that files and request counts belong to one case alone.
class ServedFolder
{
public:
    enum Server { Web, Ftp };
    explicit ServedFolder(Server server = Web, const QString &root = {});
    ~ServedFolder();
    ServedFolder(const ServedFolder &) = delete;
    ServedFolder &operator=(const ServedFolder &) = delete;

    const QString &name() const { return m_name; }
    QString dir() const { return m_dir; } // on the disk
    // Writes a file at rel ("a.pdf", "zhongduan/x.json"; a leading "/" changes nothing) with its
    // folders and returns its path on the server, "name/rel" (as t_magzine.f_file holds it).
    QString put(const QString &rel, const QByteArray &bytes) const;
    // rel as the web server logs it: "/name/rel".
    QString path(const QString &rel) const;
    // What PageSettings.url holds for the folder; the same through the test web server's
    // answers cut short after bytes of the body, or sent whole in chunks broken after it.
    QString url() const;
    QString cutShortUrl(int bytes) const;
    QString badChunksUrl() const;

private:
    QString m_name;
    QString m_dir;
};

// A ProgramFolder of its own (with a trailing slash), holding the configuration files and, as an
// installation does, the service's CA as service-ca.pem: the CA of the test servers (LANYUE_TLS_CA).
class ProgramFolder
{
public:
    enum Trust { WithServiceCa, WithoutServiceCa };
    explicit ProgramFolder(Trust trust = WithServiceCa);
    const QString &path() const { return m_path; }
    QString file(const QString &name) const { return m_path + name; }

    // Writes an encoded loader.ini: database section for db (or the given settings) and the
    // FTP section of the test FTP server.
    void writeLoaderIni(const TestDatabase &db);
    void writeLoaderIni(const TDatabaseSettings &db, const TServerSettings &ftp);
    // page.ini with the given lines of section "page loader" ("url=..." ...).
    void writePageIni(const QStringList &lines);
    // Copies the pictures the program expects beside it from the build's ProgramFolder.
    void copyProgramFiles();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

TDatabaseSettings databaseSettingsFor(const TestDatabase &db);
TServerSettings ftpSettings();
// The text of an encoded loader.ini holding db and ftp.
QByteArray loaderIniText(const TDatabaseSettings &db, const TServerSettings &ftp);

// A data module reading folder's loader.ini, with the network check saying yes, created; its
// connection attempt runs before any statement asked of it.
std::unique_ptr<TdmMain> connectedDataModule(const ProgramFolder &folder);

// A test database, a program folder whose loader.ini names it and a data module connected to
// it, for `auto &[db, pf, dm] = fixture;`.
struct ConnectedProgram
{
    TestDatabase db;
    ProgramFolder pf;
    std::unique_ptr<TdmMain> dm;

    ConnectedProgram();
    ~ConnectedProgram();
};

// The bytes of a file, empty when it cannot be read.
QByteArray readAll(const QString &path);
// Replaces a file's bytes; a file that cannot be written ends the run.
void writeAll(const QString &path, const QByteArray &bytes);

// Waits until a server of the test accepts connections on 127.0.0.1:port.
bool waitForPort(quint16 port, int timeoutMs = 10000);

// Number of requests logged by the test web server whose path equals path (query included).
int httpRequests(const QString &path);
// Lines of the FTP server's log containing text.
int ftpLogCount(const QString &text);

} // namespace testenv
