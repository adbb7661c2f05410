// One client per user and program folder: hand-off to the running one, stale sockets, the real
// program, and a folder or socket planted by another user.
#include "platform/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

// Sets an environment variable (or unsets it, for a null value) until the end of the scope.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// A file's mode bits, put back at the end of the scope.
class ModeChange
{
public:
    ModeChange(const QString &path, mode_t mode)
        : m_path(QFile::encodeName(path))
    {
        struct stat st = {};
        ::stat(m_path.constData(), &st);
        m_old = st.st_mode & 07777;
        ::chmod(m_path.constData(), mode);
    }
    ~ModeChange() { ::chmod(m_path.constData(), m_old); }

private:
    QByteArray m_path;
    mode_t m_old = 0;
};

sockaddr_un addressOf(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, bytes.constData(), qMin(size_t(bytes.size()), sizeof addr.sun_path - 1));
    return addr;
}

// Waits for a forked child; its exit code, or -1 when it did not exit by itself.
int exitCodeOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondStartHandsOff()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QVERIFY(!first.handOffToRunning());
        QVERIFY(first.isListening());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        SingleInstance second(folder.path());
        QVERIFY(second.handOffToRunning());
        QVERIFY(!second.isListening());
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);

        // Another installation of the program is another client.
        QTemporaryDir other;
        SingleInstance elsewhere(other.path());
        QVERIFY(!elsewhere.handOffToRunning());
        QVERIFY(elsewhere.isListening());
        QVERIFY(first.serverName() != elsewhere.serverName());
    }

    void staleSocketFromCrashDoesNotBlock()
    {
        // What a killed client leaves: the socket file, with nobody listening on it.
        QTemporaryDir folder;
        const QString path = SingleInstance(folder.path()).serverName();
        QVERIFY(!path.isEmpty());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr = addressOf(path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFile::exists(path));

        SingleInstance start(folder.path());
        QVERIFY(!start.handOffToRunning());
        QVERIFY(start.isListening());
    }

    void junkOnTheSocketIsIgnored()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QVERIFY(!first.handOffToRunning());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        QLocalSocket peer;
        peer.connectToServer(first.serverName());
        QVERIFY(peer.waitForConnected(5000));
        peer.write(QByteArray(200, 'x') + "\nshow");
        peer.flush();
        peer.disconnectFromServer();
        // A real request afterwards is still served, and only it.
        SingleInstance second(folder.path());
        QVERIFY(second.handOffToRunning());
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);
    }

    // The real program started again hands over its launcher's token, whichever variable names
    // it: Qt's X connection takes DESKTOP_STARTUP_ID away as the application starts.
    void theProgramStartedAgainEndsAndAsksToBeShown_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("no launcher token") << QByteArray() << QByteArray();
        QTest::newRow("Wayland") << QByteArray("XDG_ACTIVATION_TOKEN") << QByteArray("kwin-7f3a9c_12");
        QTest::newRow("X startup notification")
            << QByteArray("DESKTOP_STARTUP_ID") << QByteArray("launcher-2841-host-lanyue-0_TIME87261");
    }
    void theProgramStartedAgainEndsAndAsksToBeShown()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, token);
        // The running client is played by this test, on the program's own folder.
        const QString programFolder = QStringLiteral(LANYUE_TEST_PROGRAM_DIR);
        SingleInstance running(programFolder);
        QVERIFY(!running.handOffToRunning());
        QSignalSpy shown(&running, &SingleInstance::showRequested);

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        if (!variable.isEmpty())
            env.insert(QString::fromLatin1(variable), QString::fromLatin1(token));
        second.setProcessEnvironment(env);
        second.start(programFolder + QStringLiteral("/lanyue"), {});
        QVERIFY(second.waitForStarted(10000));
        QVERIFY(shown.wait(30000));
        if (!second.waitForFinished(30000)) {
            second.kill();
            QFAIL("the second start kept running");
        }
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toByteArray(), token);
    }

    // What goes on the line: a token that could not travel on it is left behind, the request stays.
    void showRequestCarriesAUsableToken_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("carried"); // what the running client receives
        QTest::newRow("none") << QByteArray() << QByteArray("show\n") << QByteArray();
        QTest::newRow("token") << QByteArray("abc_TIME1") << QByteArray("show abc_TIME1\n") << QByteArray("abc_TIME1");
        QTest::newRow("longest") << QByteArray(200, 't') << "show " + QByteArray(200, 't') + '\n'
                                 << QByteArray(200, 't');
        QTest::newRow("too long") << QByteArray(201, 't') << QByteArray("show\n") << QByteArray();
        QTest::newRow("blank") << QByteArray("a b") << QByteArray("show\n") << QByteArray();
        QTest::newRow("a second line") << QByteArray("a\nshow x") << QByteArray("show\n") << QByteArray();
        QTest::newRow("not ASCII") << QByteArray("令牌") << QByteArray("show\n") << QByteArray();
    }
    void showRequestCarriesAUsableToken()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, carried);
        QCOMPARE(SingleInstance::showRequest(token), line);
        QCOMPARE(SingleInstance::tokenOfRequest(line), std::optional<QByteArray>(carried));
    }

    // What the running client takes from the line: only a show request, with or without a token.
    void onlyShowRequestsAreTaken_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("no newline") << QByteArray("show");
        QTest::newRow("other word") << QByteArray("shown\n");
        QTest::newRow("capitals") << QByteArray("SHOW\n");
        QTest::newRow("empty token") << QByteArray("show \n");
        QTest::newRow("two tokens") << QByteArray("show a b\n");
        QTest::newRow("control character") << QByteArray("show a\tb\n");
        QTest::newRow("token too long") << "show " + QByteArray(201, 't') + '\n';
    }
    void onlyShowRequestsAreTaken()
    {
        QFETCH(QByteArray, line);
        QCOMPARE(SingleInstance::tokenOfRequest(line), std::nullopt);
    }

    // The token over the socket, longest case included; junk before it costs nothing.
    void tokenReachesTheRunningClient()
    {
        QTemporaryDir folder;
        SingleInstance first(folder.path());
        QVERIFY(!first.handOffToRunning());
        QSignalSpy shown(&first, &SingleInstance::showRequested);
        SingleInstance second(folder.path());
        const QByteArray token(SingleInstance::kMaxTokenLength, 'k');
        QVERIFY(second.handOffToRunning(token));
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.first().first().toByteArray(), token);
    }

    // The socket lives in the session's runtime folder, or in a folder of the user's own named
    // after the user id (not after USER, which may be unset or set to anything).
    void socketInAFolderOfTheUsersOwn()
    {
        QTemporaryDir program;
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        {
            EnvironmentValue xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
            SingleInstance start(program.path());
            QCOMPARE(QFileInfo(start.serverName()).path(), runtime.path());
        }
        QTemporaryDir temp;
        EnvironmentValue tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        EnvironmentValue user("USER", QByteArray());
        const QString own = temp.path() + QStringLiteral("/lanyue-") + QString::number(::getuid());
        for (const QByteArray &xdgValue : { QByteArray(), QByteArray("relative"), QFile::encodeName(temp.path()) }) {
            // Unset, not a path, or a folder others may enter: the folder of the user id instead.
            QVERIFY(QFile::setPermissions(temp.path(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther));
            EnvironmentValue xdg("XDG_RUNTIME_DIR", xdgValue);
            SingleInstance first(program.path());
            QCOMPARE(QFileInfo(first.serverName()).path(), own);
            QVERIFY(!first.handOffToRunning());
            QVERIFY(first.isListening());
            QCOMPARE(QFileInfo(own).permissions() & 0x0077, QFile::Permissions()); // nobody else
            QSignalSpy shown(&first, &SingleInstance::showRequested);
            EnvironmentValue otherUser("USER", "someone-else");
            SingleInstance second(program.path());
            QVERIFY(second.handOffToRunning());
            QVERIFY(shown.wait(5000));
            QVERIFY(second.problem().isEmpty());
        }
    }

    // Something planted where the folder of the user id belongs is not used: the start neither
    // listens nor connects there, says why, and leaves it as it is.
    void plantedFolderIsNotUsed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("why");
        QTest::newRow("a link to a folder of the user's") << QStringLiteral("link") << QStringLiteral("链接");
        QTest::newRow("a folder anyone may enter") << QStringLiteral("open") << QStringLiteral("其他用户");
        QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("不是文件夹");
        QTest::newRow("another user's folder") << QStringLiteral("other") << QStringLiteral("另一个用户");
    }
    void plantedFolderIsNotUsed()
    {
        QFETCH(QString, planted);
        QFETCH(QString, why);
        if (planted == QLatin1String("other") && ::getuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QTemporaryDir program;
        QTemporaryDir temp;
        QTemporaryDir target;
        EnvironmentValue tmpdir("TMPDIR", QFile::encodeName(temp.path()));
        EnvironmentValue xdg("XDG_RUNTIME_DIR", QByteArray());
        const QString own = temp.path() + QStringLiteral("/lanyue-") + QString::number(::getuid());
        const QByteArray ownBytes = QFile::encodeName(own);
        if (planted == QLatin1String("link")) {
            QVERIFY(QFile::setPermissions(target.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::link(target.path(), own));
        } else if (planted == QLatin1String("file")) {
            QFile f(own);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            QCOMPARE(::mkdir(ownBytes.constData(), 0700), 0);
            QCOMPARE(::chmod(ownBytes.constData(), planted == QLatin1String("open") ? 0777 : 0700), 0);
            if (planted == QLatin1String("other"))
                QCOMPARE(::chown(ownBytes.constData(), kOtherUser, kOtherUser), 0);
        }

        SingleInstance start(program.path());
        QVERIFY(!start.handOffToRunning());
        QVERIFY(!start.isListening());
        QVERIFY(start.serverName().isEmpty());
        QVERIFY2(start.problem().contains(why), qPrintable(start.problem()));
        QVERIFY(QDir(target.path()).isEmpty());
        if (QFileInfo(own).isDir() && !QFileInfo(own).isSymLink())
            QVERIFY(QDir(own).isEmpty());
    }

    // Another user listening on the socket's name gets no request and is not taken for a client of
    // this user: the start goes on, says so, and leaves the socket to its owner.
    void anotherUsersListenerIsNotTrusted()
    {
        if (::getuid() != 0)
            QSKIP("needs root to run a listener as another user");
        QTemporaryDir program;
        const QString path = SingleInstance(program.path()).serverName();
        QVERIFY(!path.isEmpty());
        int ready[2];
        int heard[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(heard), 0);
        const pid_t squatter = ::fork();
        QVERIFY(squatter >= 0);
        if (squatter == 0) {
            // Bound where this user's socket belongs, listening as nobody: what a connection
            // finds is a listener of another user.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr = addressOf(path);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
                || ::chmod(addr.sun_path, 0777) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0
                || ::listen(fd, 4) != 0)
                ::_exit(2);
            ::write(ready[1], "r", 1);
            const int peer = ::accept(fd, nullptr, nullptr);
            char buffer[256];
            ssize_t n = 0;
            while (peer >= 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0)
                ::write(heard[1], buffer, size_t(n));
            ::_exit(peer >= 0 ? 0 : 3);
        }
        ::close(ready[1]);
        ::close(heard[1]);
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        ::close(ready[0]);

        SingleInstance start(program.path());
        QVERIFY(!start.handOffToRunning());
        QVERIFY(!start.isListening());
        QVERIFY2(start.problem().contains(QStringLiteral("另一个用户")), qPrintable(start.problem()));
        QCOMPARE(exitCodeOf(squatter), 0); // it was connected to, and the connection closed
        QByteArray received;
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(heard[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
        ::close(heard[0]);
        QCOMPARE(received, QByteArray());
        QVERIFY(QFileInfo::exists(path)); // its socket left alone
        QFile::remove(path);
    }

    // A connection from another user to the running client is dropped unheard, even where the
    // folder and the socket were opened up to others.
    void anotherUsersRequestIsNotAnswered()
    {
        if (::getuid() != 0)
            QSKIP("needs root to connect as another user");
        QTemporaryDir program;
        SingleInstance running(program.path());
        QVERIFY(!running.handOffToRunning());
        QVERIFY(running.isListening());
        QSignalSpy shown(&running, &SingleInstance::showRequested);
        {
            ModeChange folder(QFileInfo(running.serverName()).path(), 0711);
            ModeChange socket(running.serverName(), 0777);
            const pid_t other = ::fork();
            QVERIFY(other >= 0);
            if (other == 0) {
                // Sends a request and waits until the client has closed the connection: at once
                // when it drops it unread, after reading it otherwise.
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr = addressOf(running.serverName());
                if (fd < 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0
                    || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                    ::_exit(2);
                // The client may have dropped the connection before the request goes out: then
                // sending fails (EPIPE, no signal), which is the same answer as none.
                if (::send(fd, "show\n", 5, MSG_NOSIGNAL) != 5 || ::shutdown(fd, SHUT_WR) != 0)
                    ::_exit(0);
                char c = 0;
                while (::read(fd, &c, 1) > 0) { }
                ::_exit(0);
            }
            int status = 0;
            bool ended = false;
            const auto hasEnded = [&] { return ended = ended || ::waitpid(other, &status, WNOHANG) == other; };
            QTRY_VERIFY_WITH_TIMEOUT(hasEnded(), 20000);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        QCOMPARE(shown.count(), 0);
        // This user's own request is served.
        SingleInstance second(program.path());
        QVERIFY(second.handOffToRunning());
        QVERIFY(shown.wait(5000));
        QCOMPARE(shown.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
