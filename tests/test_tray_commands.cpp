// Tray menu commands: start at logon, configuration sync, version box, and the network gate.
#include "autostart.h"
#include "commands_support.h"
#include "config_codec.h"
#include "dm_Main.h"
#include "error_report.h"
#include "http_client.h"
#include "ini_file.h"
#include "network_check.h"
#include "settings.h"
#include "test_env.h"
#include "tray_commands.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString readAutoRun(const Window &w)
{
    return IniFile(w.file(QStringLiteral("page.ini")))
        .readString(QStringLiteral("page loader"), QStringLiteral("autoRun"));
}

QString entryFile(const QTemporaryDir &config)
{
    return config.path() + QStringLiteral("/autostart/tipLine.desktop");
}

// A web server that holds its answer until the test lets it go; tells when a request arrived.
class HeldServer : public QTcpServer
{
public:
    explicit HeldServer(QByteArray body)
        : m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_request += s->readAll();
                    if (!m_request.contains("\r\n\r\n") || m_held)
                        return;
                    ++requests;
                    m_held = s;
                    if (onRequest)
                        onRequest();
                });
            }
        });
    }
    // Sends the answer to the request that waits, then closes its connection.
    void release()
    {
        m_held->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size())
                      + "\r\nConnection: close\r\n\r\n" + m_body);
        m_held->disconnectFromHost();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    int requests = 0;
    std::function<void()> onRequest;

private:
    QByteArray m_body;
    QByteArray m_request;
    QPointer<QTcpSocket> m_held;
};

// loader.ini as the service publishes it, for the test servers.
QByteArray publishedLoaderIni(const QString &dbName = QStringLiteral("lanyue"))
{
    TDatabaseSettings db { dbName, QStringLiteral("db.example"), QStringLiteral("3306"), QStringLiteral("user"),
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
        QVERIFY(w.page.AutoRunFlag);
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机自启动"));
        QVERIFY(w.pmAuto->icon().isNull());

        w.pmAuto->trigger();
        QCOMPARE(m_errors, QStringList());
        QVERIFY(!w.page.AutoRunFlag);
        QCOMPARE(readAutoRun(w), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(entryFile(*m_config)));
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机不自动启动"));
        QVERIFY(w.hasImage(w.pmAuto, 0));

        w.pmAuto->trigger();
        QCOMPARE(m_errors, QStringList());
        QVERIFY(w.page.AutoRunFlag);
        QCOMPARE(readAutoRun(w), QStringLiteral("1"));
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机自动启动"));
        QVERIFY(w.hasImage(w.pmAuto, 1));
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

    // A failed write goes to the general error handler; what was written before stays, the menu
    // item keeps its look, and the switch in memory has already turned.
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
        QVERIFY(!w.page.AutoRunFlag);
        w.pmAuto->trigger();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(
            m_errors.first().contains(pageIniBlocked ? QStringLiteral("page.ini") : QStringLiteral("tipLine.desktop")),
            qPrintable(m_errors.first()));
        QVERIFY(w.page.AutoRunFlag);
        QCOMPARE(w.pmAuto->text(), QStringLiteral("开机自启动"));
        QVERIFY(w.pmAuto->icon().isNull());
        QVERIFY(!autostart::isEnabled());
        if (!pageIniBlocked)
            QCOMPARE(readAutoRun(w), QStringLiteral("1"));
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
        QVERIFY(on.hasImage(on.pmMsg, 1));
        Window off({ QStringLiteral("getMsg=0") });
        QVERIFY(off.hasImage(off.pmMsg, 0));
    }

    // A downloaded file shorter than the old one leaves nothing of the old content and no other file.
    void syncReplacesLoaderIni()
    {
        testenv::ServedFolder web;
        const QByteArray published = publishedLoaderIni();
        web.put(QStringLiteral("/zhongduan/loader.html"), published);
        Window w({ QStringLiteral("url=") + web.url() });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), QByteArray(5000, 'A'));
        QVERIFY(published.size() < 5000);
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), published);
        QCOMPARE(w.folderEntries(), QStringList({ QStringLiteral("loader.ini"), QStringLiteral("page.ini") }));
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 1);
    }

    // A failed sync leaves loader.ini exactly as it was, and creates none where there was none:
    // whatever fails, the fetch or what it fetched.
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
            web.put(QStringLiteral("/zhongduan/loader.html"), published);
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
        Window w({ QStringLiteral("url=") + url });
        const QByteArray old = publishedLoaderIni(QStringLiteral("old"));
        if (existing)
            writeFileBytes(w.file(QStringLiteral("loader.ini")), old);
        const QStringList before = w.folderEntries();
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步失败，请稍后再试") }));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(w.folderEntries(), before);
        if (existing)
            QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), old);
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
        web.put(QStringLiteral("/zhongduan/loader.html"), published);
        Window w({ QStringLiteral("url=") + web.url() });
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), published);
        TDatabaseSettings db;
        LoadDatabaseSettings(w.folder.path(), db);
        QCOMPARE(db.dbName, QStringLiteral("lanyue"));
        QCOMPARE(db.port, QStringLiteral("3306"));
    }

    // A loader.ini without a database port makes the connection gate throw once the network is
    // up; the sync, which repairs that file, still runs.
    void syncRepairsLoaderIniWithoutPort()
    {
        testenv::ServedFolder web;
        web.put(QStringLiteral("/zhongduan/loader.html"), publishedLoaderIni());
        Window w({ QStringLiteral("url=") + web.url() });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[broken]\r\n");
        LoadDatabaseSettings(w.folder.path(), w.dm->DatabaseSettings);
        QVERIFY(w.dm->DatabaseSettings.port.isEmpty());
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), publishedLoaderIni());
    }

    // loader.ini that cannot be opened for writing is an error for the general handler, before
    // anything is fetched.
    void syncTargetNotWritable()
    {
        testenv::ServedFolder web;
        web.put(QStringLiteral("/zhongduan/loader.html"), "[A]\r\n");
        Window w({ QStringLiteral("url=") + web.url() });
        QVERIFY(QDir().mkpath(w.file(QStringLiteral("loader.ini/x"))));
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("loader.ini")), qPrintable(m_errors.first()));
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 0);
    }

    // While a sync waits on the network the menu stays usable; a second sync is refused quietly.
    void secondSyncRefusedWhileOneRuns()
    {
        HeldServer server(publishedLoaderIni());
        Window w({ QStringLiteral("url=") + server.url() });
        MessageWatcher messages;
        bool secondReturned = false;
        server.onRequest = [&] {
            // The first sync waits for this answer: click again, then let the answer go.
            w.tmConfig->trigger();
            secondReturned = true;
            server.release();
        };
        w.tmConfig->trigger();
        QVERIFY(secondReturned);
        QCOMPARE(server.requests, 1);
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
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
        w.tmConfig->trigger();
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
