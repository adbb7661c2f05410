// One running client per user and program folder, over a local socket.
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

namespace {

constexpr auto kShowRequest = "show\n";
constexpr int kConnectTimeoutMs = 2000;

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

} // namespace

QString SingleInstance::serverNameFor(const QString &programFolder)
{
    // Socket names have a short length limit and the folder may hold any character: a hash keeps
    // the name short and plain while two installations (or two users) stay apart.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(userName().toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(QDir::cleanPath(QDir(programFolder).absolutePath()).toUtf8());
    return QStringLiteral("lanyue-") + QString::fromLatin1(hash.result().toHex().left(24));
}

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_name(serverNameFor(programFolder))
{
    // Only this user may connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOffToRunning()
{
    // Two starts at the same moment must not both decide to be the first: the check and the
    // listen happen under a lock file. A lock left by a crashed process is taken over by QLockFile.
    QLockFile lock(QDir::tempPath() + u'/' + m_name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    const bool locked = lock.tryLock(kConnectTimeoutMs * 2);

    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        socket.write(kShowRequest);
        socket.waitForBytesWritten(kConnectTimeoutMs);
        socket.disconnectFromServer();
        return true;
    }
    // A lock held by a live start for this long means something is stuck there: run without
    // touching its socket rather than not at all. Otherwise nobody answers, and whatever socket
    // file is left belongs to a crashed client.
    if (locked || lock.error() != QLockFile::LockFailedError)
        QLocalServer::removeServer(m_name);
    m_server.listen(m_name);
    return false;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *peer = m_server.nextPendingConnection()) {
        // A request is one short line; anything longer is dropped with the connection. A start
        // writes and leaves at once, so what it sent may only be read when it has gone.
        const auto readRequests = [this, peer] {
            while (peer->canReadLine()) {
                if (peer->readLine(64) == kShowRequest)
                    emit showRequested();
            }
            if (peer->bytesAvailable() > 64)
                peer->abort();
        };
        connect(peer, &QLocalSocket::readyRead, this, readRequests);
        connect(peer, &QLocalSocket::disconnected, this, [peer, readRequests] {
            readRequests();
            peer->deleteLater();
        });
        readRequests();
    }
}
