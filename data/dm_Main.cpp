// The data module: connection handling on the database thread, waiting for it, and the three lookups.
#include "data/dm_Main.h"

#include "data/build_config.h"
#include "data/db_worker.h"
#include "data/tables.h"
#include "platform/flow_scope.h"
#include "platform/log.h"
#include "platform/network_check.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

// ER_LOCK_DEADLOCK (also a Galera certification conflict) and ER_LOCK_WAIT_TIMEOUT: the server
// undid the call's work; sending it again is safe.
constexpr int kDeadlock = 1213;
constexpr int kLockWaitTimeout = 1205;

// While the server cannot be reached, the cover timer may try again only this often.
constexpr qint64 kThrottledRetryMs = 30000;
// An attempt that failed this recently is not repeated by the next check.
constexpr qint64 kFailedOpenQuietMs = 2000;

// On the database thread: the routines the account may run (information_schema lists only those):
// whether the login procedure is one of them, and the contract its comment declares. Kept as it
// was when the question itself fails.
void probeProcedures(TDbWorker &worker)
{
    QueryResult r;
    TDbConnection::Error error;
    if (!worker.conMain().run(u"select count(*), max(routine_comment) from information_schema.routines "
                              "where routine_schema=database() and routine_name='lanyue_login'"_s,
                              {}, {}, nullptr, r, error))
        return;
    worker.procedures = r.value(0, 0).toLongLong() > 0 ? 1 : 0;
    worker.contract = worker.procedures > 0 ? service::contractOf(TdmMain::asText(r.value(0, 1))) : 0;
}

// On the database thread: the connection opened with options when it is closed. A failure is
// silent here: the next statement reports why. An attempt that failed moments ago is not repeated
// at once, so that one action (or the start-up, which checks before each of its steps) waits for
// an unreachable server once, not once per step.
void openConnection(TDbWorker &worker, const TDbConnection::Options &options,
                    const std::function<void(bool)> &connecting)
{
    TDbConnection &db = worker.conMain();
    if (db.isOpen())
        return;
    if (worker.lastFailedOpen.isValid() && worker.lastFailedOpen.elapsed() < kFailedOpenQuietMs)
        return;
    connecting(true);
    worker.procedures = -1;
    worker.contract = 0;
    if (db.open(options)) {
        worker.lastFailedOpen.invalidate();
        // Once per connection, as it opens: whether the account's door is the service's procedures.
        // A login then costs no exchange to decide.
        probeProcedures(worker);
    } else {
        worker.lastFailedOpen.start();
    }
    connecting(false);
}

// On the database thread: one statement, its whole result read into values; only the named
// columns when columns is not empty. With prepared, a statement prepared before by the same job
// runs again without a new preparation: one round trip to the server instead of two.
TdmMain::Outcome runStatement(TDbWorker &worker, const QString &sql, const QVariantList &values,
                              const QStringList &columns = {}, TDbConnection::Prepared *prepared = nullptr)
{
    TdmMain::Outcome out;
    TDbConnection &db = worker.conMain();
    TDbConnection::Error error;
    // Lost means an open connection went away under the statement; a connection that never
    // opened is no reason to try again.
    const bool wasOpen = db.isOpen();
    if (!db.run(sql, values, columns, prepared, out.result, error)) {
        out.failed = true;
        out.error = describeDatabaseError(error, db.options());
        out.nativeCode = int(error.code);
        out.lost = wasOpen && TDbConnection::isLostConnection(error.code);
        // A table refused: the grants changed under the connection; the routines tell what is left.
        if (error.code == unsigned(service::kTableRefused) && db.isOpen())
            probeProcedures(worker);
    }
    return out;
}

