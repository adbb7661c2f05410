// Desktop notifications over the session's org.freedesktop.Notifications service: one at a time,
// whose click (its default action) is told back.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

class DesktopNotifications final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifications)

public:
    // appIcon and desktopEntry name the program to the server (its icon, its menu entry).
    DesktopNotifications(const QString &appName, const QString &appIcon, const QString &desktopEntry,
                         QObject *parent = nullptr);

    // Whether the session has a notification server, running or started on demand by the bus.
    // Known from the bus's answers and owner changes, never asked here: false until the first
    // answers are in.
    bool available() const;

    // Shows summary and body with normal urgency and a default action, in place of the one shown
    // before. The body is escaped: servers may read it as markup.
    void show(const QString &summary, const QString &body);
    // Takes the notification down; a click on it, even one already on its way, does nothing.
    void withdraw();

    // The body for servers that render markup: shows the very text it was given (<, >, & and quotes
    // escaped; control characters but line breaks and tabs left out).
    static QString escapeMarkup(const QString &text);

    static constexpr const char *kService = "org.freedesktop.Notifications";

Q_SIGNALS:
    // The current notification was clicked (its default action).
    void activated();
    // available() changed.
    void availabilityChanged(bool available);

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    void closeNotification(uint id);
    void setOwned(bool owned);
    void setStartable(bool startable);

    std::optional<bool> m_owned; // a server runs; empty until the bus has said
    std::optional<bool> m_startable; // the bus would start one on the first notification
    quint64 m_ownerGeneration = 0; // an owner change makes an earlier NameHasOwner answer stale

    QString m_appName;
    QString m_appIcon;
    QString m_desktopEntry;
    uint m_current = 0; // the server's id of the notification on the screen; 0 for none
    quint64 m_generation = 0; // answers to an older show() or to one withdrawn are dropped
};
