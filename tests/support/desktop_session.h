// A desktop's session bus for a test program alone, and the panel or notification server on it.
#pragma once

#include <QByteArray>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <sys/types.h>

namespace testenv {

// dbus-daemon --session of this test program alone; DBUS_SESSION_BUS_ADDRESS names it. Make it in
// main() before the application object: Qt connects to the session bus once.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    bool started() const { return !m_address.isEmpty(); }

private:
    pid_t m_pid = -1;
    QByteArray m_address;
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