// The account's row as the login reads it. The one place where the account's numbers are read:
// every later use takes them as numbers.
TAccountRow accountRowOf(const QueryResult &r)
{
    const auto asText = TdmMain::asText;
    TAccountRow row;
    row.name = asText(r.value(0, 3));
    row.code = asText(r.value(0, 1));
    row.pwd = asText(r.value(0, 2));
    const auto whole = [&](int column, const QString &what, qlonglong low, qlonglong high) {
        const QString text = asText(r.value(0, column));
        bool ok = false;
        const qlonglong v = text.trimmed().toLongLong(&ok, 10);
        if (!ok || v < low || v > high)
            throw AppError(u"账号 %1 的%2 \"%3\" 不是有效的整数"_s.arg(row.code, what, text));
        return v;
    };
    row.id = whole(0, u"编号"_s, LLONG_MIN, LLONG_MAX);
    row.type = int(whole(4, u"客户类型"_s, INT_MIN, INT_MAX));
    row.typeName = asText(r.value(0, 5));
    return row;
}

} // namespace

// One piece of work as its caller sees it; touched on the window's thread only.
struct TdmMain::Pending
{
    bool done = false;
    bool cancelled = false;
    Outcome outcome;
    bool waiting = false; // a flow is suspended on it
    flow::Wait wait; // that flow
    std::function<void(const Outcome &)> then; // instead of a flow: what to do with the outcome
};

// co_await on a piece of work: the flow goes on once the database thread has answered. When the
// flow's scope ends first, it unwinds at once and the answer, when it comes, is dropped. Copies
// share the work's one wait (GCC 12 copies an awaiter it is handed).
struct TdmMain::Awaiter
{
    TdmMain *dm;
    std::shared_ptr<Pending> pending;

    bool await_ready() const noexcept { return pending->done || pending->cancelled || flow::cancelled(); }
    void await_suspend(std::coroutine_handle<> flow)
    {
        pending->waiting = true;
        ++dm->m_waiting;
        dm->updateConnectionWait();
        pending->wait.suspend(flow);
        emit dm->waitStarted();
    }
    Outcome await_resume()
    {
        dm->stopWaiting(*pending);
        if (!pending->done || pending->wait.cancelled() || flow::cancelled())
            throw WaitCancelled();
        return pending->outcome;
    }
};

