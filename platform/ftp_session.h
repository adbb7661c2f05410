// TFtpSession: the FTP client of the download window, on the transfer engine, keeping its
// logged-in connection between downloads.
#pragma once

#include "platform/service_trust.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class TTransferEngine;

class TFtpSession final
{
    Q_DISABLE_COPY_MOVE(TFtpSession)

public:
    struct Server
    {
        QString host;
        int port = 21;
        QString username;
        QString password;
        // Required (the default): the session speaks TLS or not at all, and takes only a
        // certificate that trust's CA (or the system's authorities) signs for host. Not required:
        // TLS whenever the server offers it, with nothing to check the server against.
        ServiceTrust trust;
    };

    // Called on the session's transfer thread, in this order: sizeKnown once the server has
    // given a size of 1 or more; transferBegin, progress (bytes received so far and the
    // milliseconds since transferBegin; at most every few tens of milliseconds, and once more
    // with the final count) and transferEnd around the retrieval. progress comes from inside the
    // transfer: it may call stop(), nothing else of the session.
    struct Observer
    {
        std::function<void(qint64 size)> sizeKnown;
        std::function<void()> transferBegin;
        std::function<void(qint64 bytes, qint64 elapsedMs)> progress;
        std::function<void()> transferEnd;
    };

    TFtpSession();
    // Ends a running download (its part file removed) and waits for the transfer thread.
    ~TFtpSession();

    // Starts copying remotePath (from the server's root) to localPath and returns at once. The
    // file comes in passive mode over TLS (a router cannot rewrite a PORT it cannot read), in
    // active mode otherwise, where a data connection from another address than the server's is
    // refused. The transfer runs on the transfer engine of a thread of the session's own
    // (libcurl waits for an FTP server's last answer without returning; the windows must not
    // wait with it). finished tells on the calling thread, from its event loop, whether the copy
    // is complete. The file arrives in a part file of its own (".lanyue-XXXXXX.part") in
    // localPath's folder that replaces it only when complete and is removed on any failure or
    // stop, so an earlier localPath stays untouched. One download at a time, started from the
    // thread that made the session.
    void start(const Server &server, const QString &remotePath, const QString &localPath, const Observer &observer,
               std::function<void(bool ok)> finished);
    bool isRunning() const { return m_running; }

    // From any thread: ends the running download at once (it then fails). clearStop() forgets a
    // request made while no download ran.
    void stop();
    void clearStop() { m_stop = false; }
    // Stops the running download and forgets its finished: the caller is going away.
    void abandon();

    // Caps the receiving speed (bytes per second, 0 = no cap); for tests and measurements.
    void setReceiveLimit(qint64 bytesPerSecond) { m_receiveLimit = bytesPerSecond; }

    // Why the last download failed, for diagnostics; never shown to the customer.
    QString lastError() const { return m_lastError; }
    // When the last download was refused for its TLS, a sentence saying why; else empty.
    QString lastRefusal() const { return m_lastRefusal; }

    // The address of remotePath on server, from the root directory; empty when unusable. Names go
    // to the server in GBK, as every text of the service (a character GBK lacks in UTF-8), or all
    // in UTF-8.
    enum class Names { Gbk, Utf8 };
    static QByteArray remoteAddress(const Server &server, const QString &remotePath, Names names = Names::Gbk);

private:
    enum class Phase { Idle, Size, Transfer };

    // On the transfer thread.
    void begin(const QByteArray &address, const QByteArray &username, const QByteArray &password,
               const ServiceTrust &trust, const QString &localPath, const Observer &observer, qint64 receiveLimit);
    void applyCommonOptions();
    void querySize();
    bool run();
    void stepEnded(int code);
    void stopHere();
    void finish(bool ok, const QString &error, int code = 0);

    // The caller's side.
    QObject m_home; // lives on the caller's thread: finished is delivered through it
    std::function<void(bool)> m_finished;
    bool m_running = false;
    quint64 m_ticket = 0; // of the latest download started
    QString m_lastError;
    QString m_lastRefusal;
    qint64 m_receiveLimit = 0;
    std::atomic<bool> m_stop { false };

    // The transfer thread's side.
    QThread m_thread;
    QObject *m_worker = nullptr; // lives on the transfer thread: work is posted to it
    void *m_curl = nullptr; // CURL*
    TTransferEngine *m_engine = nullptr; // the transfer thread's, holding the logged-in connection
    Phase m_phase = Phase::Idle;
    quint64 m_workTicket = 0; // of the download under way here
    qint64 m_limit = 0;
    QByteArray m_username;
    QByteArray m_password;
    QByteArray m_address;
    QByteArray m_utf8Address; // the same path in UTF-8, where it differs: tried once when GBK finds nothing
    ServiceTrust m_trust;
    QByteArray m_caFile; // m_trust's, in the file system's encoding
    bool m_controlTls = false; // the control connection of the size query spoke TLS
    bool m_passive = false;
    QString m_localPath;
    Observer m_observer;
    qint64 m_size = -1;
    QFile m_file; // the part file
    bool m_partMade = false;
    qint64 m_written = 0;
    qint64 m_slice = 0; // bytes since the event loop last had its turn
    qint64 m_startMs = 0;
    qint64 m_lastReportMs = -1;

    friend struct FtpCallbacks;
};
