// The fatal signal handler: everything it needs is prepared in install(), the handler only writes.
#include "platform/crash_trace.h"

#include "platform/log.h"

#include <QFile>

#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace crashtrace {
namespace {

int g_fd = -1;
char g_version[128] = {};

constexpr int kSignals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL };

void put(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(g_fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// A number in decimal without the C library's formatting, which may allocate.
void putNumber(long long value)
{
    char digits[24];
    int i = sizeof digits - 1;
    digits[i] = '\0';
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (negative)
        digits[--i] = '-';
    put(digits + i);
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    }
    return "signal";
}

void onFatalSignal(int sig, siginfo_t *, void *)
{
    const int savedErrno = errno;
    // The log's last lines before the crash are often the ones that tell why.
    applog::drainForCrash(2000);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    put("=== lanyue ");
    put(g_version);
    put(" ended by ");
    put(signalName(sig));
    put(" (");
    putNumber(sig);
    put(") at unix time ");
    putNumber(now.tv_sec);
    put(", pid ");
    putNumber(::getpid());
    put("\n");
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, g_fd);
    put("=== end of trace\n");
    ::fsync(g_fd);
    errno = savedErrno;
    // The default action ends the program as the signal would have (a core dump where enabled).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

bool install(const QString &folder, const QByteArray &version)
{
    if (g_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(folder + u'/' + QLatin1String(kFileName));
    g_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_fd < 0)
        return false;
    std::strncpy(g_version, version.constData(), sizeof g_version - 1);
    // backtrace() loads libgcc on its first call, which allocates: done here, not in the handler.
    void *warmUp[4];
    ::backtrace(warmUp, 4);
    // A stack overflow leaves no stack to run the handler on.
    static char alternateStack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    return true;
}

} // namespace crashtrace
