// The delaying forwarder: sockets on a thread of their own, every chunk held for the one-way delay.
#include "tests/support/delay_forwarder.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>

// Does all of the socket work on the forwarder's thread. accept pairs each incoming client with a
// new socket to the target. The readyRead and disconnected handlers queue chunks stamped with a
// due time, and deliver and schedule drain those queues through one single-shot timer. The public
// counters are read from other threads only through blocking queued calls.
class DelayForwarderCore final : public QObject
{
public:
    DelayForwarderCore(quint16 target, int delayMs)
        : m_target(target)
        , m_delayMs(delayMs)
    {
        // Due times are milliseconds on this clock. For example, with a delay of 50, bytes read at
        // 120 are due at 170.
        m_clock.start();
        m_timer = new QTimer(this); // a child, so that it moves to the forwarder's thread too
        m_timer->setSingleShot(true);
        // A precise timer keeps each wait close to the milliseconds asked for, so the delay stays
        // near the one set.
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, &DelayForwarderCore::deliver);
    }

    // Called on the forwarder's thread, so the server belongs to that thread. Port 0 lets the
    // system pick a free port, and a failure ends the test run.
    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost))
            qFatal("delay forwarder cannot listen");
        connect(m_server, &QTcpServer::newConnection, this, &DelayForwarderCore::accept);
        return m_server->serverPort();
    }

    // Counts a server reply only when the client sent bytes since the last reply; connections
    // counts accepted clients.
    int exchanges = 0;
    int connections = 0;

private:
    // A chunk on its way; empty bytes with close set: the sender closed after what came before.
    struct Chunk
    {
        qint64 due;
        QByteArray bytes;
        bool close = false;
    };
    struct Link
    {
        // QPointer reads as null once the socket is destroyed; deliver then discards the chunks
        // meant for it.
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        std::deque<Chunk> toServer, toClient;
        // Until the target connection is up, toServer chunks are held even when due, and schedule
        // ignores that queue.
        bool serverUp = false;
        bool clientSpoke = false; // since the server last answered
    };

    void accept()
    {
        // One newConnection signal may stand for several pending clients, so all of them are
        // taken.
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            ++connections;
            // m_links holds each Link as long as the core lives, which keeps the raw pointer the
            // handlers capture valid.
            auto link = std::make_shared<Link>();
            m_links.append(link);
            // Parented to the core, so the socket is destroyed with it on the forwarder's thread.
            client->setParent(this);
            link->client = client;
            link->server = new QTcpSocket(this);
            Link *l = link.get();
            // Each chunk leaves when it is due, not when the peer acknowledged the one before.
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(client, &QTcpSocket::readyRead, this, [this, l] {
                // A chunk is whatever readAll finds in one readyRead, so chunk sizes follow
                // arrival and not message boundaries.
                l->toServer.push_back({ m_clock.elapsed() + m_delayMs, l->client->readAll() });
                l->clientSpoke = true;
                schedule();
            });
            connect(l->server, &QTcpSocket::connected, this, [this, l] {
                l->server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                l->serverUp = true;
                schedule();
            });
            connect(l->server, &QTcpSocket::readyRead, this, [this, l] {
                // For example, a request followed by an answer arriving in two reads counts one
                // exchange: the second read finds clientSpoke already cleared.
                if (l->clientSpoke)
                    ++exchanges;
                l->clientSpoke = false;
                l->toClient.push_back({ m_clock.elapsed() + m_delayMs, l->server->readAll() });
                schedule();
            });
            connect(client, &QTcpSocket::disconnected, this, [this, l] {
                // The close marker queues behind the data, so the target is disconnected only
                // after everything before it has been passed on.
                l->toServer.push_back({ m_clock.elapsed() + m_delayMs, {}, true });
                schedule();
            });
            connect(l->server, &QTcpSocket::disconnected, this, [this, l] {
                l->toClient.push_back({ m_clock.elapsed() + m_delayMs, {}, true });
                schedule();
            });
            // The connect is asynchronous; client bytes that arrive first wait in toServer until
            // connected sets serverUp.
            l->server->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    // Passes on what is due, in order, and sets the timer for the next chunk.
    void deliver()
    {
        // Every queue is compared against one instant, so a pass is consistent across links.
        const qint64 now = m_clock.elapsed();
        const auto pass = [now](std::deque<Chunk> &queue, QTcpSocket *to, bool ready) {
            // Stops at the first chunk not yet due, which keeps each direction in order; ready
            // false holds the whole queue.
            while (ready && !queue.empty() && queue.front().due <= now) {
                Chunk c = std::move(queue.front());
                queue.pop_front();
                // The chunk is dropped even when its socket is gone, so a dead link does not keep
                // rearming the timer.
                if (!to)
                    continue;
                if (c.close)
                    to->disconnectFromHost();
                else
                    to->write(c.bytes);
            }
        };
        for (const auto &l : std::as_const(m_links)) {
            pass(l->toServer, l->server, l->serverUp);
            // The client side counts as ready because it was already connected when it was
            // accepted.
            pass(l->toClient, l->client, true);
        }
        schedule();
    }

    void schedule()
    {
        qint64 next = -1;
        for (const auto &l : std::as_const(m_links)) {
            for (const std::deque<Chunk> *q : { &l->toServer, &l->toClient }) {
                // A held toServer queue is skipped; counting its overdue front would fire the
                // timer at 0 over and over.
                if (q->empty() || (q == &l->toServer && !l->serverUp))
                    continue;
                if (next < 0 || q->front().due < next)
                    next = q->front().due;
            }
        }
        // With nothing pending the timer stays idle until a handler queues a chunk and calls
        // schedule.
        if (next < 0)
            return;
        // Restarting the single-shot timer replaces any earlier timeout. For example, next 170 at
        // 150 waits 20, and at 175 it waits 0.
        m_timer->start(int(std::max<qint64>(0, next - m_clock.elapsed())));
    }

    quint16 m_target;
    int m_delayMs;
    QElapsedTimer m_clock;
    QTimer *m_timer = nullptr;
    QTcpServer *m_server = nullptr;
    QList<std::shared_ptr<Link>> m_links;
};

// The core has no parent so that it can move to the thread; it is deleted there once the thread
// finishes. The blocking call returns only after listen, so port() is valid when the constructor
// returns.
DelayForwarder::DelayForwarder(quint16 targetPort, int oneWayDelayMs, QObject *parent)
    : QObject(parent)
    , m_core(new DelayForwarderCore(targetPort, oneWayDelayMs))
{
    m_thread.setObjectName(QStringLiteral("delay forwarder"));
    m_core->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_core, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->listen(); }, Qt::BlockingQueuedConnection);
}

// Stops the forwarder's event loop and waits, so the core and its sockets are gone before m_thread
// is destroyed.
DelayForwarder::~DelayForwarder()
{
    m_thread.quit();
    m_thread.wait();
}

// The counter is read on the core's thread, so it is never read while a handler changes it; this
// blocks until that thread's loop runs the call.
int DelayForwarder::exchanges() const
{
    int n = 0;
    QMetaObject::invokeMethod(
        m_core, [&] { n = m_core->exchanges; }, Qt::BlockingQueuedConnection);
    return n;
}

// Read on the core's thread like exchanges().
int DelayForwarder::connections() const
{
    int n = 0;
    QMetaObject::invokeMethod(
        m_core, [&] { n = m_core->connections; }, Qt::BlockingQueuedConnection);
    return n;
}