TdmMain::TdmMain(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_settings(programFolder)
    , m_worker(std::make_unique<TDbWorker>())
{
    m_worker->start();
    connect(&m_settings, &TClientSettings::changed, this, [this](TClientSettings::Parts parts) {
        if (parts.testFlag(TClientSettings::Part::Database))
            databaseSettingsChanged();
    });
}

TdmMain::~TdmMain()
{
    stop();
    m_worker->wait();
}

void TdmMain::DataModuleCreate()
{
    // The settings are read here, once for the run; only a sync reads loader.ini again. A section
    // that does not read is reported after the connection was started, when the database's did.
    std::exception_ptr unread;
    try {
        m_settings.reload();
    } catch (const AppError &) {
        unread = std::current_exception();
    }
    if (m_settings.loaded().testFlag(TClientSettings::Part::Database) && EnsureConnected())
        ApplyConnectionSettings();
    if (unread)
        std::rethrow_exception(unread);
}

void TdmMain::databaseSettingsChanged()
{
    if (m_stopped)
        return;
    m_lastThrottledAttempt.invalidate();
    std::optional<TDbConnection::Options> options;
    try {
        options = connectionOptions();
        m_options = *options;
    } catch (const AppError &) {
        // No port to connect to: the next action that connects says so.
    }
    submit([this, options](TDbWorker &worker) {
        // A failure with the old settings is no reason to wait before trying the new ones.
        worker.lastFailedOpen.invalidate();
        if (!worker.conMain().isOpen())
            return Outcome();
        // After the work asked for before (which ran on the old connection), a new connection.
        worker.conMain().close();
        worker.procedures = -1;
        worker.contract = 0;
        if (options)
            openConnection(worker, *options, connectingReport());
        return Outcome();
    });
}

std::shared_ptr<TdmMain::Pending> TdmMain::submit(std::function<Outcome(TDbWorker &)> work)
{
    auto pending = std::make_shared<Pending>();
    if (m_stopped) {
        pending->cancelled = true;
        return pending;
    }
    m_pending.append(pending);
    const bool posted = m_worker->post([this, pending, work = std::move(work)](TDbWorker &worker) {
        Outcome out = work(worker);
        out.open = worker.conMain().isOpen();
        out.connection = worker.conMain().generation();
        out.procedures = worker.procedures;
        out.contract = worker.contract;
        // Delivered on the window's thread; this object outlives the worker (its destructor waits).
        QMetaObject::invokeMethod(
            this, [this, pending, out] { deliver(pending, out); }, Qt::QueuedConnection);
    });
    if (!posted)
        pending->cancelled = true;
    return pending;
}

void TdmMain::deliver(const std::shared_ptr<Pending> &pending, const Outcome &outcome)
{
    m_open = outcome.open;
    const Mode probed = outcome.procedures < 0 ? Mode::Unknown
        : outcome.procedures > 0               ? Mode::Procedures
                                               : Mode::Plain;
    if (outcome.connection != m_connection) {
        // A new connection: its own mode, as asked when it opened.
        m_connection = outcome.connection;
        m_modeSwitched = false;
        m_modeUnsettled = false;
        decideMode(probed, outcome.contract);
    } else if (probed != Mode::Unknown && (probed != mode() || outcome.contract != contract())) {
        followProbe(probed, outcome.contract);
    }
    m_pending.removeIf([&](const std::weak_ptr<Pending> &p) { return p.expired() || p.lock() == pending; });
    if (pending->cancelled)
        return;
    pending->outcome = outcome;
    pending->done = true;
    if (pending->then)
        std::exchange(pending->then, nullptr)(outcome);
    resume(pending);
}

void TdmMain::resume(const std::shared_ptr<Pending> &pending)
{
    if (!pending->waiting)
        return;
    stopWaiting(*pending);
    pending->wait.resume();
}

void TdmMain::stopWaiting(Pending &pending)
{
    if (!std::exchange(pending.waiting, false))
        return;
    --m_waiting;
    updateConnectionWait();
}

TdmMain::Awaiter TdmMain::outcomeOf(std::shared_ptr<Pending> pending)
{
    return Awaiter { this, std::move(pending) };
}

QCoro::Task<TdmMain::Outcome> TdmMain::run(std::function<Outcome(TDbWorker &)> work, Kind kind)
{
    // The awaiter is a named object of the frame: GCC 12 may end a temporary awaited in place
    // before the flow resumes.
    Awaiter first = outcomeOf(submit(work));
    Outcome out = co_await first;
    if (kind == Kind::Read && out.lost && !m_stopped) {
        // The server went away before it answered (a restart, a node failing over): a read costs
        // nothing to repeat, once, on a new connection. A second failure is the caller's.
        const TDbConnection::Options options = m_options;
        Awaiter again = outcomeOf(submit([options, work](TDbWorker &worker) {
            worker.lastFailedOpen.invalidate();
            openConnection(worker, options, [](bool) {});
            return work(worker);
        }));
        out = co_await again;
    }
    co_return out;
}

std::function<void(bool)> TdmMain::connectingReport()
{
    return [this](bool connecting) {
        QMetaObject::invokeMethod(
            this, [this, connecting] { setConnecting(connecting); }, Qt::QueuedConnection);
    };
}

void TdmMain::setConnecting(bool connecting)
{
    m_connecting = connecting;
    updateConnectionWait();
}

void TdmMain::updateConnectionWait()
{
    const bool shown = m_waiting > 0 && m_connecting;
    if (shown == m_connectionWaitShown)
        return;
    m_connectionWaitShown = shown;
    emit waitingForConnection(shown);
}

void TdmMain::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_worker->stop();
    const auto pending = m_pending;
    m_pending.clear();
    for (const std::weak_ptr<Pending> &weak : pending) {
        const std::shared_ptr<Pending> p = weak.lock();
        if (!p || p->done)
            continue;
        p->cancelled = true;
        // Each waiting flow ends with WaitCancelled from the event loop, never inside this call.
        if (p->waiting)
            QMetaObject::invokeMethod(
                this, [this, p] { resume(p); }, Qt::QueuedConnection);
    }
}

