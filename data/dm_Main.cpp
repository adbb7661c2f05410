// The data module: connection handling on the database thread, waiting for it, and the three lookups.
#include "data/dm_Main.h"

#include "data/build_config.h"
#include "data/db_worker.h"
#include "data/tables.h"
#include "platform/network_check.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>

#include <climits>

namespace {

// While the server cannot be reached, the cover timer may try again only this often.
constexpr qint64 kThrottledRetryMs = 30000;
// An attempt that failed this recently is not repeated by the next check.
constexpr qint64 kFailedOpenQuietMs = 2000;

QString folderOfProgram()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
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
    if (db.open(options))
        worker.lastFailedOpen.invalidate();
    else
        worker.lastFailedOpen.start();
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
    // Lost means an open connection went away under the statement; one that never opened is no
    // reason to try again.
    const bool wasOpen = db.isOpen();
    if (!db.run(sql, values, columns, prepared, out.result, error)) {
        out.lost = wasOpen && TDbConnection::isLostConnection(error.code);
        out.failed = true;
        out.error = describeDatabaseError(error, db.options());
        out.nativeCode = error.code ? QString::number(error.code) : QString();
    }
    return out;
}

} // namespace

// One piece of work as its caller sees it; touched on the window's thread only.
struct TdmMain::Pending
{
    bool done = false;
    bool cancelled = false;
    Outcome outcome;
    QEventLoop *loop = nullptr; // the caller's wait, while it waits
    std::function<void(const Outcome &)> then; // instead of a wait: what to do with the outcome
};

TdmMain::TdmMain(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_worker(std::make_unique<TDbWorker>())
{
    ProgramFolder = programFolder.isEmpty() ? folderOfProgram() : programFolder;
    if (!ProgramFolder.endsWith(u'/'))
        ProgramFolder += u'/';
    m_worker->start();
}

TdmMain::~TdmMain()
{
    stop();
    m_worker->wait();
}

void TdmMain::DataModuleCreate()
{
    LoadDatabaseSettings(ProgramFolder, DatabaseSettings);
    if (EnsureConnected())
        ApplyConnectionSettings();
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
    m_pending.removeIf([&](const std::weak_ptr<Pending> &p) { return p.expired() || p.lock() == pending; });
    if (pending->cancelled)
        return;
    pending->outcome = outcome;
    pending->done = true;
    if (pending->loop)
        pending->loop->quit();
    if (pending->then)
        std::exchange(pending->then, nullptr)(outcome);
}

TdmMain::Outcome TdmMain::await(const std::shared_ptr<Pending> &pending)
{
    if (!pending->done && !pending->cancelled) {
        QEventLoop loop;
        pending->loop = &loop;
        ++m_waiting;
        const auto leave = qScopeGuard([&] {
            pending->loop = nullptr;
            --m_waiting;
            updateConnectionWait();
        });
        updateConnectionWait();
        emit waitStarted();
        // Ends early only when the program quits (QCoreApplication::exit ends every loop) or stops us.
        if (!pending->done && !pending->cancelled)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!pending->done)
        throw WaitCancelled();
    return pending->outcome;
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
        if (p->loop)
            p->loop->quit();
    }
}

