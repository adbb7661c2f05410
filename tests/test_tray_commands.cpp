// Tray menu commands: start at logon, configuration sync (signed over http), version box, and the
// network gate.
#include "app/tray_commands.h"
#include "data/config_codec.h"
#include "data/dm_Main.h"
#include "data/ini_file.h"
#include "data/settings.h"
#include "platform/autostart.h"
#include "platform/http_client.h"
#include "platform/network_check.h"
#include "tests/support/commands_support.h"
#include "tests/support/test_certificate.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"
#include "update/signed_file.h"
#include "update/update_package.h"

#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sodium.h>

namespace {

// What the program folder holds when a sync left nothing behind: its two files and, as installed,
// the service's CA.
QStringList programFolderFiles()
{
    return { QStringLiteral("loader.ini"), QStringLiteral("page.ini"), QStringLiteral("service-ca.pem") };
}

QString readAutoRun(const Window &w)
{
    return IniFile(w.file(QStringLiteral("page.ini")))
        .readString(QStringLiteral("page loader"), QStringLiteral("autoRun"));
}

QString entryFile(const QTemporaryDir &config)
{
    return config.path() + QStringLiteral("/autostart/tipLine.desktop");
}

// A web server of the test's own, over TLS when given a configuration: answers each GET from a
// table of paths (404 for the others) and closes the connection. The first request for the path
// held waits until release(); onHold tells when it arrived.
class TestServer : public MaybeTlsServer
{
public:
    explicit TestServer(std::map<QByteArray, QByteArray> files, const QSslConfiguration &tls = {})
        : MaybeTlsServer(tls)
        , m_files(std::move(files))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                auto taken = std::make_shared<bool>(false); // one request a connection; what follows is ignored
                connect(s, &QTcpSocket::readyRead, s, [this, s, request, taken] {
                    *request += s->readAll();
                    if (*taken || !request->contains("\r\n\r\n"))
                        return;
                    *taken = true;
                    const QByteArray path = request->split(' ').value(1);
                    paths << path;
                    if (path == held && !m_held) {
                        m_held = s;
                        if (onHold)
                            onHold();
                        return;
                    }
                    answer(s, path);
                });
            }
        });
    }
    // Sends the answer to the request held.
    void release() { answer(m_held, held); }
    QString url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(usesTls() ? "https" : "http")).arg(serverPort());
    }

    QByteArray held;
    std::function<void()> onHold;
    QList<QByteArray> paths; // of the requests, in the order they came

private:
    void answer(QTcpSocket *s, const QByteArray &path)
    {
        const auto file = m_files.find(path);
        if (file == m_files.end())
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else
            s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(file->second.size())
                     + "\r\nConnection: close\r\n\r\n" + file->second);
        s->disconnectFromHost();
    }

    std::map<QByteArray, QByteArray> m_files;
    QPointer<QTcpSocket> m_held;
};

const QString kSynced = QStringLiteral("参数同步成功");
const QString kTryLater = QStringLiteral("参数同步失败，请稍后再试");
const QString kNoValidSignature
    = QStringLiteral("服务器上的参数文件没有有效的签名，已拒绝同步。参数文件 loader.ini 没有任何改动。");
const QString kNoKey = QStringLiteral("本程序没有配置更新公钥，无法验证服务器上的参数文件，已拒绝同步。"
                                      "参数文件 loader.ini 没有任何改动。");

// loader.ini as the service publishes it, for the test servers. Its database is on this machine,
// where the connection a sync's new values open fails at once, with no name to look up.
QByteArray publishedLoaderIni(const QString &dbName = QStringLiteral("lanyue"))
{
    TDatabaseSettings db { dbName, QStringLiteral("127.0.0.1"), QStringLiteral("3306"), QStringLiteral("user"),
                           QStringLiteral("pw") };
    TServerSettings ftp { QStringLiteral("ftp.example"), QStringLiteral("21"), QStringLiteral("fu"),
                          QStringLiteral("fp") };
    return testenv::loaderIniText(db, ftp);
}

