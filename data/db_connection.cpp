// The connection through MariaDB Connector/C: opening it with TLS, prepared statements, errors in words.
#include "data/db_connection.h"

#include "data/build_config.h"
#include "platform/debug_info.h"
#include "platform/log.h"
#include "platform/socket_wait.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTime>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The server ended an idle connection (MariaDB 10.5 and later send this before closing).
constexpr unsigned kClientInteractionTimeout = 4031;

// The service's procedures signal these with a sentence for the customer.
constexpr unsigned kSessionGone = 45101;
constexpr unsigned kLoginLocked = 45102;
constexpr unsigned kServiceRefused = 45103;

// Methods that never send the password itself: without verified TLS a man in the middle could
// offer his own RSA key to the SHA-256 methods, so they are allowed only with a verified server.
constexpr char kAuthWithoutTls[] = "mysql_native_password,client_ed25519";
constexpr char kAuthVerifiedTls[] = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// The wait of the thread that uses the connection, which can be ended from another thread.
thread_local SocketWait *t_socketWait = nullptr;

// Every wait of the client library for its socket (connecting, reading, writing) comes here.
int waitForSocket(my_socket socket, my_bool isRead, int timeoutMs)
{
    if (!t_socketWait)
        return -1;
    return t_socketWait->wait(qintptr(socket), isRead != 0, timeoutMs == 0 ? -1 : timeoutMs);
}

// MYSQL_CLIENT_AUTHENTICATION_PLUGIN: mysql/client_plugin.h needs headers Debian does not ship.
constexpr int kAuthenticationPlugin = 2;

// A plugin folder from which nothing can be loaded on any Unix ("/dev/null/x.so" is no file).
#ifdef Q_OS_WIN
constexpr char kNoPluginFolder[] = "NUL:\\";
#else
constexpr char kNoPluginFolder[] = "/dev/null";
#endif

void initLibrary()
{
    // mysql_init calls it itself, but not safely from two threads at once.
    static std::once_flag once;
    std::call_once(once, [] {
        mysql_library_init(0, nullptr, nullptr);
        // The allowed login methods that are plugins, loaded once by their exact names from the
        // library's own folder; connections load nothing more (kNoPluginFolder).
        MYSQL *loader = mysql_init(nullptr);
        if (!loader)
            return;
        for (const char *name : { "client_ed25519", "caching_sha2_password", "sha256_password" })
            mysql_load_plugin(loader, name, kAuthenticationPlugin, 0);
        mysql_close(loader);
    });
}

// mysql_real_connect, with every wait (the TCP connection, the greeting, the TLS handshake, the
// login) on this thread's SocketWait: the library's own waits inside the TLS layer cannot be
// ended from another thread, these can. The socket stays watched for the connection's life.
bool connectInterruptibly(MYSQL *mysql, const QByteArray &host, const QByteArray &user, const QByteArray &password,
                          const QByteArray &database, unsigned port, int longestWaitMs)
{
    SocketWait own;
    SocketWait &wait = t_socketWait ? *t_socketWait : own;
    MYSQL *connected = nullptr;
    int status = mysql_real_connect_start(&connected, mysql, host.constData(), user.constData(), password.constData(),
                                          database.isEmpty() ? nullptr : database.constData(), port, nullptr, 0);
    while (status != 0) {
        const my_socket socket = mysql_get_socket(mysql);
        wait.watch(qintptr(socket));
        // A wait the library gives no limit gets the longest of the connection's own.
        const int timeoutMs = (status & MYSQL_WAIT_TIMEOUT) ? int(mysql_get_timeout_value_ms(mysql)) : longestWaitMs;
        int ready = 0;
        if (status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE))
            ready = wait.wait(qintptr(socket), (status & MYSQL_WAIT_READ) != 0, timeoutMs);
        // an interrupted or timed-out wait fails the attempt as a time-out
        status = mysql_real_connect_cont(
            &connected, mysql, ready > 0 ? status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE) : MYSQL_WAIT_TIMEOUT);
    }
    if (!t_socketWait)
        own.unwatch();
    return connected != nullptr;
}

