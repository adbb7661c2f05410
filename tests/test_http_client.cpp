// The program's HTTP client against a server inside the test: headers, errors, interruption.
#include "http_client.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// Answers every request with the given bytes and keeps the connection open; remembers what it got.
class TinyServer : public QTcpServer
{
public:
    explicit TinyServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    request += s->readAll();
                    if (request.contains("\r\n\r\n") && !m_answered) {
                        m_answered = true;
                        s->write(m_answer);
                    }
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/zhongduan/x").arg(serverPort()); }
    QByteArray request;

private:
    QByteArray m_answer;
    bool m_answered = false;
};

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void getSendsTheClientsHeaders()
    {
        TinyServer server("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        THttpClient client;
        const THttpClient::Result r = client.get(server.url());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("hello"));
        QVERIFY(server.request.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        QVERIFY(server.request.contains("Accept: text/html, */*\r\n"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("error status") << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno");
        QTest::newRow("cut short") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nabc");
    }
    void failures()
    {
        QFETCH(QByteArray, answer);
        TinyServer server(answer);
        QTimer::singleShot(300, &server, [&] {
            const auto sockets = server.findChildren<QTcpSocket *>();
            for (QTcpSocket *s : sockets)
                s->disconnectFromHost();
        });
        THttpClient client;
        const THttpClient::Result r = client.get(server.url());
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        QVERIFY(!THttpClient().get(QStringLiteral("/zhongduan/x")).ok); // an address without a host
    }

    void quittingDuringAWaitIsNoSuccess()
    {
        // The body never completes; the program is asked to end while the call waits.
        TinyServer server("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
        THttpClient client;
        THttpClient::Result r;
        QByteArray chunks;
        QTimer::singleShot(0, &server, [&] {
            r = client.get(server.url(), [&](const QByteArray &piece) {
                chunks += piece;
                return true;
            });
        });
        QTimer::singleShot(500, &server, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("已取消"));
        QCOMPARE(chunks, QByteArray("partial"));
        QTest::qWait(50); // the late reply's handlers are gone with it
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
