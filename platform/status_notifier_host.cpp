// The tray host's presence from the watcher's owner changes and its host signals; the property is
// read only with an asynchronous call, so a watcher that hangs holds up nothing.
#include "platform/status_notifier_host.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

using namespace Qt::StringLiterals;

namespace {

constexpr auto kPath = "/StatusNotifierWatcher";

} // namespace

StatusNotifierHost::StatusNotifierHost(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_present = false;
        return;
    }
    const QString watcher = QLatin1String(kWatcher);
    m_watcher = new QDBusServiceWatcher(watcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                ++m_generation;
                if (newOwner.isEmpty())
                    set(false);
                else
                    ask();
            });
    bus.connect(watcher, QLatin1String(kPath), watcher, u"StatusNotifierHostRegistered"_s, this,
                SLOT(hostRegistered()));
    bus.connect(watcher, QLatin1String(kPath), watcher, u"StatusNotifierHostUnregistered"_s, this,
                SLOT(hostUnregistered()));
    ask();
}

void StatusNotifierHost::hostRegistered()
{
    ++m_generation;
    set(true);
}

void StatusNotifierHost::hostUnregistered()
{
    // Another host may still be registered: only the watcher knows.
    ++m_generation;
    ask();
}

void StatusNotifierHost::ask()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kWatcher), QLatin1String(kPath),
                                                      u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << QLatin1String(kWatcher) << u"IsStatusNotifierHostRegistered"_s;
    // A watcher that is not running is not started for the question: there is simply none.
    get.setAutoStartService(false);
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_generation](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QDBusVariant> reply = *w;
                // No watcher, or one that does not answer: no host.
                set(!reply.isError() && reply.value().variant().toBool());
            });
}

void StatusNotifierHost::set(bool present)
{
    if (m_present == present)
        return;
    m_present = present;
    emit presenceChanged();
}
