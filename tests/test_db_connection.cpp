// The database connection as someone on the path sees it: TLS, what is refused, and the errors a customer reads.
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_support.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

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
    auto pf = std::make_unique<ProgramFolder>();
    settings.server = host;
    settings.port = QString::number(port);
    pf->writeLoaderIni(settings, testenv::ftpSettings());
    if (!ca.isEmpty())
        testenv::writeAll(pf->file(QStringLiteral("service-ca.pem")), testenv::readAll(ca));
    return pf;
}

// A server that greets like MariaDB and then asks the client to send its password in clear.
class ClearPasswordServer : public QObject
{
public:
    ClearPasswordServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = m_server.nextPendingConnection();
            s->write(packet(0, greeting()));
            connect(s, &QTcpSocket::readyRead, this, [this, s] {
                const bool first = received.isEmpty();
                received += s->readAll();
                if (first) // the handshake answer (seq 1): switch to the clear-text method (seq 2)
                    s->write(packet(2,
                                    QByteArray("\xfe"
                                               "mysql_clear_password",
                                               21)
                                        + '\0'));
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received;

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
        // long password, protocol 4.1, secure connection, plugin auth
        const quint32 caps = 0x1 | 0x200 | 0x8000 | 0x80000;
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
    QTcpServer m_server;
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

    // Without the service's CA the client still takes TLS when offered: nothing of the account or
    // the customer on the wire. A server that does not offer it (TLS stripped on the path) is
    // spoken to in clear, which the same recorder shows.
    void tlsWhenOffered_data()
    {
        QTest::addColumn<bool>("stripped");
        QTest::newRow("offered") << false;
        QTest::newRow("stripped on the path") << true;
    }
    void tlsWhenOffered()
    {
        QFETCH(bool, stripped);
        StallProxy::Options o;
        o.hideTls = stripped;
        StallProxy proxy(m_tlsServer->port(), o);
        const auto pf = folderFor(m_tlsServer->settings(), QStringLiteral("127.0.0.1"), proxy.port());
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        QVERIFY2(out.found, qPrintable(out.error));
        const QByteArray wire = proxy.fromClient() + proxy.fromServer();
        QCOMPARE(wire.contains(kPassword.toUtf8()), stripped);
        QCOMPARE(wire.contains(kCode.toUtf8()), stripped);
        QCOMPARE(wire.contains("lanyue"), stripped); // the shared account's name, and the database's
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

    // A server that asks for the password in clear gets nothing: the client refuses the method.
    void clearPasswordRefused()
    {
        ClearPasswordServer fake;
        TDatabaseSettings s = m_tlsServer->settings();
        const auto pf = folderFor(s, QStringLiteral("127.0.0.1"), fake.port());
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        QVERIFY(!out.found);
        QVERIFY2(out.error.contains(QStringLiteral("可能泄露密码")), qPrintable(out.error));
        QVERIFY(!fake.received.isEmpty()); // the client did answer the greeting
        QVERIFY(!fake.received.contains(s.password.toUtf8()));
        QVERIFY(!out.error.contains(s.password));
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
        const auto pf = folderFor(s, QStringLiteral("127.0.0.1"), port);
        auto dm = testenv::connectedDataModule(*pf);
        const LoginOutcome out = login(*dm);
        QVERIFY(!out.found);
        QVERIFY2(out.error.contains(sentence), qPrintable(out.error));
        QVERIFY2(out.error.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(out.error));
        QVERIFY(!out.error.contains(s.password));
        QVERIFY(!out.error.contains(QStringLiteral("数据库未连接")));
    }
};

QTEST_GUILESS_MAIN(TestDbConnection)
#include "test_db_connection.moc"
