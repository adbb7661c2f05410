// The download window against the test FTP server: complete, failed, replaced, stopped and
// interrupted downloads, the kept login, the required TLS with and without service-ca.pem, the
// session of a build for a service without TLS with its data connection's mode, and the label
// texts for sizes beyond 2 GB.
#include "data/app_error.h"
#include "platform/ftp_session.h"
#include "platform/service_trust.h"
#include "reports/frm_FTP.h"
#include "tests/support/ftp_support.h"
#include "tests/support/modal.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_support.h"
#include "ui/error_report.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

using testenv::FtpTestServer;
using testenv::KeyPair;
using testenv::ServedFolder;

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 4093) & 0xff);
    return data;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The window as the report shelf creates it, with the settings of a program folder whose
// loader.ini names server (and, as installed, service-ca.pem with the run's CA).
struct Window
{
    testenv::ProgramFolder folder;
    TClientSettings settings { folder.path() };
    std::unique_ptr<TfrmFTP> frm;
    // Its controls, found by name as a user finds them by sight.
    QLabel *lblSpeed;
    QLabel *lblTime;
    QLabel *lblSize;
    QProgressBar *pgrsFile;
    QLineEdit *edtFile;
    QPushButton *btnStart;
    QPushButton *btnStop;

    explicit Window(const TServerSettings &server = testenv::ftpSettings(),
                    testenv::ProgramFolder::Trust trust = testenv::ProgramFolder::WithServiceCa)
        : folder(trust)
    {
        folder.writeLoaderIni(TDatabaseSettings(), server);
        // As the program starts: the owner reads loader.ini, then the shelf makes the window.
        settings.reload(TClientSettings::Part::Server);
        frm = std::make_unique<TfrmFTP>(settings);
        lblSpeed = control<QLabel>("lblSpeed");
        lblTime = control<QLabel>("lblTime");
        lblSize = control<QLabel>("lblSize");
        pgrsFile = control<QProgressBar>("pgrsFile");
        edtFile = control<QLineEdit>("edtFile");
        btnStart = control<QPushButton>("btnStart");
        btnStop = control<QPushButton>("btnStop");
    }
    template<typename T> T *control(const char *name) const
    {
        T *found = frm->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("the download window has no %s", name);
        return found;
    }
    // A loader.ini naming a port where no server listens: a download that read it would fail.
    void breakLoaderIni()
    {
        TServerSettings gone = testenv::ftpSettings();
        gone.port2 = QStringLiteral("1");
        folder.writeLoaderIni(TDatabaseSettings(), gone);
    }
    // Fills both paths, shows the window and presses 开始下载; returns when the handler is done:
    // the transfer it started has ended (its message shown and the window closed by then).
    void start(const QString &remote, const QString &local)
    {
        frm->setTransfer(remote, local);
        frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
        QTest::mouseClick(btnStart, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!frm->isTransferring(), 120000);
    }
};

// The data connections a server's log shows, by mode.
int passiveConnections(const FtpTestServer &server)
{
    return server.logCount(QStringLiteral("<- EPSV")) + server.logCount(QStringLiteral("<- PASV"));
}
int activeConnections(const FtpTestServer &server)
{
    return server.logCount(QStringLiteral("<- EPRT")) + server.logCount(QStringLiteral("<- PORT"));
}

// The certificates of the TLS cases: the service's CA and its certificate for 127.0.0.1, one of
// it for another name, and another CA's for 127.0.0.1.
struct ServiceCertificates
{
    testenv::Certificates maker;
    KeyPair ca = maker.makeCa(QStringLiteral("Lanyue Service CA"));
    KeyPair server = maker.makeServer(ca, QStringLiteral("ftp"), { QStringLiteral("IP:127.0.0.1") });
    KeyPair wrongName = maker.makeServer(ca, QStringLiteral("ftp"), { QStringLiteral("DNS:ftp.elsewhere.example") });
    KeyPair otherCa = maker.makeCa(QStringLiteral("Some Other CA"));
    KeyPair otherServer = maker.makeServer(otherCa, QStringLiteral("ftp"), { QStringLiteral("IP:127.0.0.1") });
};

