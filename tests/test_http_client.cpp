// The program's HTTP client against a server inside the test: headers, errors, bodies cut short,
// waited on or fetched without waiting.
#include "http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Answers each complete request with exactly the given bytes, then closes the connection or
// keeps it open; remembers what it got.
class TinyServer : public QTcpServer
{
public:
    enum Then { Close, KeepOpen };

    TinyServer(QByteArray answer, Then then)
        : m_answer(std::move(answer))
        , m_then(then)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                auto got = std::make_shared<QByteArray>(); // this connection's request so far
                connect(s, &QTcpSocket::readyRead, s, [this, s, got] {
                    const QByteArray bytes = s->readAll();
                    request += bytes;
                    const bool wasComplete = got->contains("\r\n\r\n");
                    *got += bytes;
                    if (wasComplete || !got->contains("\r\n\r\n"))
                        return;
                    s->write(m_answer);
                    if (m_then == Close)
                        s->disconnectFromHost(); // once every byte is written
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/zhongduan/x").arg(serverPort()); }
    QByteArray request;

private:
    QByteArray m_answer;
    Then m_then;
};

// How the caller takes the body: in one piece, piece by piece while get() waits, or from a fetch
// that runs on without waiting.
enum class Mode { Whole, InChunks, Fetched };

const char *nameOf(Mode mode)
{
    return mode == Mode::Whole ? "in one piece" : mode == Mode::InChunks ? "in chunks" : "fetched";
}

// Runs the event loop until the fetch reports its end.
void waitForEnd(THttpFetch *fetch)
{
    QEventLoop loop;
    QObject::connect(fetch, &THttpFetch::finished, &loop, &QEventLoop::quit);
    if (!fetch->isFinished())
        loop.exec();
    QCoreApplication::sendPostedEvents(fetch); // a finished() still queued
}

THttpClient::Result fetch(const QString &url, Mode mode)
{
    THttpClient client;
    if (mode == Mode::Whole)
        return client.get(url);
    QByteArray pieces;
    THttpClient::Result r;
    if (mode == Mode::InChunks) {
        r = client.get(url, [&](const QByteArray &piece) {
            pieces += piece;
            return true;
        });
    } else {
        THttpFetch *f = client.fetch(url, &client);
        QObject::connect(f, &THttpFetch::received, f, [&](const QByteArray &piece) { pieces += piece; });
        waitForEnd(f);
        r = f->result();
        if (!r.body.isEmpty())
            qFatal("a fetch keeps no body");
    }
    r.body = pieces;
    return r;
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void getSendsTheClientsHeaders()
    {
        TinyServer server("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", TinyServer::KeepOpen);
        THttpClient client;
        const THttpClient::Result r = client.get(server.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("hello"));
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
        QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n")
                                 << QByteArray("abc0123456789");
        QTest::newRow("chunked, length ignored")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n0\r\n\r\n")
            << QByteArray("abc");
        QTest::newRow("no length, ended by the close")
            << QByteArray("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end") << QByteArray("until the end");
    }
    void completeBodies()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, body);
        for (const Mode mode : { Mode::Whole, Mode::InChunks, Mode::Fetched }) {
            // Close after the answer: a body that is complete stays complete when the server goes.
            TinyServer server(answer, TinyServer::Close);
            const THttpClient::Result r = fetch(server.url(), mode);
            QVERIFY2(r.ok, qPrintable(nameOf(mode) + QStringLiteral(": ") + r.error));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, body);
        }
    }

    // Each is a failure with a reason, however the caller takes the body.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("error status") << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno");
        QTest::newRow("cut short") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nabc");
        QTest::newRow("cut short, HTTP/1.1") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc");
        QTest::newRow("nothing of the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n");
        QTest::newRow("length not a number") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc");
        QTest::newRow("chunked, no last chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
        QTest::newRow("chunked, chunk cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\nabc");
        QTest::newRow("chunked, size not hex after a chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n\r\n");
        QTest::newRow("chunked, size not hex")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
    }
    void failures()
    {
        QFETCH(QByteArray, answer);
        for (const Mode mode : { Mode::Whole, Mode::InChunks, Mode::Fetched }) {
            TinyServer server(answer, TinyServer::Close);
            const THttpClient::Result r = fetch(server.url(), mode);
            QVERIFY2(!r.ok, nameOf(mode));
            QVERIFY(!r.error.isEmpty());
            QVERIFY(r.body.size() <= (mode == Mode::Whole ? 0 : 3)); // the chunks the caller got before the failure
        }
        QVERIFY(!THttpClient().get(QStringLiteral("/zhongduan/x")).ok); // an address without a host
    }

    // A redirect is followed, and a cookie set by an answer comes back with the next request.
    void redirectsAndCookies()
    {
        TinyServer target("HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Length: 4\r\n\r\ndone",
                          TinyServer::Close);
        TinyServer mover("HTTP/1.1 302 Found\r\nLocation: " + target.url().toLatin1()
                             + "\r\nContent-Length: 5\r\n\r\nmoved",
                         TinyServer::KeepOpen);
        THttpClient client;
        THttpClient::Result r = client.get(mover.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("done"));
        QVERIFY(!target.request.contains("Cookie:"));
        target.request.clear();
        r = client.get(target.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY2(target.request.contains("\r\nCookie: sid=abc\r\n"), target.request.constData());

        // A fetch tells which address answered, so that addresses in the body can be resolved.
        THttpFetch *f = client.fetch(mover.url(), &client);
        waitForEnd(f);
        QVERIFY2(f->result().ok, qPrintable(f->result().error));
        QCOMPARE(f->url(), QUrl(target.url()));
    }

    // A fetch returns at once and ends once, from the event loop, also when it fails at once or
    // is stopped by its caller.
    void fetchEndsOnceFromTheEventLoop()
    {
        THttpClient client;
        THttpFetch *invalid = client.fetch(QStringLiteral("/zhongduan/x"), &client);
        QSignalSpy invalidEnds(invalid, &THttpFetch::finished);
        QVERIFY(invalid->isFinished());
        QCOMPARE(invalidEnds.count(), 0);
        waitForEnd(invalid);
        QCOMPARE(invalidEnds.count(), 1);
        QVERIFY(!invalid->result().ok);
        QVERIFY(!invalid->result().error.isEmpty());

        TinyServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", TinyServer::KeepOpen);
        THttpFetch *f = client.fetch(server.url(), &client);
        QSignalSpy ends(f, &THttpFetch::finished);
        QByteArray pieces;
        QEventLoop loop;
        connect(f, &THttpFetch::received, &loop, [&](const QByteArray &piece) {
            pieces += piece;
            if (pieces == "partial")
                loop.quit();
        });
        QVERIFY(!f->isFinished());
        loop.exec(); // the rest never comes
        QVERIFY(!f->isFinished());
        f->abort();
        QVERIFY(f->isFinished());
        QCOMPARE(ends.count(), 0);
        waitForEnd(f);
        QCOMPARE(ends.count(), 1);
        QVERIFY(!f->result().ok);
        QCOMPARE(f->result().error, QStringLiteral("已取消"));
        f->abort();
        QCoreApplication::sendPostedEvents(f);
        QCOMPARE(ends.count(), 1);
        QCOMPARE(pieces, QByteArray("partial"));
    }

    void cutShortSaysHowMuchArrived()
    {
        TinyServer server("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc", TinyServer::Close);
        const THttpClient::Result r = THttpClient().get(server.url());
        QVERIFY(!r.ok);
        QVERIFY(r.body.isEmpty());
        QVERIFY2(r.error.contains(QLatin1String("50")), qPrintable(r.error));
    }

    void quittingDuringAWaitIsNoSuccess()
    {
        // The body never completes; the program is asked to end while the call waits for the rest.
        TinyServer server("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\npartial", TinyServer::KeepOpen);
        THttpClient client;
        THttpClient::Result r;
        QByteArray chunks;
        bool returned = false;
        QMetaObject::invokeMethod(
            &server,
            [&] {
                r = client.get(server.url(), [&](const QByteArray &piece) {
                    chunks += piece;
                    if (chunks == "partial")
                        QCoreApplication::exit(0);
                    return true;
                });
                returned = true;
            },
            Qt::QueuedConnection);
        QCoreApplication::exec();
        QVERIFY(returned);
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("已取消"));
        QCOMPARE(chunks, QByteArray("partial"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the late reply goes with its handlers
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
