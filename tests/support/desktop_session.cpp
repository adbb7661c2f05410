// The private session bus and the fake desktop's processes.
#include "tests/support/desktop_session.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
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

} // namespace

PrivateSessionBus::PrivateSessionBus()
{
    // Without a QCoreApplication yet: a plain child with a pipe for the address it prints.
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // Its complaints (a file limit it may not raise) would hold the test's output open.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    // The daemon prints its address once it listens; the read waits for that line.
    char buffer[512];
    QByteArray line;
    while (!line.contains('\n')) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    ::close(fds[0]);
    m_address = line.trimmed();
    if (m_address.isEmpty())
        std::fprintf(stderr, "dbus-daemon did not start\n");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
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
    m_pid = ::fork();
    if (m_pid == 0) {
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
