// SocketWait: poll(2) on the socket and a pipe on POSIX systems; WSAPoll in slices on Windows.
#include "platform/socket_wait.h"

#include <QDeadlineTimer>

#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

SocketWait::SocketWait()
{
#ifndef Q_OS_WIN
    if (::pipe(m_wake) == 0) {
        for (int fd : m_wake)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        m_wake[0] = m_wake[1] = -1; // then waits look at the flag in slices
    }
#endif
}

SocketWait::~SocketWait()
{
    unwatch();
#ifndef Q_OS_WIN
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
#endif
}

void SocketWait::interrupt()
{
    m_interrupted.store(true);
#ifndef Q_OS_WIN
    {
        QMutexLocker lock(&m_watchMutex);
        if (m_watched >= 0)
            ::shutdown(int(m_watched), SHUT_RDWR); // wakes a read blocked inside the TLS layer
    }
#endif
#ifndef Q_OS_WIN
    if (m_wake[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1); // stays unread: every later wait ends at once too
    }
#endif
}

void SocketWait::watch(qintptr socket)
{
#ifdef Q_OS_WIN
    Q_UNUSED(socket); // Windows: the waits alone are interruptible
#else
    if (socket < 0)
        return;
    struct stat info
    {
    };
    if (::fstat(int(socket), &info) != 0)
        return;
    QMutexLocker lock(&m_watchMutex);
    if (m_watched >= 0 && m_watchedId == quint64(info.st_ino))
        return;
    if (m_watched >= 0)
        ::close(int(m_watched));
    m_watched = ::fcntl(int(socket), F_DUPFD_CLOEXEC, 0);
    m_watchedId = quint64(info.st_ino);
    if (m_watched >= 0 && m_interrupted.load())
        ::shutdown(int(m_watched), SHUT_RDWR);
#endif
}

void SocketWait::unwatch()
{
#ifndef Q_OS_WIN
    QMutexLocker lock(&m_watchMutex);
    if (m_watched >= 0)
        ::close(int(std::exchange(m_watched, -1)));
#endif
}

int SocketWait::wait(qintptr socket, bool forReading, int timeoutMs)
{
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    for (;;) {
        if (m_interrupted.load())
            return -1;
            // Without a pipe to wake it, a wait looks at the flag every 100 ms.
#ifdef Q_OS_WIN
        const bool sliced = true;
#else
        const bool sliced = m_wake[0] < 0;
#endif
        int slice = deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        if (sliced && (slice < 0 || slice > 100))
            slice = 100;
#ifdef Q_OS_WIN
        WSAPOLLFD fds[1] = { { SOCKET(socket), SHORT(forReading ? POLLRDNORM : POLLWRNORM), 0 } };
        const int n = WSAPoll(fds, 1, slice);
#else
        pollfd fds[2] = { { int(socket), short(forReading ? POLLIN : POLLOUT), 0 }, { m_wake[0], POLLIN, 0 } };
        const int n = ::poll(fds, sliced ? 1 : 2, slice);
        if (n < 0 && errno == EINTR)
            continue;
        if (!sliced && (fds[1].revents & POLLIN))
            return -1;
#endif
        if (n < 0)
            return -1;
        if (n > 0)
            return 1;
        if (deadline.hasExpired())
            return 0;
    }
}
