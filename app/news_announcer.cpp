// News in the tray balloon while the window is hidden, a quiet refresh while it is shown.
#include "news_announcer.h"

#include "account_session.h"
#include "error_report.h"
#include "frm_main.h"
#include "gui_common.h"
#include "news_watch.h"
#include "qa_controller.h"
#include "report_shelf.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include <utility>

TNewsAnnouncer::TNewsAnnouncer(TfrmMain &window, TNewsWatch &watch, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    connect(&watch, &TNewsWatch::newReply, this, [this] { announce(Topic::Reply, replyMessage()); });
    connect(&watch, &TNewsWatch::newReport, this,
            [this](const QString &title) { announce(Topic::Report, reportMessage(title)); });
    connect(m_window.trycnMain, &QSystemTrayIcon::messageClicked, this, &TNewsAnnouncer::balloonClicked);
    connect(m_window.account, &TAccountSession::loggedOut, this, &TNewsAnnouncer::forget);
}

bool TNewsAnnouncer::windowShown() const
{
    return m_window.isVisible() && !m_window.isMinimized();
}

void TNewsAnnouncer::announce(Topic topic, const QString &message)
{
    if (!m_window.account->CurrentUser.LoggedIn)
        return;
    if (windowShown() || !m_window.trycnMain->isVisible()) {
        // In view (or nowhere to say it): the page or the shelf simply shows the news.
        refresh(topic, true);
        return;
    }
    m_balloon = topic;
    m_window.trycnMain->showMessage(ui::appTitle(), message, QSystemTrayIcon::Information);
}

void TNewsAnnouncer::refresh(Topic topic, bool quiet)
{
    const TCurrentUser &user = m_window.account->CurrentUser;
    const auto run = [&] {
        if (topic == Topic::Reply)
            m_window.qa->RefreshQaPage(user.Id,
                                       quiet ? TQaController::Feedback::Quiet : TQaController::Feedback::Loading);
        else if (topic == Topic::Report)
            m_window.shelf->LoadReportShelf(user.Type);
    };
    if (!quiet) {
        guarded(run);
        return;
    }
    try {
        run();
    } catch (...) {
        // Nobody asked for this refresh: a failure (or the program quitting) waits for the next one.
    }
}

void TNewsAnnouncer::balloonClicked()
{
    const Topic topic = std::exchange(m_balloon, Topic::None);
    if (topic == Topic::None || !m_window.account->CurrentUser.LoggedIn)
        return;
    m_window.ShowMainWindow(true);
    m_window.spgcntrl1->setCurrentIndex(topic == Topic::Reply ? TfrmMain::SheetQa : TfrmMain::SheetShelf);
    refresh(topic, false);
}

void TNewsAnnouncer::forget()
{
    // The next customer at this computer must neither see nor open the last one's news.
    m_balloon = Topic::None;
    // Where Qt draws the balloon itself (a tray host without a notification service), an empty
    // message takes it down. A desktop's own notification cannot be recalled; it fades by itself,
    // and a click on it now does nothing.
    for (const QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QBalloonTip")) {
            m_window.trycnMain->showMessage(QString(), QString());
            break;
        }
    }
}
