// The stalling forwarder: sockets on a thread of their own, bytes kept back while holding.
#include "tests/support/stall_proxy.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Forwards TCP bytes between clients and a local target port on a thread of its own, and can keep
// them back so a test freezes a conversation midway. Each accepted client gets a Link holding its
// socket and a socket to the target; the readyRead handlers append to the Link's buffers and call
// pass, which either emits holding once per hold or calls flush to write the bytes on. flush can
// also hold by itself once a budget of client bytes has passed, and can clear the TLS bit in the
// server's greeting. StallProxy reaches the core only through queued calls, so every buffer is
// touched on the core's thread.
class StallProxyCore final : public QObject
{
    Q_OBJECT

public:
    StallProxyCore(quint16 target, const StallProxy::Options &options)
        : m_target(target)
        , m_options(options)
    { }

    // Every byte written on, across all links; holdAfterClientBytes counts against fromClient.
    QByteArray fromClient, fromServer; // everything passed

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        // A failure to listen ends the whole run through qFatal.
        if (!m_server->listen(m_options.listenOn))
            qFatal("stall proxy cannot listen");
        connect(m_server, &QTcpServer::newConnection, this, &StallProxyCore::accept);
        return m_server->serverPort();
    }

    void hold()
    {
        m_holding = true;
        // Cleared so that the first pass during this hold that finds someone waiting emits holding
        // again.
        m_signalled = false;
    }

    void release()
    {
        m_holding = false;
        // Bytes buffered during the hold go out link by link, each in arrival order.
        for (Link &l : m_links)
            flush(l);
    }

Q_SIGNALS:
    void holding();
    void clientClosed();

private:
    // toServer and toClient hold bytes not yet written. Writes to the target wait for serverUp,
    // which is set on connected. greetingSeen marks the server's first packet as handled by
    // hideTls.
    struct Link
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray toServer;
        QByteArray toClient;
        bool serverUp = false;
        bool greetingSeen = false;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            auto *server = new QTcpSocket(this);
            client->setParent(this);
            // The handlers capture the index, not a reference, since append may move the list's
            // items; links are never removed, so an index stays valid.
            const int index = int(m_links.size());
            m_links.append(Link { client, server, {}, {}, false, false });
            connect(client, &QTcpSocket::readyRead, this, [this, index] {
                Link &l = m_links[index];
                l.toServer += l.client->readAll();
                pass(l);
            });
            connect(server, &QTcpSocket::connected, this, [this, index] {
                m_links[index].serverUp = true;
                pass(m_links[index]);
            });
            connect(server, &QTcpSocket::readyRead, this, [this, index] {
                Link &l = m_links[index];
                l.toClient += l.server->readAll();
                pass(l);
            });
            // One side gone: the other goes too, once what it is owed has been sent.
            connect(client, &QTcpSocket::disconnected, this, [this, index] {
                m_links[index].server->disconnectFromHost();
                emit clientClosed();
            });
            connect(server, &QTcpSocket::disconnected, this, [this, index] {
                Link &l = m_links[index];
                // A client still owed bytes is closed by flush once they are written.
                if (l.toClient.isEmpty())
                    l.client->disconnectFromHost();
            });
            server->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    // Whether the client's held bytes hold a request the client waits on. The client sends a few
    // packets that expect no answer (closing a prepared statement, quitting) whenever it likes, so
    // those alone do not mean that anyone waits.
    static bool awaitsAnswer(const QByteArray &toServer)
    {
        constexpr char kQuit = 0x01;
        constexpr char kStmtClose = 0x19;
        qsizetype at = 0;
        // A packet is read only when its 4-byte header and command byte are there. For example, 01
        // 00 00 00 01 gives length 1 and command 0x01 (kQuit), at moves to 5, and with nothing
        // more the result is false.
        while (at + 4 < toServer.size()) {
            const auto length = qsizetype(quint8(toServer[at])) | qsizetype(quint8(toServer[at + 1])) << 8
                | qsizetype(quint8(toServer[at + 2])) << 16;
            const char command = toServer[at + 4];
            if (command != kQuit && command != kStmtClose)
                return true;
            at += 4 + length;
        }
        return false;
    }

    void pass(Link &l)
    {
        if (m_holding) {
            // a greeting or answer held from the client, or a request held from the server
            if (!m_signalled && (!l.toClient.isEmpty() || awaitsAnswer(l.toServer))) {
                m_signalled = true;
                emit holding();
            }
            return;
        }
        flush(l);
    }

    // Clears CLIENT_SSL in the server's greeting, once it is whole: after the protocol version, the
    // server's version text, the connection id, 8 bytes of scramble and a filler come the low two
    // bytes of the capabilities. False while the greeting is not whole yet.
    static bool hideTls(QByteArray &toClient)
    {
        if (toClient.size() < 4)
            return false;
        const auto length = qsizetype(quint8(toClient[0])) | qsizetype(quint8(toClient[1])) << 8
            | qsizetype(quint8(toClient[2])) << 16;
        if (toClient.size() < 4 + length)
            return false;
        // The search starts at 5, after the 4-byte header and the protocol version byte. For
        // example, with "10.11" at offsets 5 to 9 and its NUL at 10, capabilities is 10+1+4+8+1 =
        // 24, and bit 0x08 of byte 25 is 0x0800.
        const qsizetype versionEnd = toClient.indexOf('\0', 5);
        const qsizetype capabilities = versionEnd + 1 + 4 + 8 + 1;
        if (versionEnd < 0 || capabilities + 2 > 4 + length)
            return true; // no greeting (an error packet): nothing to hide
        toClient[capabilities + 1] = char(quint8(toClient[capabilities + 1]) & ~0x08); // 0x0800
        return true;
    }

    void flush(Link &l)
    {
        if (l.serverUp && l.server && !l.toServer.isEmpty()) {
            qsizetype n = l.toServer.size();
            const qsizetype limit = m_options.holdAfterClientBytes;
            // A negative limit means no budget. With limit 100, 90 bytes passed and 30 waiting, n
            // is 10; fromClient reaches 100, the core holds and the other 20 wait for release.
            // m_heldByItself allows this only once per proxy.
            if (limit >= 0 && fromClient.size() < limit)
                n = qMin(n, limit - fromClient.size());
            fromClient += l.toServer.left(n);
            l.server->write(l.toServer.left(n));
            l.toServer.remove(0, n);
            if (limit >= 0 && fromClient.size() == limit && !m_heldByItself) {
                m_heldByItself = true;
                hold();
                pass(l);
                return;
            }
        }
        if (m_options.hideTls && !l.greetingSeen) {
            // Until the greeting is whole, nothing at all is written to the client.
            if (!hideTls(l.toClient))
                return;
            l.greetingSeen = true;
        }
        if (l.client && !l.toClient.isEmpty()) {
            fromServer += l.toClient;
            l.client->write(l.toClient);
            l.toClient.clear();
            // The target already closed, and the server's disconnected handler left the client
            // open for these bytes: close it now that they are written.
            if (l.server && l.server->state() == QAbstractSocket::UnconnectedState)
                l.client->disconnectFromHost();
        }
    }

    quint16 m_target;
    StallProxy::Options m_options;
    QTcpServer *m_server = nullptr;
    QList<Link> m_links;
    bool m_holding = false;
    bool m_signalled = false;
    bool m_heldByItself = false;
};

