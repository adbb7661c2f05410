// The program's HTTP client against servers inside the test: headers, errors, bodies cut short,
// hostile answers, time limits, proxies, waited on or fetched without waiting.
#include "platform/http_client.h"
#include "platform/http_get.h"
#include "tests/support/test_certificate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>

namespace {

// A GET waited for in a loop of the test's own: the body, or its pieces through onChunk (returning
// false aborts the transfer), as the fetch's rules give them.
THttpClient::Result get(THttpClient &&client, const QString &address,
                        const std::function<bool(const QByteArray &)> &onChunk = {}, const THttpLimits &limits = {});
// Blocks in a nested event loop until the fetch ends. Without onChunk the pieces are gathered into
// one body. With it, each piece goes to the callback, and a false return aborts the fetch; the
// loop still waits for finished(). The fetch gets no parent, so the unique_ptr below is its only
// owner and deletes it when this returns, after its result has been copied.
THttpClient::Result get(THttpClient &client, const QString &address,
                        const std::function<bool(const QByteArray &)> &onChunk = {}, const THttpLimits &limits = {})
{
    THttpFetch *fetch = client.fetch(address, nullptr, limits);
    const std::unique_ptr<THttpFetch> owned(fetch);
    QByteArray body;
    QEventLoop loop;
    // Both connections use the loop as their context, so they are dropped when the loop goes out
    // of scope, before the fetch is deleted.
    QObject::connect(fetch, &THttpFetch::received, &loop, [&](const QByteArray &piece) {
        if (!onChunk)
            body += piece;
        else if (!onChunk(piece))
            fetch->abort();
    });
    QObject::connect(fetch, &THttpFetch::finished, &loop, &QEventLoop::quit);
    loop.exec();
    THttpClient::Result r = fetch->result();
    // Only a successful result takes the gathered body. A failed one keeps whatever body the
    // fetch's result carries. With onChunk the gathered body stays empty either way.
    if (r.ok)
        r.body = std::move(body);
    return r;
}
// A temporary client, as in get(THttpClient(), ...), binds here. Inside, the named parameter is an
// lvalue, so the call goes to the overload above. The default arguments come from the declaration
// at the top.
THttpClient::Result get(THttpClient &&client, const QString &address,
                        const std::function<bool(const QByteArray &)> &onChunk, const THttpLimits &limits)
{
    return get(client, address, onChunk, limits);
}

// Answers each complete request with exactly the given bytes, then closes the connection or
// keeps it open; remembers what it got. Over TLS when given a configuration.
class TinyServer : public MaybeTlsServer
{
public:
    // CloseAtNextRequest answers the first request of a connection and closes the connection,
    // without a word, when a second request comes on it.
    enum Then { Close, KeepOpen, CloseAtNextRequest };

    // Each connection gets its own pending bytes and answer count, shared by the readyRead handler
    // through shared_ptr. request, connections and requests add up over all connections.
    TinyServer(QByteArray answer, Then then, const QSslConfiguration &tls = {})
        : MaybeTlsServer(tls)
        , m_answer(std::move(answer))
        , m_then(then)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *s = nextPendingConnection()) {
                ++connections;
                last = s;
                auto got = std::make_shared<QByteArray>(); // this connection's bytes not yet answered
                auto answered = std::make_shared<int>(0);
                // The handler has the socket as its context, so it goes away with the socket.
                connect(s, &QTcpSocket::readyRead, s, [this, s, got, answered] {
                    const QByteArray bytes = s->readAll();
                    request += bytes;
                    *got += bytes;
                    // A request counts as complete at the blank line after its head; bodies are
                    // not looked for. Several heads arriving in one read are answered in turn.
                    // Example: for "GET / HTTP/1.1\r\nHost: h\r\n\r\n" the blank line starts at
                    // index 23, so 27 bytes are removed and nothing is left for the next pass.
                    for (qsizetype end = got->indexOf("\r\n\r\n"); end >= 0; end = got->indexOf("\r\n\r\n")) {
                        got->remove(0, end + 4);
                        // Only with CloseAtNextRequest, and only from the second request on a
                        // connection. abort() drops the socket at once, so the request is neither
                        // answered nor counted in requests.
                        if (*answered > 0 && m_then == CloseAtNextRequest) {
                            s->abort();
                            return;
                        }
                        ++*answered;
                        ++requests;
                        // An empty answer writes nothing, so with Close the connection simply ends
                        // without any reply.
                        s->write(m_answer);
                        // Returning leaves any further heads from the same read unanswered, so
                        // with Close each connection serves one request.
                        if (m_then == Close) {
                            s->disconnectFromHost(); // once every byte is written
                            return;
                        }
                    }
                });
            }
        });
        // With no port given, the system picks a free one, which url() reads back through
        // serverPort().
        listen(QHostAddress::LocalHost);
    }
    QString url(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("%1://%2:%3/zhongduan/x")
            .arg(usesTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
            .arg(serverPort());
    }
    // Every byte read on any connection, across all requests, for tests to search with contains().
    QByteArray request;
    int connections = 0;
    // Counts only answered requests, so one aborted under CloseAtNextRequest is not included.
    int requests = 0;
    // Becomes null once that socket object is deleted.
    QPointer<QTcpSocket> last; // the latest connection

private:
    QByteArray m_answer;
    Then m_then;
};

