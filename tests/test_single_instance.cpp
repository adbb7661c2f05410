// One client per user and program folder: hand-off to the running one, stale sockets, the real program.
#include "single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
        const QByteArray path
            = QFile::encodeName(QDir::tempPath() + u'/' + SingleInstance::serverNameFor(folder.path()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof addr.sun_path);
        memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QFile::decodeName(path)));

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

    void theProgramStartedAgainEndsAndAsksToBeShown()
    {
        // The running client is played by this test, on the program's own folder.
        const QString programFolder = QStringLiteral(LANYUE_TEST_PROGRAM_DIR);
        SingleInstance running(programFolder);
        QVERIFY(!running.handOffToRunning());
        QSignalSpy shown(&running, &SingleInstance::showRequested);

        QProcess second;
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
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
