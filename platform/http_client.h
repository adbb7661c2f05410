// The program's HTTP client: one cookie jar, fixed headers, strict framing, and GETs that either
// wait keeping windows responsive or run on while the caller goes on.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkCookieJar;
class THttpFetch;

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

    // The same GET without waiting: it runs on in the event loop and reports through the signals
    // of the object returned, which parent owns.
    THttpFetch *fetch(const QString &address, QObject *parent);

    void setTransferTimeoutMs(int ms) { m_timeoutMs = ms; }
    int transferTimeoutMs() const { return m_timeoutMs; }

private:
    friend class THttpFetch;

    QNetworkCookieJar *m_cookies;
    int m_timeoutMs = 30000;
};

// One GET under way, made by THttpClient::fetch, with the rules of THttpClient::get. Delete it
// with deleteLater() from inside its own signals; deleting it ends the transfer quietly.
class THttpFetch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpFetch)

public:
    ~THttpFetch() override;

    bool isFinished() const { return m_finished; }
    // After finished(): ok, status and error. The body is not kept: it went out by received().
    const THttpClient::Result &result() const { return m_result; }
    // The address that answered, after redirects.
    QUrl url() const { return m_url; }

    // Ends the transfer as a failure ("已取消"): nothing more is received, finished() follows.
    void abort();

Q_SIGNALS:
    // The next piece of the body of a 2xx answer. After a failure the pieces sent are not the body.
    void received(const QByteArray &piece);
    // Once, from the event loop: never from inside THttpClient::fetch() or abort().
    void finished();

private:
    friend class THttpClient;
    struct Exchange;

    THttpFetch(THttpClient &client, QObject *parent);
    void start(const QString &address);
    void open(const QUrl &url);
    void end(const QString &error);

    QPointer<THttpClient> m_client; // for its cookie jar
    QUrl m_url;
    int m_redirects = 0;
    std::unique_ptr<Exchange> m_exchange; // the connection of the current address
    QTimer m_idle; // the transfer time-out: no progress for that long
    THttpClient::Result m_result;
    bool m_finished = false;
};
