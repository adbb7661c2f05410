// The private session bus and the fake desktop's processes.
#include "tests/support/desktop_session.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testenv {

namespace {

constexpr int kWaitMs = 30000;

QString controlService(const QString &role)
{
    return role == QLatin1String("watcher") ? QStringLiteral("org.lanyue.TestWatcher")
                                            : QStringLiteral("org.lanyue.TestNotifications");
}

// In a child before its exec: SIGTERM when the test program ends, however it ends (the forking
// thread is the main thread). A test program already gone by then is not waited for.
void endWithTheTest(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(1);
}

// Runs a shell command line and returns what it printed; null on failure.
QByteArray output(const QByteArray &commandLine)
{
    QByteArray out;
    FILE *pipe = ::popen(commandLine.constData(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, qsizetype(n));
    return ::pclose(pipe) == 0 ? (out.isNull() ? QByteArray("") : out) : QByteArray();
}

QByteArray quoted(const QByteArray &s)
{
    QByteArray q = s;
    q.replace('\'', "'\\''");
    return '\'' + q + '\'';
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

} // namespace

PrivateSessionBus::PrivateSessionBus(Services services)
{
    // Without a QCoreApplication yet: plain children, and pipes for what they print.
    if (!m_dir.isValid()) {
        m_problem = QStringLiteral("no temporary folder");
        return;
    }
    const QString dir = m_dir.path();
    QDir().mkpath(dir + QStringLiteral("/services"));
    QDir().mkpath(dir + QStringLiteral("/runtime"));
    QFile::setPermissions(dir + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (services == ScreenReader)
        writeFile(dir + QStringLiteral("/services/org.a11y.Bus.service"),
                  "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n");
    writeFile(dir + QStringLiteral("/session.conf"),
              QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                             "<servicedir>%1/services</servicedir>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                  .arg(dir)
                  .toUtf8());
    // What the bus starts inherits this environment: no display, settings kept in memory only
    // (nothing of the machine's desktop settings changes), its runtime folder our own.
    const QByteArray config = "--config-file=" + (dir + QStringLiteral("/session.conf")).toLocal8Bit();
    const QByteArray runtime = (dir + QStringLiteral("/runtime")).toLocal8Bit();
    int fds[2];
    if (::pipe(fds) != 0) {
        m_problem = QStringLiteral("no pipe");
        return;
    }
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        endWithTheTest(parent);
        ::close(fds[0]);
        // Its complaints (a file limit it may not raise) would hold the test's output open.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XAUTHORITY");
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        const QByteArray printAddress = "--print-address=" + QByteArray::number(fds[1]);
        ::execlp("dbus-daemon", "dbus-daemon", config.constData(), "--nofork", printAddress.constData(),
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The daemon prints its address once it listens; the read waits for that line.
    QByteArray line;
    char c;
    while (m_pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        line.append(c);
    ::close(fds[0]);
    m_address = line.trimmed();
    if (m_address.isEmpty()) {
        m_problem = QStringLiteral("dbus-daemon did not start");
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    if (services != ScreenReader)
        return;

    // Starts the launcher and asks for its bus, then says what a starting screen reader says.
    const QByteArray send
        = "dbus-send --bus=" + quoted(m_address) + " --print-reply --dest=org.a11y.Bus /org/a11y/bus ";
    const QByteArray reply = output(send + "org.a11y.Bus.GetAddress");
    const qsizetype open = reply.indexOf('"'), close = reply.lastIndexOf('"');
    if (open < 0 || close <= open) {
        m_problem = QStringLiteral("the accessibility bus did not start");
        return;
    }
    const QByteArray owner = output("dbus-send --bus=" + quoted(m_address)
                                    + " --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus");
    m_launcherPid = owner.mid(owner.lastIndexOf(' ') + 1).trimmed().toLongLong();
    // A reader is pointed at this bus, whatever another launcher left on the X server. Not this
    // process: Qt given the address directly skips asking whether a screen reader runs.
    m_accessibilityBus = QString::fromLocal8Bit(reply.mid(open + 1, close - open - 1));
    if (output(send
               + "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:ScreenReaderEnabled "
                 "variant:boolean:true")
            .isNull())
        m_problem = QStringLiteral("ScreenReaderEnabled cannot be set");
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The launcher ends with the bus it serves, and its accessibility bus with it; the folder goes
    // once it has ended, so that nothing is left behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_launcherPid <= 0)
        return;
    ::kill(pid_t(m_launcherPid), SIGTERM);
    const QByteArray stat = "/proc/" + QByteArray::number(m_launcherPid) + "/stat";
    for (int i = 0; i < 500; ++i) {
        QFile f(QString::fromLatin1(stat));
        const QByteArray s = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        if (s.isEmpty() || s.mid(s.lastIndexOf(')') + 2, 1) == "Z")
            break; // gone, or a zombie nobody reaps: ended either way
        ::usleep(10000);
    }
}

PrivateDisplay::PrivateDisplay()
{
    char folder[] = "/tmp/lanyue-display.XXXXXX";
    if (!::mkdtemp(folder))
        return;
    m_authFile = QByteArray(folder) + "/Xauthority";
    // One entry: any host, any display (Xvfb picks a free one itself), a random MIT cookie.
    QByteArray cookie(16, '\0');
    QFile random(QStringLiteral("/dev/urandom"));
    if (!random.open(QIODevice::ReadOnly) || random.read(cookie.data(), cookie.size()) != cookie.size())
        return;
    auto counted = [](const QByteArray &field) {
        return QByteArray(1, char(field.size() >> 8)) + char(field.size() & 0xff) + field;
    };
    QFile auth(QString::fromLocal8Bit(m_authFile));
    if (!auth.open(QIODevice::WriteOnly))
        return;
    auth.write(QByteArray("\xff\xff", 2) + counted({}) + counted({}) + counted("MIT-MAGIC-COOKIE-1") + counted(cookie));
    auth.close();

    int fds[2];
    if (::pipe(fds) != 0)
        return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        endWithTheTest(parent);
        ::close(fds[0]);
        const QByteArray fd = QByteArray::number(fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-auth", m_authFile.constData(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                 "-displayfd", fd.constData(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display's number once it accepts clients.
    QByteArray number;
    char buffer[32];
    ssize_t n = 0;
    while (!number.contains('\n') && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        number.append(buffer, n);
    ::close(fds[0]);
    bool ok = false;
    m_number = number.trimmed().toInt(&ok);
    if (!ok) {
        m_number = -1;
        return;
    }
    qputenv("DISPLAY", ':' + number.trimmed());
    qputenv("XAUTHORITY", m_authFile);
}

PrivateDisplay::~PrivateDisplay()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_authFile.isEmpty()) {
        QFile::remove(QString::fromLocal8Bit(m_authFile));
        ::rmdir(QFileInfo(QString::fromLocal8Bit(m_authFile)).absolutePath().toLocal8Bit().constData());
    }
}

FakeDesktop::FakeDesktop(const QString &role)
    : m_role(role)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setChildProcessModifier([parent = ::getpid()] { endWithTheTest(parent); });
    // The system's Python, which has the D-Bus and GLib modules (not a virtual environment's).
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    { QStringLiteral(LANYUE_TEST_SOURCE_DIR "/tests/support/fake_desktop.py"), role });
}

FakeDesktop::~FakeDesktop()
{
    m_process.kill();
    m_process.waitForFinished(kWaitMs);
}

bool FakeDesktop::started()
{
    return !waitForEvent(QStringLiteral("ready")).isNull();
}

QString FakeDesktop::waitForEvent(const QString &prefix)
{
    for (;;) {
        while (m_process.canReadLine())
            m_events << QString::fromUtf8(m_process.readLine()).trimmed();
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (m_events.at(i).startsWith(prefix)) {
                const QString rest = m_events.at(i).mid(prefix.size());
                m_events.remove(i);
                return rest.isNull() ? QStringLiteral("") : rest;
            }
        }
        if (m_process.state() == QProcess::NotRunning)
            return {};
        // More output, or the end of the process; the timer only bounds a test that has failed.
        QEventLoop loop;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kWaitMs, &loop, [&loop] { loop.exit(1); });
        if (!m_process.canReadLine() && loop.exec() != 0)
            return {};
    }
}

QDBusMessage FakeDesktop::control(const QString &method, const QVariantList &args)
{
    const QString service = controlService(m_role);
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/Control"), service, method);
    call.setArguments(args);
    QDBusPendingCallWatcher answer(QDBusConnection::sessionBus().asyncCall(call, kWaitMs));
    if (!answer.isFinished()) {
        QSignalSpy finished(&answer, &QDBusPendingCallWatcher::finished);
        finished.wait(kWaitMs + 1000);
    }
    return answer.reply();
}

} // namespace testenv
