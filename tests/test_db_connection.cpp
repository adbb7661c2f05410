// The database connection as someone on the path sees it: TLS, what is refused, and the errors a customer reads.
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_support.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <sys/socket.h>

using testenv::OwnDatabaseServer;
using testenv::ProgramFolder;

namespace {

const QString kCode = QStringLiteral("wang");
const QString kPassword = QStringLiteral("Kd9-客户密码");

// The outcome of a login as the window asks for it: found, or the error the general box shows.
struct LoginOutcome
{
    bool found = false;
    QString error;
};

LoginOutcome login(TdmMain &dm)
{
    LoginOutcome out;
    qlonglong id = 0;
    QString name, code, pwd, typeName;
    int type = 0;
    try {
        out.found = testenv::settle(dm.CheckLogin(kCode, kPassword)).has_value();
    } catch (const AppError &e) {
        out.error = e.text();
    }
    return out;
}

// A program folder whose loader.ini names the server at host:port, with the service's CA
// certificate beside the program when ca is given.
std::unique_ptr<ProgramFolder> folderFor(TDatabaseSettings settings, const QString &host, quint16 port,
                                         const QString &ca = {})
{
    auto pf = std::make_unique<ProgramFolder>(ProgramFolder::WithoutServiceCa);
    settings.server = host;
    settings.port = QString::number(port);
    pf->writeLoaderIni(settings, testenv::ftpSettings());
    if (!ca.isEmpty())
        testenv::writeAll(pf->file(QStringLiteral("service-ca.pem")), testenv::readAll(ca));
    return pf;
}

// A server that greets like MariaDB with TLS, takes the client's login inside TLS and then asks
// it to switch to the login method named method.
class AuthSwitchServer : public QTcpServer
{
public:
    AuthSwitchServer(const QByteArray &method, const QSslConfiguration &tls)
        : m_method(method)
        , m_tls(tls)
    {
        listen(QHostAddress::LocalHost);
    }
    QByteArray received; // what the client sent, inside TLS
    // The login method's answer in the client's login packet (bytes derived from the password).
    QByteArray scramble() const
    {
        // 32 bytes of capabilities and character set, the account's name, its answer's length
        const qsizetype name = 4 + 32;
        const qsizetype end = received.indexOf('\0', name);
        return end < 0 ? QByteArray() : received.mid(end + 2, quint8(received.at(end + 1)));
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The greeting, then the client's request for TLS read to its last byte and no further:
        // the TLS handshake that follows at once is the TLS layer's to read.
        const QByteArray hello = packet(0, greeting());
        QTest::qVerify(::send(int(descriptor), hello.constData(), size_t(hello.size()), 0) == hello.size(), "send", "",
                       __FILE__, __LINE__);
        char request[36];
        QTest::qVerify(::recv(int(descriptor), request, sizeof request, MSG_WAITALL) == sizeof request, "recv", "",
                       __FILE__, __LINE__);
        auto *s = new QSslSocket(this);
        s->setSocketDescriptor(descriptor);
        s->setSslConfiguration(m_tls);
        s->startServerEncryption();
        connect(s, &QSslSocket::readyRead, this, [this, s] {
            const bool first = received.isEmpty();
            received += s->readAll();
            if (first) // the login (seq 2): switch methods (seq 3)
                s->write(packet(3, '\xfe' + m_method + '\0' + QByteArray("abcdefghijklmnopqrst") + '\0'));
            else // whatever the client says then: access denied
                s->write(packet(5, QByteArray("\xff\x15\x04#28000Access denied", 23)));
        });
    }

private:
private:
    static QByteArray packet(char seq, const QByteArray &payload)
    {
        const auto n = payload.size();
        QByteArray p;
        p += char(n & 0xff);
        p += char((n >> 8) & 0xff);
        p += char((n >> 16) & 0xff);
        p += seq;
        return p + payload;
    }
    static QByteArray greeting()
    {
        // long password, protocol 4.1, TLS, secure connection, plugin auth
        const quint32 caps = 0x1 | 0x200 | 0x800 | 0x8000 | 0x80000;
        QByteArray g;
        g += char(10);
        g += QByteArray("5.5.5-10.11.99-MariaDB") + '\0';
        g += QByteArray("\x07\x00\x00\x00", 4); // connection id
        g += QByteArray("abcdefgh") + '\0';
        g += char(caps & 0xff);
        g += char((caps >> 8) & 0xff);
        g += char(45); // utf8mb4
        g += QByteArray("\x02\x00", 2);
        g += char((caps >> 16) & 0xff);
        g += char((caps >> 24) & 0xff);
        g += char(21);
        g += QByteArray(10, '\0');
        g += QByteArray("ijklmnopqrst") + '\0';
        g += QByteArray("mysql_native_password") + '\0';
        return g;
    }
    QByteArray m_method;
    QSslConfiguration m_tls;
};

} // namespace