bool isConnectionLost(unsigned code)
{
    // The server says "killed" before it closes a connection ended from its side.
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED
        || code == kClientInteractionTimeout || code == ER_CONNECTION_KILLED || code == CR_ERR_NET_READ
        || code == CR_ERR_NET_WRITE // the socket failed (a closed peer: EPIPE)
        || code == CR_SSL_CONNECTION_ERROR; // a TLS connection that failed is of no further use
}

bool isNumericType(enum_field_types type)
{
    return type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL;
}

QDate dateOf(const MYSQL_TIME &t)
{
    return QDate(int(t.year), int(t.month), int(t.day));
}

QTime timeOf(const MYSQL_TIME &t)
{
    return QTime(int(t.hour), int(t.minute), int(t.second), int(t.second_part / 1000));
}

// A value to bind and the storage its MYSQL_BIND points into.
struct Param
{
    long long whole = 0;
    double real = 0;
    MYSQL_TIME time {};
    QByteArray bytes;
    unsigned long length = 0;
};

void bindParam(const QVariant &value, Param &param, MYSQL_BIND &bind)
{
    std::memset(&bind, 0, sizeof bind);
    if (value.isNull()) {
        bind.buffer_type = MYSQL_TYPE_NULL;
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        param.whole = value.toLongLong();
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &param.whole;
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        param.whole = static_cast<long long>(value.toULongLong());
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.is_unsigned = 1;
        bind.buffer = &param.whole;
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        param.real = value.toDouble();
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &param.real;
        return;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QTime: {
        const QDateTime dt = value.typeId() == QMetaType::QDateTime ? value.toDateTime().toLocalTime()
                                                                    : QDateTime(value.toDate(), value.toTime());
        MYSQL_TIME &t = param.time;
        if (value.typeId() != QMetaType::QTime) {
            t.year = unsigned(dt.date().year());
            t.month = unsigned(dt.date().month());
            t.day = unsigned(dt.date().day());
        }
        if (value.typeId() != QMetaType::QDate) {
            const QTime time = value.typeId() == QMetaType::QTime ? value.toTime() : dt.time();
            t.hour = unsigned(time.hour());
            t.minute = unsigned(time.minute());
            t.second = unsigned(time.second());
            t.second_part = static_cast<unsigned long>(time.msec()) * 1000;
        }
        t.time_type = value.typeId() == QMetaType::QDate ? MYSQL_TIMESTAMP_DATE
            : value.typeId() == QMetaType::QTime         ? MYSQL_TIMESTAMP_TIME
                                                         : MYSQL_TIMESTAMP_DATETIME;
        bind.buffer_type = value.typeId() == QMetaType::QDate ? MYSQL_TYPE_DATE
            : value.typeId() == QMetaType::QTime              ? MYSQL_TYPE_TIME
                                                              : MYSQL_TYPE_DATETIME;
        bind.buffer = &t;
        return;
    }
    case QMetaType::QByteArray:
        param.bytes = value.toByteArray();
        bind.buffer_type = MYSQL_TYPE_BLOB;
        break;
    default:
        param.bytes = value.toString().toUtf8();
        bind.buffer_type = MYSQL_TYPE_STRING;
        break;
    }
    param.length = static_cast<unsigned long>(param.bytes.size());
    bind.buffer = param.bytes.data();
    bind.buffer_length = param.length;
    bind.length = &param.length;
}

// The values of one statement bound in order: the storage and the binds that point into it.
class BoundValues
{
public:
    explicit BoundValues(const QVariantList &values)
        : m_params(size_t(values.size()))
        , m_binds(size_t(values.size()))
    {
        for (size_t i = 0; i < m_params.size(); ++i)
            bindParam(values.at(qsizetype(i)), m_params[i], m_binds[i]);
    }
    BoundValues(const BoundValues &) = delete; // the binds point into this object's storage
    BoundValues &operator=(const BoundValues &) = delete;

