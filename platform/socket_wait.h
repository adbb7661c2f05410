// SocketWait: waiting for a socket that another thread can end at once.
#pragma once

#include <QtGlobal>

#include <atomic>

// A blocking network client (the database's) waits on its socket through wait(); interrupt(),
// from any thread, ends the wait under way and every later one at once with an error, so that
// the client gives up its connection instead of waiting for a server that does not answer.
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

private:
    std::atomic<bool> m_interrupted { false };
    int m_wake[2] = { -1, -1 }; // a pipe that becomes readable on interrupt(), where there is one
};
