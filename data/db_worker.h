// TDbWorker: the thread that owns the connection conMain and runs the database work handed to it.
#pragma once

#include "data/db_connection.h"
#include "platform/socket_wait.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

// conMain is opened, used and closed on this thread alone (the client library wants one thread
// per connection at a time). Jobs run one at a time in the order they were posted.
class TDbWorker final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDbWorker)

public:
    using Job = std::function<void(TDbWorker &)>;

    explicit TDbWorker(QObject *parent = nullptr);
    // Stops and waits for the job under way.
    ~TDbWorker() override;

    // From any thread. False once stopped: the job will never run.
    bool post(Job job);
    // From any thread: the jobs not yet begun are dropped, the one under way is ended at once
    // (whatever it waits for of the server fails: the connection is given up), then the thread
    // closes conMain and ends.
    void stop();

    // Only on this thread.
    TDbConnection &conMain() { return *m_conMain; }
    // When the last connection attempt failed (invalid after a success); only on this thread.
    QElapsedTimer lastFailedOpen;
    // Whether the account may call the service's login procedure on conMain: -1 not known, 0 no,
    // 1 yes. Asked once as the connection opens; only on this thread.
    int procedures = -1;
    // The contract version the procedures declare (see service/access.sql), with procedures.
    int contract = 0;

protected:
    void run() override;

private:
    std::unique_ptr<TDbConnection> m_conMain; // made and ended on this thread
    SocketWait m_socketWait; // conMain's waits for the server, which stop() ends
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Job> m_jobs;
    bool m_stopped = false;
};
