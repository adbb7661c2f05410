// One running client per user and program folder, over a local socket in a folder of the user's own.
#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>

#include <algorithm>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

constexpr QByteArrayView kShowRequest = "show";
// A request line: "show", a blank and the token, a newline.
constexpr qint64 kMaxRequestLength = 4 + 1 + SingleInstance::kMaxTokenLength + 1;
constexpr int kConnectTimeoutMs = 2000;

#ifdef Q_OS_UNIX

// Why folder may not hold the socket: empty when it is a folder (not a link) of the user's own that
// nobody else may enter.
QString whyNotPrivate(const QString &folder)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("无法使用文件夹 %1").arg(folder);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 是一个链接").arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 不是文件夹").arg(folder);
    if (st.st_uid != ::getuid())
        return QStringLiteral("文件夹 %1 属于另一个用户").arg(folder);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("其他用户也可以进入文件夹 %1").arg(folder);
    return {};
}

// The longest socket path the system takes.
bool fitsSocketPath(const QString &path)
{
    return size_t(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// The folder for the socket and its lock; empty, with the reason in *problem, when there is none.
QString privateFolder(const QString &socketName, QString *problem)
{
    // The session's runtime folder is the user's alone; a badly set one is passed over.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/') && whyNotPrivate(runtime).isEmpty() && fitsSocketPath(runtime + u'/' + socketName))
        return QDir::cleanPath(runtime);
    // Without one, a folder named after the user id in the shared temporary folder, where another
    // user may have put something first: it is used only when it passes the same checks.
    const QString folder = QDir::tempPath() + QStringLiteral("/lanyue-") + QString::number(::getuid());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("无法创建文件夹 %1").arg(folder);
        return {};
    }
    *problem = whyNotPrivate(folder);
    if (problem->isEmpty() && !fitsSocketPath(folder + u'/' + socketName))
        *problem = QStringLiteral("临时文件夹的路径太长：%1").arg(folder);
    return problem->isEmpty() ? folder : QString();
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor)
{
#ifdef SO_PEERCRED
    ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return std::nullopt;
    return cred.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(descriptor), &uid, &gid) != 0)
        return std::nullopt;
    return uid;
#endif
}

bool isOwnUser(qintptr descriptor)
{
    return peerUser(descriptor) == ::getuid();
}

#else

// The temporary folder of a Windows user lies in the user's profile; named pipes carry their own
// access list (QLocalServer::UserAccessOption).
QString privateFolder(const QString &, QString *)
{
    return QDir::tempPath();
}

bool isOwnUser(qintptr)
{
    return true;
}

#endif

QString socketNameFor(const QString &programFolder)
{
    // Socket names have a short length limit and the folder may hold any character: a hash keeps
    // the name short and plain while two installations stay apart.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QDir::cleanPath(QDir(programFolder).absolutePath()).toUtf8());
    return QStringLiteral("lanyue-") + QString::fromLatin1(hash.result().toHex().left(24));
}

} // namespace

QByteArray SingleInstance::launcherToken()
{
    for (const char *name : { "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" }) {
        const QByteArray token = qgetenv(name);
        if (!token.isEmpty())
            return token;
    }
    return {};
}

namespace {

bool usableToken(QByteArrayView token)
{
    if (token.isEmpty() || token.size() > SingleInstance::kMaxTokenLength)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

QByteArray SingleInstance::showRequest(const QByteArray &token)
{
    // A token that cannot travel on the line is left behind: the window still comes, marked.
    QByteArray line = kShowRequest.toByteArray();
    if (usableToken(token))
        line += ' ' + token;
    return line + '\n';
}

std::optional<QByteArray> SingleInstance::tokenOfRequest(const QByteArray &line)
{
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QByteArrayView request = QByteArrayView(line).chopped(1);
    if (request == kShowRequest)
        return QByteArray();
    if (!request.startsWith(kShowRequest) || request.size() <= kShowRequest.size() + 1
        || request.at(kShowRequest.size()) != ' ')
        return std::nullopt;
    const QByteArrayView token = request.sliced(kShowRequest.size() + 1);
    if (!usableToken(token))
        return std::nullopt;
    return token.toByteArray();
}

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent)
{
    const QString socketName = socketNameFor(programFolder);
    const QString folder = privateFolder(socketName, &m_problem);
    if (!folder.isEmpty())
        m_name = folder + u'/' + socketName;
    // Only this user may connect.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::stopAnswering()
{
    m_server.close(); // removes the socket too
}

bool SingleInstance::handOffToRunning(const QByteArray &token)
{
    if (m_name.isEmpty())
        return false; // m_problem says why
    // Two starts at the same moment must not both decide to be the first: the check and the
    // listen happen under a lock file. A lock left by a crashed process is taken over by QLockFile.
    QLockFile lock(m_name + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    const bool locked = lock.tryLock(kConnectTimeoutMs * 2);

    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        if (!isOwnUser(socket.socketDescriptor())) {
            // Not a client of this user: it gets nothing, and its socket is left alone.
            socket.abort();
            m_problem = QStringLiteral("%1 被另一个用户的程序占用").arg(m_name);
            return false;
        }
        socket.write(showRequest(token));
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
        if (!isOwnUser(peer->socketDescriptor())) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // A request is one short line; anything longer is dropped with the connection. A start
        // writes and leaves at once, so what it sent may only be read when it has gone.
        const auto readRequests = [this, peer] {
            while (peer->canReadLine()) {
                if (const std::optional<QByteArray> token = tokenOfRequest(peer->readLine(kMaxRequestLength + 1)))
                    emit showRequested(*token);
            }
            if (peer->bytesAvailable() > kMaxRequestLength)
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