    unsigned int count() const { return static_cast<unsigned int>(m_params.size()); }
    MYSQL_BIND *binds() { return m_binds.data(); }

private:
    std::vector<Param> m_params;
    std::vector<MYSQL_BIND> m_binds;
};

// One column of the result: how it is fetched and turned into a value.
struct Column
{
    enum Kind { Whole, Real, Date, Time, DateTime, Text, Bytes, Null } kind = Text;
    bool longlong = false; // a BIGINT comes back as qlonglong, smaller ones as int, as Qt's driver gave them
    bool isUnsigned = false;
    long long whole = 0;
    double real = 0;
    MYSQL_TIME time {};
    QByteArray bytes;
    unsigned long length = 0;
    my_bool isNull = 0;
    my_bool truncated = 0;
};

Column::Kind kindOf(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        return Column::Whole;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return Column::Real;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return Column::Date;
    case MYSQL_TYPE_TIME:
        return Column::Time;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return Column::DateTime;
    case MYSQL_TYPE_NULL:
        return Column::Null;
    default:
        // 63 is the binary character set: BLOB, BINARY and VARBINARY columns come back as bytes
        return field.charsetnr == 63 && !isNumericType(field.type) ? Column::Bytes : Column::Text;
    }
}

QVariant valueOf(const Column &c)
{
    if (c.isNull)
        return {};
    switch (c.kind) {
    case Column::Whole:
        if (c.longlong)
            return c.isUnsigned ? QVariant(static_cast<qulonglong>(c.whole)) : QVariant(qlonglong(c.whole));
        return c.isUnsigned ? QVariant(uint(c.whole)) : QVariant(int(c.whole));
    case Column::Real:
        return c.real;
    case Column::Date:
        return dateOf(c.time);
    case Column::Time:
        return timeOf(c.time);
    case Column::DateTime:
        return QDateTime(dateOf(c.time), timeOf(c.time));
    case Column::Bytes:
        return QByteArray(c.bytes.constData(), qsizetype(c.length));
    case Column::Text:
        return QString::fromUtf8(c.bytes.constData(), qsizetype(c.length));
    case Column::Null:
        break;
    }
    return {};
}

void bindColumn(const MYSQL_FIELD &field, Column &c, MYSQL_BIND &bind)
{
    std::memset(&bind, 0, sizeof bind);
    c.kind = kindOf(field);
    bind.is_null = &c.isNull;
    bind.error = &c.truncated;
    switch (c.kind) {
    case Column::Whole:
        c.longlong = field.type == MYSQL_TYPE_LONGLONG;
        c.isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.is_unsigned = c.isUnsigned;
        bind.buffer = &c.whole;
        break;
    case Column::Real:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &c.real;
        break;
    case Column::Date:
    case Column::Time:
    case Column::DateTime:
        bind.buffer_type = c.kind == Column::Date ? MYSQL_TYPE_DATE
            : c.kind == Column::Time              ? MYSQL_TYPE_TIME
                                                  : MYSQL_TYPE_DATETIME;
        bind.buffer = &c.time;
        break;
    case Column::Text:
    case Column::Bytes:
    case Column::Null:
        // max_length is known: the result is stored with STMT_ATTR_UPDATE_MAX_LENGTH
        c.bytes.resize(qsizetype(field.max_length) + 1);
        bind.buffer_type = c.kind == Column::Bytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        bind.buffer = c.bytes.data();
        bind.buffer_length = static_cast<unsigned long>(c.bytes.size());
        bind.length = &c.length;
        break;
    }
}

} // namespace

void TDbConnection::setSocketWaitOfThisThread(SocketWait *wait)
{
    t_socketWait = wait;
}

TDbConnection::Prepared::~Prepared()
{
    for (MYSQL_STMT *stmt : std::as_const(m_statements))
        mysql_stmt_close(stmt);
}

TDbConnection::TDbConnection()
{
    initLibrary();
}

TDbConnection::~TDbConnection()
{
    close();
}

