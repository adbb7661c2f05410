// TapProxy: a forwarder in front of a test server that keeps a copy of every byte it passes.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QThread>

namespace testenv {

class TapProxyCore;

// Listens on 127.0.0.1 and forwards each connection to 127.0.0.1:targetPort. It runs on a thread
// of its own, so it keeps forwarding while the thread that uses it blocks (a client that says
// goodbye to the server in its destructor).
class TapProxy final
{
    Q_DISABLE_COPY_MOVE(TapProxy)

public:
    explicit TapProxy(quint16 targetPort);
    ~TapProxy();

    quint16 port() const { return m_port; }

    // What the clients sent and what the server answered so far, each connection's after the last's.
    QByteArray fromClients() const;
    QByteArray fromServer() const;

private:
    friend class TapProxyCore;

    QThread m_thread;
    TapProxyCore *m_core = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_lock;
    QByteArray m_fromClients;
    QByteArray m_fromServer;
};

} // namespace testenv
