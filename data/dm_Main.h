// TdmMain: the one database connection, ProgramFolder, DatabaseSettings and the lookups.
#pragma once

#include "data/app_error.h"
#include "data/db_connection.h"
#include "data/query_result.h"
#include "data/settings.h"

#include <QCoroTask>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class TDbWorker;

// A customer's row as the login reads it, with its type's name.
struct TAccountRow
{
    qlonglong id = 0;
    QString code;
    QString name;
    QString pwd;
    int type = 0;
    QString typeName;
};

// A statement refused by the server or the client library, with the client's error number.
class DatabaseError : public AppError
{
public:
    DatabaseError(const QString &text, int nativeCode)
        : AppError(text)
        , m_nativeCode(nativeCode)
    { }
    // The client library's or the server's error number; 0 when there is none.
    int nativeCode() const noexcept { return m_nativeCode; }

private:
    int m_nativeCode = 0;
};

// The answers of the service's procedures that a customer may read (see service/access.sql).
namespace service {
constexpr int kSessionGone = 45101; // the token names no session (any more): log in again
constexpr int kLocked = 45102; // too many wrong passwords for the code; the text says until when
constexpr int kRefused = 45103; // refused with a sentence for the customer
constexpr int kTableRefused = 1142; // ER_TABLEACCESS_DENIED_ERROR: the account's door is the procedures
constexpr int kNoProcedure = 1305; // ER_SP_DOES_NOT_EXIST
constexpr int kProcedureRefused = 1370; // ER_PROCACCESS_DENIED_ERROR: EXECUTE was taken away
// The contract of the procedures this client speaks (the comment "lanyue contract N" they carry).
constexpr int kContract = 2;
// Client side: the procedures' contract or the shape of what they gave is not the one spoken here.
constexpr int kContractMismatch = 45190;
// Client side: the account's door changed a second time on one connection.
constexpr int kModeUnsettled = 45191;
// The reports the login's exchange brings for the shelf (its panels).
constexpr int kLoginReportCount = 7;
// The version a procedure's comment declares: "lanyue contract N" gives N; none (the procedures
// before versions were declared) gives 1.
int contractOf(const QString &comment);
// What is wrong with the result sets a procedure gave, measured against the contract spoken here
// (their count, and each set's column names in order); the empty text when nothing is.
QString shapeProblem(const QString &procedure, const QList<QueryResult> &sets);
} // namespace service

// The connection lives on a thread of its own (TDbWorker). Every statement is handed to that
// thread and answered through a coroutine: the caller co_awaits the result while the window goes
// on (nothing waits in a loop of its own). Statements run one at a time in the order they were
// asked for. What a customer may not start twice meanwhile is disabled by the view that started it.
class TdmMain final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdmMain)

