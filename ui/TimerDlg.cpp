// Timed message box: finds the box shown after arming, counts down in its title and closes it.
#include "ui/TimerDlg.h"

#include "data/gbk.h"
#include "ui/error_report.h"

#include <QApplication>
#include <QMetaObject>

#include <chrono>

namespace {

TTimedMessageState g_state;

// Qt does not disable the windows a modal box blocks, as the window system does elsewhere, so a
// blocked window counts as disabled here: a target that opens a modal window of its own stops
// its countdown.
bool isBlockedByModal(const QWidget *window)
{
    const QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == window)
        return false;
    if (modal->windowModality() == Qt::ApplicationModal)
        return true;
    // window modal: blocks the windows it belongs to
    for (const QWidget *p = modal->parentWidget(); p; p = p->parentWidget()) {
        if (p->window() == window)
            return true;
    }
    return false;
}

bool isUsable(const QWidget *window)
{
    return window->isVisible() && window->isEnabled() && !isBlockedByModal(window);
}

// Enumerates the top-level windows of the user-interface thread into list. A widget is a window
// of the window system once it has been shown: a message box constructed before the arming and
// shown after it is still the next new window, as when the box is made by the call showing it.
void enumerateThreadWindows(TWindowList &list, bool onlyUsable)
{
    list.clear();
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (!w->windowHandle())
            continue;
        if (!CollectThreadWindow(w, list, onlyUsable))
            break;
    }
}

// The request the window's close box sends, delivered after the current poll has finished; it
// is dropped when the window is destroyed before then.
void postCloseRequest(QWidget *window)
{
    QMetaObject::invokeMethod(
        window, [window] { window->close(); }, Qt::QueuedConnection);
}

void discover()
{
    enumerateThreadWindows(g_state.CandidateWindows, true);
    QWidget *const active = QApplication::activeWindow();
    for (const TWindowHandle &candidate : std::as_const(g_state.CandidateWindows)) {
        if (candidate && !ContainsWindow(g_state.KnownWindows, candidate) && candidate == active)
            g_state.TargetWindow = candidate;
    }
    if (!g_state.TargetWindow) {
        // nothing new appeared in time: the arming lapses and later windows are left alone
        StopTimedMessage();
        return;
    }
    // the countdown runs from discovery, not from arming
    g_state.StartTick = TimedMessageTickCount();
    g_state.SavedTitle = gbk::truncated(g_state.TargetWindow->windowTitle(), SavedTitleMaxBytes);
    g_state.LastShownSeconds = 0;
}

void countDown()
{
    QWidget *const target = g_state.TargetWindow;
    if (!target || !isUsable(target)) {
        StopTimedMessage();
        return;
    }
    const int remaining = TimedMessageRemaining(g_state.TimeoutMs, TimedMessageTickCount(), g_state.StartTick);
    if (remaining <= 0) {
        postCloseRequest(target);
        StopTimedMessage(); // puts the title back while the close request is still pending
        return;
    }
    if (g_state.ShowCountdown) {
        const int seconds = (remaining + 1000) / 1000; // rounded up to whole seconds
        if (seconds != g_state.LastShownSeconds) {
            target->setWindowTitle(TimedMessageTitle(seconds, g_state.SavedTitle));
            g_state.LastShownSeconds = seconds;
        }
    }
}

} // namespace

void ShowTimedMessage(int timeoutMs, bool showCountdown)
{
    StopTimedMessage(); // an earlier box keeps its restored title and stays open
    enumerateThreadWindows(g_state.KnownWindows, false);
    g_state.CandidateWindows.clear();
    if (!g_state.PollTimer) {
        // a child of the application, so that it is released at program end as well
        auto *timer = new QTimer(QCoreApplication::instance());
        timer->setObjectName(QStringLiteral("PollTimer"));
        QObject::connect(timer, &QTimer::timeout, [] { guarded(TimedMessageTick); });
        timer->setInterval(PollIntervalMs);
        timer->start();
        g_state.PollTimer = timer;
    }
    g_state.StartTick = TimedMessageTickCount();
    g_state.ShowCountdown = showCountdown;
    g_state.TimeoutMs = timeoutMs;
}

void TimedMessageTick()
{
    // The arming is marked by the timer itself, not by a non-empty KnownWindows: a program
    // may arm while it has no top-level window at all.
    if (!g_state.PollTimer)
        return;
    if (!g_state.TargetWindow && g_state.CandidateWindows.isEmpty())
        discover();
    else if (g_state.TargetWindow)
        countDown();
    else if (!g_state.CandidateWindows.isEmpty())
        StopTimedMessage(); // the target was destroyed after discovery
}

void StopTimedMessage()
{
    if (g_state.TargetWindow)
        g_state.TargetWindow->setWindowTitle(g_state.SavedTitle);
    if (QTimer *timer = g_state.PollTimer) {
        timer->stop();
        // deferred: this may run inside the timer's own poll
        timer->deleteLater();
        g_state.PollTimer = nullptr;
    }
    g_state.TargetWindow = nullptr;
    g_state.KnownWindows.clear();
    g_state.CandidateWindows.clear();
    g_state.TimeoutMs = 0;
}

bool CollectThreadWindow(QWidget *window, TWindowList &list, bool onlyUsable)
{
    if (!onlyUsable || isUsable(window))
        list.append(window);
    return true;
}

bool ContainsWindow(const TWindowList &list, const QWidget *window)
{
    for (const TWindowHandle &w : list) {
        if (w == window)
            return true;
    }
    return false;
}

const TTimedMessageState &TimedMessageState()
{
    return g_state;
}

std::uint32_t TimedMessageTickCount()
{
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

int TimedMessageRemaining(int timeoutMs, std::uint32_t now, std::uint32_t start)
{
    // all in 32-bit unsigned arithmetic, read as signed at the end
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(timeoutMs) - (now - start) - 1u);
}

QString TimedMessageTitle(int seconds, const QString &savedTitle)
{
    return QString::asprintf("(%d)%2s", seconds, " ") + savedTitle;
}