// A web proxy as offices run them: plain GETs with the absolute address for http, CONNECT only
// to port 443 for https. Names are looked up in its own table of hosts (to 127.0.0.1 ports), and
// with credentials it wants them in every request.
class TinyProxy : public QTcpServer
{
public:
    // hosts maps names to loopback ports. credentials take the "user:password" form of an address
    // and stay percent-encoded here. Empty credentials let every request through unchecked.
    explicit TinyProxy(std::map<QByteArray, quint16> hosts, QByteArray credentials = {})
        : m_hosts(std::move(hosts))
        , m_credentials(std::move(credentials))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection()) {
                auto head = std::make_shared<QByteArray>();
                // Bytes pile up until the head's blank line, then serve() takes over. Each
                // connection is served once.
                connect(client, &QTcpSocket::readyRead, client, [this, client, head] {
                    *head += client->readAll();
                    const qsizetype end = head->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Dropping every signal connection of the client socket keeps this handler
                    // from running again. Later bytes from the client then go only to the relay
                    // that serve() sets up.
                    client->disconnect();
                    serve(client, *head);
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QByteArray address() const
    {
        return "http://" + (m_credentials.isEmpty() ? QByteArray() : m_credentials + '@')
            + "127.0.0.1:" + QByteArray::number(serverPort());
    }
    // One entry per connection, because each connection is served once, in the order the heads
    // arrive.
    QList<QByteArray> requestLines; // the first line of each request it got

private:
    // Sends the status with an empty body and closes once it is written, so the client learns the
    // outcome from the status alone.
    void refuse(QTcpSocket *client, const QByteArray &status)
    {
        client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        client->disconnectFromHost();
    }

    void serve(QTcpSocket *client, const QByteArray &bytes)
    {
        // The head always holds a blank line, so a line break is found and the line is the request
        // line alone.
        const QByteArray line = bytes.left(bytes.indexOf("\r\n"));
        requestLines << line;
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 3)
            return refuse(client, "400 Bad Request");
        if (!m_credentials.isEmpty()) {
            // The request must carry exactly this header line: Basic with the base64 of the
            // percent-decoded credentials. The leading CRLF means it must start a header line.
            // contains() is case-sensitive, so any other spelling or scheme gets 407.
            const QByteArray wanted = "\r\nProxy-Authorization: Basic "
                + QByteArray::fromPercentEncoding(m_credentials).toBase64() + "\r\n";
            if (!bytes.contains(wanted))
                return refuse(client, "407 Proxy Authentication Required");
        }
        const bool tunnel = parts[0] == "CONNECT";
        // Prefixing "//" makes QUrl read a CONNECT target as an authority, so "lanyue.test:443"
        // gives host lanyue.test and port 443. A GET target is an absolute address, parsed as it
        // came.
        const QUrl target = tunnel ? QUrl("//" + parts[1]) : QUrl::fromEncoded(parts[1]);
        const auto host = m_hosts.find(target.host().toLatin1());
        // This check runs before the lookup's result is used, so a CONNECT to any port but 443
        // gets 403 even for an unknown host. After it, an unknown host, or a GET whose address is
        // not http, gets 502.
        if (tunnel && target.port() != 443)
            return refuse(client, "403 Forbidden");
        if (host == m_hosts.end() || (!tunnel && target.scheme() != QLatin1String("http")))
            return refuse(client, "502 Bad Gateway");
        // Parented to the client socket, so it is deleted with it.
        auto *server = new QTcpSocket(client);
        // For a tunnel, the 200 reaches the client only once the origin is connected. For a plain
        // GET, the whole bytes read are forwarded, head included, since the head handler no longer
        // runs. The last write passes on anything the origin has already sent.
        connect(server, &QTcpSocket::connected, client, [client, server, tunnel, bytes] {
            if (tunnel)
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            else
                server->write(bytes);
            client->write(server->readAll());
        });
        // From here bytes flow both ways unchanged, which lets TLS run end to end through a
        // tunnel. A close on either side closes the other.
        connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
        // Every name resolves to the loopback address; only the port comes from the table.
        server->connectToHost(QHostAddress::LocalHost, host->second);
    }

    std::map<QByteArray, quint16> m_hosts;
    QByteArray m_credentials;
};

// Sets environment variables for one scope.
class Environment
{
public:
    // Only the pointers to the names are kept, so the name strings must stay alive until the
    // destructor runs.
    Environment(std::initializer_list<std::pair<const char *, QByteArray>> values)
    {
        for (const auto &[name, value] : values) {
            m_names << name;
            qputenv(name, value);
        }
    }
    // Unsets each variable rather than restoring an earlier value, so a variable set before the
    // scope is gone after it.
    ~Environment()
    {
        for (const char *name : std::as_const(m_names))
            qunsetenv(name);
    }
    // A copy would unset the same variables again when it was destroyed.
    Q_DISABLE_COPY_MOVE(Environment)

private:
    QList<const char *> m_names;
};

// How the caller takes the body: in one piece, piece by piece while get() waits, or from a fetch
// that runs on without waiting.
enum class Mode { Whole, InChunks, Fetched };

// Used only to label failure messages.
const char *nameOf(Mode mode)
{
    return mode == Mode::Whole ? "in one piece" : mode == Mode::InChunks ? "in chunks" : "fetched";
}

// Runs the event loop until the fetch reports its end.
void waitForEnd(THttpFetch *fetch)
{
    QEventLoop loop;
    QObject::connect(fetch, &THttpFetch::finished, &loop, &QEventLoop::quit);
    // Entering the loop only while the fetch is unfinished keeps a fetch whose finished() was
    // already emitted from blocking forever. A fetch that is finished but has finished() still
    // posted gets it from the next line, which the tests counting that signal rely on.
    if (!fetch->isFinished())
        loop.exec();
    QCoreApplication::sendPostedEvents(fetch); // a finished() still queued
}

// Gives every mode a result of the same shape: the status, the error and a body. In the piecewise
// modes the body is what arrived before the end, even on failure.
THttpClient::Result fetch(const QString &url, Mode mode)
{
    THttpClient client;
    if (mode == Mode::Whole)
        return get(client, url);
    QByteArray pieces;
    THttpClient::Result r;
    if (mode == Mode::InChunks) {
        r = get(client, url, [&](const QByteArray &piece) {
            pieces += piece;
            return true;
        });
    } else {
        // The client is the fetch's parent, so the fetch is deleted with the client when this
        // returns, after its result has been copied.
        THttpFetch *f = client.fetch(url, &client);
        QObject::connect(f, &THttpFetch::received, f, [&](const QByteArray &piece) { pieces += piece; });
        waitForEnd(f);
        r = f->result();
        // In this mode the body may arrive only through received(), and the result must carry
        // none.
        if (!r.body.isEmpty())
            qFatal("a fetch keeps no body");
    }
    // Overwrites the body in both piecewise modes, so a failed transfer still reports the chunks
    // received before it failed.
    r.body = pieces;
    return r;
}

} // namespace

