// The stalling forwarder: sockets on a thread of their own, bytes kept back while holding.
#include "stall_proxy.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class StallProxyCore final : public QObject
{
    Q_OBJECT

public:
    explicit StallProxyCore(quint16 target)
        : m_target(target)
    { }

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost))
            qFatal("stall proxy cannot listen");
        connect(m_server, &QTcpServer::newConnection, this, &StallProxyCore::accept);
        return m_server->serverPort();
    }

    void hold()
    {
        m_holding = true;
        m_signalled = false;
    }

    void release()
    {
        m_holding = false;
        for (Link &l : m_links)
            flush(l);
    }

Q_SIGNALS:
    void holding();

private:
    struct Link
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray toServer;
        QByteArray toClient;
        bool serverUp = false;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            auto *server = new QTcpSocket(this);
            client->setParent(this);
            const int index = int(m_links.size());
            m_links.append(Link { client, server, {}, {}, false });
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
            connect(client, &QTcpSocket::disconnected, this,
                    [this, index] { m_links[index].server->disconnectFromHost(); });
            connect(server, &QTcpSocket::disconnected, this, [this, index] {
                Link &l = m_links[index];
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

    void flush(Link &l)
    {
        if (l.serverUp && l.server && !l.toServer.isEmpty()) {
            l.server->write(l.toServer);
            l.toServer.clear();
        }
        if (l.client && !l.toClient.isEmpty()) {
            l.client->write(l.toClient);
            l.toClient.clear();
            if (l.server && l.server->state() == QAbstractSocket::UnconnectedState)
                l.client->disconnectFromHost();
        }
    }

    quint16 m_target;
    QTcpServer *m_server = nullptr;
    QList<Link> m_links;
    bool m_holding = false;
    bool m_signalled = false;
};

StallProxy::StallProxy(quint16 targetPort, QObject *parent)
    : QObject(parent)
    , m_core(new StallProxyCore(targetPort))
{
    m_thread.setObjectName(QStringLiteral("stall proxy"));
    m_core->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_core, &QObject::deleteLater);
    connect(m_core, &StallProxyCore::holding, this, &StallProxy::holding);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_core, [this] { m_port = m_core->listen(); }, Qt::BlockingQueuedConnection);
}

StallProxy::~StallProxy()
{
    m_thread.quit();
    m_thread.wait();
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
    QMetaObject::invokeMethod(m_core, [this, ms] { QTimer::singleShot(ms, m_core, [this] { m_core->release(); }); });
}

#include "stall_proxy.moc"