bool TdmMain::ApplyConnectionSettings()
{
    TDbConnection::Options options;
    options.port = portNumber(DatabaseSettings.port, QStringLiteral("loader.ini 中的数据库端口"));
    options.host = DatabaseSettings.server;
    options.user = DatabaseSettings.uName;
    options.password = DatabaseSettings.password;
    options.database = DatabaseSettings.dbName;
    options.trust = serviceTrust(ProgramFolder);
    options.connectTimeout = LANYUE_DB_CONNECT_TIMEOUT;
    options.readWriteTimeout = LANYUE_DB_RW_TIMEOUT;
    m_options = options;
    submit([this, options](TDbWorker &worker) {
        openConnection(worker, options, [this](bool connecting) {
            QMetaObject::invokeMethod(
                this, [this, connecting] { setConnecting(connecting); }, Qt::QueuedConnection);
        });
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

TdmMain::Outcome TdmMain::run(const std::function<Outcome(TDbWorker &)> &work, Kind kind)
{
    Outcome out = await(submit(work));
    if (kind == Kind::Read && out.lost && !m_stopped) {
        // The server went away before it answered (a restart, a node failing over): a read costs
        // nothing to repeat, once, on a new connection. A second failure is the caller's.
        const TDbConnection::Options options = m_options;
        out = await(submit([options, work](TDbWorker &worker) {
            worker.lastFailedOpen.invalidate();
            openConnection(worker, options, [](bool) {});
            return work(worker);
        }));
    }
    return out;
}

QueryResult TdmMain::exec(const QString &sql, const QVariantList &values, Kind kind)
{
    const Outcome out = run([sql, values](TDbWorker &worker) { return runStatement(worker, sql, values); }, kind);
    if (out.failed)
        throw DatabaseError(out.error, out.nativeCode);
    return out.result;
}

void TdmMain::runJob(std::function<void(const Statement &)> job)
{
    const Outcome out = run(
        [job = std::move(job)](TDbWorker &worker) {
            Outcome done;
            TDbConnection::Prepared prepared; // released with the job
            const Statement statement = [&worker, &prepared, &done](const QString &sql, const QVariantList &values,
                                                                    const QStringList &columns) {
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
        },
        Kind::Read);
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

bool TdmMain::isConnectionOpen()
{
    return await(submit([](TDbWorker &) { return Outcome(); })).open;
}

bool TdmMain::CheckLogin(const QString &code, const QString &password, qlonglong &id, QString &name, QString &outCode,
                         QString &pwd, int &type, QString &typeName)
{
    // The type's name comes with the row: one round trip to the server, not two.
    const QueryResult r = exec(QStringLiteral("select c.f_id, c.f_code, c.f_pwd, c.f_name, c.f_type, t.f_name "
                                              "from t_customer c left join t_customtype t on t.f_id=c.f_type "
                                              "where c.f_code=? and c.f_pwd=?"),
                               { code, password }, Kind::Read);
    if (r.isEmpty())
        return false;
    name = asText(r.value(0, 3));
    outCode = asText(r.value(0, 1));
    pwd = asText(r.value(0, 2));
    // The one place where the account's numbers are read: every later use takes them as numbers.
    const auto whole = [&](int column, const QString &what, qlonglong low, qlonglong high) {
        const QString text = asText(r.value(0, column));
        bool ok = false;
        const qlonglong v = text.trimmed().toLongLong(&ok, 10);
        if (!ok || v < low || v > high)
            throw AppError(QStringLiteral("账号 %1 的%2 \"%3\" 不是有效的整数").arg(outCode, what, text));
        return v;
    };
    id = whole(0, QStringLiteral("编号"), LLONG_MIN, LLONG_MAX);
    type = int(whole(4, QStringLiteral("客户类型"), INT_MIN, INT_MAX));
    typeName = asText(r.value(0, 5));
    return true;
}

void TdmMain::UpdateCustomer(qlonglong id, const QString &name, const QString &pwd)
{
    exec(QStringLiteral("update t_customer set f_name=?,f_pwd=? where f_id=?"), { name, pwd, id });
}

qlonglong TdmMain::NextId(const QString &table)
{
    // A table name cannot be bound; only the service's own tables are accepted.
    static const QStringList known
        = { QLatin1String(tables::Customer), QLatin1String(tables::CustomType), QLatin1String(tables::Magzine),
            QLatin1String(tables::VidType),  QLatin1String(tables::Video),      QLatin1String(tables::Bbs) };
    if (!known.contains(table))
        throw AppError(QStringLiteral("未知的数据表 %1").arg(table));
    const QueryResult r = exec(QStringLiteral("select max(f_id) as f_max from ") + table, {}, Kind::Read);
    if (r.isEmpty())
        return 1;
    // Whole numbers in 64 bits: a row of the largest id possible ends here, not in an overflow.
    bool ok = true;
    const QVariant max = r.value(0, QStringLiteral("f_max"));
    const qlonglong largest = max.isNull() ? 0 : max.toLongLong(&ok);
    if (!ok || largest == LLONG_MAX)
        throw AppError(QStringLiteral("数据表 %1 的最大编号 %2 之后没有可用的编号").arg(table, asText(max)));
    return largest + 1;
}

QString TdmMain::CustomerTypeName(int typeId)
{
    const QueryResult r = exec(QStringLiteral("select f_name from t_customtype where f_id=?"), { typeId }, Kind::Read);
    if (r.isEmpty())
        return {};
    return asText(r.value(0, 0));
}
