// The recording forwarder: one pair of sockets per connection on the proxy's thread, each side's
// bytes copied on and kept.
#include "tap_proxy.h"

#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace testenv {

class TapProxyCore final : public QObject
{
public:
    // Keeps a reference to the owning TapProxy so that both directions can append to its buffers
    // under its mutex; the owner must outlive the core, which its destructor ensures by waiting
    // for the thread.
    TapProxyCore(TapProxy &owner, quint16 target)
        : m_owner(owner)
        , m_target(target)
    { }

    quint16 listen()
    {
        m_listener = new QTcpServer(this);
        if (!m_listener->listen(QHostAddress::LocalHost))
            qFatal("tap proxy cannot listen");
        connect(m_listener, &QTcpServer::newConnection, this, &TapProxyCore::accept);
        return m_listener->serverPort();
    }

private:
    // side is a pointer to one of the owner's two buffers, so both directions share one locked
    // append, and fromClients() and fromServer() on the other thread never see half a write.
    void keep(QByteArray TapProxy::*side, const QByteArray &bytes)
    {
        QMutexLocker lock(&m_owner.m_lock);
        m_owner.*side += bytes;
    }

    // Drains every pending connection, because one newConnection signal can stand for several.
    // Each client gets its own outgoing socket, and both are children of the core so that deleting
    // the core closes them.
    void accept()
    {
        while (QTcpSocket *client = m_listener->nextPendingConnection()) {
            client->setParent(this);
            // QPointer lets each lambda check that the other socket still exists before it uses
            // it.
            QPointer<QTcpSocket> near(client);
            QPointer<QTcpSocket> far(new QTcpSocket(this));
            // What the client sends before the server is reached waits in the client's socket.
            auto toServer = [this, near, far] {
                // Until far is connected nothing is read, so the client's early bytes stay
                // buffered; the connected signal then runs this same lambda and flushes them.
                // Bytes are recorded before they are written, in the order they arrived.
                if (near && far && far->state() == QAbstractSocket::ConnectedState) {
                    const QByteArray bytes = near->readAll();
                    keep(&TapProxy::m_fromClients, bytes);
                    far->write(bytes);
                }
            };
            connect(far, &QTcpSocket::connected, this, toServer);
            connect(near, &QTcpSocket::readyRead, this, toServer);
            // The server's bytes are recorded even when the client socket is already gone.
            connect(far, &QTcpSocket::readyRead, this, [this, near, far] {
                const QByteArray bytes = far->readAll();
                keep(&TapProxy::m_fromServer, bytes);
                if (near)
                    near->write(bytes);
            });
            // One side gone: the other goes too, once its written bytes are out.
            connect(near, &QTcpSocket::disconnected, this, [far] {
                if (far)
                    far->disconnectFromHost();
            });
            connect(far, &QTcpSocket::disconnected, this, [near] {
                if (near)
                    near->disconnectFromHost();
            });
            far->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    TapProxy &m_owner;
    quint16 m_target;
    QTcpServer *m_listener = nullptr;
};

// The core is created here and moved to the thread before the thread starts. The blocking call
// makes the constructor return only after listen() has run there, so port() is valid as soon as
// the object exists.
TapProxy::TapProxy(quint16 targetPort)
{
    m_thread.setObjectName(QStringLiteral("tap proxy"));
    m_core = new TapProxyCore(*this, targetPort);
    m_core->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->listen(); }, Qt::BlockingQueuedConnection);
}

// Deletion and quit are queued to the proxy's thread, so the sockets are destroyed on the thread
// that owns them; wait() then blocks until that thread has ended.
TapProxy::~TapProxy()
{
    QMetaObject::invokeMethod(
        m_core,
        [this] {
            delete m_core; // its sockets with it
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
}

// Returns a copy taken under the lock, so it is a snapshot of the bytes so far.
QByteArray TapProxy::fromClients() const
{
    QMutexLocker lock(&m_lock);
    return m_fromClients;
}

QByteArray TapProxy::fromServer() const
{
    QMutexLocker lock(&m_lock);
    return m_fromServer;
}

} // namespace testenv
