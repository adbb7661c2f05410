// One desktop notification at a time over D-Bus, its click matched to the id the server gave it.
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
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
}

bool DesktopNotifications::available() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *daemon = bus.interface();
    if (daemon->isServiceRegistered(QLatin1String(kService)))
        return true;
    const QDBusReply<QStringList> startable = daemon->call(QStringLiteral("ListActivatableNames"));
    return startable.isValid() && startable.value().contains(QLatin1String(kService));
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