TDbConnection::Options TdmMain::connectionOptions() const
{
    TDbConnection::Options options;
    const TDatabaseSettings &database = m_settings.DatabaseSettings();
    options.port = portNumber(database.port, u"loader.ini 中的数据库端口"_s);
    options.host = database.server;
    options.user = database.uName;
    options.password = database.password;
    options.database = database.dbName;
    options.trust = serviceTrust(m_settings.programFolder());
    options.connectTimeout = LANYUE_DB_CONNECT_TIMEOUT;
    options.readWriteTimeout = LANYUE_DB_RW_TIMEOUT;
    return options;
}

bool TdmMain::ApplyConnectionSettings()
{
    const TDbConnection::Options options = connectionOptions();
    m_options = options;
    submit([this, options](TDbWorker &worker) {
        openConnection(worker, options, connectingReport());
        return Outcome();
    });
    return true;
}

bool TdmMain::EnsureConnected(Attempt attempt)
{
    if (!NetworkCheck::isOnline())
        return false;
    if (attempt == Attempt::Always)
        return ApplyConnectionSettings();
    if (m_open)
        return true;
    if (m_lastThrottledAttempt.isValid() && m_lastThrottledAttempt.elapsed() < kThrottledRetryMs)
        return true;
    m_lastThrottledAttempt.start();
    try {
        return ApplyConnectionSettings();
    } catch (const AppError &) {
        return true; // reported where a customer acted; the timer stays quiet
    }
}

QCoro::Task<QueryResult> TdmMain::exec(QString sql, QVariantList values, Kind kind)
{
    // Named before it is handed on: GCC 12 destroys a function object converted from a lambda in
    // the arguments of an awaited call twice.
    const std::function<Outcome(TDbWorker &)> work
        = [sql, values](TDbWorker &worker) { return runStatement(worker, sql, values); };
    const Outcome out = co_await run(work, kind);
    if (out.failed)
        throw DatabaseError(out.error, out.nativeCode);
    co_return out.result;
}

QCoro::Task<> TdmMain::runJob(std::function<void(const Statement &)> job, Kind kind)
{
    const std::function<Outcome(TDbWorker &)> work = [job = std::move(job)](TDbWorker &worker) {
        Outcome done;
        TDbConnection::Prepared prepared; // released with the job
        const Statement statement
            = [&worker, &prepared, &done](const QString &sql, const QVariantList &values, const QStringList &columns) {
                  Outcome one = runStatement(worker, sql, values, columns, &prepared);
                  if (one.failed) {
                      done.lost = one.lost;
                      throw DatabaseError(one.error, one.nativeCode);
                  }
                  return std::move(one.result);
              };
        try {
            job(statement);
        } catch (...) {
            done.thrown = std::current_exception();
        }
        return done;
    };
    const Outcome out = co_await run(work, kind);
    if (out.thrown)
        std::rethrow_exception(out.thrown);
}

void TdmMain::post(const QString &sql, const QVariantList &values, QObject *context,
                   std::function<void(const QueryResult &, const QString &)> done)
{
    const auto pending = submit([sql, values](TDbWorker &worker) { return runStatement(worker, sql, values); });
    if (pending->cancelled)
        return;
    // Delivered through the event loop, never from inside this call.
    pending->then = [context = QPointer<QObject>(context), done = std::move(done)](const Outcome &out) {
        if (context)
            done(out.failed ? QueryResult() : out.result, out.failed ? out.error : QString());
    };
}

QCoro::Task<bool> TdmMain::isConnectionOpen()
{
    Awaiter done = outcomeOf(submit([](TDbWorker &) { return Outcome(); }));
    const Outcome out = co_await done;
    co_return out.open;
}

