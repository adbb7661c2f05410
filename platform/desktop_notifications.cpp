// One desktop notification at a time over D-Bus, its click matched to the id the server gave it.
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <utility>

namespace {

constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kDefaultAction = "default";
constexpr uchar kNormalUrgency = 1; // some servers hide low-urgency notifications

QDBusMessage call(const char *method)
{
    return QDBusMessage::createMethodCall(QLatin1String(DesktopNotifications::kService), QLatin1String(kPath),
                                          QLatin1String(DesktopNotifications::kService), QLatin1String(method));
}

} // namespace

DesktopNotifications::DesktopNotifications(const QString &appName, const QString &appIcon, const QString &desktopEntry,
                                           QObject *parent)
    : QObject(parent)
    , m_appName(appName)
    , m_appIcon(appIcon)
    , m_desktopEntry(desktopEntry)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QLatin1String(kService);
    bus.connect(service, QLatin1String(kPath), service, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(service, QLatin1String(kPath), service, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    if (!bus.isConnected()) {
        m_owned = m_startable = false;
        return;
    }

    // The server's presence follows its owner changes; the two questions go out once, without
    // waiting, and their answers are dropped where a change has overtaken them.
    auto *owner = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                ++m_ownerGeneration;
                setOwned(!newOwner.isEmpty());
            });
    auto *hasOwner
        = new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), service), this);
    connect(hasOwner, &QDBusPendingCallWatcher::finished, this,
            [this, generation = m_ownerGeneration](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<bool> reply = *w;
                if (generation == m_ownerGeneration)
                    setOwned(!reply.isError() && reply.value());
            });
    auto *startable
        = new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("ListActivatableNames")), this);
    connect(startable, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        setStartable(!reply.isError() && reply.value().contains(QLatin1String(kService)));
    });
}

bool DesktopNotifications::available() const
{
    // A server that runs or one the bus would start. Before the bus has answered there is taken to
    // be none: news then goes to the tray's balloon or into the window, where nothing is lost.
    return m_owned.value_or(false) || m_startable.value_or(false);
}

void DesktopNotifications::setOwned(bool owned)
{
    const bool was = available();
    m_owned = owned;
    if (available() != was)
        emit availabilityChanged(available());
}

void DesktopNotifications::setStartable(bool startable)
{
    const bool was = available();
    m_startable = startable;
    if (available() != was)
        emit availabilityChanged(available());
}

QString DesktopNotifications::escapeMarkup(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\t')
            continue;
        kept += c;
    }
    return kept.toHtmlEscaped();
}

void DesktopNotifications::show(const QString &summary, const QString &body)
{
    const quint64 generation = ++m_generation;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A server that renders markup needs the body escaped; one that does not would show the
    // escapes themselves. Both questions go out without waiting: a stuck server holds up nothing.
    auto *capabilities = new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities")), this);
    connect(capabilities, &QDBusPendingCallWatcher::finished, this,
            [this, generation, summary, body](QDBusPendingCallWatcher *asked) {
                asked->deleteLater();
                if (generation != m_generation)
                    return;
                const QDBusPendingReply<QStringList> reply = *asked;
                const bool markup = !reply.isError() && reply.value().contains(QLatin1String("body-markup"));

                QVariantMap hints;
                hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency));
                hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
                QDBusMessage notify = call("Notify");
                notify << m_appName << m_current << m_appIcon << summary << (markup ? escapeMarkup(body) : body)
                       << QStringList { QLatin1String(kDefaultAction), QStringLiteral("打开") } << hints << -1;
                auto *sent = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
                connect(sent, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
                    w->deleteLater();
                    const QDBusPendingReply<uint> id = *w;
                    if (id.isError())
                        return;
                    // Withdrawn or replaced while on its way: it comes down as soon as it is known.
                    if (generation == m_generation)
                        m_current = id.value();
                    else
                        closeNotification(id.value());
                });
            });
}

void DesktopNotifications::withdraw()
{
    ++m_generation;
    if (m_current != 0)
        closeNotification(std::exchange(m_current, 0));
}

void DesktopNotifications::closeNotification(uint id)
{
    QDBusMessage close = call("CloseNotification");
    close << id;
    QDBusConnection::sessionBus().asyncCall(close);
}

void DesktopNotifications::actionInvoked(uint id, const QString &action)
{
    // Every notification of the session is announced to every listener: only ours, and only the
    // one on the screen now, counts.
    if (id == 0 || id != m_current || action != QLatin1String(kDefaultAction))
        return;
    m_current = 0;
    emit activated();
}

void DesktopNotifications::notificationClosed(uint id, uint)
{
    if (id != 0 && id == m_current)
        m_current = 0;
}
