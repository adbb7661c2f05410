// A certificate for the test's own TLS servers, made by the openssl command when the test runs.
#pragma once

#include "tests/support/tls_support.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

// A server certificate for "localhost", "lanyue.test" and 127.0.0.1, signed by a CA of the test's
// own; a client trusts it only when told to (THttpClient::setCaFile with caFile, the CA).
struct TestCertificate
{
    testenv::Certificates maker;
    QSslConfiguration server;
    QString caFile;

    TestCertificate()
    {
        const testenv::KeyPair ca = maker.makeCa(QStringLiteral("Lanyue test CA"));
        const testenv::KeyPair leaf = maker.makeServer(
            ca, QStringLiteral("lanyue.test"),
            { QStringLiteral("DNS:localhost"), QStringLiteral("DNS:lanyue.test"), QStringLiteral("IP:127.0.0.1") });
        caFile = ca.certificate;
        QFile certFile(leaf.certificate), keyFile(leaf.key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            qFatal("no certificate");
        server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        server.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        server.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
};

// A test server that speaks TLS with tls on every connection it accepts, or plain TCP when tls is
// null; its sockets are QSslSockets then, already encrypting.
class MaybeTlsServer : public QTcpServer
{
public:
    explicit MaybeTlsServer(const QSslConfiguration &tls = {})
        : m_tls(tls)
    { }

protected:
    bool usesTls() const { return !m_tls.isNull(); }
    void incomingConnection(qintptr descriptor) override
    {
        if (m_tls.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *s = new QSslSocket(this);
        s->setSslConfiguration(m_tls);
        s->setSocketDescriptor(descriptor);
        s->startServerEncryption();
        addPendingConnection(s);
    }

private:
    QSslConfiguration m_tls;
};