class TestDbConnection : public QObject
{
    Q_OBJECT

    testenv::Certificates m_certificates;
    testenv::KeyPair m_service = m_certificates.makeCa(QStringLiteral("Service CA"));
    testenv::KeyPair m_other = m_certificates.makeCa(QStringLiteral("Other CA"));
    QTemporaryDir m_serverTls; // ca.pem, server.pem and server.key, as scripts/services takes them
    std::unique_ptr<OwnDatabaseServer> m_tlsServer;

private Q_SLOTS:
    // The lock's end as the server names it (UTC) in the customer's clock time.
    void lockedTextInLocalTime_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("shown");
        const QString text = QStringLiteral("登录失败次数过多，请于 2026-12-14 01:23:45 UTC 之后再试");
        QTest::newRow("Beijing") << text << QByteArray("Asia/Shanghai") << "登录失败次数过多，请于 09:23:45 之后再试";
        QTest::newRow("UTC") << text << QByteArray("UTC") << "登录失败次数过多，请于 01:23:45 之后再试";
        QTest::newRow("the day before") << text << QByteArray("America/New_York")
                                        << "登录失败次数过多，请于 20:23:45 之后再试";
        QTest::newRow("no moment") << "登录失败次数过多" << QByteArray("UTC") << "登录失败次数过多";
        QTest::newRow("nothing") << "" << QByteArray("UTC") << "登录失败次数过多，请稍后再试";
    }
    void lockedTextInLocalTime()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, zone);
        QFETCH(QString, shown);
        QCOMPARE(lockedText(server, QTimeZone(zone)), shown);
    }

    void initTestCase()
    {
        NetworkCheck::setOverride(true);
        const testenv::KeyPair server
            = m_certificates.makeServer(m_service, QStringLiteral("db"), { QStringLiteral("IP:127.0.0.1") });
        QVERIFY(QFile::copy(m_service.certificate, m_serverTls.filePath(QStringLiteral("ca.pem"))));
        QVERIFY(QFile::copy(m_service.key, m_serverTls.filePath(QStringLiteral("ca.key"))));
        QVERIFY(QFile::copy(server.certificate, m_serverTls.filePath(QStringLiteral("server.pem"))));
        QVERIFY(QFile::copy(server.key, m_serverTls.filePath(QStringLiteral("server.key"))));
        m_tlsServer = std::make_unique<OwnDatabaseServer>(m_serverTls.path());
        m_tlsServer->sql(QStringLiteral("USE lanyue; INSERT INTO t_customtype VALUES (2, '黄金会员');"
                                        "INSERT INTO t_customer VALUES (7, '%1', '%2', '王五', 2);")
                             .arg(kCode, kPassword));
    }
    void cleanupTestCase()
    {
        m_tlsServer.reset();
        NetworkCheck::setOverride(std::nullopt);
    }

    // Without service-ca.pem the system's authorities are asked, and they do not vouch for the
    // service's own CA; a relay that strips the TLS offer gets no login in clear either. Nothing of
    // the account or the customer is on the wire, and the box says which.
    void refusedWithoutServiceCa_data()
    {
        QTest::addColumn<bool>("stripped");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("TLS offered") << false << QStringLiteral("不是由本机系统信任的证书机构签发的");
        QTest::newRow("TLS stripped on the path") << true << QStringLiteral("没有提供加密连接");
    }
    void refusedWithoutServiceCa()
    {
        QFETCH(bool, stripped);
        QFETCH(QString, refusal);
        StallProxy::Options o;
        o.hideTls = stripped;
        StallProxy proxy(m_tlsServer->port(), o);
        const auto pf = folderFor(m_tlsServer->settings(), QStringLiteral("127.0.0.1"), proxy.port());
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        QVERIFY(!out.found);
        QVERIFY2(out.error.contains(refusal), qPrintable(out.error));
        const QByteArray sent = proxy.fromClient();
        QVERIFY(!sent.contains(kPassword.toUtf8()));
        QVERIFY(!sent.contains(kCode.toUtf8()));
        QVERIFY(!sent.contains("lanyue")); // the shared account's name, and the database's
    }

    // "退出系统" over TLS: the worker gives up its connection at once whatever the server left it
    // waiting for: the TCP connection, the TLS handshake or a statement.
    void stopEndsTlsWaits_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("connecting") << "connecting";
        QTest::newRow("TLS handshake") << "handshake";
        QTest::newRow("statement") << "statement";
    }
    void stopEndsTlsWaits()
    {
        QFETCH(QString, moment);
        StallProxy::Options o;
        if (moment == QLatin1String("handshake"))
            o.holdAfterClientBytes = 36; // the client's request for TLS passes, then nothing
        StallProxy proxy(m_tlsServer->port(), o);
        QSignalSpy held(&proxy, &StallProxy::holding);
        QSignalSpy closed(&proxy, &StallProxy::clientClosed);
        if (moment == QLatin1String("connecting"))
            proxy.hold();
        const auto pf
            = folderFor(m_tlsServer->settings(), QStringLiteral("127.0.0.1"), proxy.port(), m_service.certificate);
        std::unique_ptr<TdmMain> dm;
        connect(
            &proxy, &StallProxy::holding, this, [&] { dm->stop(); }, Qt::SingleShotConnection);
        dm = testenv::connectedDataModule(*pf);
        if (moment == QLatin1String("statement")) {
            QVERIFY(testenv::settle(dm->isConnectionOpen()));
            proxy.hold();
            QVERIFY_THROWS_EXCEPTION(WaitCancelled, login(*dm));
        }
        QVERIFY(!held.isEmpty() || held.wait(10000));
        // Far below every time-out of the connection (5 s to connect, 30 s to read): without the
        // interruption the worker would wait for one of them.
        QVERIFY(!closed.isEmpty() || closed.wait(3000));
        QElapsedTimer ending;
        ending.start();
        dm.reset();
        QVERIFY2(ending.elapsed() < 3000, qPrintable(QString::number(ending.elapsed())));
    }

    // With service-ca.pem beside the program TLS is required and verified; every refusal comes
    // before the account is sent, with a sentence that says which.
    void requiredWithServiceCa_data()
    {
        QTest::addColumn<QString>("listenOn");
        QTest::addColumn<bool>("stripped");
        QTest::addColumn<bool>("otherCa");
        QTest::addColumn<QString>("refusal"); // empty: logged in
        QTest::newRow("the service's certificate") << "127.0.0.1" << false << false << QString();
        QTest::newRow("server without TLS") << "127.0.0.1" << true << false << QStringLiteral("没有提供加密连接");
        QTest::newRow("signed by another CA") << "127.0.0.1" << false << true << QStringLiteral("证书没有通过验证");
        QTest::newRow("for another name") << "127.0.0.2" << false << false << QStringLiteral("证书没有通过验证");
    }
    void requiredWithServiceCa()
    {
        QFETCH(QString, listenOn);
        QFETCH(bool, stripped);
        QFETCH(bool, otherCa);
        QFETCH(QString, refusal);
        StallProxy::Options o;
        o.hideTls = stripped;
        o.listenOn = QHostAddress(listenOn);
        StallProxy proxy(m_tlsServer->port(), o);
        const auto pf = folderFor(m_tlsServer->settings(), listenOn, proxy.port(),
                                  otherCa ? m_other.certificate : m_service.certificate);
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        const QByteArray sent = proxy.fromClient();
        QVERIFY(!sent.contains(kPassword.toUtf8()));
        QVERIFY(!sent.contains(kCode.toUtf8()));
        QVERIFY(!sent.contains("lanyue"));
        if (refusal.isEmpty()) {
            QVERIFY2(out.found, qPrintable(out.error));
            return;
        }
        QVERIFY(!out.found);
        QVERIFY2(out.error.contains(refusal), qPrintable(out.error));
        QVERIFY2(out.error.contains(listenOn), qPrintable(out.error));
        QVERIFY(!out.error.contains(m_tlsServer->settings().password));
    }

    // A server that asks for a login method not allowed (by its exact name) gets nothing, and the
    // box holds our sentence alone: the library's text for it comes from a stale buffer that held
    // the login (the account's name, the password's scramble).
    void loginMethodRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("named"); // the library names the method refused; else it loads nothing and says nothing
        QTest::newRow("clear text") << QByteArray("mysql_clear_password") << true;
        QTest::newRow("dialog") << QByteArray("dialog") << true;
        QTest::newRow("a longer name") << QByteArray("mysql_native_passwordX") << true;
        QTest::newRow("part of an allowed name") << QByteArray("native_password") << false;
        QTest::newRow("part of another") << QByteArray("client_ed2551") << false;
    }
    void loginMethodRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(bool, named);
        const testenv::KeyPair leaf
            = m_certificates.makeServer(m_service, QStringLiteral("fake"), { QStringLiteral("IP:127.0.0.1") });
        QFile certificate(leaf.certificate), key(leaf.key);
        QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        AuthSwitchServer fake(method, tls);
        TDatabaseSettings s = m_tlsServer->settings();
        const auto pf = folderFor(s, QStringLiteral("127.0.0.1"), fake.serverPort(), m_service.certificate);
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        QVERIFY(!out.found);
        if (named)
            QVERIFY2(out.error.contains(QStringLiteral("可能泄露密码")), qPrintable(out.error));
        QVERIFY2(fake.received.contains(s.uName.toUtf8()), fake.received.toHex().constData()); // the login came
        QVERIFY(!fake.received.contains(s.password.toUtf8()));
        const QByteArray box = out.error.toUtf8();
        QVERIFY2(!box.contains(s.uName.toUtf8()), qPrintable(out.error));
        QVERIFY(!out.error.contains(s.password));
        const QByteArray scramble = fake.scramble();
        QVERIFY(scramble.size() >= 9);
        for (qsizetype i = 0; i + 9 <= scramble.size(); ++i)
            QVERIFY2(!box.contains(scramble.mid(i, 9)), qPrintable(out.error));
    }

    // What the general error box says when the connection cannot be made: the library's reason in
    // a sentence, and never the password.
    void errorsSayWhy_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("wrong password") << "password" << QStringLiteral("拒绝了 loader.ini 中的数据库账号");
        QTest::newRow("nothing listens") << "port" << QStringLiteral("无法连接数据库服务器");
        QTest::newRow("no such database") << "database" << QStringLiteral("上没有 loader.ini 中的数据库 nosuchdb");
    }
    void errorsSayWhy()
    {
        QFETCH(QString, what);
        QFETCH(QString, sentence);
        TDatabaseSettings s = m_tlsServer->settings();
        quint16 port = m_tlsServer->port();
        QTcpServer closed; // a port of our own, closed again: nothing listens there
        if (what == QLatin1String("password")) {
            s.password = QStringLiteral("Wrong-Secret-42");
        } else if (what == QLatin1String("port")) {
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
            closed.close();
        } else {
            s.dbName = QStringLiteral("nosuchdb");
        }
        const auto pf = folderFor(s, QStringLiteral("127.0.0.1"), port, m_service.certificate);
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        QVERIFY(!out.found);
        QVERIFY2(out.error.contains(sentence), qPrintable(out.error));
        QVERIFY2(out.error.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(out.error));
        QVERIFY(!out.error.contains(s.password));
        QVERIFY(!out.error.contains(QStringLiteral("数据库未连接")));
    }

    // Every way the library reports a connection that went away under a statement counts as lost
    // (a read is then sent again, an insert looked for): a killed connection fails the next write
    // with EPIPE as often as with "server has gone away".
    void lostConnections_data()
    {
        QTest::addColumn<unsigned>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lost");
        QTest::newRow("gone away") << 2006u << QStringLiteral("MySQL server has gone away") << true;
        QTest::newRow("lost") << 2013u << QStringLiteral("Lost connection to server during query") << true;
        QTest::newRow("killed") << 1927u << QStringLiteral("Connection was killed") << true;
        QTest::newRow("read error") << 5013u << QStringLiteral("Read error: Connection reset by peer (104)") << true;
        QTest::newRow("write error") << 5014u << QStringLiteral("Write error: Broken pipe (32)") << true;
        QTest::newRow("a taken id") << 1062u << QStringLiteral("Duplicate entry '5' for key 'PRIMARY'") << false;
    }
    void lostConnections()
    {
        QFETCH(unsigned, code);
        QFETCH(QString, text);
        QFETCH(bool, lost);
        QCOMPARE(TDbConnection::isLostConnection(code), lost);
        TDbConnection::Options options;
        options.host = QStringLiteral("db.example");
        options.port = 3306;
        const QString said = describeDatabaseError({ code, text }, options);
        QCOMPARE(said.contains(QStringLiteral("连接中断")), lost);
        QVERIFY2(said.contains(text), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TestDbConnection)
#include "test_db_connection.moc"
