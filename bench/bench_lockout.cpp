// Logins a second through "call lanyue_login(code, password, 7)" with the right password, under
// the procedures of contract 1 (wrong passwords counted per account, every session kept) and of
// today's service/access.sql (wrong passwords counted per code and host, per code and per host,
// each attempt reserving its place under row locks; five sessions a customer), side by side in
// one run: eight connections logging in one code, eight logging in distinct codes, and eight
// logging in distinct codes each from an address of its own (127.0.0.2 to 127.0.0.9).
// Run as: scripts/services run -- build/bench/bench_lockout [rounds] [logins-per-round]
#include "data/db_connection.h"
#include "tests/support/procedures.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8; // connections logging in at once, each on a thread of its own
constexpr int kCustomersPerThread = 6;
constexpr int kCustomers = kThreads * kCustomersPerThread;
constexpr int kReportCount = 7; // as the client asks
constexpr int kWarmUpLogins = 2; // per connection, before the first round: the procedures loaded
constexpr auto kRoundLimit = std::chrono::seconds(30); // a round stops there, done or not
const QString kPassword = QStringLiteral("p");

// One login: ok, or the error number that reached the caller (0: the call succeeded without a
// session, which must not happen with the right password).
struct Outcome
{
    bool ok = false;
    unsigned code = 0;
    QString text;
};

class Client
{
public:
    virtual ~Client() = default;
    virtual Outcome login(const QString &code) = 0;
};

// The client's own connection (TLS, the call prepared with its values bound, every result set read).
class ClientConnection final : public Client
{
public:
    ClientConnection(const TDbConnection::Options &options)
    {
        if (!m_connection.open(options))
            qFatal("the client account cannot connect: %s", qPrintable(m_connection.lastError().text));
    }
    Outcome login(const QString &code) override
    {
        QList<QueryResult> results;
        TDbConnection::Error error;
        if (!m_connection.call(QStringLiteral("lanyue_login"), { code, kPassword, kReportCount }, results, error))
            return { false, error.code, error.text };
        if (results.size() != 6 || results.at(0).size() != 1 || results.at(0).value(0, 0).toString().size() != 64)
            return { false, 0, QStringLiteral("no session for %1").arg(code) };
        return { true, 0, {} };
    }

private:
    TDbConnection m_connection;
};