QCoro::Task<std::optional<TAccountRow>> TdmMain::CheckLogin(QString code, QString password)
{
    applog::registerSecret(password);
    qCInfo(lcAccount).noquote() << "login attempt: customer" << code;
    m_given.clear(); // of an earlier login
    const Mode known = mode();
    if (known != Mode::Procedures) {
        // The type's name comes with the row: one round trip to the server, not two. While the
        // connection's mode is not known, the same statement tells whether the account may call the
        // login procedure (the routines it lists are those the account may run), with a row
        // whether or not the account matched.
        QVariantList values;
        values << code << password;
        const QString sql = known == Mode::Plain
            ? u"select c.f_id, c.f_code, c.f_pwd, c.f_name, c.f_type, t.f_name "
              "from t_customer c left join t_customtype t on t.f_id=c.f_type "
              "where c.f_code=? and c.f_pwd=?"_s
            : u"select c.f_id, c.f_code, c.f_pwd, c.f_name, c.f_type, t.f_name, p.f_procedures, p.f_contract "
              "from (select count(*) as f_procedures, max(routine_comment) as f_contract "
              "from information_schema.routines "
              "where routine_schema=database() and routine_name='lanyue_login') p "
              "left join (t_customer c left join t_customtype t on t.f_id=c.f_type) "
              "on c.f_code=? and c.f_pwd=?"_s;
        // Nothing when the tables refused and the routines list says the procedures are the door.
        const std::optional<QueryResult> r = co_await readTables(sql, values);
        if (r) {
            if (known == Mode::Unknown && mode() == Mode::Unknown) {
                const bool procedures = r->value(0, 6).toLongLong() > 0;
                decideMode(procedures ? Mode::Procedures : Mode::Plain,
                           procedures ? service::contractOf(asText(r->value(0, 7))) : 0);
            }
            if (mode() != Mode::Procedures) {
                if (r->isEmpty() || r->value(0, 1).isNull())
                    co_return std::nullopt;
                TAccountRow row = accountRowOf(*r);
                rememberLogin(code, password);
                co_return row;
            }
        }
    }
    bool removed = false;
    std::optional<TAccountRow> row;
    try {
        row = co_await procedureLogin(code, password);
    } catch (const DatabaseError &e) {
        // The procedures were taken away (the operator undid them), as the routines list asked
        // again confirms: the tables are the door again. An error raised inside a procedure that
        // is still there is the caller's.
        const bool gone = e.nativeCode() == service::kNoProcedure || e.nativeCode() == service::kProcedureRefused;
        if (!gone || mode() != Mode::Plain)
            throw;
        removed = true;
    }
    if (removed) {
        std::optional<TAccountRow> plain = co_await CheckLogin(code, password);
        co_return plain;
    }
    co_return row;
}

QCoro::Task<std::optional<TAccountRow>> TdmMain::procedureLogin(QString code, QString password)
{
    // One exchange: the account, the member's content, the answer page and the news baseline.
    const QVariantList values { code, password, service::kLoginReportCount };
    const QList<QueryResult> sets = co_await call(u"lanyue_login"_s, values, Kind::Write);
    const QueryResult account = sets.value(0);
    if (account.isEmpty())
        co_return std::nullopt;
    // The row in the shape of the plain statement's; the stored password is never sent.
    QueryResult shaped;
    shaped.rows << QVariantList { account.value(0, 1), account.value(0, 2), password,
                                  account.value(0, 3), account.value(0, 4), account.value(0, 5) };
    const TAccountRow row = accountRowOf(shaped);
    m_token = asText(account.value(0, 0));
    applog::registerSecret(m_token);
    m_given.clear();
    for (int part = int(Given::Reports); part <= int(Given::News); ++part)
        m_given.insert(part, sets.value(part + 1));
    rememberLogin(code, password);
    co_return row;
}

void TdmMain::decideMode(Mode mode, int contract)
{
    m_mode = mode;
    m_contract = mode == Mode::Procedures ? contract : 0;
    m_modeConnection = m_connection;
    const char *door = mode == Mode::Procedures ? "procedures" : mode == Mode::Plain ? "tables" : "unknown";
    qCInfo(lcDb) << "access mode:" << door << "| contract" << m_contract;
}

void TdmMain::followProbe(Mode probed, int contract)
{
    if (mode() == Mode::Unknown) {
        decideMode(probed, contract);
    } else if (!m_modeSwitched) {
        m_modeSwitched = true;
        decideMode(probed, contract);
    } else {
        m_modeUnsettled = true; // the door keeps changing: nothing is guessed until a new connection
    }
}