void TDbConnection::close()
{
    if (!m_mysql)
        return;
    if (t_socketWait)
        t_socketWait->unwatch();
    mysql_close(std::exchange(m_mysql, nullptr));
}

bool TDbConnection::usesTls() const
{
    return m_mysql && mysql_get_ssl_cipher(m_mysql) != nullptr;
}

bool TDbConnection::open(const Options &options)
{
    if (m_mysql)
        return true;
    m_options = options;
    MYSQL *mysql = mysql_init(nullptr);
    if (!mysql) {
        m_lastError = { CR_OUT_OF_MEMORY, QStringLiteral("out of memory"), false };
        return false;
    }
    const auto option = [mysql](mysql_option which, const void *value) { mysql_optionsv(mysql, which, value); };
    // The login runs on the library's non-blocking calls, so that its waits are ours.
    mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
    option(MYSQL_OPT_CONNECT_TIMEOUT, &options.connectTimeout);
    option(MYSQL_OPT_READ_TIMEOUT, &options.readWriteTimeout);
    option(MYSQL_OPT_WRITE_TIMEOUT, &options.readWriteTimeout);
    // The server converts between its GBK columns and this; SET NAMES gbk would corrupt stored text.
    option(MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server must not be able to ask for a file of this machine (LOAD DATA LOCAL) in any answer.
    const unsigned int noLocalFiles = 0;
    option(MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    option(MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3");
    // Who is connected, for the operator (performance_schema.session_connect_attrs): which
    // program and version, so that a rollout can be watched until no older client is left.
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "lanyue");
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_ATTR_ADD, "lanyue_version", LANYUE_VERSION);
    if (t_socketWait) // so that quitting never waits for a server that does not answer
        mysql_optionsv(mysql, MARIADB_OPT_IO_WAIT, &waitForSocket);
    const ServiceTrust &trust = options.trust;
    applog::registerSecret(options.password);
    const QString target = options.host + u':' + QString::number(options.port) + u'/' + options.database;
    QByteArray caFile = trust.caFile.toLocal8Bit();
    QByteArray caFolder;
    if (!trust.required) {
        // TLS whenever the server offers it; the library then goes on in clear with one that does not.
        mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
        option(MARIADB_OPT_RESTRICTED_AUTH, kAuthWithoutTls);
    } else {
        if (caFile.isEmpty()) {
            // The system's authorities. Named always: without a CA the library lets an unverified
            // certificate pass for a local address.
            caFile = systemCaBundle().toLocal8Bit();
            caFolder = systemCaFolder().toLocal8Bit();
            if (caFile.isEmpty() && caFolder.isEmpty())
                caFolder = "/etc/ssl/certs";
        }
        const my_bool yes = 1;
        if (!caFile.isEmpty())
            option(MYSQL_OPT_SSL_CA, caFile.constData());
        if (!caFolder.isEmpty())
            option(MYSQL_OPT_SSL_CAPATH, caFolder.constData());
        option(MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        option(MYSQL_OPT_SSL_ENFORCE, &yes);
        option(MARIADB_OPT_RESTRICTED_AUTH, kAuthVerifiedTls);
    }
    // The library checks the allowed methods as a part of that list; only a method loaded by its
    // exact name can run: nothing is loaded from a plugin folder at login.
    option(MYSQL_PLUGIN_DIR, kNoPluginFolder);
    const QByteArray host = options.host.toUtf8();
    const QByteArray user = options.user.toUtf8();
    const QByteArray password = options.password.toUtf8();
    const QByteArray database = options.database.toUtf8();
    if (!connectInterruptibly(mysql, host, user, password, database, unsigned(options.port),
                              int(qMax(options.connectTimeout, options.readWriteTimeout) * 1000))) {
        unsigned long capabilities = 0;
        mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
        m_lastError = { mysql_errno(mysql), QString::fromUtf8(mysql_error(mysql)), (capabilities & CLIENT_SSL) != 0 };
        // The code alone: the library's text of a refused login names the account.
        qCWarning(lcDb).noquote() << "connection to" << target << "failed: error" << m_lastError.code
                                  << "| server offers TLS:" << m_lastError.serverOffersTls;
        if (t_socketWait)
            t_socketWait->unwatch();
        mysql_close(mysql);
        return false;
    }
    m_mysql = mysql;
    ++m_generation;
    m_lastError = {};
    const char *tlsVersion = nullptr;
    mariadb_get_infov(mysql, MARIADB_CONNECTION_TLS_VERSION, &tlsVersion);
    qCInfo(lcDb).noquote() << "connected to" << target << "| server" << mysql_get_server_info(mysql);
    qCInfo(lcTls).noquote() << "database connection:" << (tlsVersion ? tlsVersion : "no TLS")
                            << "| trust:" << trustDescription(trust);
    return true;
}

TDbConnection::Error TDbConnection::statementError(MYSQL_STMT *stmt)
{
    Error e { mysql_stmt_errno(stmt), QString::fromUtf8(mysql_stmt_error(stmt)), false };
    closeIfLost(e.code);
    return e;
}

bool TDbConnection::isLostConnection(unsigned code)
{
    return isConnectionLost(code);
}

void TDbConnection::closeIfLost(unsigned code)
{
    if (isConnectionLost(code))
        close(); // the next EnsureConnected opens it again
}

bool TDbConnection::notOpen(Error &error) const
{
    if (m_mysql)
        return false;
    error = m_lastError; // why the connection is not there, if an attempt said so
    if (!error.isValid())
        error.code = CR_SERVER_GONE_ERROR;
    return true;
}

bool TDbConnection::run(const QString &sql, const QVariantList &values, const QStringList &columns, Prepared *prepared,
                        QueryResult &result, Error &error)
{
    result = {};
    if (notOpen(error))
        return false;
    BoundValues bound(values);
    const unsigned int count = bound.count();
    MYSQL_BIND *paramBinds = bound.binds();
    qCDebug(lcDb).noquote() << "statement:" << sql << "|" << count << "values"; // never the values

    MYSQL_STMT *stmt = prepared ? prepared->m_statements.value(sql) : nullptr;
    const bool fresh = stmt == nullptr;
    if (fresh) {
        stmt = mysql_stmt_init(m_mysql);
        if (!stmt) {
            error = { mysql_errno(m_mysql), QString::fromUtf8(mysql_error(m_mysql)), false };
            return false;
        }
        const my_bool updateMaxLength = 1;
        mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
        if (prepared)
            prepared->m_statements.insert(sql, stmt);
    }
    // Closes the statement unless the job keeps it; a failed one is prepared again if asked again.
    const auto finish = [&](bool ok) {
        if (!prepared) {
            mysql_stmt_close(stmt);
        } else if (!ok) {
            prepared->m_statements.remove(sql);
            mysql_stmt_close(stmt);
        } else {
            mysql_stmt_free_result(stmt);
        }
        return ok;
    };

    if (fresh) {
        // Preparation and execution go out together and come back together: one round trip to the
        // server instead of two. The values are bound before, as the statement is not known yet.
        const QByteArray text = sql.toUtf8();
        mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &count);
        if ((count > 0 && mysql_stmt_bind_param(stmt, paramBinds))
            || mariadb_stmt_execute_direct(stmt, text.constData(), size_t(text.size()))) {
            error = statementError(stmt);
            return finish(false);
        }
    } else {
        if (mysql_stmt_param_count(stmt) != count) {
            error = { CR_PARAMS_NOT_BOUND,
                      QStringLiteral("%1 values bound to a statement of %2 parameters")
                          .arg(count)
                          .arg(mysql_stmt_param_count(stmt)),
                      false };
            return finish(false);
        }
        if ((count > 0 && mysql_stmt_bind_param(stmt, paramBinds)) || mysql_stmt_execute(stmt)) {
            error = statementError(stmt);
            return finish(false);
        }
    }

    if (mysql_stmt_field_count(stmt) == 0)
        return finish(true); // no result set: an insert or an update
    return finish(fetch(stmt, columns, result, error));
}

bool TDbConnection::fetch(MYSQL_STMT *stmt, const QStringList &columns, QueryResult &result, Error &error)
{
    result = {};
    MYSQL_RES *meta = mysql_stmt_result_metadata(stmt);
    if (!meta)
        return true;
    const auto freeMeta = qScopeGuard([meta] { mysql_free_result(meta); });
    if (mysql_stmt_store_result(stmt)) {
        error = statementError(stmt);
        return false;
    }
    const unsigned fieldCount = mysql_num_fields(meta);
    const MYSQL_FIELD *fields = mysql_fetch_fields(meta);
    std::vector<Column> cols(fieldCount);
    std::vector<MYSQL_BIND> binds(fieldCount);
    for (unsigned i = 0; i < fieldCount; ++i)
        bindColumn(fields[i], cols[i], binds[i]);
    if (fieldCount > 0 && mysql_stmt_bind_result(stmt, binds.data())) {
        error = statementError(stmt);
        return false;
    }

    QList<int> read; // result column of each value of a row; -1: not in the result
    if (columns.isEmpty()) {
        for (unsigned i = 0; i < fieldCount; ++i) {
            result.columns << QString::fromUtf8(fields[i].name);
            read << int(i);
        }
    } else {
        result.columns = columns;
        for (const QString &name : columns) {
            int at = -1;
            for (unsigned i = 0; i < fieldCount && at < 0; ++i) {
                if (name.compare(QString::fromUtf8(fields[i].name), Qt::CaseInsensitive) == 0)
                    at = int(i);
            }
            read << at;
        }
    }
    result.rows.reserve(qsizetype(mysql_stmt_num_rows(stmt)));
    for (;;) {
        const int fetched = mysql_stmt_fetch(stmt);
        if (fetched == MYSQL_NO_DATA)
            break;
        if (fetched == 1) {
            error = statementError(stmt);
            result = {};
            return false;
        }
        // MYSQL_DATA_TRUNCATED cannot happen for text (buffers hold max_length); numbers are read whole.
        QVariantList row;
        row.reserve(read.size());
        for (int i : std::as_const(read))
            row << (i < 0 ? QVariant() : valueOf(cols[size_t(i)]));
        result.rows << std::move(row);
    }
    return true;
}

bool TDbConnection::call(const QString &procedure, const QVariantList &values, QList<QueryResult> &results,
                         Error &error)
{
    results.clear();
    if (notOpen(error))
        return false;
    BoundValues bound(values);
    const unsigned int count = bound.count();
    MYSQL_BIND *paramBinds = bound.binds();
    QStringList marks;
    for (unsigned int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    const QByteArray text = (QStringLiteral("call ") + procedure + u'(' + marks.join(u',') + u')').toUtf8();
    qCDebug(lcDb).noquote() << "statement:" << text; // never the values

    MYSQL_STMT *stmt = mysql_stmt_init(m_mysql);
    if (!stmt) {
        error = { mysql_errno(m_mysql), QString::fromUtf8(mysql_error(m_mysql)), false };
        return false;
    }
    const auto closeStmt = qScopeGuard([stmt] { mysql_stmt_close(stmt); });
    const my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    // As run() does: preparation and execution in one round trip; every result set comes with it.
    mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &count);
    if ((count > 0 && mysql_stmt_bind_param(stmt, paramBinds))
        || mariadb_stmt_execute_direct(stmt, text.constData(), size_t(text.size()))) {
        error = statementError(stmt);
        return false;
    }
    for (;;) {
        if (mysql_stmt_field_count(stmt) > 0) {
            QueryResult set;
            if (!fetch(stmt, {}, set, error)) {
                results.clear();
                return false;
            }
            results << std::move(set);
        }
        const int next = mysql_stmt_next_result(stmt);
        if (next == -1)
            break;
        if (next > 0) {
            error = statementError(stmt);
            results.clear();
            return false;
        }
    }
    return true;
}

QString lockedText(const QString &serverText, const QTimeZone &local)
{
    static const QRegularExpression utc(QStringLiteral("(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) UTC"));
    const QRegularExpressionMatch m = utc.match(serverText);
    if (!m.hasMatch())
        return serverText.isEmpty() ? QStringLiteral("登录失败次数过多，请稍后再试") : serverText;
    QDateTime until = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!until.isValid())
        return serverText;
    until.setTimeZone(QTimeZone::utc());
    return QStringLiteral("登录失败次数过多，请于 %1 之后再试")
        .arg(until.toTimeZone(local).toString(QStringLiteral("HH:mm:ss")));
}