// The same call through Connector/C directly, from a source address of its own (127.0.0.x), so
// that the server sees as many hosts as there are connections. The client's connection class
// cannot choose its source address.
class AddressedConnection final : public Client
{
public:
    AddressedConnection(const TDbConnection::Options &options, const QByteArray &sourceAddress)
        : m_mysql(mysql_init(nullptr))
    {
        const my_bool yes = 1;
        const QByteArray ca = options.trust.caFile.toLocal8Bit();
        mysql_optionsv(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_CA, ca.constData());
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        mysql_optionsv(m_mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
        mysql_optionsv(m_mysql, MYSQL_OPT_BIND, sourceAddress.constData());
        if (!mysql_real_connect(m_mysql, options.host.toUtf8().constData(), options.user.toUtf8().constData(),
                                options.password.toUtf8().constData(), options.database.toUtf8().constData(),
                                unsigned(options.port), nullptr, 0))
            qFatal("the client account cannot connect from %s: %s", sourceAddress.constData(), mysql_error(m_mysql));
    }
    ~AddressedConnection() override { mysql_close(m_mysql); }
    Outcome login(const QString &code) override
    {
        static constexpr char kCall[] = "call lanyue_login(?,?,?)";
        const QByteArray codeBytes = code.toUtf8();
        const QByteArray password = kPassword.toUtf8();
        int reportCount = kReportCount;
        unsigned long lengths[2]
            = { static_cast<unsigned long>(codeBytes.size()), static_cast<unsigned long>(password.size()) };
        MYSQL_BIND binds[3] {};
        binds[0].buffer_type = MYSQL_TYPE_STRING;
        binds[0].buffer = const_cast<char *>(codeBytes.constData());
        binds[0].length = &lengths[0];
        binds[1].buffer_type = MYSQL_TYPE_STRING;
        binds[1].buffer = const_cast<char *>(password.constData());
        binds[1].length = &lengths[1];
        binds[2].buffer_type = MYSQL_TYPE_LONG;
        binds[2].buffer = &reportCount;
        MYSQL_STMT *stmt = mysql_stmt_init(m_mysql);
        unsigned int count = 3;
        mysql_stmt_attr_set(stmt, STMT_ATTR_PREBIND_PARAMS, &count);
        Outcome out;
        if (mysql_stmt_bind_param(stmt, binds) || mariadb_stmt_execute_direct(stmt, kCall, sizeof kCall - 1)) {
            out = { false, mysql_stmt_errno(stmt), QString::fromUtf8(mysql_stmt_error(stmt)) };
            mysql_stmt_close(stmt);
            return out;
        }
        int sets = 0;
        my_ulonglong accountRows = 0;
        for (;;) {
            if (mysql_stmt_field_count(stmt) > 0) {
                if (mysql_stmt_store_result(stmt)) {
                    out = { false, mysql_stmt_errno(stmt), QString::fromUtf8(mysql_stmt_error(stmt)) };
                    break;
                }
                if (sets++ == 0)
                    accountRows = mysql_stmt_num_rows(stmt);
                mysql_stmt_free_result(stmt);
            }
            const int next = mysql_stmt_next_result(stmt);
            if (next == -1) {
                out = sets == 6 && accountRows == 1 ? Outcome { true, 0, {} }
                                                    : Outcome { false, 0, QStringLiteral("no session") };
                break;
            }
            if (next > 0) {
                out = { false, mysql_stmt_errno(stmt), QString::fromUtf8(mysql_stmt_error(stmt)) };
                break;
            }
        }
        mysql_stmt_close(stmt);
        return out;
    }

private:
    MYSQL *m_mysql;
};

enum Case { OneCode, DistinctCodes, DistinctHosts, kCases };
const char *const kCaseNames[kCases]
    = { "one code, 8 connections", "distinct codes, 8 x 6 customers", "distinct codes and hosts" };

// A database with the service's tables, seeded alike, one version of the procedures and a client
// account locked down to them, with kThreads connections of that account for each case.
struct Service
{
    testenv::TestDatabase db;
    QString user = QStringLiteral("bl_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    QString password = QUuid::createUuid().toString(QUuid::Id128);
    std::vector<std::unique_ptr<Client>> clients[kCases];
    QString name;

    Service(const QString &label, const QByteArray &procedures)
        : name(label)
    {
        seed();
        const QString installed = testenv::runMariadb(db.name(), {}, procedures);
        if (!installed.isEmpty())
            qFatal("the procedures do not install: %s", qPrintable(installed));
        // Any address of the loopback network, so that a connection may come from one of its own.
        db.exec(QStringLiteral("CREATE USER '%1'@'127.0.0.%' IDENTIFIED BY '%2'").arg(user, password));
        const QString locked = testenv::runMariadb(
            db.name(), {},
            QStringLiteral("set @lanyue_user='%1', @lanyue_host='127.0.0.%';\n").arg(user).toUtf8()
                + testenv::readAll(testenv::sourceDir() + QStringLiteral("/service/lockdown.sql")));
        if (!locked.isEmpty())
            qFatal("lockdown.sql: %s", qPrintable(locked));
        TDbConnection::Options options;
        options.host = QStringLiteral("127.0.0.1");
        options.port = testenv::need("LANYUE_DB_PORT").toInt();
        options.user = user;
        options.password = password;
        options.database = db.name();
        options.trust.required = true;
        options.trust.source = ServiceTrust::Source::ProgramFolder;
        options.trust.caFile = testenv::need("LANYUE_TLS_CA");
        for (int i = 0; i < kThreads; ++i) {
            clients[OneCode].push_back(std::make_unique<ClientConnection>(options));
            clients[DistinctCodes].push_back(std::make_unique<ClientConnection>(options));
            clients[DistinctHosts].push_back(
                std::make_unique<AddressedConnection>(options, QByteArray("127.0.0.") + QByteArray::number(i + 2)));
        }
    }
    ~Service()
    {
        for (auto &set : clients)
            set.clear();
        db.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.%'").arg(user));
    }

    void seed()
    {
        // Three customer types, each with reports, two video categories of four videos; every
        // customer with two questions, one of them answered: a login's six result sets hold rows.
        db.exec(QStringLiteral("insert into t_customtype values (1, '普通会员'), (2, '黄金会员'), (3, '白金会员')"));
        db.exec(QStringLiteral("insert into t_customer select seq, concat('c', seq), ?, concat('客户', seq), "
                               "seq %% 3 + 1 from seq_1_to_%1")
                    .arg(kCustomers)
                    .replace(QStringLiteral("%%"), QStringLiteral("%")),
                { kPassword });
        db.exec(QStringLiteral("insert into t_magzine select seq, seq % 4, concat('内参第', seq, '期'), "
                               "concat('neican/', seq, '.pdf'), concat('http://127.0.0.1/neican/', seq, '.html') "
                               "from seq_1_to_60"));
        db.exec(QStringLiteral("insert into t_vidtype select seq, concat('课堂', seq), (seq - 1) div 2 + 1 "
                               "from seq_1_to_6"));
        db.exec(QStringLiteral("insert into t_video select seq, (seq - 1) div 4 + 1, concat('视频', seq), "
                               "concat('http://127.0.0.1/v/', seq, '.mp4'), concat('v/', seq, '.mp4'), seq, "
                               "'2025-01-01 00:00:00' + interval seq hour from seq_1_to_24"));
        db.exec(QStringLiteral("insert into t_bbs (f_id, f_pid, f_type, f_title, f_note, f_info, f_customer, f_cusid, "
                               "f_custime, f_msgtype) "
                               "select seq, if(seq %% 3 = 0, seq - 2, 0), 1, '', '', '请问今天的大盘怎么看？', '客户', "
                               "if(seq %% 3 = 0, 0, (seq - 1) div 3 + 1), '2025-01-01 00:00:00' + interval seq minute, "
                               "if(seq %% 3 = 0, 1, 0) from seq_1_to_%1")
                    .arg(kCustomers * 3)
                    .replace(QStringLiteral("%%"), QStringLiteral("%")));
        db.exec(QStringLiteral("analyze table t_customer, t_magzine, t_vidtype, t_video, t_bbs"));
    }
};

// The code a connection logs in with at its n-th login.
QString codeFor(Case c, int thread, int n)
{
    if (c == OneCode)
        return QStringLiteral("c1");
    return QStringLiteral("c%1").arg(thread + 1 + kThreads * (n % kCustomersPerThread));
}

struct Round
{
    int logins = 0; // that got their session
    double seconds = 0;
    std::map<unsigned, int> errors; // by error number
    std::map<unsigned, QString> texts; // the first text of each
    double perSecond() const { return seconds > 0 ? logins / seconds : 0; }
};

int errorCount(const std::map<unsigned, int> &errors)
{
    int n = 0;
    for (const auto &[code, k] : errors)
        n += k;
    return n;
}

QString errorText(const std::map<unsigned, int> &errors)
{
    QStringList parts;
    for (const auto &[code, n] : errors)
        parts << QStringLiteral("%1 x %2").arg(n).arg(code);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

// Up to `logins` logins shared by the case's connections, all starting together; stops after
// kRoundLimit. Each thread counts its own n for its codes, so that sessions are spread alike.
Round runRound(Service &s, Case c, int logins)
{
    std::latch ready(kThreads + 1), go(1);
    std::atomic<int> next { 0 };
    std::atomic<bool> lost { false }; // the server went away: nothing more to measure
    std::vector<Round> perThread(kThreads);
    const auto deadline = std::chrono::steady_clock::now() + kRoundLimit;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Client &client = *s.clients[c][size_t(t)];
            ready.count_down();
            go.wait();
            for (int n = 0; next.fetch_add(1) < logins && std::chrono::steady_clock::now() < deadline; ++n) {
                const Outcome o = client.login(codeFor(c, t, n));
                if (o.ok) {
                    ++perThread[size_t(t)].logins;
                } else {
                    ++perThread[size_t(t)].errors[o.code];
                    perThread[size_t(t)].texts.try_emplace(o.code, o.text);
                    if (TDbConnection::isLostConnection(o.code))
                        lost = true;
                }
                if (lost)
                    break;
            }
        });
    }
    ready.arrive_and_wait();
    QElapsedTimer timer;
    timer.start();
    go.count_down();
    for (std::thread &t : threads)
        t.join();
    Round r;
    r.seconds = double(timer.nsecsElapsed()) / 1e9;
    for (int t = 0; t < kThreads; ++t) {
        r.logins += perThread[size_t(t)].logins;
        for (const auto &[code, n] : perThread[size_t(t)].errors)
            r.errors[code] += n;
        r.texts.insert(perThread[size_t(t)].texts.begin(), perThread[size_t(t)].texts.end());
    }
    if (lost) {
        // The fixtures cannot clean up on a server that is gone: the run ends here.
        std::printf("%s, %s: the connection to the database server was lost (%s); its log is mariadb.err in "
                    "the services' state folder (scripts/services run --state DIR keeps it)\n",
                    kCaseNames[c], qPrintable(s.name), qPrintable(errorText(r.errors)));
        for (const auto &[code, text] : r.texts)
            std::printf("error %u: %s\n", code, qPrintable(text));
        std::fflush(stdout);
        std::exit(1);
    }
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::clamp(atoi(argv[1]), 1, 20) : 5;
    const int logins = argc > 2 ? std::clamp(atoi(argv[2]), kThreads, 10000) : 400;
    mysql_library_init(0, nullptr, nullptr); // before any thread connects