StallProxy::StallProxy(quint16 targetPort, QObject *parent)
    : StallProxy(targetPort, Options(), parent)
{ }

StallProxy::StallProxy(quint16 targetPort, const Options &options, QObject *parent)
    : QObject(parent)
    , m_core(new StallProxyCore(targetPort, options))
{
    m_thread.setObjectName(QStringLiteral("stall proxy"));
    // Moved before the thread starts; the thread's finished signal then deletes the core.
    m_core->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_core, &QObject::deleteLater);
    connect(m_core, &StallProxyCore::holding, this, &StallProxy::holding);
    connect(m_core, &StallProxyCore::clientClosed, this, &StallProxy::clientClosed);
    m_thread.start();
    // Blocks until listen returns, so proxyPort's value is set once the constructor returns.
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->listen(); }, Qt::BlockingQueuedConnection);
}

StallProxy::~StallProxy()
{
    m_thread.quit();
    // Waiting for the thread keeps its sockets from outliving the proxy.
    m_thread.wait();
}

QByteArray StallProxy::fromClient() const
{
    QByteArray bytes;
    // Copied on the core's thread, so the read never overlaps a handler appending.
    QMetaObject::invokeMethod(
        m_core, [&] { bytes = m_core->fromClient; }, Qt::BlockingQueuedConnection);
    return bytes;
}

QByteArray StallProxy::fromServer() const
{
    QByteArray bytes;
    QMetaObject::invokeMethod(
        m_core, [&] { bytes = m_core->fromServer; }, Qt::BlockingQueuedConnection);
    return bytes;
}

void StallProxy::hold()
{
    QMetaObject::invokeMethod(
        m_core, [this] { m_core->hold(); }, Qt::BlockingQueuedConnection);
}

void StallProxy::release()
{
    QMetaObject::invokeMethod(
        m_core, [this] { m_core->release(); }, Qt::BlockingQueuedConnection);
}

void StallProxy::releaseAfter(int ms)
{
    // Unlike the others this call does not block: it returns at once, and the timer starts on the
    // core's thread when the queued call runs there.
    QMetaObject::invokeMethod(m_core, [this, ms] { QTimer::singleShot(ms, m_core, [this] { m_core->release(); }); });
}

#include "stall_proxy.moc"