public:
    // programFolder: with a trailing separator; empty means the folder of the program file.
    explicit TdmMain(const QString &programFolder = {}, QObject *parent = nullptr);
    // Stops the database thread: returns once the statement under way has ended (its time-out at worst).
    ~TdmMain() override;

    // The creation steps: read the settings (loader.ini and page.ini) and, with network and a
    // database section that read, start connecting without waiting. Throws AppError (a
    // malformed loader.ini), which the caller reports once.
    void DataModuleCreate();

    // The settings of the run and the program folder. Readers take the const reference; the
    // non-const one is for the commands that write through the owner (the sync, the auto-start).
    // New database settings (changed()) replace an open connection after the work already asked
    // for; a closed one opens with them at the next EnsureConnected.
    const TClientSettings &settings() const { return m_settings; }
    TClientSettings &settings() { return m_settings; }
    const QString &programFolder() const { return m_settings.programFolder(); }

    // Applies the database settings and opens the connection when closed; a failed open is silent.
    // The attempt is queued on the database thread and not waited for: the next statement runs after it.
    bool ApplyConnectionSettings();

    // False when the system reports no network (nothing is attempted); otherwise the result of
    // ApplyConnectionSettings. Throttled calls (the cover timer) attempt a connection at most every
    // few seconds while the server is unreachable.
    enum class Attempt { Always, Throttled };
    bool EnsureConnected(Attempt attempt = Attempt::Always);

    // The account that code and password name, with its type's name; none when there is none.
    // Throws AppError when its id or type is no whole number (a null type included).
    QCoro::Task<std::optional<TAccountRow>> CheckLogin(QString code, QString password);
    // Writes the customer's own name and password (the account details dialog). Throws DatabaseError.
    QCoro::Task<> UpdateCustomer(qlonglong id, QString name, QString pwd);
    // One more than the table's largest f_id (1 for an empty table), in 64 bits. Throws AppError
    // when no whole number follows it.
    QCoro::Task<qlonglong> NextId(QString table);
    QCoro::Task<QString> CustomerTypeName(int typeId);

    // How a statement may be repeated when the connection was lost before its answer came: a read
    // is sent once more on a new connection; a write, whose outcome is unknown then, never is.
    enum class Kind { Read, Write };

    // Runs one statement on conMain: prepares, binds values in order, runs it and returns the whole
    // result. A failure throws DatabaseError with the server's text, and a lost connection is
    // closed so that the next EnsureConnected reopens it. Throws WaitCancelled when the program
    // is quitting.
    QCoro::Task<QueryResult> exec(QString sql, QVariantList values = {}, Kind kind = Kind::Write);

    // Runs one statement inside a job (see execJob): as exec runs it, on the database thread, but
    // reads only the named columns of its rows (all of them when columns is empty): each value
    // read costs a conversion, a date-time one a look at the system's time zone.
    using Statement
        = std::function<QueryResult(const QString &sql, const QVariantList &values, const QStringList &columns)>;
    // Runs a job of several statements on the database thread in one hand-off: a job that asks
    // many statements pays the trip between the threads once. job gets the function that runs
    // each statement, in the job's order; a failure throws DatabaseError there. Returns what job
    // returns; what it throws reaches the caller. job runs on the database thread and may touch
    // nothing of the window's, so it holds what it needs by value. A job of Kind::Read whose
    // connection was lost runs once more on a new one.
    template<typename Result>
    QCoro::Task<Result> execJob(std::function<Result(const Statement &)> job, Kind kind = Kind::Read)
    {
        auto result = std::make_shared<Result>();
        // Named first: see exec.
        const std::function<void(const Statement &)> whole
            = [job = std::move(job), result](const Statement &statement) { *result = job(statement); };
        co_await runJob(whole, kind);
        co_return std::move(*result);
    }

    // Whether conMain is open once the work asked for before has run.
    QCoro::Task<bool> isConnectionOpen();
    // Runs one statement without waiting for it: done gets the result, or the error text, on this
    // thread once it has run, unless context is gone by then or the program quits first. Queued
    // like any other statement.
    void post(const QString &sql, const QVariantList &values, QObject *context,
              std::function<void(const QueryResult &, const QString &error)> done);

    // Whether a flow is waiting for a statement right now.
    bool isWaiting() const { return m_waiting > 0; }
    // Whether any work asked for (a statement, posted or waited for, or a connection attempt) has
    // not come back yet.
    bool isBusy() const { return !m_pending.isEmpty(); }
    // Whether a connection attempt is under way on the database thread.
    bool isConnecting() const { return m_connecting; }

    // How the customer's data is reached on the open connection: the service's procedures where the
    // account may call them (its only door once locked down), the tables' statements elsewhere.
    // Decided once per connection as it opens (else by the login's own statement) from the
    // routines the account may run. A refusal (a table refused, a procedure gone or no longer
    // allowed) makes the database thread ask that list again: the mode follows what it says at
    // most once per connection; a second change on the same connection is an error
    // (kModeUnsettled) until a new connection decides again.
    enum class Mode { Unknown, Plain, Procedures };
    Mode mode() const { return m_modeConnection == m_connection ? m_mode : Mode::Unknown; }
    // The contract version the procedures declare on this connection (0: not known).
    int contract() const { return m_modeConnection == m_connection ? m_contract : 0; }
    // Test seam: the session's token, so that a test can look for it where it must never be.
    const QString &sessionTokenForTests() const { return m_token; }
    // A statement on a table refused to the account: true when the procedures are its door now
    // (the list asked again says so), false for any other error. Throws DatabaseError
    // (kModeUnsettled) when the door changed once already on this connection.
    bool switchToProcedures(const DatabaseError &error);
    // A read of the tables (exec, Kind::Read), unless they are closed to the account: none when the
    // procedures are its door, known before or learned from this statement's refusal; the caller
    // then asks its procedure. Other errors as exec's.
    QCoro::Task<std::optional<QueryResult>> readTables(QString sql, QVariantList values);

    // Runs "call procedure(values...)" and returns every result set it gives. Errors as exec's; the
    // service's own refusals (session gone, locked, refused) carry the server's sentence. A call of
    // Kind::Read, which changes nothing, is sent once more after a lost connection; a call the
    // server ended for a deadlock or a lock wait (nothing of it kept) is sent up to twice more.
    // A failed call never leaves a transaction open. Procedures of another contract, or result
    // sets of another count or other column names than the contract's, throw DatabaseError
    // (kContractMismatch) before anything is read.
    QCoro::Task<QList<QueryResult>> call(QString procedure, QVariantList values, Kind kind);
    // As call, with the session's token before values. A session the server no longer knows is
    // renewed once with the code and password of the logged-in customer, and the call repeated
    // once; only when that fails does its error reach the caller.
    QCoro::Task<QList<QueryResult>> callWithToken(QString procedure, QVariantList values, Kind kind);
    // Ends the session on the server (without waiting) and forgets the token and the login.
    void endSession();
    // The code and password the session is renewed with; a saved password replaces the old one.
    // A password the server refused on renewal is forgotten, never sent again.
    void rememberLogin(const QString &code, const QString &password);
    void rememberPassword(const QString &password) { m_loginPassword = password; }

    // What the procedure login's one exchange brought besides the account, each part taken once by
    // the view that shows it; posting a question leaves the new answer page's rows the same way.
    enum class Given { Reports, Categories, Videos, AnswerRows, News };
    std::optional<QueryResult> take(Given part);
    void give(Given part, QueryResult rows) { m_given.insert(int(part), std::move(rows)); }

    // The program is quitting: work not yet begun is dropped, every flow waiting gets
    // WaitCancelled, later statements are refused, and the database thread ends after the
    // statement under way.
    void stop();

    // A column read as text: a null value is the empty text (not "0").
    static QString asText(const QVariant &value) { return value.isNull() ? QString() : value.toString(); }

    // What the database thread sends back for one piece of work.
    struct Outcome
    {
        QueryResult result;
        bool failed = false;
        bool lost = false; // the connection was lost before the answer came
        QString error;
        int nativeCode = 0;
        bool open = false; // conMain after the work
        quint64 connection = 0; // conMain's generation after the work
        int procedures = -1; // TDbWorker::procedures after the work
        int contract = 0; // TDbWorker::contract after the work
        QList<QueryResult> sets; // of a call
        std::exception_ptr thrown; // by a job, for its caller
    };

