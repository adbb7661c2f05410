// The program's HTTP client: one cookie jar, fixed headers, and waits that keep windows responsive.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QUrl;
class QNetworkRequest;

class THttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpClient)

public:
    explicit THttpClient(QObject *parent = nullptr);

    struct Result
    {
        bool ok = false; // a 2xx answer whose body arrived completely
        int status = 0; // HTTP status, 0 when none arrived
        QByteArray body;
        QString error; // why it failed, for messages
    };

    // A GET that blocks the caller but not the window: pending window messages keep being
    // processed while it waits, so other handlers may run in the middle of it. An address
    // without a host, a connection error, an error status, the transfer time-out, and a body
    // shorter than its Content-Length or with broken chunked framing all fail. Redirects are
    // followed, never from https to http.
    // onChunk, when given, receives the body piece by piece instead of Result::body; returning
    // false from it aborts the transfer. After a failure the pieces it got are not the body.
    Result get(const QString &address, const std::function<bool(const QByteArray &)> &onChunk = {});

    void setTransferTimeoutMs(int ms) { m_timeoutMs = ms; }
    int transferTimeoutMs() const { return m_timeoutMs; }

    // A request with the client's headers, for callers that drive the manager themselves.
    QNetworkRequest request(const QString &address) const;
    QNetworkAccessManager *manager() const { return m_manager; }

private:
    Result getOnce(const QUrl &url, const std::function<bool(const QByteArray &)> &onChunk, QUrl *redirect);

    QNetworkAccessManager *m_manager; // holds the cookie jar, and serves the updater's own requests
    int m_timeoutMs = 30000;
};
