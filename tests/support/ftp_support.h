// An FTP server of the test's own (scripts/ftp_server.py), with TLS or plain.
#pragma once

#include "data/settings.h"
#include "tests/support/tls_support.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace testenv {

// The certificate of the test servers for 127.0.0.1 and localhost, which the run's CA
// (LANYUE_TLS_CA, the service-ca.pem of every ProgramFolder) signs.
KeyPair runCertificate();

// scripts/ftp_server.py on a free port of 127.0.0.1 with a root folder, a user with a password of
// its own and a log of its own, apart from the shared server of scripts/services. Running once
// constructed (a server that does not start ends the test run); stopped at destruction.
class FtpTestServer
{
public:
    struct Options
    {
        // Offered (AUTH TLS) with this certificate, by default the run's; empty: no TLS, AUTH TLS
        // is refused.
        KeyPair tls = runCertificate();
        bool tlsRequired = false; // no login nor transfer without TLS
        QString activeFrom; // the local address its active-mode data connections come from
        QString encoding = QStringLiteral("utf8"); // how it reads names: "utf8" or "gbk"
    };

    FtpTestServer();
    explicit FtpTestServer(const Options &options);
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    // loader.ini's FTP section for this server (port as a text, as loader.ini holds it).
    TServerSettings settings() const;
    quint16 port() const { return m_port; }
    // Writes a file under the root and returns its path on the server.
    QString put(const QString &name, const QByteArray &bytes) const;
    // The server's log: every command (passwords masked) and answer, and its TLS events.
    QByteArray log() const;
    int logCount(const QString &text) const;
    // Ends the server at once, as a crash would; its connections are dropped.
    void kill();

private:
    QTemporaryDir m_dir; // root/ and ftp.log
    QProcess m_process;
    quint16 m_port = 0;
    QString m_password;
};

} // namespace testenv
