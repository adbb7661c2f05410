// Starting and stopping scripts/ftp_server.py for one test.
#include "tests/support/ftp_support.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QUuid>

namespace testenv {

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

KeyPair runCertificate()
{
    // The server certificate and key are the files next to the CA file that LANYUE_TLS_CA names.
    const QDir folder = QFileInfo(need("LANYUE_TLS_CA")).dir();
    return { folder.filePath(QStringLiteral("server.pem")), folder.filePath(QStringLiteral("server.key")) };
}

FtpTestServer::FtpTestServer()
    : FtpTestServer(Options())
{ }

// Each server gets a password of its own: "pw-" followed by the first 16 characters of a new UUID
// in Id128 form.
FtpTestServer::FtpTestServer(const Options &options)
    : m_password(QStringLiteral("pw-") + QUuid::createUuid().toString(QUuid::Id128).left(16))
{
    // root is the folder the server serves, and put() writes into it; without it the test run
    // ends.
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkdir(QStringLiteral("root")))
        qFatal("cannot make the FTP server's folder");
    QStringList arguments { sourceDir() + QStringLiteral("/scripts/ftp_server.py"),
                            QStringLiteral("--dir"),
                            m_dir.filePath(QStringLiteral("root")),
                            QStringLiteral("--user"),
                            QStringLiteral("lanyue"),
                            QStringLiteral("--password"),
                            m_password,
                            QStringLiteral("--log"),
                            m_dir.filePath(QStringLiteral("ftp.log")) };
    // An empty certificate passes no TLS options at all.
    if (!options.tls.certificate.isEmpty())
        arguments << QStringLiteral("--tls-cert") << options.tls.certificate << QStringLiteral("--tls-key")
                  << options.tls.key;
    if (options.tlsRequired)
        arguments << QStringLiteral("--tls-required");
    if (!options.activeFrom.isEmpty())
        arguments << QStringLiteral("--active-from") << options.activeFrom;
    arguments << QStringLiteral("--encoding") << options.encoding;
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The free port may be taken between the probe and the server's start: then another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Every attempt probes a new port, so a port lost to another program is not tried again.
        m_port = freePort();
        m_process.setArguments(arguments + QStringList { QStringLiteral("--port"), QString::number(m_port) });
        m_process.start();
        // Failing to start python3 at all ends the run at once, without a retry.
        if (!m_process.waitForStarted())
            qFatal("cannot start scripts/ftp_server.py");
        // The process must still be running as well. A server that failed to bind may have exited
        // while something else answers on the port.
        if (waitForPort(m_port) && m_process.state() == QProcess::Running)
            return;
        // The failed attempt is killed and reaped before the next one starts, so no stray server
        // is left running.
        m_process.kill();
        m_process.waitForFinished();
    }
    qFatal("scripts/ftp_server.py did not start listening");
}

FtpTestServer::~FtpTestServer()
{
    kill();
}

void FtpTestServer::kill()
{
    // Kills the process with no clean shutdown, then waits, so the process is gone when this
    // returns.
    m_process.kill();
    m_process.waitForFinished();
}

TServerSettings FtpTestServer::settings() const
{
    TServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port2 = QString::number(m_port);
    s.username = QStringLiteral("lanyue");
    s.password = m_password;
    return s;
}

QString FtpTestServer::put(const QString &name, const QByteArray &bytes) const
{
    // name is relative to root/, and Truncate replaces an existing file. A short write ends the
    // test run.
    QFile f(m_dir.filePath(QStringLiteral("root/") + name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
    return name;
}

QByteArray FtpTestServer::log() const
{
    return readAll(m_dir.filePath(QStringLiteral("ftp.log")));
}

// Counts lines, not occurrences: a line containing text twice adds one.
int FtpTestServer::logCount(const QString &text) const
{
    int n = 0;
    for (const QByteArray &line : log().split('\n'))
        n += QString::fromUtf8(line).contains(text) ? 1 : 0;
    return n;
}

} // namespace testenv