// Each private slot is a test case. A slot ending in _data feeds rows to the slot of the same
// name, which runs once per row.
class TestHttpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void getSendsTheClientsHeaders()
    {
        // An HTTP/1.0 answer kept open, so the length alone must end the body.
        TinyServer server("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", TinyServer::KeepOpen);
        THttpClient client;
        const THttpClient::Result r = get(client, server.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("hello"));
        // The request bytes must carry these three headers exactly, each with its CRLF ending.
        QVERIFY(server.request.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        QVERIFY(server.request.contains("Accept: text/html, */*\r\n"));
        QVERIFY(server.request.contains("Accept-Encoding: identity\r\n"));
    }

    // Complete bodies, whichever way their end is marked.
    void completeBodies_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("length, connection kept")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << QByteArray("abc");
        QTest::newRow("length 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << QByteArray();
        // Chunk sizes are hex: 3, then A (10), so the body is "abc" plus "0123456789", 13 bytes.
        // The 0 chunk ends it.
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n")
                                 << QByteArray("abc0123456789");
        // With chunked coding the announced 99 bytes play no part; the body ends at the 0 chunk
        // after 3 bytes.
        QTest::newRow("chunked, length ignored")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n0\r\n\r\n")
            << QByteArray("abc");
        // With no length and no chunking, only the close marks the end.
        QTest::newRow("no length, ended by the close")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end") << QByteArray("until the end");
    }
    void completeBodies()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        // A new server for each mode gives each pass its own connection and an empty request
        // record.
        for (const Mode mode : { Mode::Whole, Mode::InChunks, Mode::Fetched }) {
            // Close after the answer: a body that is complete stays complete when the server goes.
            TinyServer server(answer, TinyServer::Close);
            const THttpClient::Result r = fetch(server.url(), mode);
            QVERIFY2(r.ok, qPrintable(nameOf(mode) + QStringLiteral(": ") + r.error));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, body);
        }
    }

    // Each is a failure with its reason, however the caller takes the body.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("reason");
        const QString cutShort = QStringLiteral("应答不完整");
        const QString badChunks = QStringLiteral("分块传输编码无效");
        QTest::newRow("error status") << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno")
                                      << QStringLiteral("HTTP 404");
        // 50 bytes announced, 3 sent, then the server closes.
        QTest::newRow("cut short") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nabc") << cutShort;
        QTest::newRow("cut short, HTTP/1.1")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc") << cutShort;
        // The head is complete, but none of the 7 announced bytes come.
        QTest::newRow("nothing of the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n") << cutShort;
        QTest::newRow("length not a number") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc")
                                             << QStringLiteral("应答的 Content-Length 无效");
        QTest::newRow("chunked, no last chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n") << cutShort;
        // A announces 10 bytes; 3 arrive before the close.
        QTest::newRow("chunked, chunk cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\nabc") << cutShort;
        // A valid 3-byte chunk comes first, so in the piecewise modes "abc" may reach the caller
        // before the bad size line.
        QTest::newRow("chunked, size not hex after a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n\r\n") << badChunks;
        QTest::newRow("chunked, size not hex")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n") << badChunks;
        // An empty answer makes the server close without writing anything.
        QTest::newRow("no answer") << QByteArray() << QStringLiteral("服务器未发送应答就关闭了连接");
    }
    void failures()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, reason);
        for (const Mode mode : { Mode::Whole, Mode::InChunks, Mode::Fetched }) {
            TinyServer server(answer, TinyServer::Close);
            const THttpClient::Result r = fetch(server.url(), mode);
            // Every mode must fail. startsWith allows detail after the reason.
            QVERIFY2(!r.ok, nameOf(mode));
            QVERIFY2(r.error.startsWith(reason), qPrintable(r.error));
            // "abc" is the most any row delivers before failing. A caller taking the whole body
            // gets nothing on failure.
            QVERIFY(r.body.size() <= (mode == Mode::Whole ? 0 : 3)); // the chunks the caller got before the failure
        }
        // Uses the rvalue overload with no server at all.
        QVERIFY(!get(THttpClient(), QStringLiteral("/zhongduan/x")).ok); // an address without a host
    }

    // A redirect is followed, and a cookie set by an answer comes back with the next request.
    void redirectsAndCookies()
    {
        // Made first, so its address can go into the mover's Location.
        TinyServer target("HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Length: 4\r\n\r\ndone",
                          TinyServer::Close);
        TinyServer mover("HTTP/1.1 302 Found\r\nLocation: " + target.url().toLatin1()
                             + "\r\nContent-Length: 5\r\n\r\nmoved",
                         TinyServer::KeepOpen);
        THttpClient client;
        THttpClient::Result r = get(client, mover.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("done"));
        // The first answer from target is the one that sets the cookie, so that request could not
        // carry it.
        QVERIFY(!target.request.contains("Cookie:"));
        // Cleared, so the next check sees only the second request.
        target.request.clear();
        r = get(client, target.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY2(target.request.contains("\r\nCookie: sid=abc\r\n"), target.request.constData());

        // A fetch tells which address answered, so that addresses in the body can be resolved.
        THttpFetch *f = client.fetch(mover.url(), &client);
        waitForEnd(f);
        QVERIFY2(f->result().ok, qPrintable(f->result().error));
        // url() gives the address that finally answered, not the one asked for.
        QCOMPARE(f->url(), QUrl(target.url()));
    }

    // A fetch returns at once and ends once, from the event loop, also when it fails at once or
    // is stopped by its caller.
    void fetchEndsOnceFromTheEventLoop()
    {
        THttpClient client;
        // An address without a host fails at once: the fetch is already finished, but finished()
        // has not yet been emitted.
        THttpFetch *invalid = client.fetch(QStringLiteral("/zhongduan/x"), &client);
        QSignalSpy invalidEnds(invalid, &THttpFetch::finished);
        QVERIFY(invalid->isFinished());
        QCOMPARE(invalidEnds.count(), 0);
        waitForEnd(invalid);
        QCOMPARE(invalidEnds.count(), 1);
        QVERIFY(!invalid->result().ok);
        QVERIFY(!invalid->result().error.isEmpty());

        // 1000 bytes announced, 7 sent, connection kept, so the fetch stays open until it is
        // stopped.
        TinyServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", TinyServer::KeepOpen);
        THttpFetch *f = client.fetch(server.url(), &client);
        QSignalSpy ends(f, &THttpFetch::finished);
        QByteArray pieces;
        QEventLoop loop;
        connect(f, &THttpFetch::received, &loop, [&](const QByteArray &piece) {
            pieces += piece;
            // Quits once all 7 bytes have arrived, however the pieces are split.
            if (pieces == "partial")
                loop.quit();
        });
        QVERIFY(!f->isFinished());
        loop.exec(); // the rest never comes
        QVERIFY(!f->isFinished());
        // abort() finishes the fetch at once but still leaves finished() to the event loop.
        f->abort();
        QVERIFY(f->isFinished());
        QCOMPARE(ends.count(), 0);
        waitForEnd(f);
        QCOMPARE(ends.count(), 1);
        QVERIFY(!f->result().ok);
        // The error is exactly the reason set by abort().
        QCOMPARE(f->result().error, QStringLiteral("已取消"));
        // A second abort on an ended fetch must not emit finished() again. sendPostedEvents
        // delivers anything it might have posted before the count is read.
        f->abort();
        QCoreApplication::sendPostedEvents(f);
        QCOMPARE(ends.count(), 1);
        // Nothing received before the abort is lost or repeated.
        QCOMPARE(pieces, QByteArray("partial"));
    }

    // Answers meant to hurt: each fails with its reason, kept open so that only the client's own
    // rule can end it.
    void hostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        QByteArray lines;
        // Each filler line is 10 + 100 + 2 = 112 bytes. The loop stops at the first size of at
        // least 1048576, after 9363 lines and 1048656 bytes.
        while (lines.size() < (1 << 20))
            lines += "X-Filler: " + QByteArray(100, 'a') + "\r\n";
        // One header line of 1048586 bytes with no line end.
        const QByteArray longLine = "X-Filler: " + QByteArray(1 << 20, 'a');
        // A chunked head plus one complete 3-byte chunk, so a trailer or more chunks can follow.
        const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
        QByteArray chunks;
        // Each chunk is hex 10000, 65536 bytes, framed by 7 + 2 more. 48 chunks reach 3146160
        // bytes and carry 3 MiB of body, past the 2 MiB cap set in hostileAnswers.
        while (chunks.size() < (3 << 20))
            chunks += "10000\r\n" + QByteArray(0x10000, 'b') + "\r\n";
        // Two lengths that disagree; the error only has to name the field.
        QTest::newRow("conflicting Content-Length")
            << ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabc" << QStringLiteral("Content-Length");
        QTest::newRow("two Transfer-Encoding fields")
            << ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
            << QStringLiteral("Transfer-Encoding");
        // A sign before the status code makes the status line fail as HTTP.
        QTest::newRow("status +200") << QByteArray("HTTP/1.1 +200 OK\r\nContent-Length: 3\r\n\r\nabc")
                                     << QStringLiteral("不是 HTTP 应答");
        // A 101 is taken as the final answer, so the error names 101 rather than the 200 that
        // follows.
        QTest::newRow("101 is no interim answer") << "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + ok
                + "Content-Length: 3\r\n\r\nabc" << QStringLiteral("HTTP 101");
        QTest::newRow("unending head") << ok + lines << QStringLiteral("应答头过长");
        QTest::newRow("unending head line") << ok + longLine << QStringLiteral("应答头过长");
        // The 0 chunk ends the body, and the filler lines then form a trailer under the same limit
        // as a head.
        QTest::newRow("unending trailer") << chunked + "0\r\n" + lines << QStringLiteral("应答头过长");
        // libcurl's own limit on a trailer line: it tells that apart from broken framing only in words.
        QTest::newRow("unending trailer line") << chunked + "0\r\n" + longLine << QStringLiteral("分块传输编码无效");
        // No length and 3145728 bytes of body, more than the cap, while the connection stays open.
        QTest::newRow("endless body over the cap")
            << ok + "\r\n" + QByteArray(3 << 20, 'b') << QStringLiteral("应答内容过大");
        QTest::newRow("endless chunks over the cap") << chunked + chunks << QStringLiteral("应答内容过大");
    }
    void hostileAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        // KeepOpen means no close ends an answer, so each row must be stopped by the client's own
        // limit.
        TinyServer server(answer, TinyServer::KeepOpen);
        THttpClient client;
        // 2 << 20 is 2097152 bytes, 2 MiB.
        const THttpClient::Result r = get(client, server.url(), {}, THttpLimits { .maxBodyBytes = 2 << 20 });
        QVERIFY(!r.ok);
        // A failed get in one piece keeps no body.
        QVERIFY(r.body.isEmpty());
        QVERIFY2(r.error.contains(error), qPrintable(r.error));
    }

    // Every byte restarts the transfer time-out, but not the deadline: the server sends the next
    // byte only once the client has the last one, so only the deadline can end it.
    void deadlineEndsADribble()
    {
        // 100000000 bytes announced, one sent. Each later byte is written only from the chunk
        // callback.
        TinyServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nx", TinyServer::KeepOpen);
        THttpClient client;
        const THttpClient::Result r = get(
            client, server.url(),
            [&](const QByteArray &) {
                // last is the only connection here. Each received piece makes the server write one
                // more byte, so bytes keep coming until the deadline.
                server.last->write("x");
                return true;
            },
            THttpLimits { .deadlineMs = 300 });
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QStringLiteral("仍未完成")), qPrintable(r.error));
    }

    // A server that goes silent, in the head or in the body, fails the transfer after the time-out.
    void silenceEndsATransfer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Cut off in the middle of a header name.
        QTest::newRow("in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le");
        // 3 of 10 bytes, then nothing.
        QTest::newRow("in the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    }
    void silenceEndsATransfer()
    {
        QFETCH(QByteArray, answer);
        TinyServer server(answer, TinyServer::KeepOpen);
        THttpClient client;
        // 200 ms without a byte ends the transfer.
        client.setTransferTimeoutMs(200);
        const THttpClient::Result r = get(client, server.url());
        QVERIFY(!r.ok);
        // An exact match: the time-out reason with nothing added.
        QCOMPARE(r.error, QStringLiteral("网络超时"));
    }

    // A kept connection the server closed before answering: the request goes again, once, on a
    // new connection.
    void retriesWhenAKeptConnectionWasClosed()
    {
        TinyServer server("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", TinyServer::CloseAtNextRequest);
        THttpClient client;
        // The first request opens a connection, is answered and leaves the connection kept.
        QVERIFY(get(client, server.url()).ok);
        const THttpClient::Result r = get(client, server.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("done"));
        // The second get tried the kept connection, which the server aborted, then opened a new
        // one. The aborted request is not in requests, so 2 means one answer per connection.
        QCOMPARE(server.connections, 2);
        QCOMPARE(server.requests, 2);
    }

    void redirectsEndAfterTen()
    {
        // The relative Location points back to the same path on the same server, so every hop
        // comes here again.
        TinyServer mover("HTTP/1.1 302 Found\r\nLocation: /zhongduan/x\r\nContent-Length: 0\r\n\r\n",
                         TinyServer::KeepOpen);
        const THttpClient::Result r = get(THttpClient(), mover.url());
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("重定向次数过多"));
        // 11 requests: the first plus ten followed redirects. The redirect after those ends the
        // fetch with the error.
        QCOMPARE(mover.requests, 11);
    }

    // From http to https is fine; from https to http is refused at any hop, before it is asked.
    void neverFromHttpsToHttp()
    {
        // Supplies the server TLS configuration and a CA file for the client.
        TestCertificate cert;
        TinyServer plain("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", TinyServer::Close);
        // The servers are made last hop first, since each Location needs the next server's
        // address.
        TinyServer secure("HTTP/1.1 302 Found\r\nLocation: " + plain.url().toLatin1() + "\r\nContent-Length: 0\r\n\r\n",
                          TinyServer::Close, cert.server);
        TinyServer first("HTTP/1.1 302 Found\r\nLocation: " + secure.url().toLatin1() + "\r\nContent-Length: 0\r\n\r\n",
                         TinyServer::Close);
        THttpClient client;
        // The client trusts the test CA, so the https hop itself succeeds.
        client.setCaFile(cert.caFile);
        const THttpClient::Result r = get(client, first.url());
        QVERIFY(!r.ok);
        // The error must begin with the refusal followed by the plain server's address up to its
        // port.
        QVERIFY2(r.error.startsWith(QStringLiteral("拒绝从 HTTPS 重定向到 http://127.0.0.1:")), qPrintable(r.error));
        // secure answered its redirect once; plain was never asked, so the refusal comes before
        // any request to it.
        QCOMPARE(secure.requests, 1);
        QCOMPARE(plain.requests, 0);

        TinyServer secureEnd("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", TinyServer::Close, cert.server);
        // The other direction, from http to https, with the same client.
        TinyServer toSecure("HTTP/1.1 302 Found\r\nLocation: " + secureEnd.url().toLatin1()
                                + "\r\nContent-Length: 0\r\n\r\n",
                            TinyServer::Close);
        const THttpClient::Result secured = get(client, toSecure.url());
        QVERIFY2(secured.ok, qPrintable(secured.error));
        QCOMPARE(secured.body, QByteArray("done"));
    }

    // Each hop takes the proxy its own address calls for: from a server reached directly to one
    // behind the proxy, and on through it.
    void redirectToAnAddressBehindAProxy()
    {
        // The last hop, reachable only through the proxy under the name lanyue.test.
        TinyServer origin("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone", TinyServer::KeepOpen);
        // The proxy serves one request per connection.
        TinyServer inner("HTTP/1.1 302 Found\r\nLocation: http://lanyue.test/zhongduan/x\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n",
                         TinyServer::Close);
        // Both names exist only in the proxy's table, so the client can reach them only through
        // it.
        TinyProxy proxy({ { "lanyue.test", origin.serverPort() }, { "inner.test", inner.serverPort() } });
        TinyServer mover("HTTP/1.1 302 Found\r\nLocation: http://inner.test/zhongduan/x\r\nContent-Length: 0\r\n\r\n",
                         TinyServer::KeepOpen);
        // Set before the client is made and before its fetch starts.
        Environment environment { { "http_proxy", proxy.address() } };
        THttpClient client;
        THttpFetch *f = client.fetch(mover.url(), &client);
        QByteArray body;
        connect(f, &THttpFetch::received, f, [&](const QByteArray &piece) { body += piece; });
        waitForEnd(f);
        QVERIFY2(f->result().ok, qPrintable(f->result().error));
        QCOMPARE(body, QByteArray("done"));
        // The final address is the name, not the loopback port behind it.
        QCOMPARE(f->url(), QUrl(QStringLiteral("http://lanyue.test/zhongduan/x")));
        // Both proxied hops appear as plain GETs with absolute addresses, in order; mover is not
        // among them.
        QCOMPARE(proxy.requestLines,
                 QList<QByteArray>(
                     { "GET http://inner.test/zhongduan/x HTTP/1.1", "GET http://lanyue.test/zhongduan/x HTTP/1.1" }));
        // mover was asked directly, once.
        QCOMPARE(mover.requests, 1);
    }

    // Through a proxy that allows CONNECT only to port 443: http as a plain GET with the absolute
    // address, https through a tunnel, the proxy's credentials taken from its address.
    void throughAProxy_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("requestLine");
        const QString http = QStringLiteral("http://lanyue.test/zhongduan/x");
        const QString https = QStringLiteral("https://lanyue.test/zhongduan/x");
        const QByteArray get = "GET http://lanyue.test/zhongduan/x HTTP/1.1";
        const QByteArray connect = "CONNECT lanyue.test:443 HTTP/1.1";
        QTest::newRow("http_proxy") << QByteArray("http_proxy") << QByteArray() << http << get;
        QTest::newRow("HTTP_PROXY") << QByteArray("HTTP_PROXY") << QByteArray() << http << get;
        // Credentials holding a percent-encoded character, which the proxy decodes before
        // comparing.
        QTest::newRow("http_proxy with credentials")
            << QByteArray("http_proxy") << QByteArray("kunde:p%40ss") << http << get;
        QTest::newRow("https_proxy") << QByteArray("https_proxy") << QByteArray() << https << connect;
        QTest::newRow("HTTPS_PROXY with credentials")
            << QByteArray("HTTPS_PROXY") << QByteArray("kunde:p%40ss") << https << connect;
    }
    void throughAProxy()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, credentials);
        QFETCH(QString, address);
        QFETCH(QByteArray, requestLine);
        TestCertificate cert;
        const QByteArray answer = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Length: 4\r\n\r\ndone";
        // TLS only for https rows, so the origin is then reached through a tunnel.
        TinyServer origin(answer, TinyServer::KeepOpen,
                          address.startsWith(QLatin1String("https")) ? cert.server : QSslConfiguration());
        // Only lanyue.test is known to the proxy.
        TinyProxy proxy({ { "lanyue.test", origin.serverPort() } }, credentials);
        // variable.constData() points into the fetched QByteArray, which lives for the whole test,
        // as Environment requires.
        Environment environment { { variable.constData(), proxy.address() } };
        THttpClient client;
        client.setCaFile(cert.caFile);
        const THttpClient::Result r = get(client, address);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("done"));
        // Only the request line of the first request is compared.
        QCOMPARE(proxy.requestLines.value(0), requestLine);
        QVERIFY(origin.request.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        if (requestLine.startsWith("CONNECT"))
            QVERIFY(!origin.request.contains("Proxy-Authorization")); // the tunnel carries none
        // The cookie jar is the same through the proxy.
        QVERIFY2(get(client, address).ok, qPrintable(r.error));
        QVERIFY2(origin.request.contains("\r\nCookie: sid=abc\r\n"), origin.request.constData());

        if (!credentials.isEmpty()) {
            // The same variable, pointed at the proxy's address without the credentials, so the
            // proxy answers 407 and a new client fails.
            Environment withoutCredentials { { variable.constData(), proxy.address().replace(credentials + '@', "") } };
            QVERIFY(!get(THttpClient(), address).ok);
        }
    }

    // The proxy the web tabs would take, from the environment.
    void proxyChoice_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("environment"); // "name=value" separated by spaces
        QTest::addColumn<QByteArray>("proxy");
        const QString http = QStringLiteral("http://www.example.com/x");
        const QString https = QStringLiteral("https://www.example.com/x");
        // No variables means direct, shown as an empty proxy.
        QTest::newRow("none") << http << QString() << QByteArray();
        QTest::newRow("http_proxy") << http << QStringLiteral("http_proxy=p:3128") << QByteArray("p:3128");
        QTest::newRow("HTTP_PROXY") << http << QStringLiteral("HTTP_PROXY=q:3128") << QByteArray("q:3128");
        QTest::newRow("lower case first")
            << http << QStringLiteral("http_proxy=p:1 HTTP_PROXY=q:2") << QByteArray("p:1");
        QTest::newRow("http_proxy is not for https") << https << QStringLiteral("http_proxy=p:1") << QByteArray();
        QTest::newRow("https_proxy") << https << QStringLiteral("http_proxy=p:1 https_proxy=s:2") << QByteArray("s:2");
        QTest::newRow("https_proxy is not for http") << http << QStringLiteral("https_proxy=s:2") << QByteArray();
        // all_proxy wins over https_proxy.
        QTest::newRow("all_proxy before the others")
            << https << QStringLiteral("all_proxy=a:9 https_proxy=s:2") << QByteArray("a:9");
        QTest::newRow("no_proxy, the domain")
            << http << QStringLiteral("http_proxy=p:1 no_proxy=example.com") << QByteArray();
        QTest::newRow("no_proxy, a leading dot")
            << http << QStringLiteral("http_proxy=p:1 NO_PROXY=other.org,.example.com") << QByteArray();
        // ample.com is only a tail of the name's letters, not a domain of it.
        QTest::newRow("no_proxy, another domain")
            << http << QStringLiteral("http_proxy=p:1 no_proxy=ample.com,other.org") << QByteArray("p:1");
        QTest::newRow("no_proxy, everything") << http << QStringLiteral("http_proxy=p:1 no_proxy=*") << QByteArray();
        QTest::newRow("no_proxy, the port")
            << QStringLiteral("http://www.example.com:8080/")
            << QStringLiteral("http_proxy=p:1 no_proxy=example.com:8080") << QByteArray();
        QTest::newRow("no_proxy, another port")
            << http << QStringLiteral("http_proxy=p:1 no_proxy=example.com:8080") << QByteArray("p:1");
        QTest::newRow("no_proxy, a network") << QStringLiteral("http://10.2.3.4/")
                                             << QStringLiteral("http_proxy=p:1 no_proxy=10.0.0.0/8") << QByteArray();
        // no_proxy as curl reads it: networks only with a "/", addresses in full, names apart from addresses.
        const auto noProxy = [](const char *name, const char *address, const char *list, bool direct) {
            QTest::newRow(name) << QString::fromLatin1(address)
                                << QStringLiteral("http_proxy=p:1 no_proxy=") + QString::fromLatin1(list)
                                << (direct ? QByteArray() : QByteArray("p:1"));
        };
        noProxy("no_proxy, a bare number is no network", "http://10.2.3.4/", "10", false);
        noProxy("no_proxy, a short address is no network", "http://10.2.3.4/", "10.2", false);
        noProxy("no_proxy, a network with its prefix", "http://10.2.3.4/", "10.2.0.0/16", true);
        noProxy("no_proxy, another network", "http://10.3.3.4/", "10.2.0.0/16", false);
        noProxy("no_proxy, an address", "http://10.1.2.3/", "10.1.2.3", true);
        noProxy("no_proxy, another address", "http://10.1.2.4/", "10.1.2.3", false);
        noProxy("no_proxy, a domain tail is no address", "http://10.1.2.3/", ".3", false);
        noProxy("no_proxy, two parts are no address", "http://10.1.2.3/", "2.3", false);
        // A prefix past 32 does not fit IPv4, so the entry matches nothing.
        noProxy("no_proxy, a prefix past 32", "http://10.1.2.3/", "10.0.0.0/33", false);
        noProxy("no_proxy, an address with its port", "http://10.1.2.3:8080/", "10.1.2.3:8080", true);
        noProxy("no_proxy, an address with another port", "http://10.1.2.3/", "10.1.2.3:8080", false);
        noProxy("no_proxy, IPv6 in brackets with a port", "http://[2001:db8::1]:8080/", "[2001:db8::1]:8080", true);
        noProxy("no_proxy, IPv6 in brackets, another port", "http://[2001:db8::1]/", "[2001:db8::1]:8080", false);
        noProxy("no_proxy, IPv6 in brackets", "http://[2001:db8::1]:8080/", "[2001:db8::1]", true);
        noProxy("no_proxy, IPv6 bare", "http://[2001:db8::1]/", "2001:db8::1", true);
        noProxy("no_proxy, IPv6 written otherwise", "http://[2001:db8::1]/", "2001:0db8:0:0::1", true);
        noProxy("no_proxy, an IPv6 network", "http://[2001:db8::1]/", "2001:db8::/32", true);
        noProxy("no_proxy, an IPv6 network in brackets", "http://[2001:db8::1]/", "[2001:db8::]/32", true);
        noProxy("no_proxy, another IPv6 network", "http://[2001:db9::1]/", "2001:db8::/32", false);
        // An IPv4-mapped IPv6 address is not matched by an IPv4 network.
        noProxy("no_proxy, an IPv4 network is not IPv6", "http://[::ffff:10.1.2.3]/", "10.0.0.0/8", false);
        noProxy("no_proxy, a host with a trailing dot", "http://www.example.com./", "example.com", true);
        noProxy("no_proxy, an entry with a trailing dot", "http://www.example.com/", "example.com.", true);
        noProxy("no_proxy, both with trailing dots", "http://example.com./", ".example.com.", true);
        noProxy("no_proxy, a name is no domain of another", "http://notexample.com/", "example.com", false);
        noProxy("no_proxy, blanks between entries", "http://www.example.com/", "other.org\texample.com", true);
        noProxy("no_proxy, a star among others", "http://www.example.com/", "other.org,*", true);
        noProxy("no_proxy, a name with a port", "http://www.example.com:8080/", "example.com:8080", true);
        noProxy("no_proxy, an unclosed bracket", "http://[2001:db8::1]/", "[2001:db8::1", false);
        // Loopback goes direct even with http_proxy set.
        QTest::newRow("loopback is direct")
            << QStringLiteral("http://127.0.0.1:8080/") << QStringLiteral("http_proxy=p:1") << QByteArray();
        QTest::newRow("localhost is direct")
            << QStringLiteral("http://localhost/") << QStringLiteral("http_proxy=p:1") << QByteArray();
    }
    void proxyChoice()
    {
        QFETCH(QString, address);
        QFETCH(QString, environment);
        QFETCH(QByteArray, proxy);
        std::map<QByteArray, QByteArray> variables;
        // Example: "http_proxy=p:1 no_proxy=a=b" gives http_proxy "p:1" and no_proxy "a=b", since
        // the value is everything after the first '='. Splitting only on spaces keeps a tab inside
        // one value, as the blanks row needs.
        for (const QString &pair : environment.split(u' ', Qt::SkipEmptyParts))
            variables[pair.section(u'=', 0, 0).toLatin1()] = pair.section(u'=', 1).toLatin1();
        // A name that is not set gives an empty value, as an unset variable would.
        const auto lookup = [&](const char *name) {
            const auto it = variables.find(name);
            return it == variables.end() ? QByteArray() : it->second;
        };
        QCOMPARE(proxyForAddress(QUrl(address), lookup), proxy);
    }

    void cutShortSaysHowMuchArrived()
    {
        // 50 bytes announced, 3 sent, then the server closes.
        TinyServer server("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc", TinyServer::Close);
        const THttpClient::Result r = get(THttpClient(), server.url());
        QVERIFY(!r.ok);
        QVERIFY(r.body.isEmpty());
        // The error must include the announced length, 50.
        QVERIFY2(r.error.contains(QLatin1String("50")), qPrintable(r.error));
    }

    // The program ending under a fetch takes the client with it: the flow that awaited the fetch
    // never goes on, so nothing takes the part that came for a whole body.
    void clientGoneLeavesTheFlowWhereItWaits()
    {
        // 1000 bytes announced, 7 sent, connection kept, so the awaited get never ends by itself.
        TinyServer server("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\npartial", TinyServer::KeepOpen);
        auto client = std::make_unique<THttpClient>();
        bool resumed = false;
        const auto flow = [&]() -> QCoro::Task<> {
            // Named: GCC 12 destroys an aggregate made inside an awaited call (a default argument too) twice.
            const THttpLimits limits;
            // co_await suspends the flow until the get ends; resumed records whether that ever
            // happened.
            const THttpClient::Result r = co_await httpGet(*client, server.url(), limits);
            resumed = true;
            Q_UNUSED(r);
        };
        // The fetch is looked up right after this call, so by then the flow must have run until it
        // suspends, with the fetch already a child of the client.
        QCoro::Task<> running = flow();
        auto *fetch = client->findChild<THttpFetch *>();
        QVERIFY(fetch);
        QSignalSpy received(fetch, &THttpFetch::received);
        // Waits up to 10 seconds for the first piece, so the transfer is under way before the
        // client goes.
        QVERIFY(received.wait(10000)); // "partial"; the rest never comes
        // Deletes the client, and its child fetch with it, while the flow is still suspended.
        client.reset();
        // Runs pending deferred deletions, then any other queued events, so anything that could
        // resume the flow has had its chance.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(!resumed);
    }
};

// Runs the test class under a QCoreApplication without a GUI. The moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
