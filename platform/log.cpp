// The log file: a message handler that queues each line, and a thread that writes and rotates them.
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcApp, "lanyue.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "lanyue.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDb, "lanyue.db", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTls, "lanyue.tls", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFtp, "lanyue.ftp", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHttp, "lanyue.http", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "lanyue.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDesktop, "lanyue.desktop", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNews, "lanyue.news", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFlow, "lanyue.flow", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAccount, "lanyue.account", QtInfoMsg)

namespace applog {
namespace {

// Guards g_secrets: scrub() takes it for every message on whatever thread logs, and
// registerSecret() while it adds a value.
QMutex g_secretsMutex;
QStringList g_secrets;

// The writer: the handler only appends to the queue under a short lock; the disk is this
// thread's alone, so a slow disk never holds up the window's thread.
class Writer
{
public:
    // Opens the file before the thread starts, so run() finds m_fd already set; m_path is the
    // folder plus kFileName in the local file-name encoding.
    Writer(const Options &options, QString folder)
        : m_options(options)
        , m_folder(std::move(folder))
        , m_path(QFile::encodeName(m_folder + u'/' + QLatin1String(kFileName)))
    {
        openFile();
        m_thread = std::thread([this] { run(); });
    }

    // m_stopping is set under the lock so that run()'s wait sees it; run() writes all that is
    // still queued before it returns, and the descriptor is closed only after join, since write()
    // uses it on the thread.
    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void enqueue(QByteArray line)
    {
        {
            std::lock_guard lock(m_mutex);
            // With the default limit of 8192, the 8193rd waiting line is dropped. It is counted
            // twice: m_dropped for dropped() over the whole run, and m_droppedUnreported, which
            // run() resets once it has written its warning.
            if (qsizetype(m_queue.size()) >= m_options.queueLimit) {
                ++m_dropped;
                ++m_droppedUnreported;
                return;
            }
            m_queue.push_back(std::move(line));
            ++m_queued;
            // Mirrors m_queued for drainSignalSafe(), which may not take the mutex.
            m_queuedForCrash.store(m_queued, std::memory_order_relaxed);
        }
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        // Waits only for the lines queued before the call, so later lines never lengthen the wait.
        // It also returns as soon as stopping is set.
        const std::uint64_t target = m_queued;
        m_done.wait(lock, [&] { return m_written >= target || m_stopping; });
    }

    std::uint64_t dropped()
    {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }

    const QString &folder() const { return m_folder; }

    // Without a lock or an allocation: for the crash handler.
    void drainSignalSafe(int maxMs) const
    {
        // Polls in 5 ms steps, so maxMs 100 means at most 20 sleeps. The acquire load pairs with
        // the release store in run().
        const std::uint64_t target = m_queuedForCrash.load(std::memory_order_relaxed);
        for (int waited = 0; waited < maxMs && m_writtenForCrash.load(std::memory_order_acquire) < target;
             waited += 5) {
            timespec pause { 0, 5 * 1000 * 1000 };
            ::nanosleep(&pause, nullptr);
        }
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            std::deque<QByteArray> batch;
            // The whole queue is taken in one swap, so enqueue() waits for that swap and never for
            // the disk.
            batch.swap(m_queue);
            const std::uint64_t dropped = m_droppedUnreported;
            m_droppedUnreported = 0;
            // Read under the lock: the loop ends only if stop was seen and the queue is still
            // empty after this batch, so lines queued meanwhile get one more pass.
            const bool stopping = m_stopping;
            lock.unlock();
            // The warning goes straight to the file through formatLine(), not through the handler,
            // so it reaches neither stderr nor the queue.
            if (dropped)
                write(formatLine(QDateTime::currentDateTime(), QtWarningMsg, "lanyue.app",
                                 QStringLiteral("%1 log lines dropped: the disk was too slow").arg(dropped)));
            const std::uint64_t count = batch.size();
            for (const QByteArray &line : batch)
                write(line);
            lock.lock();
            // Counts the batch even where write() lost lines (no file, full disk), so flush()
            // never waits for them.
            m_written += count;
            m_writtenForCrash.store(m_written, std::memory_order_release);
            m_done.notify_all();
            if (stopping && m_queue.empty())
                return;
        }
    }