// Bytes encoded as loader.ini stores them, for values no text encodes to.
QByteArray encodedBytes(const QByteArray &bytes)
{
    QByteArray x = bytes;
    for (qsizetype i = 0; i < x.size(); ++i)
        x[i] = char(x.at(i) ^ ConfigKey().at(i % 8));
    return x.toHex().toUpper();
}

// The published loader.ini with the line of key (encoded name) given another encoded value, or
// removed when value is null.
QByteArray withValue(const QByteArray &ini, const char *key, const QByteArray &value)
{
    const QByteArray name = EncodeSetting(QLatin1String(key)).toLatin1() + '=';
    QList<QByteArray> lines = ini.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(name))
            continue;
        if (value.isNull())
            lines.removeAt(i);
        else
            lines[i] = name + value + '\r';
        break;
    }
    return lines.join('\n');
}

} // namespace

class TestTrayCommands : public QObject
{
    Q_OBJECT

    QStringList m_errors;
    std::unique_ptr<QTemporaryDir> m_config;
    const QByteArray m_seed = update::generateSecretSeed(); // the operator's release key of these tests

    // "同步参数" from url, with a loader.ini in the folder or none: the one message, no error, the
    // folder as it was, loader.ini byte for byte, and the run's settings untouched.
    void syncIsRefused(const QString &url, bool existing, const QString &message)
    {
        Window w({ QStringLiteral("url=") + url }, trusting(m_seed));
        const QByteArray old = publishedLoaderIni(QStringLiteral("old"));
        if (existing)
            writeFileBytes(w.file(QStringLiteral("loader.ini")), old);
        const QStringList before = w.folderEntries();
        const TDatabaseSettings database = w.settings.DatabaseSettings();
        const TServerSettings server = w.settings.ServerSettings();
        QSignalSpy changed(&w.settings, &TClientSettings::changed);
        MessageWatcher messages;
        w.sync();
        QCOMPARE(messages.texts, QStringList({ message }));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(w.folderEntries(), before);
        if (existing)
            QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), old);
        QCOMPARE(changed.count(), 0);
        QVERIFY(w.settings.DatabaseSettings() == database);
        QVERIFY(w.settings.ServerSettings() == server);
    }

