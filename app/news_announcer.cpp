// News in a desktop notification or the tray balloon while the window is out of view, a quiet
// refresh while it is shown.
#include "app/news_announcer.h"

#include "accounts/account_session.h"
#include "app/desktop_integration.h"
#include "data/news_watch.h"

#include <utility>

TNewsAnnouncer::TNewsAnnouncer(TDesktopIntegration &desktop, const TAccountSession &account, TNewsWatch &watch,
                               QObject *parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_account(account)
{
    connect(&watch, &TNewsWatch::newReply, this, [this] { announce(SheetQa, replyMessage()); });
    connect(&watch, &TNewsWatch::newReport, this,
            [this](const QString &title) { announce(SheetShelf, reportMessage(title)); });
    connect(&m_desktop, &TDesktopIntegration::balloonClicked, this, &TNewsAnnouncer::balloonClicked);
    connect(&m_account, &TAccountSession::loggedOut, this, &TNewsAnnouncer::forget);
}

void TNewsAnnouncer::announce(Sheet sheet, const QString &message)
{
    if (!m_account.CurrentUser.LoggedIn)
        return;
    // In view, or nowhere to say it: the page or the shelf simply shows the news. A desktop with a
    // notification server is told whether or not it has a tray.
    const bool told = !m_desktop.windowInView() && (m_desktop.notificationsAvailable() || m_desktop.inTray());
    if (!told) {
        emit refreshRequested(sheet);
        return;
    }
    m_balloon = sheet;
    m_desktop.showBalloon(message);
}

void TNewsAnnouncer::balloonClicked()
{
    const std::optional<Sheet> sheet = std::exchange(m_balloon, std::nullopt);
    if (!sheet || !m_account.CurrentUser.LoggedIn)
        return;
    emit openRequested(*sheet);
}

void TNewsAnnouncer::forget()
{
    // The next customer at this computer must neither see nor open the last one's news; a
    // balloon the desktop keeps on the screen now does nothing when clicked.
    m_balloon.reset();
    m_desktop.closeBalloon();
}