namespace {

DatabaseError unsettledError()
{
    return DatabaseError(u"数据库账号的访问权限在本次连接中一再改变，本次操作没有完成。请稍后重新登录；"
                         "如果一直如此，请联系客服（服务器上的 lanyue 存储过程或账号权限正在调整）。"_s,
                         service::kModeUnsettled);
}

} // namespace

bool TdmMain::switchToProcedures(const DatabaseError &error)
{
    if (error.nativeCode() != service::kTableRefused)
        return false;
    if (m_modeUnsettled && m_modeConnection == m_connection)
        throw unsettledError();
    return mode() == Mode::Procedures;
}

QCoro::Task<std::optional<QueryResult>> TdmMain::readTables(QString sql, QVariantList values)
{
    if (mode() == Mode::Procedures)
        co_return std::nullopt;
    QueryResult r;
    bool refused = false;
    try {
        r = co_await exec(sql, values, Kind::Read);
    } catch (const DatabaseError &e) {
        if (!switchToProcedures(e))
            throw;
        refused = true;
    }
    if (refused)
        co_return std::nullopt;
    co_return std::optional<QueryResult>(std::move(r));
}

namespace {

DatabaseError contractError(int spoken)
{
    return DatabaseError(
        u"服务器上的 lanyue 存储过程是第 %1 版接口，本程序使用第 %2 版，两者不相符，所以没有继续。"
        "请联系客服：服务方需要安装与本程序相符的 service/access.sql，或者为客户更新本程序。"_s.arg(spoken)
            .arg(service::kContract),
        service::kContractMismatch);
}

// On the database thread: a call, sent again when the server ended it for a deadlock (a cluster's
// certification conflict included) or a lock wait, whose work it then undid.
void runCall(TDbWorker &worker, const QString &procedure, const QVariantList &values, TdmMain::Outcome &out)
{
    TDbConnection &db = worker.conMain();
    for (int attempt = 0;; ++attempt) {
        TDbConnection::Error error;
        const bool wasOpen = db.isOpen();
        if (db.call(procedure, values, out.sets, error)) {
            QList<QueryResult> sets = std::move(out.sets);
            out = TdmMain::Outcome();
            out.sets = std::move(sets);
            return;
        }
        out.failed = true;
        out.error = describeDatabaseError(error, db.options());
        out.nativeCode = int(error.code);
        out.lost = wasOpen && TDbConnection::isLostConnection(error.code);
        if (!db.isOpen())
            return;
        // A procedure that failed between its START TRANSACTION and its COMMIT would leave the
        // connection inside a transaction, and every later write uncommitted.
        QueryResult none;
        TDbConnection::Error ignored;
        db.run(u"rollback"_s, {}, {}, nullptr, none, ignored);
        const int code = int(error.code);
        if (code == service::kNoProcedure || code == service::kProcedureRefused || code == service::kTableRefused) {
            // Whether the procedure itself went, or something it uses: the routines list tells.
            probeProcedures(worker);
            return;
        }
        if ((code != kDeadlock && code != kLockWaitTimeout) || attempt >= 2)
            return;
    }
}

} // namespace

QCoro::Task<QList<QueryResult>> TdmMain::call(QString procedure, QVariantList values, Kind kind)
{
    if (mode() == Mode::Procedures && contract() != service::kContract)
        throw contractError(contract());
    const std::function<Outcome(TDbWorker &)> work = [procedure, values](TDbWorker &worker) {
        Outcome out;
        runCall(worker, procedure, values, out);
        return out;
    };
    const Outcome out = co_await run(work, kind);
    if (out.procedures > 0 && out.contract != service::kContract)
        throw contractError(out.contract);
    if (out.failed) {
        const bool gone = out.nativeCode == service::kNoProcedure || out.nativeCode == service::kProcedureRefused;
        if (gone && m_modeUnsettled)
            throw unsettledError();
        throw DatabaseError(out.error, out.nativeCode);
    }
    const QString problem = service::shapeProblem(procedure, out.sets);
    if (!problem.isEmpty())
        throw DatabaseError(u"服务器上的存储过程 %1 给出的结果与本程序使用的第 %2 版接口不符（%3），所以没有继续。"
                            "请联系客服：服务方需要安装与本程序相符的 service/access.sql。"_s.arg(procedure)
                                .arg(service::kContract)
                                .arg(problem),
                            service::kContractMismatch);
    co_return out.sets;
}