private Q_SLOTS:
    void init()
    {
        m_errors.clear();
        setErrorSinkForTests([this](const QString &text) { m_errors << text; });
        NetworkCheck::setOverride(true);
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
    }
    void cleanup()
    {
        setErrorSinkForTests({});
        NetworkCheck::setOverride(std::nullopt);
    }

    // A fresh installation has no "autoRun": the first click turns start at logon off, the
    // second on; other lines of page.ini stay.
    void autoStartFromFreshInstallation()
    {
        Window w({ QStringLiteral("url=http://127.0.0.1:9"), QStringLiteral("update=/u.json") });
        QVERIFY(w.page().AutoRunFlag);
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机自启动"));
        QVERIFY(w.pmAuto->icon().isNull());

        w.pmAuto->trigger();
        QCOMPARE(m_errors, QStringList());
        QVERIFY(!w.page().AutoRunFlag);
        QCOMPARE(readAutoRun(w), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(entryFile(*m_config)));
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机不自动启动"));
        QVERIFY(w.hasImage(w.pmAuto, MenuImage::Off));

        w.pmAuto->trigger();
        QCOMPARE(m_errors, QStringList());
        QVERIFY(w.page().AutoRunFlag);
        QCOMPARE(readAutoRun(w), QStringLiteral("1"));
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机自动启动"));
        QVERIFY(w.hasImage(w.pmAuto, MenuImage::On));
        QVERIFY(autostart::isEnabled());
        const QStringList lines = QString::fromUtf8(fileBytes(entryFile(*m_config))).split(u'\n');
        const QString program = QCoreApplication::applicationFilePath();
        QVERIFY(lines.contains(QStringLiteral("[Desktop Entry]")));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Exec=\"%1\"").arg(program)));
        QVERIFY(lines.contains(QStringLiteral("TryExec=%1").arg(program)));
        QCOMPARE(IniFile(w.file(QStringLiteral("page.ini")))
                     .readString(QStringLiteral("page loader"), QStringLiteral("url")),
                 QStringLiteral("http://127.0.0.1:9"));

        w.pmAuto->trigger();
        QVERIFY(!QFileInfo::exists(entryFile(*m_config)));
        QCOMPARE(readAutoRun(w), QStringLiteral("0"));
    }

    void autoStartOffWhenAlreadyOff()
    {
        Window w({ QStringLiteral("autoRun=1") });
        QVERIFY(!autostart::isEnabled());
        w.pmAuto->trigger();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机不自动启动"));
        QVERIFY(!autostart::isEnabled());
    }

    // A failed write goes to the general error handler saying which file; the logon entry, page.ini,
    // the switch in memory and the menu item all stay as they were (the entry is written first
    // and taken back when page.ini cannot follow).
    void autoStartWriteFailure_data()
    {
        QTest::addColumn<bool>("pageIniBlocked");
        QTest::newRow("autostart folder blocked by a file") << false;
        QTest::newRow("page.ini cannot be written") << true;
    }
    void autoStartWriteFailure()
    {
        QFETCH(bool, pageIniBlocked);
        Window w({ QStringLiteral("autoRun=0") });
        if (pageIniBlocked) {
            QFile::remove(w.file(QStringLiteral("page.ini")));
            QVERIFY(QDir().mkpath(w.file(QStringLiteral("page.ini/x"))));
        } else {
            writeFileBytes(m_config->path() + QStringLiteral("/autostart"), "not a folder");
        }
        QVERIFY(!w.page().AutoRunFlag);
        w.pmAuto->trigger();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(
            m_errors.first().contains(pageIniBlocked ? QStringLiteral("page.ini") : QStringLiteral("tipLine.desktop")),
            qPrintable(m_errors.first()));
        QVERIFY(!w.page().AutoRunFlag);
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机自启动"));
        QVERIFY(w.pmAuto->icon().isNull());
        QVERIFY(!autostart::isEnabled());
        if (!pageIniBlocked)
            QCOMPARE(readAutoRun(w), QStringLiteral("0"));
    }

    // The Exec key quotes the path; TryExec holds it as a plain value.
    void autostartEntryQuotesThePath()
    {
        const QString program = QStringLiteral("/opt/my apps/a\"b$c\\d%e/澜岳");
        QString error;
        QVERIFY2(autostart::enable(program, &error), qPrintable(error));
        const QStringList lines = QString::fromUtf8(fileBytes(entryFile(*m_config))).split(u'\n');
        QVERIFY(lines.contains(QStringLiteral("Exec=\"/opt/my apps/a\\\\\"b\\\\$c\\\\\\\\d%%e/澜岳\"")));
        QVERIFY(lines.contains(QStringLiteral("TryExec=/opt/my apps/a\"b$c\\\\d%e/澜岳")));
        QVERIFY(!autostart::enable(QStringLiteral("/opt/a\nExec=evil"), &error));
        autostart::disable();
        QVERIFY(!autostart::isEnabled());
    }

    void messageIndicatorFollowsGetMsg()
    {
        Window on({});
        QVERIFY(on.hasImage(on.pmMsg, MenuImage::On));
        Window off({ QStringLiteral("getMsg=0") });
        QVERIFY(off.hasImage(off.pmMsg, MenuImage::Off));
    }

    // A signed file shorter than the old one leaves nothing of the old content and no other file.
    void syncReplacesLoaderIni()
    {
        testenv::ServedFolder web;
        const QByteArray published = publishedLoaderIni();
        publishSigned(web, published, m_seed);
        Window w({ QStringLiteral("url=") + web.url() }, trusting(m_seed));
        writeFileBytes(w.file(QStringLiteral("loader.ini")), QByteArray(5000, 'A'));
        QVERIFY(published.size() < 5000);
        MessageWatcher messages;
        w.sync();
        QCOMPARE(messages.texts, QStringList({ kSynced }));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), published);
        QCOMPARE(w.folderEntries(), programFolderFiles());
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 1);
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html.sig"))), 1);
    }

    // A failed sync leaves loader.ini exactly as it was, and creates none where there was none:
    // whatever fails, the fetch or what it fetched (signed, so that the content is what is judged).
    void syncFailureKeepsLoaderIni_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QByteArray>("published"); // at /zhongduan/loader.html; null: nothing there
        QTest::addColumn<bool>("existing");
        const QByteArray good = publishedLoaderIni();
        const QByteArray odbc = EncodeSetting(QStringLiteral("ODBC")).toLatin1();
        const QByteArray ftp = EncodeSetting(QStringLiteral("FTP")).toLatin1();
        const struct
        {
            const char *cause;
            QByteArray published;
        } rows[] = {
            { "not published", QByteArray() },
            { "no server", good },
            { "empty url", good },
            { "cut short", good },
            { "error page", "<html><head><title>Error</title></head><body>服务器维护中</body></html>" },
            { "empty body", QByteArray("") },
            { "plain section names", "[ODBC]\r\ndbName=lanyue\r\nport=3306\r\n[FTP]\r\nhost=h\r\nport2=21\r\n" },
            { "no FTP section", good.left(good.indexOf('[' + ftp + ']')) },
            { "no ODBC section", good.mid(good.indexOf('[' + ftp + ']')) },
            { "key missing", withValue(good, "port2", QByteArray()) },
            { "value not hex", withValue(good, "server", "ZZ11") },
            { "port not a number", withValue(good, "port", EncodeSetting(QStringLiteral("33o6")).toLatin1()) },
            { "FTP port empty", withValue(good, "port2", "") },
            { "value ends in half a character", withValue(good, "uName", encodedBytes("abc\x81")) },
            { "value with a NUL", withValue(good, "password", encodedBytes(QByteArray("pw\0x", 4))) },
        };
        QVERIFY(good.contains(odbc));
        for (const auto &row : rows) {
            QTest::addRow("%s, loader.ini present", row.cause)
                << QString::fromLatin1(row.cause) << row.published << true;
            QTest::addRow("%s, no loader.ini", row.cause) << QString::fromLatin1(row.cause) << row.published << false;
        }
    }
    void syncFailureKeepsLoaderIni()
    {
        QFETCH(QString, cause);
        QFETCH(QByteArray, published);
        QFETCH(bool, existing);
        testenv::ServedFolder web;
        if (!published.isNull())
            publishSigned(web, published, m_seed);
        QString url = web.url();
        std::unique_ptr<QTcpServer> closed;
        if (cause == QLatin1String("no server")) {
            closed = std::make_unique<QTcpServer>(); // listens, then closes: nobody answers on its port
            QVERIFY(closed->listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1").arg(closed->serverPort());
            closed->close();
        } else if (cause == QLatin1String("empty url")) {
            url.clear();
        } else if (cause == QLatin1String("cut short")) {
            url = web.cutShortUrl(int(published.size() - 10));
        }
        syncIsRefused(url, existing, kTryLater);
    }

    // Names and values in any case of hex, and a byte-order mark, are a loader.ini the program reads.
    void syncAcceptsWhatTheProgramReads_data()
    {
        QTest::addColumn<QByteArray>("published");
        QTest::newRow("lower-case hex") << publishedLoaderIni().toLower();
        QByteArray mixed = publishedLoaderIni();
        for (qsizetype i = 0; i < mixed.size(); i += 3)
            mixed[i] = char(QChar::toLower(uchar(mixed.at(i))));
        QTest::newRow("mixed-case hex") << mixed;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + publishedLoaderIni();
        QTest::newRow("LF line breaks, other keys") << publishedLoaderIni().replace("\r\n", "\nextra=1\n");
    }
    void syncAcceptsWhatTheProgramReads()
    {
        QFETCH(QByteArray, published);
        testenv::ServedFolder web;
        publishSigned(web, published, m_seed);
        Window w({ QStringLiteral("url=") + web.url() }, trusting(m_seed));
        MessageWatcher messages;
        w.sync();
        QCOMPARE(messages.texts, QStringList({ kSynced }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), published);
        // The run took the values of the file it wrote: what the next connection and download use.
        const TDatabaseSettings &db = w.settings.DatabaseSettings();
        QCOMPARE(db.dbName, QStringLiteral("lanyue"));
        QCOMPARE(db.port, QStringLiteral("3306"));
        QCOMPARE(w.settings.ServerSettings().host, QStringLiteral("ftp.example"));
    }

    // A loader.ini without a database port makes the connection gate throw once the network is
    // up; the sync, which repairs that file, still runs.
    void syncRepairsLoaderIniWithoutPort()
    {
        testenv::ServedFolder web;
        publishSigned(web, publishedLoaderIni(), m_seed);
        Window w({ QStringLiteral("url=") + web.url() }, trusting(m_seed));
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[broken]\r\n");
        w.settings.reload(TClientSettings::kLoaderIniParts); // as a start with that file reads it
        QVERIFY(w.settings.DatabaseSettings().port.isEmpty());
        MessageWatcher messages;
        w.sync();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(messages.texts, QStringList({ kSynced }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), publishedLoaderIni());
        QCOMPARE(w.settings.DatabaseSettings().port, QStringLiteral("3306"));
    }

    // loader.ini that cannot be opened for writing is an error for the general handler, before
    // anything is fetched.
    void syncTargetNotWritable()
    {
        testenv::ServedFolder web;
        publishSigned(web, "[A]\r\n", m_seed);
        Window w({ QStringLiteral("url=") + web.url() }, trusting(m_seed));
        QVERIFY(QDir().mkpath(w.file(QStringLiteral("loader.ini/x"))));
        MessageWatcher messages;
        w.sync();
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("loader.ini")), qPrintable(m_errors.first()));
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 0);
    }

    // Over plain http a file without a valid signature of the release key is refused, however it
    // falls short; loader.ini stays byte for byte as it was, and none is created.
    void syncRefusedWithoutValidSignature_data()
    {
        QTest::addColumn<QByteArray>("published");
        QTest::addColumn<QByteArray>("signature"); // the .sig file beside it; null: none
        QTest::addColumn<bool>("existing");
        const QByteArray good = publishedLoaderIni();
        const QByteArray sig = signatureFile(good, m_seed);
        QByteArray updateSignature = good;
        QBuffer asPayload(&updateSignature);
        asPayload.open(QIODevice::ReadOnly);
        updateSignature = update::signatureFileText(update::signPayload(asPayload, QStringLiteral("1.0"), m_seed));
        QByteArray withoutContext(crypto_sign_BYTES, '\0');
        {
            unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
            crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(m_seed.constData()));
            crypto_sign_detached(reinterpret_cast<unsigned char *>(withoutContext.data()), nullptr,
                                 reinterpret_cast<const unsigned char *>(good.constData()),
                                 static_cast<unsigned long long>(good.size()), sk);
        }
        const struct
        {
            const char *cause;
            QByteArray published;
            QByteArray signature;
        } rows[] = {
            { "unsigned", good, QByteArray() },
            { "signed by another key", good, signatureFile(good, update::generateSecretSeed()) },
            { "changed after signing", publishedLoaderIni(QStringLiteral("other")), sig },
            { "a line added after signing", good + "extra=1\r\n", sig },
            { "an update's signature of the same bytes", good, updateSignature },
            { "signed without the context", good, update::signatureFileText(withoutContext) },
            { "empty signature file", good, QByteArray("") },
            { "signature cut short", good, sig.left(126) + '\n' },
            { "signature one digit longer", good, sig.left(128) + "0\n" },
            { "signature as raw bytes", good, update::signFile(good, m_seed) },
            { "not hex", good, QByteArray(128, 'z') + '\n' },
            { "two lines", good, sig + sig },
            { "a page in its place", good, "<html><body>页面不存在</body></html>" + QByteArray(20000, ' ') },
        };
        for (const auto &row : rows) {
            QTest::addRow("%s, loader.ini present", row.cause) << row.published << row.signature << true;
            QTest::addRow("%s, no loader.ini", row.cause) << row.published << row.signature << false;
        }
    }
    void syncRefusedWithoutValidSignature()
    {
        QFETCH(QByteArray, published);
        QFETCH(QByteArray, signature);
        QFETCH(bool, existing);
        QVERIFY(LoaderIniProblem(published).isEmpty()); // only the signature is wrong
        testenv::ServedFolder web;
        web.put(QStringLiteral("/zhongduan/loader.html"), published);
        if (!signature.isNull())
            web.put(QStringLiteral("/zhongduan/loader.html.sig"), signature);
        syncIsRefused(web.url(), existing, kNoValidSignature);
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html.sig"))), 1);
    }

    // A program without a release key can check no signature: over http it fetches nothing.
    void syncOverHttpRefusedWithoutKey()
    {
        if (!update::builtInPublicKey().isEmpty())
            QSKIP("built with a release key");
        testenv::ServedFolder web;
        publishSigned(web, publishedLoaderIni(), m_seed);
        Window w({ QStringLiteral("url=") + web.url() });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[OLD]\r\n");
        MessageWatcher messages;
        w.sync();
        QCOMPARE(messages.texts, QStringList({ kNoKey }));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), QByteArray("[OLD]\r\n"));
        QCOMPARE(w.folderEntries(), programFolderFiles());
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 0);
    }

    // Over https the server's certificate vouches for the file: taken without a signature or a
    // key, and only from a server whose certificate the client trusts.
    void syncOverHttps_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("certificate trusted") << true;
        QTest::newRow("certificate of an authority nobody trusts") << false;
    }
    void syncOverHttps()
    {
        QFETCH(bool, trusted);
        TestCertificate cert;
        TestServer server({ { "/zhongduan/loader.html", publishedLoaderIni() } }, cert.server);
        Window w({ QStringLiteral("url=") + server.url() });
        QVERIFY(w.cmd->updV->publicKey().isEmpty());
        if (trusted)
            w.http.setCaFile(cert.caFile);
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[OLD]\r\n");
        MessageWatcher messages;
        w.sync();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(w.folderEntries(), programFolderFiles());
        if (trusted) {
            QCOMPARE(messages.texts, QStringList({ kSynced }));
            QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), publishedLoaderIni());
            QCOMPARE(server.paths, QList<QByteArray>({ "/zhongduan/loader.html" }));
        } else {
            QCOMPARE(messages.texts, QStringList({ kTryLater }));
            QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), QByteArray("[OLD]\r\n"));
            QCOMPARE(server.paths, QList<QByteArray>());
        }
    }

    // The operator's command writes the signature beside the file, and the sync takes the file;
    // a key keygen did not make, or a file that is not there, leaves no signature file behind.
    void signFileCommandSignsForTheSync()
    {
        QTemporaryDir work;
        const QString secret = work.filePath(QStringLiteral("release.key"));
        TUpdater::Options options;
        options.publicKey = QByteArray::fromHex(release({ QStringLiteral("keygen"), secret }).trimmed());
        QCOMPARE(options.publicKey.size(), update::kPublicKeyBytes);
        testenv::ServedFolder web;
        const QByteArray published = publishedLoaderIni();
        web.put(QStringLiteral("/zhongduan/loader.html"), published);
        const QString loader = web.dir() + QStringLiteral("/zhongduan/loader.html");
        QCOMPARE(release({ QStringLiteral("sign-file"), secret, loader }), QByteArray());
        const QByteArray sig = fileBytes(loader + QStringLiteral(".sig"));
        QCOMPARE(sig.size(), 129);
        QVERIFY(sig.endsWith('\n'));
        QVERIFY(update::verifyFile(published, QByteArray::fromHex(sig.trimmed()), options.publicKey));
        QCOMPARE(fileBytes(loader), published);

        Window w({ QStringLiteral("url=") + web.url() }, options);
        MessageWatcher messages;
        w.sync();
        QCOMPARE(messages.texts, QStringList({ kSynced }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), published);

        QVERIFY(QFile::remove(loader + QStringLiteral(".sig")));
        const QString notAKey = work.filePath(QStringLiteral("not.key"));
        writeFileBytes(notAKey, "secret words\n");
        QByteArray err;
        QCOMPARE(runRelease({ QStringLiteral("sign-file"), notAKey, loader }, nullptr, &err), 1);
        QVERIFY2(!err.contains("secret words"), err.constData());
        QVERIFY(!QFileInfo::exists(loader + QStringLiteral(".sig")));
        const QString missing = work.filePath(QStringLiteral("missing.html"));
        QCOMPARE(runRelease({ QStringLiteral("sign-file"), secret, missing }), 1);
        QVERIFY(!QFileInfo::exists(missing + QStringLiteral(".sig")));
        QCOMPARE(runRelease({ QStringLiteral("sign-file"), secret }, nullptr, &err), 2);
        QVERIFY2(err.contains("lanyue-release sign-file SECRET_KEY_FILE FILE"), err.constData());
    }

    // While a sync waits on the network the menu stays usable, its item disabled: a second sync
    // cannot start.
    void secondSyncRefusedWhileOneRuns()
    {
        TestServer server({ { "/zhongduan/loader.html", publishedLoaderIni() },
                            { "/zhongduan/loader.html.sig", signatureFile(publishedLoaderIni(), m_seed) } });
        server.held = "/zhongduan/loader.html";
        Window w({ QStringLiteral("url=") + server.url() }, trusting(m_seed));
        MessageWatcher messages;
        bool secondReturned = false;
        server.onHold = [&] {
            // The first sync waits for this answer: the item is disabled, a click does nothing;
            // then the answer goes.
            QVERIFY(!w.tmConfig->isEnabled());
            w.tmConfig->trigger();
            secondReturned = true;
            server.release();
        };
        w.sync();
        QVERIFY(secondReturned);
        QCOMPARE(server.paths, QList<QByteArray>({ "/zhongduan/loader.html", "/zhongduan/loader.html.sig" }));
        QCOMPARE(messages.texts, QStringList({ kSynced }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), publishedLoaderIni());
    }

    // Without network the sync and the update check do nothing and say nothing; the version box works.
    void withoutNetwork()
    {
        testenv::ServedFolder web;
        web.put(QStringLiteral("/zhongduan/loader.html"), "[NEW]\r\n");
        web.put(QStringLiteral("/update.json"), "{}");
        Window w({ QStringLiteral("url=") + web.url(), QStringLiteral("update=/update.json") });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[OLD]\r\n");
        NetworkCheck::setOverride(false);
        MessageWatcher messages;
        w.sync();
        w.tmVersion->trigger();
        QVERIFY(!w.cmd->updV->isBusy()); // a check, had one started, would be under way now
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), QByteArray("[OLD]\r\n"));
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 0);
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/update.json"))), 0);

        w.tmVer->trigger();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("当前版本号:1.0") }));
    }
};

QTEST_MAIN(TestTrayCommands)
#include "test_tray_commands.moc"
