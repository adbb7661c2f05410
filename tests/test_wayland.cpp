// The client on a Wayland desktop (weston, headless, a scaled screen): it chooses Wayland by itself,
// draws its window there at the screen's scale, and answers the drawing question without probing.
#include "app/frm_main.h"
#include "app/startup.h"
#include "platform/network_check.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The client as the program starts it, offline, in the program folder argv[2]; it reports the
// platform it runs on, whether its window was exposed, its scale and how it draws, and ends.
int clientMain(int argc, char *argv[])
{
    const Drawing drawing = prepareGraphics(argc, argv);
    QApplication app(argc, argv);
    prepareApplication(app);
    NetworkCheck::setOverride(false);
    return runClient(
        app,
        [drawing](TfrmMain &w) {
            QWindow *window = w.windowHandle();
            const bool exposed = window && QTest::qWaitForWindowExposed(window, 30000);
            std::printf("%s exposed=%d scale=%g drawing=%s\n", qPrintable(QGuiApplication::platformName()),
                        int(exposed), window ? window->devicePixelRatio() : 0.0,
                        drawing == Drawing::Software ? "software" : "opengl");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        QString::fromLocal8Bit(argv[2]));
}

// weston with its headless backend on a screen of scale 2, in a runtime folder of its own; it
// tells when it listens over the notification socket systemd would give it.
class Weston
{
public:
    Weston()
    {
        const QByteArray notifyPath = QFile::encodeName(m_runtime.filePath(QStringLiteral("notify")));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, notifyPath.constData(), sizeof addr.sun_path);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        m_notify = fd;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(notifyPath));
        env.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(m_runtime.filePath(QStringLiteral("weston.log")));
        m_process.start(QStringLiteral("weston"),
                        { QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=lanyue-test"),
                          QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"),
                          QStringLiteral("--modules=systemd-notify.so"), QStringLiteral("--width=1600"),
                          QStringLiteral("--height=1200"), QStringLiteral("--scale=2") });
    }
    ~Weston()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        if (m_notify >= 0)
            ::close(m_notify);
    }
    // Waits for READY=1.
    bool ready()
    {
        if (m_notify < 0 || !m_process.waitForStarted(10000))
            return false;
        QSocketNotifier readable(m_notify, QSocketNotifier::Read);
        QSignalSpy said(&readable, &QSocketNotifier::activated);
        for (;;) {
            char buffer[256];
            const ssize_t n = ::recv(m_notify, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 && QByteArray(buffer, int(n)).contains("READY=1"))
                return true;
            if (m_process.state() != QProcess::Running || !said.wait(30000))
                return false;
        }
    }
    QString runtime() const { return m_runtime.path(); }
    QString log() const
    {
        QFile f(m_runtime.filePath(QStringLiteral("weston.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(2000)) : QString();
    }

private:
    QTemporaryDir m_runtime; // made with mode 0700, as a runtime folder must be
    QProcess m_process;
    int m_notify = -1;
};

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A Wayland session without X: the client picks Qt's Wayland plugin itself (Qt alone would on
    // GNOME take XWayland), draws at the screen's scale of 2, and knows without any OpenGL probe
    // that a machine with no GPU device draws in software.
    void clientRunsNativelyOnWayland()
    {
        Weston weston;
        QVERIFY2(weston.ready(), qPrintable(weston.log()));
        testenv::ProgramFolder folder;
        folder.copyProgramFiles();

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "QT_XCB_GL_INTEGRATION" })
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston.runtime());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("lanyue-test"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QCoreApplication::applicationFilePath(), { QStringLiteral("client"), folder.path() + u'/' });
        QVERIFY(client.waitForFinished(120000));
        QCOMPARE(client.exitCode(), 0);
        const QByteArray report = client.readAllStandardOutput().trimmed();
        QCOMPARE(report, QByteArray("wayland exposed=1 scale=2 drawing=software"));
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "client") == 0)
        return clientMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestWayland tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_wayland.moc"