QCoro::Task<QList<QueryResult>> TdmMain::callWithToken(QString procedure, QVariantList values, Kind kind)
{
    QVariantList withToken = QVariantList { m_token } + values;
    QString gone;
    try {
        const QList<QueryResult> sets = co_await call(procedure, withToken, kind);
        co_return sets;
    } catch (const DatabaseError &e) {
        if (e.nativeCode() != service::kSessionGone)
            throw;
        gone = e.text();
    }
    // Expired, or the server forgot it (restarted, cleared): a new session for the same customer.
    const bool renewed = co_await renewSession();
    if (!renewed)
        throw DatabaseError(gone, service::kSessionGone);
    withToken[0] = m_token;
    const QList<QueryResult> again = co_await call(procedure, withToken, kind);
    co_return again;
}

QCoro::Task<bool> TdmMain::renewSession()
{
    if (m_loginCode.isEmpty())
        co_return false;
    const QVariantList values { m_loginCode, m_loginPassword, 0 };
    QList<QueryResult> sets;
    try {
        sets = co_await call(u"lanyue_login"_s, values, Kind::Write);
    } catch (const DatabaseError &e) {
        // Locked: what is held was refused often enough; a background check must not add to it.
        if (e.nativeCode() == service::kLocked)
            rememberLogin({}, {});
        throw;
    }
    const QueryResult account = sets.value(0);
    if (account.isEmpty()) {
        // The password was changed elsewhere, or the account is gone: never sent again, so that
        // the news check does not spend the account's budget of wrong passwords.
        rememberLogin({}, {});
        co_return false;
    }
    m_token = asText(account.value(0, 0));
    applog::registerSecret(m_token);
    co_return true;
}

void TdmMain::rememberLogin(const QString &code, const QString &password)
{
    applog::registerSecret(password);
    m_loginCode = code;
    m_loginPassword = password;
}

void TdmMain::endSession()
{
    m_given.clear();
    m_loginCode.clear();
    m_loginPassword.clear();
    const QString token = std::exchange(m_token, QString());
    if (token.isEmpty())
        return;
    submit([token](TDbWorker &worker) {
        QList<QueryResult> sets;
        TDbConnection::Error error;
        worker.conMain().call(u"lanyue_logout"_s, QVariantList { token }, sets, error);
        return Outcome();
    });
}

std::optional<QueryResult> TdmMain::take(Given part)
{
    const auto it = m_given.constFind(int(part));
    if (it == m_given.constEnd())
        return std::nullopt;
    QueryResult r = *it;
    m_given.erase(it);
    return r;
}

QCoro::Task<> TdmMain::UpdateCustomer(qlonglong id, QString name, QString pwd)
{
    applog::registerSecret(pwd);
    qCInfo(lcAccount) << "saving account details";
    bool viaProcedure = mode() == Mode::Procedures;
    if (!viaProcedure) {
        const QVariantList values { name, pwd, id };
        try {
            co_await exec(u"update t_customer set f_name=?,f_pwd=? where f_id=?"_s, values);
        } catch (const DatabaseError &e) {
            if (!switchToProcedures(e))
                throw;
            viaProcedure = true;
        }
    }
    if (viaProcedure) {
        // The server wants the current password too: a token alone does not change the password.
        const QVariantList values { m_loginPassword, name, pwd };
        co_await callWithToken(u"lanyue_save_account"_s, values, Kind::Write);
    }
    rememberPassword(pwd);
}

