// TdmMain: the one database connection, ProgramFolder, DatabaseSettings and the lookups.
#pragma once

#include "data/app_error.h"
#include "data/db_connection.h"
#include "data/query_result.h"
#include "data/settings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>

class TDbWorker;

// A statement refused by the server or the client library, with the client's error number.
class DatabaseError : public AppError
{
public:
    DatabaseError(const QString &text, const QString &nativeCode)
        : AppError(text)
        , m_nativeCode(nativeCode)
    { }
    const QString &nativeCode() const noexcept { return m_nativeCode; }

private:
    QString m_nativeCode;
};

// The connection lives on a thread of its own (TDbWorker). The operations below keep their
// synchronous form: each statement is handed to that thread and the caller waits in a local
// event loop that keeps painting, animations, timers and sockets going but holds back the user's
// input, so no click lands in the middle of an operation. Statements run one at a time in the
// order they were asked for; a handler that asks while another statement waits is queued behind it.
class TdmMain final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdmMain)

public:
    // programFolder: with a trailing separator; empty means the folder of the program file.
    explicit TdmMain(const QString &programFolder = {}, QObject *parent = nullptr);
    // Stops the database thread: returns once the statement under way has ended (its time-out at worst).
    ~TdmMain() override;

    // The creation steps: read loader.ini and, with network, start connecting without waiting.
    // Throws AppError (a malformed loader.ini, a port that is no number), which the caller reports once.
    void DataModuleCreate();

    QString ProgramFolder;
    TDatabaseSettings DatabaseSettings;

    // Applies DatabaseSettings and opens the connection when closed; a failed open is silent. The
    // attempt is queued on the database thread and not waited for: the next statement runs after
    // it. Throws AppError when the port is not a number.
    bool ApplyConnectionSettings();

    // False when the system reports no network (nothing is attempted); otherwise the result of
    // ApplyConnectionSettings. Throttled calls (the cover timer) attempt a connection at most every
    // few seconds while the server is unreachable and never throw.
    enum class Attempt { Always, Throttled };
    bool EnsureConnected(Attempt attempt = Attempt::Always);

    // Reads the account that code and password name into the values; false when there is none.
    // Throws AppError when its id or type is no whole number (a null type included): the values
    // read before stay set.
    bool CheckLogin(const QString &code, const QString &password, qlonglong &id, QString &name, QString &outCode,
                    QString &pwd, int &type, QString &typeName);
    // Writes the customer's own name and password (the account details dialog). Throws DatabaseError.
    void UpdateCustomer(qlonglong id, const QString &name, const QString &pwd);
    // One more than the table's largest f_id (1 for an empty table), in 64 bits. Throws AppError
    // when no whole number follows it.
    qlonglong NextId(const QString &table);
    QString CustomerTypeName(int typeId);

    // Runs one statement on conMain: prepares, binds values in order, runs it and returns the whole
    // result. A failure throws DatabaseError with the server's text, and a lost connection is
    // closed so that the next EnsureConnected reopens it. Throws WaitCancelled when the program
    // is quitting.
    // How a statement may be repeated when an open connection was lost before its answer came: a
    // read is sent once more on a new connection; a write, whose outcome is unknown then, never is.
    enum class Kind { Read, Write };
    QueryResult exec(const QString &sql, const QVariantList &values = {}, Kind kind = Kind::Write);

    // Runs one statement inside a job (see execJob): as exec runs it, on the database thread, but
    // reads only the named columns of its rows (all of them when columns is empty): each value
    // read costs a conversion, a date-time one a look at the system's time zone.
    using Statement
        = std::function<QueryResult(const QString &sql, const QVariantList &values, const QStringList &columns)>;
    // Runs a job of several statements on the database thread in one hand-off, waited for like one
    // statement: a job that asks many statements pays the trip between the threads once. job gets
    // the function that runs each statement, in the job's order; a failure throws DatabaseError
    // there. Returns what job returns; what it throws reaches the caller after the wait. job runs
    // on the database thread and may touch nothing of the window's; it is kept until it has run,
    // also when the wait ends early (WaitCancelled), so it holds what it needs by value.
    // A job of reads: one whose connection was lost runs once more on a new one.
    template<typename Result> Result execJob(std::function<Result(const Statement &)> job)
    {
        auto result = std::make_shared<Result>();
        runJob([job = std::move(job), result](const Statement &statement) { *result = job(statement); });
        return std::move(*result);
    }

    // Whether conMain is open once the work asked for before has run (waits like a statement).
    bool isConnectionOpen();
    // Runs one statement without waiting for it: done gets the result, or the error text, on this
    // thread once it has run, unless context is gone by then or the program quits first. Queued
    // like any other statement.
    void post(const QString &sql, const QVariantList &values, QObject *context,
              std::function<void(const QueryResult &, const QString &error)> done);

    // Whether a caller is waiting for a statement right now.
    bool isWaiting() const { return m_waiting > 0; }
    // Whether any work asked for (a statement, posted or waited for, or a connection attempt) has
    // not come back yet.
    bool isBusy() const { return !m_pending.isEmpty(); }
    // Whether a connection attempt is under way on the database thread.
    bool isConnecting() const { return m_connecting; }

    // The program is quitting: work not yet begun is dropped, every wait ends (its caller gets
    // WaitCancelled), later statements are refused, and the database thread ends after the
    // statement under way.
    void stop();

    // A column read as text: a null value is the empty text (not "0").
    static QString asText(const QVariant &value) { return value.isNull() ? QString() : value.toString(); }

    // What the database thread sends back for one piece of work.
    struct Outcome
    {
        QueryResult result;
        bool failed = false;
        bool lost = false; // an open connection went away before the answer came
        QString error;
        QString nativeCode;
        bool open = false; // conMain after the work
        std::exception_ptr thrown; // by a job, for its caller
    };

Q_SIGNALS:
    // A caller starts (true) or stops (false) waiting on a connection attempt under way.
    void waitingForConnection(bool waiting);
    // A caller starts waiting for a statement.
    void waitStarted();

private:
    void runJob(std::function<void(const Statement &)> job);
    // Runs work and waits; once more on a new connection when a read lost its connection.
    Outcome run(const std::function<Outcome(TDbWorker &)> &work, Kind kind);
    struct Pending;
    std::shared_ptr<Pending> submit(std::function<Outcome(TDbWorker &)> work);
    Outcome await(const std::shared_ptr<Pending> &pending);
    void deliver(const std::shared_ptr<Pending> &pending, const Outcome &outcome);
    void setConnecting(bool connecting);
    void updateConnectionWait();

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