QString describeDatabaseError(const TDbConnection::Error &error, const TDbConnection::Options &options)
{
    QString library = error.text.trimmed();
    if (options.password.size() >= 2)
        library.replace(options.password, QStringLiteral("***"));
    const QString server = QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    QString sentence;
    switch (error.code) {
    case 0:
        return library.isEmpty() ? QStringLiteral("数据库未连接") : library;
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_SOCKET_CREATE_ERROR:
        sentence
            = QStringLiteral("无法连接数据库服务器 %1：服务器没有运行、地址或端口不对，或者网络不通。").arg(server);
        break;
    case CR_UNKNOWN_HOST:
        sentence = QStringLiteral("找不到数据库服务器 %1：请检查 loader.ini 中的服务器地址。").arg(options.host);
        break;
    case CR_SERVER_GONE_ERROR:
    case ER_CONNECTION_KILLED:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
    case kClientInteractionTimeout:
    case CR_SERVER_HANDSHAKE_ERR:
        if (library.isEmpty())
            return QStringLiteral("数据库未连接");
        sentence = QStringLiteral("与数据库服务器 %1 的连接中断或等待超时，请稍后再试。").arg(server);
        break;
    case ER_ACCESS_DENIED_ERROR:
    case ER_DBACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
        sentence = QStringLiteral(
                       "数据库服务器 %1 拒绝了 loader.ini 中的数据库账号：用户名或密码不对，或者该账号不能从本机登录。")
                       .arg(server);
        break;
    case ER_BAD_DB_ERROR:
        sentence = QStringLiteral("数据库服务器 %1 上没有 loader.ini 中的数据库 %2。").arg(server, options.database);
        break;
    case CR_SSL_CONNECTION_ERROR:
        if (options.trust.required && !error.serverOffersTls)
            sentence = QStringLiteral("数据库服务器 %1 没有提供加密连接，而本程序只通过加密连接登录，所以没有登录。")
                           .arg(server);
        else if (options.trust.required)
            sentence
                = QStringLiteral("数据库服务器 %1 的证书没有通过验证：它不是由%3签发的，或者不属于 %2，所以没有登录。")
                      .arg(server, options.host, trustedAuthorities(options.trust));
        else
            sentence = QStringLiteral("无法与数据库服务器 %1 建立加密连接。").arg(server);
        break;
    case kLoginLocked:
        return lockedText(library);
    case kSessionGone:
    case kServiceRefused:
        // The service's own sentence, written for the customer (a lock says until when).
        return library.isEmpty() ? QStringLiteral("数据库服务器拒绝执行该操作。") : library;
    case CR_PLUGIN_NOT_ALLOWED:
    case CR_AUTH_PLUGIN_CANNOT_LOAD:
    case CR_AUTH_PLUGIN_ERR:
        // Our sentence alone: the library fills these texts from a buffer that may still hold
        // the login it sent (the account's name, bytes of the password's scramble).
        return QStringLiteral("数据库服务器 %1 要求的登录方式可能泄露密码，已拒绝登录。").arg(server);
    default:
        if ((error.code >= CR_MIN_ERROR && error.code <= CR_MAX_ERROR)
            || (error.code >= CER_MIN_ERROR && error.code <= CER_MAX_ERROR))
            sentence = QStringLiteral("数据库客户端出错。");
        else
            sentence = QStringLiteral("数据库服务器拒绝执行该操作。");
        break;
    }
    return library.isEmpty() ? sentence : sentence + QStringLiteral("（") + library + QStringLiteral("）");
}
