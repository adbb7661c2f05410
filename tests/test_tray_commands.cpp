// Tray menu commands: start at logon, configuration sync, version box, and the network gate.
#include "autostart.h"
#include "commands_support.h"
#include "dm_Main.h"
#include "error_report.h"
#include "http_client.h"
#include "ini_file.h"
#include "network_check.h"
#include "settings.h"
#include "test_env.h"
#include "tray_commands.h"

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

// A web server that answers after a pause, counting the requests it got.
class SlowServer : public QTcpServer
{
public:
    explicit SlowServer(QByteArray body)
        : m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                ++requests;
                QTimer::singleShot(400, s, [this, s] {
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size())
                             + "\r\nConnection: close\r\n\r\n" + m_body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    int requests = 0;

private:
    QByteArray m_body;
};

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
        WebFolder web;
        const QByteArray published = "[0A1B]\r\n2C3D=4E5F\r\n";
        web.put(QStringLiteral("/zhongduan/loader.html"), published);
        Window w({ QStringLiteral("url=") + web.url() });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), QByteArray(5000, 'A'));
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), published);
        QCOMPARE(w.folderEntries(), QStringList({ QStringLiteral("loader.ini"), QStringLiteral("page.ini") }));
        QCOMPARE(testenv::httpRequests(web.path(QStringLiteral("/zhongduan/loader.html"))), 1);
    }

    // A failed sync leaves loader.ini exactly as it was, and creates none where there was none.
    void syncFailureKeepsLoaderIni_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("existing");
        for (const char *cause : { "not published", "no server", "empty url" }) {
            QTest::addRow("%s, loader.ini present", cause) << QString::fromLatin1(cause) << true;
            QTest::addRow("%s, no loader.ini", cause) << QString::fromLatin1(cause) << false;
        }
    }
    void syncFailureKeepsLoaderIni()
    {
        QFETCH(QString, cause);
        QFETCH(bool, existing);
        WebFolder web;
        QString url = web.url();
        if (cause == QLatin1String("no server")) {
            QTcpServer closed; // a port nobody listens on any more
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        } else if (cause == QLatin1String("empty url")) {
            url.clear();
        }
        Window w({ QStringLiteral("url=") + url });
        const QByteArray old = "[OLD]\r\nkept=exactly\r\n";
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

    // A loader.ini without a database port makes the connection gate throw once the network is
    // up; the sync, which repairs that file, still runs.
    void syncRepairsLoaderIniWithoutPort()
    {
        WebFolder web;
        web.put(QStringLiteral("/zhongduan/loader.html"), "[A1]\r\nB2=C3\r\n");
        Window w({ QStringLiteral("url=") + web.url() });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[broken]\r\n");
        LoadDatabaseSettings(w.folder.path(), w.dm->DatabaseSettings);
        QVERIFY(w.dm->DatabaseSettings.port.isEmpty());
        MessageWatcher messages;
        w.tmConfig->trigger();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), QByteArray("[A1]\r\nB2=C3\r\n"));
    }

    // loader.ini that cannot be opened for writing is an error for the general handler, before
    // anything is fetched.
    void syncTargetNotWritable()
    {
        WebFolder web;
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
        SlowServer server("[NEW]\r\n");
        Window w({ QStringLiteral("url=") + server.url() });
        MessageWatcher messages;
        bool secondReturned = false;
        QTimer::singleShot(100, [&] {
            w.tmConfig->trigger();
            secondReturned = true;
        });
        w.tmConfig->trigger();
        QVERIFY(secondReturned);
        QCOMPARE(server.requests, 1);
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(fileBytes(w.file(QStringLiteral("loader.ini"))), QByteArray("[NEW]\r\n"));
    }

    // Without network the sync and the update check do nothing and say nothing; the version box works.
    void withoutNetwork()
    {
        WebFolder web;
        web.put(QStringLiteral("/zhongduan/loader.html"), "[NEW]\r\n");
        web.put(QStringLiteral("/update.json"), "{}");
        Window w({ QStringLiteral("url=") + web.url(), QStringLiteral("update=/update.json") });
        writeFileBytes(w.file(QStringLiteral("loader.ini")), "[OLD]\r\n");
        NetworkCheck::setOverride(false);
        MessageWatcher messages;
        w.tmConfig->trigger();
        w.tmVersion->trigger();
        QTest::qWait(200); // a check, had one started, would report through the event loop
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
