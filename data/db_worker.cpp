// The database thread: a queue of jobs run in order on the thread that owns conMain.
#include "db_worker.h"

#include <QUuid>

TDbWorker::TDbWorker(QObject *parent)
    : QThread(parent)
    , m_connectionName(QStringLiteral("conMain-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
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
    // released here, outside the lock: a job may hold the last reference to its caller's state
}

QSqlDatabase TDbWorker::conMain() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

void TDbWorker::run()
{
    // The created values never reach a server: every connection attempt sets them first.
    QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);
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
    {
        QSqlDatabase db = conMain();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}
