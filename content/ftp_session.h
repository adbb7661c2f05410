// TFtpSession: the FTP client of the download window, over libcurl, keeping its logged-in
// connection between downloads.
#pragma once

#include <QString>

#include <atomic>
#include <functional>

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

    // Called on the thread that runs download(), in this order: sizeKnown once the server has
    // given a size of 1 or more; transferBegin, progress (bytes received so far and the
    // milliseconds since transferBegin; at most every few tens of milliseconds, and once more
    // with the final count) and transferEnd around the retrieval.
    struct Observer
    {
        std::function<void(qint64 size)> sizeKnown;
        std::function<void()> transferBegin;
        std::function<void(qint64 bytes, qint64 elapsedMs)> progress;
        std::function<void()> transferEnd;
    };

    TFtpSession();
    ~TFtpSession();

    // Copies remotePath (from the server's root) to localPath, in active mode. The file arrives
    // in a part file of its own (".lanyue-XXXXXX.part") in localPath's folder that replaces it
    // only when complete and is removed on any failure or stop, so an earlier localPath stays
    // untouched. Blocks; call from one thread at a time.
    bool download(const Server &server, const QString &remotePath, const QString &localPath, const Observer &observer);

    // From any thread: ends the running download at once (it then fails). clearStop() forgets a
    // request made while no download ran.
    void stop();
    void clearStop() { m_stop = false; }

    // Caps the receiving speed (bytes per second, 0 = no cap); for tests and measurements.
    void setReceiveLimit(qint64 bytesPerSecond) { m_receiveLimit = bytesPerSecond; }

    // Why the last download failed, for diagnostics; never shown to the customer.
    QString lastError() const { return m_lastError; }

    // The address of remotePath on server, from the root directory; empty when unusable.
    static QByteArray remoteAddress(const Server &server, const QString &remotePath);

private:
    int perform();
    void applyCommonOptions(const Server &server, const QByteArray &address);

    void *m_curl = nullptr; // CURL*
    void *m_multi = nullptr; // CURLM*: holds the connection cache
    std::atomic<bool> m_stop { false };
    qint64 m_receiveLimit = 0;
    QString m_lastError;
    QByteArray m_username;
    QByteArray m_password;
    QByteArray m_address;

    friend struct FtpProgress;
};