    void openFile()
    {
        // O_APPEND keeps what is already there, and fstat gives its size, so rotation counts those
        // bytes too. If open fails, m_fd stays -1 and every later line is skipped.
        m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct stat st;
        m_size = m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? st.st_size : 0;
    }

    void rotate()
    {
        ::close(m_fd);
        m_fd = -1;
        // With keptFiles 3: .2 becomes .3, .1 becomes .2, and the log becomes .1; the old .3 is
        // replaced by the rename. openFile() then starts a new empty log.
        for (int i = m_options.keptFiles; i >= 1; --i) {
            const QByteArray from = i == 1 ? m_path : m_path + '.' + QByteArray::number(i - 1);
            const QByteArray to = m_path + '.' + QByteArray::number(i);
            ::rename(from.constData(), to.constData());
        }
        openFile();
    }

    void write(const QByteArray &line)
    {
        if (m_fd < 0)
            return;
        // With maxFileBytes 2097152 and m_size 2097000, a 200-byte line makes 2097200 and rotates.
        // The m_size > 0 test lets a line longer than the limit go into an empty file, where it
        // would otherwise rotate again on every line.
        if (m_size > 0 && m_size + line.size() > m_options.maxFileBytes)
            rotate();
        qsizetype done = 0;
        // Loops over short writes.
        while (m_fd >= 0 && done < line.size()) {
            const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // a full disk: the line is lost, the program goes on
            done += n;
        }
        // Adds the bytes actually written, so a partial line also counts toward rotation.
        m_size += done;
    }

    const Options m_options;
    const QString m_folder;
    const QByteArray m_path;
    int m_fd = -1;
    qint64 m_size = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<QByteArray> m_queue;
    std::uint64_t m_queued = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedUnreported = 0;
    std::atomic<std::uint64_t> m_queuedForCrash { 0 };
    std::atomic<std::uint64_t> m_writtenForCrash { 0 };
    bool m_stopping = false;
    std::thread m_thread;
};

// Ends the writer when the program ends without stop(): whatever is queued is still written.
struct State
{
    // Orders start(), stop(), folder() and the destructor; the handler never takes it.
    QMutex mutex;
    std::unique_ptr<Writer> writer;
    QtMessageHandler previous = nullptr;
    ~State();
};

// The writer of the running log; read by the handler without the state's lock, which start()
// and stop() hold while they change it.
std::atomic<Writer *> g_writer { nullptr };

// At static destruction the old handler comes back first and g_writer is cleared next, so no
// message reaches a writer being deleted; reset() then writes what is queued.
State::~State()
{
    if (!writer)
        return;
    qInstallMessageHandler(previous);
    g_writer.store(nullptr);
    writer.reset();
}

State &state()
{
    // Made on the first call and destroyed at exit, which is how ~State runs without stop().
    static State s;
    return s;
}
// A message raised on this thread while the handler enqueues or flushes goes only to the previous
// handler, never back into the queue.
thread_local bool t_inHandler = false;

// Info and above pass for every category. Debug passes only for categories starting "lanyue.":
// "lanyue.db" passes, "qt.qpa.xcb" does not.
bool wanted(QtMsgType type, const char *category)
{
    // Qt's own debug output stays on stderr; ours reaches here only when its rules ask for it.
    return type != QtDebugMsg || (category && qstrncmp(category, "lanyue.", 7) == 0);
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Writer *writer = g_writer.load();
    // stderr may end in a file of the session (~/.xsession-errors, the journal): scrubbed as well.
    const QString text = scrub(message);
    if (writer && !t_inHandler && wanted(type, context.category)) {
        t_inHandler = true;
        writer->enqueue(formatLine(QDateTime::currentDateTime(), type, context.category, text));
        if (type == QtFatalMsg)
            writer->flush(); // the program ends when the handler returns
        t_inHandler = false;
    }
    // Each message is passed on even when it was not written: to the handler installed before
    // ours, else printed in Qt's own format.
    if (QtMessageHandler previous = state().previous)
        previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

} // namespace

QString defaultFolder()
{
    // A relative XDG_STATE_HOME is ignored: "state" gives ~/.local/state/lanyue.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/lanyue");
}

void start(const Options &options)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.writer)
        return;
    const QString chosen = QDir::cleanPath(options.folder.isEmpty() ? defaultFolder() : options.folder);
    QDir().mkpath(chosen);
    // Only the customer may read what the program says about the connection and the account.
    ::chmod(QFile::encodeName(chosen).constData(), 0700);
    s.writer = std::make_unique<Writer>(options, chosen);
    // g_writer is set before the handler is installed, so the first message routed to the handler
    // already finds the writer.
    g_writer.store(s.writer.get());
    s.previous = qInstallMessageHandler(handler);
}