    const QByteArray before
        = testenv::readAll(testenv::sourceDir() + QStringLiteral("/tests/fixtures/access_contract1.sql"));
    const QByteArray now = testenv::readAll(testenv::sourceDir() + QStringLiteral("/service/access.sql"));
    if (before.isEmpty() || now.isEmpty())
        qFatal("tests/fixtures/access_contract1.sql or service/access.sql missing");
    Service old(QStringLiteral("contract 1 (before)"), before), current(QStringLiteral("contract 2 (now)"), now);
    Service *const services[2] = { &old, &current };

    std::map<unsigned, int> warmUpErrors[2];
    std::map<unsigned, QString> texts;
    for (int v = 0; v < 2; ++v) {
        for (int c = 0; c < kCases; ++c) {
            const Round r = runRound(*services[v], Case(c), kThreads * kWarmUpLogins);
            for (const auto &[code, n] : r.errors)
                warmUpErrors[v][code] += n;
            texts.insert(r.texts.begin(), r.texts.end());
        }
    }

    std::vector<double> rates[kCases][2];
    std::map<unsigned, int> errors[kCases][2];
    int done[kCases][2] = {};
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < kCases; ++c) {
            // Old and new in turn, the first of them changing every round: the machine's noise
            // and the growing tables fall on both alike.
            for (int i = 0; i < 2; ++i) {
                const int v = (round + i) % 2;
                const Round r = runRound(*services[v], Case(c), logins);
                std::printf("round %d, %s, %s: %d logins in %.2f s, %d errors\n", round + 1, kCaseNames[c],
                            qPrintable(services[v]->name), r.logins, r.seconds, errorCount(r.errors));
                std::fflush(stdout);
                rates[c][v].push_back(r.perSecond());
                done[c][v] += r.logins;
                for (const auto &[code, n] : r.errors)
                    errors[c][v][code] += n;
                texts.insert(r.texts.begin(), r.texts.end());
            }
        }
    }

    std::printf("call lanyue_login(code, right password, %d), %d connections at once of a client account locked "
                "down to the procedures (TLS)\n",
                kReportCount, kThreads);
    std::printf("%d customers; %d logins a round, %d rounds after a warm-up of %d logins a connection; median "
                "logins/s (logins that got their session; errors not counted)\n",
                kCustomers, logins, rounds, kWarmUpLogins);
    std::printf("every login makes a session: contract 2 keeps 5 a customer (a login beyond ends the oldest), "
                "contract 1 keeps all; that work is measured too\n");
    std::printf("all connections come from 127.0.0.1, whose one per-host count (contract 2) every login then "
                "shares, except in the last case (127.0.0.2 to 127.0.0.%d, through Connector/C directly)\n",
                kThreads + 1);
    std::printf("%-34s %24s %24s\n", "", qPrintable(old.name), qPrintable(current.name));
    for (int c = 0; c < kCases; ++c) {
        std::printf("%-34s", kCaseNames[c]);
        for (int v = 0; v < 2; ++v) {
            const auto [lo, hi] = std::minmax_element(rates[c][v].begin(), rates[c][v].end());
            std::printf(" %8.0f logins/s (%4.0f-%4.0f)", median(rates[c][v]), *lo, *hi);
        }
        std::printf("\n");
    }
    for (int c = 0; c < kCases; ++c)
        for (int v = 0; v < 2; ++v)
            std::printf("errors reaching the caller, %s, %s: %s (of %d attempts)\n", kCaseNames[c],
                        qPrintable(services[v]->name), qPrintable(errorText(errors[c][v])),
                        done[c][v] + errorCount(errors[c][v]));
    for (int v = 0; v < 2; ++v) {
        if (!warmUpErrors[v].empty())
            std::printf("errors in the warm-up, %s: %s\n", qPrintable(services[v]->name),
                        qPrintable(errorText(warmUpErrors[v])));
        std::printf("sessions kept at the end, %s: %lld\n", qPrintable(services[v]->name),
                    services[v]->db.scalar(QStringLiteral("select count(*) from lanyue_session")).toLongLong());
    }
    for (const auto &[code, text] : texts)
        std::printf("error %u: %s\n", code, qPrintable(text));
    const auto ratio = [&](Case c) { return median(rates[c][1]) / std::max(1e-9, median(rates[c][0])); };
    std::printf("ratio (logins/s, now / before), distinct codes and hosts %.2f\n", ratio(DistinctHosts));
    std::printf("ratio (logins/s, now / before): one code %.2f, distinct codes %.2f (all from 127.0.0.1)\n",
                ratio(OneCode), ratio(DistinctCodes));
    return 0;
}
