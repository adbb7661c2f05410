// TDbWorker: the thread that owns the connection conMain and runs the database work handed to it.
#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <functional>

// Qt SQL connections must stay on the thread that made them: conMain is made, used and removed
// on this thread alone. Jobs run one at a time in the order they were posted.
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
    // From any thread: the jobs not yet begun are dropped, the one under way finishes, then the
    // thread closes conMain and ends.
    void stop();

    // Only on this thread.
    QSqlDatabase conMain() const;
    // When the last connection attempt failed (invalid after a success); only on this thread.
    QElapsedTimer lastFailedOpen;

protected:
    void run() override;

private:
    const QString m_connectionName;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::deque<Job> m_jobs;
    bool m_stopped = false;
};
