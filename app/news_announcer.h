// TNewsAnnouncer: tells the customer of news found by TNewsWatch, by a desktop notification, a tray
// balloon or a quiet refresh.
#pragma once

#include "app/sheets.h"

#include <QObject>
#include <QString>

#include <optional>

class TAccountSession;
class TDesktopIntegration;
class TNewsWatch;

class TNewsAnnouncer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNewsAnnouncer)

public:
    static QString replyMessage() { return QStringLiteral("分析师回复了您的问题"); }
    // Plain text: a notification server that renders markup gets it escaped where it is sent.
    static QString reportMessage(const QString &title) { return QStringLiteral("新一期内参已发布：") + title; }

    // All three outlive the announcer.
    TNewsAnnouncer(TDesktopIntegration &desktop, const TAccountSession &account, TNewsWatch &watch,
                   QObject *parent = nullptr);

Q_SIGNALS:
    // The balloon or the notification was clicked: the window comes into view on this sheet and refreshes it, with the
    // loading feedback and the error box of a command.
    void openRequested(Sheet sheet);
    // News while the window is in view (or nothing to speak from): the sheet refreshes quietly.
    void refreshRequested(Sheet sheet);

private:
    void announce(Sheet sheet, const QString &message);
    void balloonClicked();
    void forget();

    TDesktopIntegration &m_desktop;
    const TAccountSession &m_account;
    std::optional<Sheet> m_balloon; // what the balloon on the screen speaks of; forgotten at logout
};