Q_SIGNALS:
    // A caller starts (true) or stops (false) waiting on a connection attempt under way.
    void waitingForConnection(bool waiting);
    // A flow starts waiting for a statement.
    void waitStarted();

private:
    QCoro::Task<> runJob(std::function<void(const Statement &)> job, Kind kind);
    struct Pending;
    struct Awaiter;
    std::shared_ptr<Pending> submit(std::function<Outcome(TDbWorker &)> work);
    // The outcome once the database thread has answered; throws WaitCancelled when the program quits first.
    Awaiter outcomeOf(std::shared_ptr<Pending> pending);
    // Runs work, and once more after a lost connection when kind allows it.
    QCoro::Task<Outcome> run(std::function<Outcome(TDbWorker &)> work, Kind kind);
    void deliver(const std::shared_ptr<Pending> &pending, const Outcome &outcome);
    void resume(const std::shared_ptr<Pending> &pending);
    // The flow suspended on pending goes on (answered, or its scope ended).
    void stopWaiting(Pending &pending);
    void setConnecting(bool connecting);
    void updateConnectionWait();
    // The connection's options from the database settings; throws AppError for a port that is no number.
    TDbConnection::Options connectionOptions() const;
    // For openConnection on the database thread: tells this thread of an attempt's start and end.
    std::function<void(bool)> connectingReport();
    // The owner has new database settings.
    void databaseSettingsChanged();

    TClientSettings m_settings;
    QCoro::Task<std::optional<TAccountRow>> procedureLogin(QString code, QString password);
    QCoro::Task<bool> renewSession();
    // The mode as decided for the connection (not a switch).
    void decideMode(Mode mode, int contract);
    // What the database thread found when it asked the routines list again.
    void followProbe(Mode probed, int contract);

    Mode m_mode = Mode::Unknown;
    int m_contract = 0;
    bool m_modeSwitched = false; // the mode followed a change once on this connection
    bool m_modeUnsettled = false; // and the list changed again after that
    quint64 m_modeConnection = 0; // the connection the mode was learned on
    quint64 m_connection = 0; // conMain's generation as last reported
    QString m_token; // the session; in memory only
    QString m_loginCode;
    QString m_loginPassword;
    QHash<int, QueryResult> m_given;

    TDbConnection::Options m_options; // as last applied
    std::unique_ptr<TDbWorker> m_worker;
    QList<std::weak_ptr<Pending>> m_pending; // submitted, not yet delivered
    int m_waiting = 0;
    bool m_connecting = false;
    bool m_connectionWaitShown = false;
    bool m_open = false; // conMain as last reported by the database thread
    bool m_stopped = false;
    QElapsedTimer m_lastThrottledAttempt;
};
