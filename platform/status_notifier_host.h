// Whether the session bus has a StatusNotifierItem host (a panel that shows tray items), followed
// from the bus's signals instead of asked when it is needed.
#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

class QDBusServiceWatcher;

class StatusNotifierHost final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusNotifierHost)

public:
    // Asks the watcher once, without waiting; from then on its coming and going, and its hosts'
    // registrations, keep the answer.
    explicit StatusNotifierHost(QObject *parent = nullptr);

    // Empty until the bus has answered the first question.
    std::optional<bool> present() const { return m_present; }

    static constexpr const char *kWatcher = "org.kde.StatusNotifierWatcher";

Q_SIGNALS:
    void presenceChanged();

private Q_SLOTS:
    void hostRegistered();
    void hostUnregistered();

private:
    void ask();
    void set(bool present);

    QDBusServiceWatcher *m_watcher = nullptr;
    std::optional<bool> m_present;
    // Each event of the bus makes the answers to questions asked before it stale.
    std::uint64_t m_generation = 0;
};
