// The database thread: a queue of jobs run in order on the thread that owns conMain.
#include "data/db_worker.h"

#include <mysql.h>

#ifndef Q_OS_WIN
#include <csignal>
#include <pthread.h>
#endif

TDbWorker::TDbWorker(QObject *parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("conMain"));
}

TDbWorker::~TDbWorker()
{
    stop();
    wait();
}

bool TDbWorker::post(Job job)
{
    QMutexLocker lock(&m_mutex);
    if (m_stopped)
        return false;
    m_jobs.push_back(std::move(job));
    m_wake.wakeOne();
    return true;
}

void TDbWorker::stop()
{
    std::deque<Job> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_stopped = true;
        dropped.swap(m_jobs);
        m_wake.wakeOne();
    }
    m_socketWait.interrupt();
    // released here, outside the lock: a job may hold the last reference to its caller's state
}

void TDbWorker::run()
{
#ifndef Q_OS_WIN
    // A connection that stop() shut down must not end the program with SIGPIPE when the TLS
    // layer writes to it: here the write fails instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    m_conMain = std::make_unique<TDbConnection>();
    mysql_thread_init();
    TDbConnection::setSocketWaitOfThisThread(&m_socketWait);
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            while (m_jobs.empty() && !m_stopped)
                m_wake.wait(&m_mutex);
            if (m_stopped)
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(*this);
    }
    m_conMain.reset();
    mysql_thread_end();
}
