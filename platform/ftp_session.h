// TFtpSession: the FTP client of the download window, on the transfer engine, keeping its
// logged-in connection between downloads.
#pragma once

#include <QFile>
#include <QPointer>
#include <QString>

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
    };

    // Called on the thread that started the download, in this order: sizeKnown once the server
    // has given a size of 1 or more; transferBegin, progress (bytes received so far and the
    // milliseconds since transferBegin; at most every few tens of milliseconds, and once more
    // with the final count) and transferEnd around the retrieval. progress may come from inside
    // the transfer: it may call stop(), nothing else of the session.
    struct Observer
    {
        std::function<void(qint64 size)> sizeKnown;
        std::function<void()> transferBegin;
        std::function<void(qint64 bytes, qint64 elapsedMs)> progress;
        std::function<void()> transferEnd;
    };

    TFtpSession();
    ~TFtpSession();

    // Starts copying remotePath (from the server's root) to localPath, in active mode, on the
    // transfer engine of the calling thread, and returns at once; finished tells from that
    // thread's event loop whether the copy is complete (for an unusable address, from inside
    // start()). The file arrives in a part file of its
    // own (".lanyue-XXXXXX.part") in localPath's folder that replaces it only when complete and
    // is removed on any failure or stop, so an earlier localPath stays untouched. One download at
    // a time.
    void start(const Server &server, const QString &remotePath, const QString &localPath, const Observer &observer,
               std::function<void(bool ok)> finished);
    bool isRunning() const { return m_phase != Phase::Idle; }

    // From any thread: ends the running download at once (it then fails). Called on the
    // download's thread outside the observer, finished(false) has run when it returns.
    // clearStop() forgets a request made while no download ran.
    void stop();
    void clearStop() { m_stop = false; }

    // Caps the receiving speed (bytes per second, 0 = no cap); for tests and measurements.
    void setReceiveLimit(qint64 bytesPerSecond) { m_receiveLimit = bytesPerSecond; }

    // Why the last download failed, for diagnostics; never shown to the customer.
    QString lastError() const { return m_lastError; }

    // The address of remotePath on server, from the root directory; empty when unusable.
    static QByteArray remoteAddress(const Server &server, const QString &remotePath);

private:
    enum class Phase { Idle, Size, Transfer };

    void applyCommonOptions();
    bool run();
    void stepEnded(int code);
    void stopHere();
    void finish(bool ok, const QString &error);

    void *m_curl = nullptr; // CURL*
    QPointer<TTransferEngine> m_engine; // of the thread the download runs on
    std::shared_ptr<TFtpSession *> m_self; // lets a stop() posted from another thread find the session
    Phase m_phase = Phase::Idle;
    std::atomic<bool> m_stop { false };
    qint64 m_receiveLimit = 0;
    QString m_lastError;
    QByteArray m_username;
    QByteArray m_password;
    QByteArray m_address;
    QString m_localPath;
    Observer m_observer;
    std::function<void(bool)> m_finished;
    qint64 m_size = -1;
    QFile m_file; // the part file
    bool m_partMade = false;
    qint64 m_written = 0;
    qint64 m_startMs = 0;
    qint64 m_lastReportMs = -1;

    friend struct FtpCallbacks;
};