void stop()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.writer)
        return;
    // Reverse of start(): the handler goes first, then g_writer, and only then the writer is
    // deleted.
    qInstallMessageHandler(s.previous);
    g_writer.store(nullptr);
    s.writer.reset(); // writes what is queued, then ends the thread
    s.previous = nullptr;
}

bool started()
{
    return g_writer.load() != nullptr;
}

QString folder()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    return s.writer ? s.writer->folder() : QString();
}

void flush()
{
    if (Writer *writer = g_writer.load())
        writer->flush();
}

void drainForCrash(int maxMs)
{
    if (const Writer *writer = g_writer.load())
        writer->drainSignalSafe(maxMs);
}

std::uint64_t dropped()
{
    Writer *writer = g_writer.load();
    return writer ? writer->dropped() : 0;
}

QStringList files()
{
    const QString dir = folder();
    if (dir.isEmpty())
        return {};
    QStringList out;
    const QString base = dir + u'/' + QLatin1String(kFileName);
    if (QFile::exists(base))
        out << base;
    // Counts up from 1 and stops at the first missing number: with .1 and .3 present, only .1 is
    // listed.
    for (int i = 1; QFile::exists(base + u'.' + QString::number(i)); ++i)
        out << base + u'.' + QString::number(i);
    if (QFileInfo(dir + QStringLiteral("/crash.log")).size() > 0) // opened at every start, written only by a crash
        out << dir + QStringLiteral("/crash.log");
    return out;
}

void registerSecret(const QString &value)
{
    // The length is counted in UTF-16 units, so "ab" is ignored.
    if (value.size() < kMinSecretLength)
        return;
    QMutexLocker lock(&g_secretsMutex);
    if (!g_secrets.contains(value))
        g_secrets << value;
}

QString scrub(QString text)
{
    QMutexLocker lock(&g_secretsMutex);
    // Replaced in the order the secrets were registered, each over the result of the one before.
    for (const QString &secret : std::as_const(g_secrets))
        text.replace(secret, QStringLiteral("***"));
    return text;
}

QByteArray formatLine(const QDateTime &time, QtMsgType type, const char *category, const QString &text)
{
    // With the offset, so that a line reads the same wherever support reads it.
    QByteArray line = time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
    line += ' ';
    line += levelName(type);
    line += ' ';
    line += category ? category : "default";
    line += ' ';
    const QByteArray utf8 = text.toUtf8();
    // Only a lower bound: each escape adds one to three bytes.
    line.reserve(line.size() + utf8.size() + 1);
    // Works on UTF-8 bytes: bytes from 0x80 up pass unchanged, so characters of other scripts stay
    // readable. A byte 0x07 becomes "\x07", and a backslash is doubled, so a literal "\n" in the
    // text cannot be read as an escaped newline.
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\t')
            line += "\\t";
        else if (u < 0x20 || u == 0x7f)
            line += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            line += c;
    }
    line += '\n';
    return line;
}

} // namespace applog
