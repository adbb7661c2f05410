// The timed message box: arms the automatic closing of the next message box the caller shows.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

// A window of the user-interface thread; a destroyed window reads as null, so a new window
// that happens to reuse a destroyed one's address is never mistaken for it.
using TWindowHandle = QPointer<QWidget>;
using TWindowList = QList<TWindowHandle>;

// The one arming of the program; a second arming replaces the first.
struct TTimedMessageState
{
    TWindowList KnownWindows; // every top-level window at arming, hidden and disabled ones too
    TWindowList CandidateWindows; // the usable top-level windows at the discovery poll
    TWindowHandle TargetWindow; // the box being counted down
    QString SavedTitle; // the target's title when found, at most SavedTitleMaxBytes GBK bytes
    int TimeoutMs = 0;
    std::uint32_t StartTick = 0; // set at arming and again when the target is found
    bool ShowCountdown = false;
    int LastShownSeconds = 0; // the seconds last written into the title
    QPointer<QTimer> PollTimer; // objectName "PollTimer", child of the application; only while armed
};

inline constexpr int SavedTitleMaxBytes = 499;
inline constexpr int PollIntervalMs = 100;

// Arms: the next window the UI thread shows and activates closes after timeoutMs, with the
// remaining seconds in front of its title when showCountdown is on. Returns at once; the caller
// shows its message box right after the call.
void ShowTimedMessage(int timeoutMs, bool showCountdown);
// The poll run by PollTimer: finds the new active window, counts down in its title, closes it.
void TimedMessageTick();
// Ends an arming: restores the target's title, releases the timer, forgets all windows.
void StopTimedMessage();

// One step of a window enumeration: adds window to list (every window, or only those that are
// enabled, visible and not blocked by a modal window). Returns true: enumeration goes on.
bool CollectThreadWindow(QWidget *window, TWindowList &list, bool onlyUsable);
// Linear search of a window in a list.
bool ContainsWindow(const TWindowList &list, const QWidget *window);

// The current state, read-only (diagnostics and tests).
const TTimedMessageState &TimedMessageState();

// The millisecond tick the countdown runs on; wraps at 32 bits.
std::uint32_t TimedMessageTickCount();
// Milliseconds left: timeoutMs - (now - start) - 1, the tick difference taken modulo 2^32.
int TimedMessageRemaining(int timeoutMs, std::uint32_t now, std::uint32_t start);
// The title shown while counting: "(" seconds ")" two blanks and the saved title.
QString TimedMessageTitle(int seconds, const QString &savedTitle);
