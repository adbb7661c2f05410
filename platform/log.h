// The program's log: one logging category per subsystem, and the file they are written to.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <cstdint>

// Info and above of each is on by default, debug off; QT_LOGGING_RULES turns more on as usual
// ("lanyue.*=true", "lanyue.db.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp) // lanyue.app: start, exit, versions
Q_DECLARE_LOGGING_CATEGORY(lcUi) // lanyue.ui: the errors and messages a customer is shown
Q_DECLARE_LOGGING_CATEGORY(lcDb) // lanyue.db: the database connection and its statements
Q_DECLARE_LOGGING_CATEGORY(lcTls) // lanyue.tls: what a connection's TLS is checked against
Q_DECLARE_LOGGING_CATEGORY(lcFtp) // lanyue.ftp: report downloads
Q_DECLARE_LOGGING_CATEGORY(lcHttp) // lanyue.http: fetches of the web server
Q_DECLARE_LOGGING_CATEGORY(lcUpdate) // lanyue.update: update checks, installs, configuration syncs
Q_DECLARE_LOGGING_CATEGORY(lcDesktop) // lanyue.desktop: tray and notification hosts
Q_DECLARE_LOGGING_CATEGORY(lcNews) // lanyue.news: the news watch
Q_DECLARE_LOGGING_CATEGORY(lcFlow) // lanyue.flow: flows that end with an error
Q_DECLARE_LOGGING_CATEGORY(lcAccount) // lanyue.account: logins and account changes

namespace applog {

struct Options
{
    QString folder; // empty: defaultFolder()
    qint64 maxFileBytes = 2 * 1024 * 1024; // a file that reaches it is rotated
    int keptFiles = 3; // lanyue.log.1 ... lanyue.log.<keptFiles>
    int queueLimit = 8192; // lines waiting for the disk; more are dropped and counted
};

inline constexpr auto kFileName = "lanyue.log";

// $XDG_STATE_HOME/lanyue, else ~/.local/state/lanyue.
QString defaultFolder();

// Chooses the folder (made 0700), installs the message handler (which passes each message on to
// the handler before it, for stderr) and starts the writer thread. Once per run; a second call
// while started does nothing.
void start(const Options &options = {});
// Writes what is queued and removes the handler. Also runs at the program's exit.
void stop();
bool started();
// The folder chosen by start(), or empty.
QString folder();
// Returns once every line queued before the call is on disk (for a crash report, an archive, a test).
void flush();
// For the crash handler: waits, with async-signal-safe calls only, until the lines queued so far
// are written or maxMs have passed (the writer may be what crashed, or wait on a lock the crashed
// thread held).
void drainForCrash(int maxMs);
// Lines dropped because the queue was full, in this run.
std::uint64_t dropped();
// The log files in the folder, newest first (lanyue.log, lanyue.log.1, ...), and crash.log if a
// crash has written to it.
QStringList files();

// A value that must never be written (a password, a session token): each line that reaches the
// handler has it replaced by "***" as a last defence. Values shorter than kMinSecretLength are
// not replaced, as that would blot out ordinary words of every line; they are never logged anyway.
inline constexpr int kMinSecretLength = 3;
void registerSecret(const QString &value);
// text with every registered secret replaced.
QString scrub(QString text);

// One line of the file: ISO time with milliseconds and offset, level, category, text with
// backslashes, newlines and other control characters escaped; ends with '\n'.
QByteArray formatLine(const QDateTime &time, QtMsgType type, const char *category, const QString &text);

} // namespace applog