// The second line of the box when a server was refused for its TLS, by who should have vouched for
// it ("service-ca.pem 中的证书机构" ...); empty: for having no TLS.
QString refusal(const QString &authorities = {})
{
    if (authorities.isEmpty())
        return QStringLiteral("文件下载失败\nFTP 服务器没有提供加密连接，而本程序只通过加密连接登录，所以没有登录。");
    return QStringLiteral("文件下载失败\nFTP 服务器的证书没有通过验证：它不是由%1签发的，或者不属于 loader.ini "
                          "中的服务器，所以没有登录。")
        .arg(authorities);
}

// What a build for a service without TLS (-DLANYUE_SERVICE_TLS=optional) that finds no CA gives the
// session: TLS when offered, unverified. The window of the tests' build never does.
ServiceTrust optionalBuildTrust()
{
    ServiceTrust trust;
    trust.required = false;
    trust.source = ServiceTrust::Source::None;
    return trust;
}

// One download by a session of its own; returns once it finished, with its outcome.
bool sessionDownload(TFtpSession &session, const TServerSettings &settings, const ServiceTrust &trust,
                     const QString &remotePath, const QString &localPath)
{
    TFtpSession::Server server;
    server.host = settings.host;
    server.port = settings.port2.toInt();
    server.username = settings.username;
    server.password = settings.password;
    server.trust = trust;
    std::optional<bool> result;
    QEventLoop loop;
    session.start(server, remotePath, localPath, {}, [&](bool ok) {
        result = ok;
        loop.quit();
    });
    if (!result)
        loop.exec();
    return *result;
}

} // namespace

class TestFrmFtp : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceCertificates> m_certs;

