// The private D-Bus session with AT-SPI's bus launcher, and the accessible tree read by pyatspi.
#include "tests/support/atspi_session.h"

#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testenv {

namespace {

// Runs a shell command line and returns what it printed; empty on failure.
QByteArray output(const QByteArray &commandLine)
{
    QByteArray out;
    FILE *pipe = popen(commandLine.constData(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, qsizetype(n));
    return pclose(pipe) == 0 ? out : QByteArray();
}

QString g_accessibilityBus; // of the session made last

QByteArray quoted(const QString &s)
{
    QByteArray q = s.toLocal8Bit();
    q.replace('\'', "'\\''");
    return '\'' + q + '\'';
}

} // namespace

AtspiSession::AtspiSession()
{
    if (!m_dir.isValid()) {
        m_problem = QStringLiteral("no temporary folder");
        return;
    }
    const QString dir = m_dir.path();
    QDir().mkpath(dir + QStringLiteral("/services"));
    QDir().mkpath(dir + QStringLiteral("/runtime"));
    QFile::setPermissions(dir + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Nothing but the accessibility bus can be started on this bus.
    writeAll(dir + QStringLiteral("/services/org.a11y.Bus.service"),
             "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n");
    writeAll(dir + QStringLiteral("/session.conf"),
             QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                            "<servicedir>%1/services</servicedir>"
                            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                 .arg(dir)
                 .toUtf8());
    // The launcher inherits this environment: no display, settings kept in memory only (nothing
    // of the machine's desktop settings changes), its bus in our own runtime folder. The bus ends
    // with this process, however it ends, and the launcher with the bus.
    const QByteArray config = (dir + QStringLiteral("/session.conf")).toLocal8Bit();
    const QByteArray runtime = (dir + QStringLiteral("/runtime")).toLocal8Bit();
    int out[2];
    if (pipe(out) != 0) {
        m_problem = QStringLiteral("no pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(out[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XAUTHORITY");
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        const QByteArray printAddress = "--print-address=" + QByteArray::number(out[1]);
        const QByteArray configArg = "--config-file=" + config;
        execlp("dbus-daemon", "dbus-daemon", configArg.constData(), "--nofork", printAddress.constData(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    QByteArray line;
    char c;
    while (child > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line.append(c);
    ::close(out[0]);
    if (child < 0 || line.isEmpty()) {
        m_problem = QStringLiteral("dbus-daemon did not start");
        return;
    }
    m_daemonPid = child;
    m_address = QString::fromLocal8Bit(line.trimmed());
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());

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
    // The reader is pointed at this bus, whatever another launcher left on the X server. Not this
    // process: Qt given the address directly skips asking whether a screen reader runs.
    g_accessibilityBus = QString::fromLocal8Bit(reply.mid(open + 1, close - open - 1));
    if (output(send
               + "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:ScreenReaderEnabled "
                 "variant:boolean:true")
            .isNull())
        m_problem = QStringLiteral("ScreenReaderEnabled cannot be set");
}

AtspiSession::~AtspiSession()
{
    // The launcher ends with the bus it serves, and its accessibility bus with it; its folder goes
    // once it has ended, so that nothing is left behind.
    if (m_daemonPid > 0) {
        ::kill(pid_t(m_daemonPid), SIGTERM);
        ::waitpid(pid_t(m_daemonPid), nullptr, 0);
    }
    if (m_launcherPid <= 0)
        return;
    ::kill(pid_t(m_launcherPid), SIGTERM);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(m_launcherPid);
    for (int i = 0; i < 500; ++i) {
        const QByteArray s = readAll(stat); // gone, or a zombie nobody reaps: ended either way
        if (s.isEmpty() || s.mid(s.lastIndexOf(')') + 2, 1) == "Z")
            break;
        QThread::msleep(10);
    }
}

QList<const AccessibleNode *> AccessibleNode::find(const std::function<bool(const AccessibleNode &)> &match,
                                                   bool onlyShowing) const
{
    QList<const AccessibleNode *> found;
    for (const AccessibleNode &c : children) {
        if (onlyShowing && !c.has("showing"))
            continue;
        if (match(c))
            found << &c;
        found << c.find(match, onlyShowing);
    }
    return found;
}

QList<const AccessibleNode *> AccessibleNode::byRole(const QString &role, bool onlyShowing) const
{
    return find([&role](const AccessibleNode &n) { return n.role == role; }, onlyShowing);
}

const AccessibleNode *AccessibleNode::byName(const QString &name, bool onlyShowing) const
{
    const QList<const AccessibleNode *> found
        = find([&name](const AccessibleNode &n) { return n.name == name; }, onlyShowing);
    return found.isEmpty() ? nullptr : found.first();
}

QStringList AccessibleNode::allTexts() const
{
    QStringList texts { name, description, text };
    for (const AccessibleNode &c : children)
        texts << c.allTexts();
    return texts;
}

AccessibleNode AccessibleNode::fromJson(const QJsonObject &o)
{
    AccessibleNode n;
    n.role = o.value(QLatin1String("role")).toString();
    n.name = o.value(QLatin1String("name")).toString();
    n.description = o.value(QLatin1String("description")).toString();
    n.text = o.value(QLatin1String("text")).toString();
    for (const QJsonValue &s : o.value(QLatin1String("states")).toArray())
        n.states << s.toString();
    for (const QJsonValue &a : o.value(QLatin1String("actions")).toArray())
        n.actions << a.toString();
    for (const QJsonValue &c : o.value(QLatin1String("children")).toArray())
        n.children << fromJson(c.toObject());
    return n;
}

std::optional<AccessibleNode> readAccessibleTree()
{
    QProcess reader;
    reader.setProgram(QStringLiteral("/usr/bin/python3"));
    reader.setArguments({ sourceDir() + QStringLiteral("/tests/atspi_tree.py"),
                          QString::number(QCoreApplication::applicationPid()), QStringLiteral("60") });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), g_accessibilityBus);
    reader.setProcessEnvironment(env);
    QSignalSpy done(&reader, &QProcess::finished);
    reader.start();
    // The reader asks this process over D-Bus: the event loop has to run while it reads.
    if (!done.wait(120000) && done.isEmpty()) {
        reader.kill();
        reader.waitForFinished();
        QTest::qFail("the accessible tree was not read within two minutes", __FILE__, __LINE__);
        return std::nullopt;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        QTest::qFail(
            qPrintable(QStringLiteral("atspi_tree.py failed: ") + QString::fromUtf8(reader.readAllStandardError())),
            __FILE__, __LINE__);
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reader.readAllStandardOutput(), &error);
    if (!doc.isObject()) {
        QTest::qFail(qPrintable(QStringLiteral("atspi_tree.py printed no tree: ") + error.errorString()), __FILE__,
                     __LINE__);
        return std::nullopt;
    }
    return AccessibleNode::fromJson(doc.object());
}

} // namespace testenv
