// A certificate for the test's own TLS servers, made by the openssl command when the test runs.
#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

// A certificate of its own for "localhost", "lanyue.test" and 127.0.0.1, made by openssl; a
// client trusts it only when told to (THttpClient::setCaFile with caFile).
struct TestCertificate
{
    QTemporaryDir dir;
    QSslConfiguration server;
    QString caFile;

    TestCertificate()
    {
        caFile = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=lanyue.test"),
                        QStringLiteral("-addext"),
                        QStringLiteral("subjectAltName=DNS:localhost,DNS:lanyue.test,IP:127.0.0.1"),
                        QStringLiteral("-keyout"), key, QStringLiteral("-out"), caFile });
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            qFatal("openssl: %s", openssl.readAllStandardError().constData());
        QFile certFile(caFile), keyFile(key);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            qFatal("no certificate");
        server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        server.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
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