private Q_SLOTS:
    void initTestCase() { m_certs = std::make_unique<ServiceCertificates>(); }
    void init() { setErrorSinkForTests({}); }

    void layout()
    {
        Window w;
        TfrmFTP &f = *w.frm;
        QCOMPARE(f.windowTitle(), QStringLiteral("文件下载"));
        QCOMPARE(f.size(), QSize(425, 162));
        QCOMPARE(w.lblSpeed->text(), QStringLiteral("下载速度"));
        QCOMPARE(w.lblTime->text(), QStringLiteral("已下载"));
        QCOMPARE(w.lblSize->text(), QStringLiteral("百分比"));
        QCOMPARE(w.pgrsFile->geometry(), QRect(12, 36, 401, 17));
        QCOMPARE(w.edtFile->geometry(), QRect(12, 86, 401, 20));
        QVERIFY(!w.edtFile->isEnabled());
        f.setTransfer(QStringLiteral("r/a.pdf"), QStringLiteral("/tmp/a.pdf"));
        QCOMPARE(w.edtFile->text(), QStringLiteral("r/a.pdf")); // the local path is not shown
        QCOMPARE(w.btnStart->geometry(), QRect(201, 124, 103, 24));
        QCOMPARE(w.btnStart->text(), QStringLiteral("开始下载"));
        QCOMPARE(w.btnStop->geometry(), QRect(310, 124, 103, 24));
        QCOMPARE(w.btnStop->text(), QStringLiteral("终止下载"));
        QCOMPARE(w.settings.ServerSettings().port2, testenv::ftpSettings().port2); // read by the owner
    }

    void completeDownload()
    {
        ServedFolder remote(ServedFolder::Ftp);
        const QByteArray content = pattern(3 * 1048576);
        const QString path = remote.put(QStringLiteral("three.bin"), content);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("three.bin"));

        Window w;
        int highest = 0;
        connect(w.pgrsFile, &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
        testenv::MessageBoxes boxes;
        w.start(path, target);

        QCOMPARE(boxes.texts, QStringList());
        QVERIFY(!w.frm->isVisible());
        QCOMPARE(readFile(target), content);
        QCOMPARE(filesIn(local.path()), QStringList { QStringLiteral("three.bin") });
        QCOMPARE(w.lblTime->text(), QStringLiteral("已下载3.00/3.00MB"));
        QCOMPARE(w.lblSize->text(), QStringLiteral("百分比100.00%"));
        QVERIFY(w.lblSpeed->text().startsWith(QStringLiteral("速度")));
        QVERIFY(w.lblSpeed->text().endsWith(QStringLiteral(" KB/s")));
        QCOMPARE(w.pgrsFile->maximum(), 3 * 1048576);
        QCOMPARE(highest, 3 * 1048576);
        QCOMPARE(w.pgrsFile->value(), 0);
        QCOMPARE(w.frm->TransferSpeed, 0.0);
    }

    void existingFileReplaced()
    {
        ServedFolder remote(ServedFolder::Ftp);
        const QByteArray content = pattern(200000);
        const QString path = remote.put(QStringLiteral("r.pdf"), content);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("r%2 %1.pdf")); // no placeholder is expanded
        writeFile(target, QByteArray(5000000, 'x')); // longer than the new file

        Window w;
        testenv::MessageBoxes boxes;
        w.start(path, target);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(target), content);
        QCOMPARE(filesIn(local.path()), QStringList { QStringLiteral("r%2 %1.pdf") });
    }

    // A name as long as the file system allows downloads: the part file's name is its own.
    void longestNameDownloads()
    {
        ServedFolder remote(ServedFolder::Ftp);
        const QByteArray content = pattern(70000);
        const QString path = remote.put(QStringLiteral("long.pdf"), content);
        QTemporaryDir local;
        QString title;
        for (int i = 0; i < 80; ++i)
            title += QChar(0x6F9C + i); // 80 Chinese characters, 240 bytes in UTF-8
        const QString name = title + QStringLiteral(".pdf");
        QCOMPARE(QFile::encodeName(name).size(), 244);
        const QString target = local.filePath(name);

        Window w;
        testenv::MessageBoxes boxes;
        w.start(path, target);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(target), content);
        QCOMPARE(filesIn(local.path()), QStringList { name });
    }

    void failedDownload_data()
    {
        QTest::addColumn<QString>("remoteName"); // empty: the file is not on the server
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("earlierFile");
        QTest::newRow("missing") << QString() << QByteArray() << false;
        QTest::newRow("missing, earlier file kept") << QString() << QByteArray() << true;
        QTest::newRow("size 0") << QStringLiteral("empty.pdf") << QByteArray() << false;
        QTest::newRow("size 0, earlier file kept") << QStringLiteral("empty.pdf") << QByteArray() << true;
    }
    void failedDownload()
    {
        QFETCH(QString, remoteName);
        QFETCH(QByteArray, content);
        QFETCH(bool, earlierFile);
        ServedFolder remote(ServedFolder::Ftp);
        const QString path
            = remoteName.isEmpty() ? QStringLiteral("no-such-folder/none.pdf") : remote.put(remoteName, content);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("target.pdf"));
        if (earlierFile)
            writeFile(target, "earlier");

        Window w;
        testenv::MessageBoxes boxes;
        w.start(path, target);
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("文件下载失败") });
        QVERIFY(!w.frm->isVisible());
        if (earlierFile) {
            QCOMPARE(readFile(target), QByteArray("earlier"));
            QCOMPARE(filesIn(local.path()), QStringList { QStringLiteral("target.pdf") });
        } else {
            QCOMPARE(filesIn(local.path()), QStringList());
        }
    }

    void portNotANumber()
    {
        TServerSettings settings = testenv::ftpSettings();
        settings.port2 = QStringLiteral("21a");
        Window w(settings);
        QStringList errors;
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        QTemporaryDir local;
        testenv::MessageBoxes boxes;
        w.start(QStringLiteral("a/b.pdf"), local.filePath(QStringLiteral("b.pdf")));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().contains(QStringLiteral("21a")));
        QCOMPARE(boxes.texts, QStringList()); // not "文件下载失败": the general error box reports it
        QVERIFY(w.frm->isVisible()); // the window stays open
        QCOMPARE(filesIn(local.path()), QStringList());
    }

    // Stopped by the customer, or the server gone in the middle: the earlier file stays as it was
    // and no partial file is left.
    void interruptedDownload_data()
    {
        QTest::addColumn<bool>("killServer");
        QTest::newRow("stop button") << false;
        QTest::newRow("server killed") << true;
    }
    void interruptedDownload()
    {
        QFETCH(bool, killServer);
        // The shared server to stop; one of the test's own, with the run's certificate, to kill.
        std::unique_ptr<FtpTestServer> own;
        std::unique_ptr<ServedFolder> remote;
        TServerSettings settings = testenv::ftpSettings();
        QString path;
        if (killServer) {
            own = std::make_unique<FtpTestServer>();
            settings = own->settings();
            path = own->put(QStringLiteral("big.bin"), pattern(32 * 1048576));
        } else {
            remote = std::make_unique<ServedFolder>(ServedFolder::Ftp);
            path = remote->put(QStringLiteral("big.bin"), pattern(32 * 1048576));
        }
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("big.bin"));
        writeFile(target, "earlier");

        Window w(settings);
        w.frm->session().setReceiveLimit(4 * 1048576); // slow enough to act in the middle
        bool interrupted = false;
        connect(w.pgrsFile, &QProgressBar::valueChanged, w.frm.get(), [&](int v) {
            if (v <= 0 || interrupted)
                return;
            interrupted = true;
            if (killServer)
                own->kill();
            else
                QTest::mouseClick(w.btnStop, Qt::LeftButton);
        });
        testenv::MessageBoxes boxes;
        w.start(path, target);
        QVERIFY2(interrupted, qPrintable(w.frm->session().lastError()));
        // Not a refusal for the TLS: the box says no more than that the download failed.
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("文件下载失败") });
        QVERIFY(!w.frm->isVisible());
        QCOMPARE(readFile(target), QByteArray("earlier"));
        QCOMPARE(filesIn(local.path()), QStringList { QStringLiteral("big.bin") });
    }

    void secondDownloadKeepsLogin()
    {
        ServedFolder remote(ServedFolder::Ftp);
        const QString first = remote.put(QStringLiteral("1.pdf"), pattern(100000));
        const QString second = remote.put(QStringLiteral("2.pdf"), pattern(120000));
        QTemporaryDir local;
        const QString login = QStringLiteral("logged in");
        const int before = testenv::ftpLogCount(login);

        Window w;
        testenv::MessageBoxes boxes;
        w.start(first, local.filePath(QStringLiteral("1.pdf")));
        QCOMPARE(testenv::ftpLogCount(login), before + 1);
        w.breakLoaderIni(); // the owner's values, never the file: one written behind its back is not read
        w.start(second, local.filePath(QStringLiteral("2.pdf")));
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(local.filePath(QStringLiteral("2.pdf"))).size(), 120000);
        QCOMPARE(testenv::ftpLogCount(login), before + 1); // no second login
    }

    // Opened again for the next download, the window shows no figure of the last one.
    void openedAgainShowsNoFigures()
    {
        ServedFolder remote(ServedFolder::Ftp);
        const QString file = remote.put(QStringLiteral("1.pdf"), pattern(300000));
        QTemporaryDir local;
        Window w;
        testenv::MessageBoxes boxes;
        w.start(file, local.filePath(QStringLiteral("1.pdf")));
        QCOMPARE(boxes.texts, QStringList());
        QVERIFY(!w.frm->isVisible());
        QCOMPARE(w.lblSize->text(), TfrmFTP::PercentText(300000, 300000)); // what the last one showed

        w.frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.frm.get()));
        QCOMPARE(w.lblSpeed->text(), QStringLiteral("下载速度"));
        QCOMPARE(w.lblTime->text(), QStringLiteral("已下载"));
        QCOMPARE(w.lblSize->text(), QStringLiteral("百分比"));
        QCOMPARE(w.pgrsFile->value(), 0);
        w.frm->close();
    }

    // Without service-ca.pem (and no CA built in) the system's authorities vouch for the server:
    // one that refuses AUTH TLS, or whose certificate none of them signed (the run's CA is not among
    // them), is refused before the account is sent. A forwarder records the control connection.
    void withoutServiceCa_data()
    {
        QTest::addColumn<bool>("tls"); // the server offers TLS with the run's certificate
        QTest::addColumn<QString>("box");
        QTest::newRow("AUTH TLS refused") << false << refusal();
        QTest::newRow("a CA the system does not trust") << true << refusal(QStringLiteral("本机系统信任的证书机构"));
    }
    void withoutServiceCa()
    {
        QFETCH(bool, tls);
        QFETCH(QString, box);
        FtpTestServer::Options options;
        if (!tls)
            options.tls = {};
        FtpTestServer server(options);
        const QString path = server.put(QStringLiteral("r.pdf"), pattern(50000));
        StallProxy tap(quint16(server.port()));
        TServerSettings settings = server.settings();
        settings.port2 = QString::number(tap.port());
        QTemporaryDir local;

        Window w(settings, testenv::ProgramFolder::WithoutServiceCa);
        QVERIFY(!QFile::exists(w.folder.file(QStringLiteral("service-ca.pem"))));
        testenv::MessageBoxes boxes;
        w.start(path, local.filePath(QStringLiteral("r.pdf")));
        QCOMPARE(boxes.texts, QStringList { box });
        QCOMPARE(filesIn(local.path()), QStringList());
        const QByteArray sent = tap.fromClient();
        QVERIFY2(sent.startsWith("AUTH TLS\r\n"), sent.constData());
        QVERIFY2(!sent.contains("USER ") && !sent.contains("PASS "), sent.constData());
        QVERIFY(!sent.contains(settings.password.toUtf8()));
        QCOMPARE(server.logCount(QStringLiteral("<- USER")), 0);
        QCOMPARE(server.logCount(QStringLiteral("<- PASS")), 0);
        QCOMPARE(server.logCount(QStringLiteral("logged in")), 0);
    }

    // A build for a service without TLS: TLS whenever the server offers it, unverified, and then
    // passive mode; in clear and active mode when it does not. Over TLS the control connection
    // carries neither the password nor a command after AUTH TLS; in clear it shows them.
    void optionalBuildTls_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("TLS offered") << true;
        QTest::newRow("no TLS") << false;
    }
    void optionalBuildTls()
    {
        QFETCH(bool, offered);
        FtpTestServer::Options options;
        options.tls = offered ? m_certs->otherServer : KeyPair(); // nothing to verify it against
        FtpTestServer server(options);
        const QByteArray content = pattern(500000);
        const QString path = server.put(QStringLiteral("r.pdf"), content);
        StallProxy tap(quint16(server.port()));
        TServerSettings settings = server.settings();
        settings.port2 = QString::number(tap.port());
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("r.pdf"));

        TFtpSession session;
        QVERIFY2(sessionDownload(session, settings, optionalBuildTrust(), path, target),
                 qPrintable(session.lastError()));
        QCOMPARE(session.lastRefusal(), QString());
        QCOMPARE(readFile(target), content);
        QCOMPARE(server.logCount(QStringLiteral("logged in")), 1);
        const QByteArray sent = tap.fromClient();
        QVERIFY(sent.startsWith("AUTH TLS\r\n"));
        QCOMPARE(sent.contains(settings.password.toUtf8()), !offered);
        QCOMPARE(sent.contains("PASS "), !offered);
        QCOMPARE(sent.contains("RETR "), !offered);
        QCOMPARE(server.logCount(QStringLiteral("<- PROT P")), offered ? 1 : 0);
        QCOMPARE(server.logCount(QStringLiteral("data connection secured")), offered ? 1 : 0);
        QCOMPARE(passiveConnections(server), offered ? 1 : 0);
        QCOMPARE(activeConnections(server), offered ? 0 : 1);
    }

    // Report files with Chinese names: a server that reads names in GBK, as every text of the
    // service is, gets the GBK name; one that speaks UTF-8 gets it after the GBK name found nothing.
    void chineseNames_data()
    {
        QTest::addColumn<QString>("encoding");
        // SIZE commands the server saw: the size query's and the retrieval's, and on a UTF-8
        // server first the one of the GBK name, which found nothing
        QTest::addColumn<int>("sizeQueries");
        QTest::newRow("a GBK server") << "gbk" << 2;
        QTest::newRow("a UTF-8 server") << "utf8" << 3;
    }
    void chineseNames()
    {
        QFETCH(QString, encoding);
        QFETCH(int, sizeQueries);
        FtpTestServer::Options options;
        options.encoding = encoding;
        FtpTestServer server(options);
        const QByteArray content = pattern(3000);
        const QString path = server.put(QStringLiteral("第5期研究报告.pdf"), content);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("r.pdf"));
        Window w(server.settings());
        testenv::MessageBoxes boxes;
        w.start(path, target);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(target), content);
        QCOMPARE(server.logCount(QStringLiteral("<- SIZE ")), sizeQueries);
    }

    // With service-ca.pem in the program folder TLS is required and the server's certificate
    // checked against that file for the host of loader.ini; a refused server never sees the login.
    void serviceCa_data()
    {
        QTest::addColumn<QString>("serverCertificate"); // of m_certs; empty: the server has no TLS
        QTest::addColumn<bool>("tlsRequired");
        QTest::addColumn<QStringList>("installed"); // the PEM files that make service-ca.pem
        QTest::addColumn<QString>("box"); // empty: the download succeeds
        const QString ca = m_certs->ca.certificate;
        const QString otherCa = m_certs->otherCa.certificate;
        const QString unverified = refusal(QStringLiteral("service-ca.pem 中的证书机构"));
        QTest::newRow("signed by the CA") << QStringLiteral("server") << false << QStringList { ca } << QString();
        QTest::newRow("server requiring TLS") << QStringLiteral("server") << true << QStringList { ca } << QString();
        QTest::newRow("CA second of two")
            << QStringLiteral("server") << false << QStringList { otherCa, ca } << QString();
        QTest::newRow("server without TLS") << QString() << false << QStringList { ca } << refusal();
        QTest::newRow("signed by another CA")
            << QStringLiteral("otherServer") << false << QStringList { ca } << unverified;
        QTest::newRow("another name") << QStringLiteral("wrongName") << false << QStringList { ca } << unverified;
        QTest::newRow("service-ca.pem holds no certificate")
            << QStringLiteral("server") << false << QStringList { m_certs->ca.key } << unverified;
    }
    void serviceCa()
    {
        QFETCH(QString, serverCertificate);
        QFETCH(bool, tlsRequired);
        QFETCH(QStringList, installed);
        QFETCH(QString, box);
        const QHash<QString, KeyPair> certificates { { QStringLiteral("server"), m_certs->server },
                                                     { QStringLiteral("otherServer"), m_certs->otherServer },
                                                     { QStringLiteral("wrongName"), m_certs->wrongName } };
        FtpTestServer::Options options;
        options.tls = certificates.value(serverCertificate); // none: no TLS
        options.tlsRequired = tlsRequired;
        FtpTestServer server(options);
        const QByteArray content = pattern(300000);
        const QString path = server.put(QStringLiteral("r.pdf"), content);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("r.pdf"));

        Window w(server.settings());
        QByteArray bundle;
        for (const QString &file : installed)
            bundle += readFile(file);
        writeFile(w.folder.file(QStringLiteral("service-ca.pem")), bundle);
        testenv::MessageBoxes boxes;
        w.start(path, target);
        if (box.isEmpty()) {
            QVERIFY2(boxes.texts.isEmpty(), qPrintable(w.frm->session().lastError() + u'\n' + server.log()));
            QCOMPARE(readFile(target), content);
            QCOMPARE(server.logCount(QStringLiteral("data connection secured")), 1);
            QCOMPARE(passiveConnections(server), 1);
            QCOMPARE(activeConnections(server), 0);
        } else {
            QCOMPARE(boxes.texts, QStringList { box });
            QCOMPARE(filesIn(local.path()), QStringList());
            QCOMPARE(server.logCount(QStringLiteral("<- USER")), 0);
            QCOMPARE(server.logCount(QStringLiteral("<- PASS")), 0);
        }
        QVERIFY(!w.frm->session().lastError().contains(server.settings().password));
    }

    // The next download takes the kept TLS login and learns again that it is secured.
    void keptTlsLoginStaysPassive()
    {
        FtpTestServer server;
        const QString first = server.put(QStringLiteral("1.pdf"), pattern(100000));
        const QString second = server.put(QStringLiteral("2.pdf"), pattern(120000));
        QTemporaryDir local;

        Window w(server.settings());
        testenv::MessageBoxes boxes;
        w.start(first, local.filePath(QStringLiteral("1.pdf")));
        w.start(second, local.filePath(QStringLiteral("2.pdf")));
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(local.filePath(QStringLiteral("2.pdf"))), pattern(120000));
        QCOMPARE(server.logCount(QStringLiteral("logged in")), 1);
        QCOMPARE(server.logCount(QStringLiteral("data connection secured")), 2);
        QCOMPARE(passiveConnections(server), 2);
        QCOMPARE(activeConnections(server), 0);
    }

    // A build for a service without TLS that finds service-ca.pem installed while it runs requires
    // verified TLS for the next download: the unverified login kept from before is not taken for it.
    void caInstalledLaterHolds()
    {
        FtpTestServer::Options options;
        options.tls = m_certs->otherServer;
        FtpTestServer server(options);
        const QString path = server.put(QStringLiteral("1.pdf"), pattern(100000));
        QTemporaryDir local;
        testenv::ProgramFolder folder(testenv::ProgramFolder::WithoutServiceCa);
        writeFile(folder.file(QStringLiteral("service-ca.pem")), readFile(m_certs->ca.certificate));
        ServiceTrust installed = optionalBuildTrust();
        installed.required = true; // as serviceTrust() makes it with a CA to check against
        installed.source = ServiceTrust::Source::ProgramFolder;
        installed.caFile = folder.file(QStringLiteral("service-ca.pem"));

        TFtpSession session;
        QVERIFY(sessionDownload(session, server.settings(), optionalBuildTrust(), path,
                                local.filePath(QStringLiteral("1.pdf"))));
        QVERIFY(!sessionDownload(session, server.settings(), installed, path, local.filePath(QStringLiteral("2.pdf"))));
        QVERIFY(!session.lastRefusal().isEmpty());
        QCOMPARE(server.logCount(QStringLiteral("<- USER")), 1);
        QVERIFY(!QFile::exists(local.filePath(QStringLiteral("2.pdf"))));
    }

    // Active mode, which only a build for a service without TLS uses, with a server that has none:
    // the data connection must come from the server's address; another's is refused.
    void activeDataOnlyFromServer_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("ok");
        QTest::newRow("the server's address") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("another address") << QStringLiteral("127.0.0.2") << false;
    }
    void activeDataOnlyFromServer()
    {
        QFETCH(QString, from);
        QFETCH(bool, ok);
        FtpTestServer::Options options;
        options.tls = {};
        options.activeFrom = from;
        FtpTestServer server(options);
        const QByteArray content = pattern(200000);
        const QString path = server.put(QStringLiteral("r.pdf"), content);
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("r.pdf"));

        TFtpSession session;
        QCOMPARE(sessionDownload(session, server.settings(), optionalBuildTrust(), path, target), ok);
        QCOMPARE(activeConnections(server), 1);
        if (ok)
            QCOMPARE(readFile(target), content);
        else
            QCOMPARE(filesIn(local.path()), QStringList());
    }

    void labelTexts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("downloaded");
        QTest::addColumn<QString>("percent");
        QTest::newRow("example") << qint64(1572864) << qint64(12845056) << QStringLiteral("已下载1.50/12.25MB")
                                 << QStringLiteral("百分比12.24%");
        QTest::newRow("3 GiB, half") << (qint64(3) << 29) << (qint64(3) << 30)
                                     << QStringLiteral("已下载1536.00/3072.00MB") << QStringLiteral("百分比50.00%");
        QTest::newRow("5 GB, complete") << qint64(5000000000) << qint64(5000000000)
                                        << QStringLiteral("已下载4768.37/4768.37MB") << QStringLiteral("百分比100.00%");
    }
    void labelTexts()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, downloaded);
        QFETCH(QString, percent);
        QCOMPARE(TfrmFTP::DownloadedText(bytes, size), downloaded);
        QCOMPARE(TfrmFTP::PercentText(bytes, size), percent);

        // The same through the window's handlers: the int progress bar is scaled, never wrapped.
        Window w;
        TfrmFTP &f = *w.frm;
        f.TransferSize(size);
        f.TransferBegin();
        f.TransferProgress(0, 0);
        QCOMPARE(w.lblSpeed->text(), QStringLiteral("速度0.00 KB/s")); // no time has passed yet
        f.TransferProgress(bytes, 2000);
        QCOMPARE(w.lblTime->text(), downloaded);
        QCOMPARE(w.lblSize->text(), percent);
        QCOMPARE(w.lblSpeed->text(), TfrmFTP::SpeedText(double(bytes) / 1024.0 / 2.0));
        QVERIFY(w.pgrsFile->maximum() > 0);
        QVERIFY(w.pgrsFile->value() >= 0);
        QCOMPARE(qRound(100.0 * w.pgrsFile->value() / w.pgrsFile->maximum()),
                 qRound(100.0 * double(bytes) / double(size)));
        f.TransferEnd();
        QCOMPARE(w.pgrsFile->value(), 0);
    }

    void speedText() { QCOMPARE(TfrmFTP::SpeedText(12.345678), QStringLiteral("速度12.35 KB/s")); }
};

QTEST_MAIN(TestFrmFtp)
#include "test_frm_ftp.moc"
