// The window's event loop while a statement waits 3 s on a stalled server: through the data
// module's worker thread, side by side with the same statement run on the loop's own thread.
#include "data/dm_Main.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kStallMs = 3000;
constexpr int kTickMs = 10;
constexpr int kRounds = 3;

struct Pause
{
    double longestMs = 0; // largest gap between two ticks while the statement ran
    double statementMs = 0;
};

// Runs statement from the event loop while a 10 ms timer ticks; the proxy holds every byte and
// lets them go kStallMs later.
Pause measure(StallProxy &proxy, const std::function<void()> &statement)
{
    Pause p;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    bool running = false;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (running && last >= 0)
            p.longestMs = std::max(p.longestMs, (now - last) / 1e6);
        last = now;
    });
    tick.start();
    QTimer::singleShot(50, [&] {
        proxy.hold();
        proxy.releaseAfter(kStallMs);
        running = true;
        QElapsedTimer t;
        t.start();
        statement();
        p.statementMs = t.nsecsElapsed() / 1e6;
        // one more tick closes the last gap
        QTimer::singleShot(kTickMs * 3, [&] {
            running = false;
            QCoreApplication::exit(0);
        });
    });
    QCoreApplication::exec();
    return p;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testenv::TestDatabase db;
    StallProxy proxy(testenv::need("LANYUE_DB_PORT").toUShort());
    testenv::ProgramFolder pf;
    TDatabaseSettings settings = testenv::databaseSettingsFor(db);
    settings.port = QString::number(proxy.port());
    pf.writeLoaderIni(settings, testenv::ftpSettings());
    auto dm = testenv::connectedDataModule(pf);
    if (!testenv::settle(dm->isConnectionOpen()))
        qFatal("no connection through the proxy");

    // The same statement on a connection of the loop's own thread, as before the worker.
    QSqlDatabase blocking = QSqlDatabase::cloneDatabase(db.admin(), QStringLiteral("blocking"));
    blocking.setPort(proxy.port());
    blocking.setHostName(settings.server);
    if (!blocking.open())
        qFatal("blocking connection failed: %s", qPrintable(blocking.lastError().text()));

    const QString sql = QStringLiteral("select max(f_id) from t_bbs");
    double worker = 0, thread = 0, workerStatement = 0, threadStatement = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Pause a = measure(proxy, [&] { testenv::settle(dm->exec(sql)); });
        const Pause b = measure(proxy, [&] {
            QSqlQuery q(blocking);
            if (!q.exec(sql))
                qFatal("blocking statement failed");
        });
        worker = std::max(worker, a.longestMs);
        thread = std::max(thread, b.longestMs);
        workerStatement = std::max(workerStatement, a.statementMs);
        threadStatement = std::max(threadStatement, b.statementMs);
    }
    std::printf("event loop with a %d ms timer while a statement waits %d ms on a stalled server, %d rounds\n", kTickMs,
                kStallMs, kRounds);
    std::printf("%-44s %14s %14s\n", "case", "statement ms", "longest pause");
    std::printf("%-44s %14.0f %14.1f\n", "statement on the database thread (now)", workerStatement, worker);
    std::printf("%-44s %14.0f %14.1f\n", "statement on the loop's thread (before)", threadStatement, thread);
    std::printf("goal: no pause over 50 ms: %s\n", worker <= 50 ? "met" : "missed");
    std::printf("ratio longest pause now / before: %.4f\n", worker / thread);
    return 0;
}
