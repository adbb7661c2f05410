// DelayForwarder: a link of a set latency in front of a test server, counting request/answer exchanges.
#pragma once

#include <QObject>
#include <QThread>

class DelayForwarderCore;

// Listens on 127.0.0.1 and forwards each connection to 127.0.0.1:targetPort, holding every chunk
// for the one-way delay before passing it on (each direction apart, order kept), as a link of
// twice that round trip does. It runs on a thread of its own, so it keeps time while the thread
// that uses it blocks. An exchange is a request and its answer: bytes from the client followed by
// bytes from the server on the same connection.
class DelayForwarder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DelayForwarder)

public:
    DelayForwarder(quint16 targetPort, int oneWayDelayMs, QObject *parent = nullptr);
    ~DelayForwarder() override;

    quint16 port() const { return m_port; }
    // Exchanges and connections on all connections so far.
    int exchanges() const;
    int connections() const;

private:
    QThread m_thread;
    DelayForwarderCore *m_core = nullptr;
    quint16 m_port = 0;
};