QCoro::Task<qlonglong> TdmMain::NextId(QString table)
{
    // A table name cannot be bound; only the service's own tables are accepted.
    static const QStringList known
        = { QLatin1String(tables::Customer), QLatin1String(tables::CustomType), QLatin1String(tables::Magzine),
            QLatin1String(tables::VidType),  QLatin1String(tables::Video),      QLatin1String(tables::Bbs) };
    if (!known.contains(table))
        throw AppError(u"未知的数据表 %1"_s.arg(table));
    const QueryResult r = co_await exec(u"select max(f_id) as f_max from "_s + table, {}, Kind::Read);
    if (r.isEmpty())
        co_return 1;
    // Whole numbers in 64 bits: a row of the largest id possible ends here, not in an overflow.
    bool ok = true;
    const QVariant max = r.value(0, u"f_max"_s);
    const qlonglong largest = max.isNull() ? 0 : max.toLongLong(&ok);
    if (!ok || largest == LLONG_MAX)
        throw AppError(u"数据表 %1 的最大编号 %2 之后没有可用的编号"_s.arg(table, asText(max)));
    co_return largest + 1;
}

QCoro::Task<QString> TdmMain::CustomerTypeName(int typeId)
{
    const QueryResult r
        = co_await exec(u"select f_name from t_customtype where f_id=?"_s, QVariantList() << typeId, Kind::Read);
    if (r.isEmpty())
        co_return QString();
    co_return asText(r.value(0, 0));
}

int service::contractOf(const QString &comment)
{
    static const QString prefix = u"lanyue contract "_s;
    if (!comment.startsWith(prefix))
        return 1;
    bool ok = false;
    const int version = comment.mid(prefix.size()).trimmed().toInt(&ok);
    return ok && version > 0 ? version : 1;
}

QString service::shapeProblem(const QString &procedure, const QList<QueryResult> &sets)
{
    static const QStringList account {
        u"f_token"_s, u"f_id"_s, u"f_code"_s, u"f_name"_s, u"f_type"_s, u"f_type_name"_s
    };
    static const QStringList reports { u"f_id"_s, u"f_note"_s, u"f_file"_s, u"f_url"_s };
    static const QStringList categories { u"f_id"_s, u"f_name"_s };
    static const QStringList videos { u"f_id"_s, u"f_type"_s, u"f_note"_s, u"f_index"_s, u"f_file"_s, u"f_url"_s };
    static const QStringList answers { u"f_id"_s,    u"f_info"_s, u"f_custime"_s, u"r_id"_s,
                                       u"r_title"_s, u"r_info"_s, u"r_custime"_s };
    static const QStringList news { u"f_reply"_s, u"f_report_id"_s, u"f_note"_s };
    static const QHash<QString, QList<QList<QStringList>>> contract {
        // A refused login gives the account's set alone.
        { u"lanyue_login"_s, { { account }, { account, reports, categories, videos, answers, news } } },
        { u"lanyue_logout"_s, { {} } },
        { u"lanyue_member_content"_s, { { reports, categories, videos } } },
        { u"lanyue_qa_page"_s, { { answers } } },
        { u"lanyue_post_question"_s, { { { u"f_id"_s }, answers } } },
        { u"lanyue_save_account"_s, { {} } },
        { u"lanyue_news"_s, { { news } } },
        { u"lanyue_report"_s, { { reports } } },
        { u"lanyue_cover_report"_s, { { reports } } },
    };
    const auto shapes = contract.constFind(procedure);
    if (shapes == contract.constEnd())
        return u"本程序不认识这个存储过程"_s;
    QString problem;
    for (const QList<QStringList> &shape : *shapes) {
        if (shape.size() != sets.size()) {
            problem = u"结果集 %1 个，应为 %2 个"_s.arg(sets.size()).arg(shape.size());
            continue;
        }
        problem.clear();
        for (qsizetype i = 0; i < shape.size() && problem.isEmpty(); ++i) {
            const QStringList &got = sets.at(i).columns;
            bool same = got.size() == shape.at(i).size();
            for (qsizetype c = 0; same && c < got.size(); ++c)
                same = got.at(c).compare(shape.at(i).at(c), Qt::CaseInsensitive) == 0;
            if (!same)
                problem = u"第 %1 个结果集的列为 %2，应为 %3"_s.arg(i + 1).arg(got.join(u','), shape.at(i).join(u','));
        }
        if (problem.isEmpty())
            return {};
    }
    return problem;
}
