// The program's HTTP client on libcurl: one cookie jar, fixed headers, strict framing, the proxy
// the environment names, and GETs that either wait keeping windows responsive or run on while the
// caller goes on.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class THttpFetch;
struct THttpShare;

// What one request may take.
struct THttpLimits
{
    // The body, however it is taken; -1 for none (a body that streams to a file).
    qint64 maxBodyBytes = 8 * 1024 * 1024;
    // From the start to the last byte, over every redirect.
    int deadlineMs = 120000;
};

class THttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THttpClient)

public:
    explicit THttpClient(QObject *parent = nullptr);
    ~THttpClient() override;

    struct Result
    {
        bool ok = false; // a 2xx answer whose body arrived completely
        int status = 0; // HTTP status, 0 when none arrived
        QByteArray body;
        QString error; // why it failed, for messages
    };

    // A GET that runs on in the event loop and reports through the signals of the object
    // returned, which parent owns (httpGet in http_get.h awaits it in a coroutine). An address
    // without a host, a connection error, an error status, the transfer time-out, the deadline,
    // a body over the limit, and a body shorter than its Content-Length or with broken chunked
    // framing all fail. Redirects are followed, never from https to http.
    THttpFetch *fetch(const QString &address, QObject *parent, const THttpLimits &limits = {});

    // No progress (not a byte in either direction) for that long fails the request.
    void setTransferTimeoutMs(int ms) { m_timeoutMs = ms; }
    int transferTimeoutMs() const { return m_timeoutMs; }

    // The certificates that vouch for https servers, a PEM file; empty: the system's.
    void setCaFile(const QString &path) { m_caFile = path.toLocal8Bit(); }

private:
    friend class THttpFetch;

    std::shared_ptr<THttpShare> m_share; // the cookie jar, shared with the fetches under way
    int m_timeoutMs = 30000;
    QByteArray m_caFile;
};

// The proxy for address as the web tabs choose it, from the environment: all_proxy, else
// http_proxy for http and https_proxy for https (each name also in capitals), none for a host
// in no_proxy or a loopback or link-local one. Empty: connect directly.
QByteArray proxyForAddress(const QUrl &address, const std::function<QByteArray(const char *)> &environment);

// One GET under way, made by THttpClient::fetch, with the rules said there. Delete it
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
    friend struct HttpCallbacks;

    THttpFetch(THttpClient &client, const THttpLimits &limits, QObject *parent);
    void start(const QString &address);
    void open(const QUrl &url);
    void hopEnded(int code);
    void deliver();
    void end(const QString &error);
    QString describe(int code) const;
    // From inside libcurl: ends the transfer with why (empty for a redirect to follow from a new transfer).
    size_t refuse(const QString &why);

    std::shared_ptr<THttpShare> m_share;
    THttpLimits m_limits;
    void *m_easy = nullptr; // CURL*
    bool m_running = false; // on the engine
    QByteArray m_address; // the current hop's, for libcurl
    QByteArray m_proxy;
    QByteArray m_caFile;
    QUrl m_url;
    int m_redirects = 0;
    QTimer m_idle; // the transfer time-out: no progress for that long
    QTimer m_deadline;
    THttpClient::Result m_result;
    bool m_finished = false;

    // The current hop's answer, as its head arrives.
    struct Answer;
    std::unique_ptr<Answer> m_answer;
    QByteArray m_pending; // body bytes not yet sent out by received()
    bool m_deliveryPosted = false;
    qint64 m_bodyBytes = 0;
    qint64 m_slice = 0; // body bytes since the event loop last had its turn
    char m_curlError[256] = {}; // CURL_ERROR_SIZE
};
