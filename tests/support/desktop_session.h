// A desktop's session bus for a test program alone, and the panel or notification server on it.
#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <sys/types.h>

namespace testenv {

// Every process below ends with the test program however it ends, killed included: each is
// started with PR_SET_PDEATHSIG (startWithTheTest), and what the bus starts ends with the bus.

// A session bus of this test program alone (dbus-daemon with a configuration of its own, listening
// in a folder of its own); DBUS_SESSION_BUS_ADDRESS names it. Nothing of the machine can be started
// on it; with ScreenReader, AT-SPI's bus launcher can, and ScreenReaderEnabled is set as a starting
// screen reader sets it (the launcher runs without a display, its bus in a runtime folder of its
// own). Make it in main() before the application object: Qt connects to the session bus, and looks
// for the accessibility bus, once.
class PrivateSessionBus
{
public:
    enum Services { Plain, ScreenReader };
    explicit PrivateSessionBus(Services services = Plain);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool started() const { return !m_address.isEmpty() && m_problem.isEmpty(); }
    QString problem() const { return m_problem; }
    // The accessibility bus the launcher runs (ScreenReader only), for a reader of the tree.
    QString accessibilityBus() const { return m_accessibilityBus; }

private:
    QTemporaryDir m_dir;
    QString m_problem;
    QByteArray m_address;
    QString m_accessibilityBus;
    pid_t m_pid = -1;
    long long m_launcherPid = 0;
};

// An X display (Xvfb, on a number it finds free) of this test program alone, without any tray;
// DISPLAY and XAUTHORITY name it (a cookie of its own: nobody else may connect). Make it in main() before the
// application object.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    bool started() const { return m_number >= 0; }

private:
    pid_t m_pid = -1;
    int m_number = -1;
    QByteArray m_authFile;
};

// tests/support/fake_desktop.py in one of its roles, "watcher" (a StatusNotifierWatcher with its
// host) or "notifications" (a notification server), with its control object; ended with the scope.
class FakeDesktop
{
public:
    explicit FakeDesktop(const QString &role);
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop &) = delete;
    FakeDesktop &operator=(const FakeDesktop &) = delete;

    // Whether it owns its names (started() waits for that).
    bool started();
    // Waits for the event line that starts with prefix ("item ", "notify "); its rest, or a null
    // string when the process printed no such line.
    QString waitForEvent(const QString &prefix);
    // A method of its control object, answered while the event loop runs (the client in this very
    // process answers the panel's questions meanwhile); the reply, an error reply on failure.
    QDBusMessage control(const QString &method, const QVariantList &args = {});

private:
    QString m_role;
    QProcess m_process;
    QStringList m_events;
};

} // namespace testenv
