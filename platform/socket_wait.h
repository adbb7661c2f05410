// SocketWait: waiting for a socket that another thread can end at once.
#pragma once

#include <QtGlobal>

#include <QMutex>

#include <atomic>

// A blocking network client (the database's) waits on its socket through wait(); interrupt(),
// from any thread, ends the wait under way and every later one at once with an error, so that
// the client gives up its connection instead of waiting for a server that does not answer. A
// client that reads without asking first (TLS on a blocking socket) is ended through the socket it
// told watch() of: interrupt() shuts it down, which wakes any read or write blocked on it.
class SocketWait final
{
    Q_DISABLE_COPY_MOVE(SocketWait)

public:
    SocketWait();
    ~SocketWait();

    // Waits until socket can be read (forReading) or written, for at most timeoutMs (negative:
    // without limit). Returns 1 when it can, 0 on time-out, -1 on an error or once interrupted.
    int wait(qintptr socket, bool forReading, int timeoutMs);
    void interrupt();
    bool interrupted() const { return m_interrupted.load(); }

    // The connection's socket, until unwatch(), which must come before the socket is closed. A
    // copy of the descriptor is kept, so that a number the system gives to another file meanwhile
    // is never shut down. Watching another socket forgets the one before.
    void watch(qintptr socket);
    void unwatch();

private:
    std::atomic<bool> m_interrupted { false };
    QMutex m_watchMutex;
    qintptr m_watched = -1; // our copy of the watched socket's descriptor
    quint64 m_watchedId = 0; // which socket it is (its inode), to know it again
    int m_wake[2] = { -1, -1 }; // a pipe that becomes readable on interrupt(), where there is one
};
