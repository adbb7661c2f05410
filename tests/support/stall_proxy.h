// StallProxy: a forwarder in front of a test server that can hold every byte and let them go again.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QThread>

#include <memory>

class StallProxyCore;

// Listens on 127.0.0.1 and forwards each connection to 127.0.0.1:targetPort. It runs on a thread
// of its own, so it keeps forwarding while the thread that uses it blocks. While holding, bytes
// in both directions (and new connections' greetings) are kept back until release(). It keeps
// every byte it passed, as someone on the path reads them.
class StallProxy final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StallProxy)

public:
    struct Options
    {
        QHostAddress listenOn = QHostAddress(QHostAddress::LocalHost); // any of 127.0.0.0/8 on Linux
        // Clears "TLS offered" in the server's greeting, as an attacker on the path strips TLS.
        bool hideTls = false;
        // Starts holding by itself once this many bytes from the client have passed (36: the
        // client's request for TLS, so that the TLS handshake stalls); negative: never.
        qsizetype holdAfterClientBytes = -1;
    };
    explicit StallProxy(quint16 targetPort, QObject *parent = nullptr);
    StallProxy(quint16 targetPort, const Options &options, QObject *parent = nullptr);
    ~StallProxy() override;

    quint16 port() const { return m_port; }
    // Every byte passed so far, from the client and from the server, all connections in a row.
    QByteArray fromClient() const;
    QByteArray fromServer() const;

    // From now on every byte is held. Returns once the forwarder holds.
    void hold();
    // Sends what was held and forwards again. Returns once the held bytes are on their way.
    void release();
    // As release(), ms milliseconds from now (for benchmarks, whose own thread may be blocked).
    void releaseAfter(int ms);

Q_SIGNALS:
    // The first request (or server greeting or answer) kept back since hold(): the client now
    // waits on the stalled server. Packets that expect no answer do not count.
    void holding();
    // A client closed its connection.
    void clientClosed();

private:
    QThread m_thread;
    StallProxyCore *m_core = nullptr;
    quint16 m_port = 0;
};
