// The log file (format, rules, secrets, rotation, a full queue), the crash trace, the debug
// information's text, the configuration files for support and the diagnostics archive.
#include "app/diagnostics.h"
#include "data/config_codec.h"
#include "data/gbk.h"
#include "data/support_files.h"
#include "platform/debug_info.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The log restarted in a folder of the test's own.
struct FreshLog
{
    QTemporaryDir dir;
    explicit FreshLog(applog::Options options = {})
    {
        applog::stop();
        options.folder = dir.path() + QStringLiteral("/state/lanyue");
        applog::start(options);
    }
    ~FreshLog() { applog::stop(); }
    QByteArray text() const
    {
        applog::flush();
        return readAll(dir.path() + QStringLiteral("/state/lanyue/lanyue.log"));
    }
};

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void lineFormat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("plain") << QStringLiteral("connected") << QByteArray("connected");
        QTest::newRow("chinese") << QStringLiteral("参数同步成功") << QStringLiteral("参数同步成功").toUtf8();
        // A line of its own in the text must not pass for another event of the log.
        QTest::newRow("newline") << QStringLiteral("a\n2024-01-01T00:00:00.000Z fatal x")
                                 << QByteArray("a\\n2024-01-01T00:00:00.000Z fatal x");
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << QByteArray("a\\r\\nb");
        QTest::newRow("backslash kept readable") << QStringLiteral("C:\\n") << QByteArray("C:\\\\n");
        QTest::newRow("control") << QStringLiteral("a\x01\x7f"
                                                   "b")
                                 << QByteArray("a\\x01\\x7fb");
        QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray("a\\tb");
    }
    void lineFormat()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        const QDateTime time(QDate(2024, 5, 6), QTime(7, 8, 9, 12), Qt::OffsetFromUTC, 8 * 3600);
        const QByteArray line = applog::formatLine(time, QtWarningMsg, "lanyue.db", text);
        QCOMPARE(line, "2024-05-06T07:08:09.012+08:00 warning lanyue.db " + written + '\n');
        QCOMPARE(line.count('\n'), 1);
    }

    // Info and above of ours by default; debug only when the rules ask; secrets never.
    void rulesAndSecrets()
    {
        FreshLog log;
        const QString secret = QStringLiteral("Tr0ub4dor&3");
        applog::registerSecret(secret);
        applog::registerSecret(QStringLiteral("ab")); // too short to replace without harm
        qCInfo(lcDb).noquote() << "info line, password" << secret << "inside";
        qCDebug(lcDb) << "debug line off by default";
        qCInfo(lcDb) << "about the short one";
        qCWarning(lcFtp).noquote() << "warning line" << secret.toUpper();
        QLoggingCategory::setFilterRules(QStringLiteral("lanyue.*.debug=true"));
        qCDebug(lcNews) << "debug line turned on";
        const QByteArray text = log.text();
        QVERIFY2(!text.contains(secret.toUtf8()), text.constData());
        QVERIFY(text.contains("info lanyue.db info line, password *** inside\n"));
        QVERIFY(!text.contains("off by default"));
        QVERIFY(text.contains("debug lanyue.news debug line turned on\n"));
        QVERIFY(text.contains("warning line TR0UB4DOR&3")); // only the value itself
        QVERIFY(text.contains("about the short one"));
        const QFileInfo folder(log.dir.path() + QStringLiteral("/state/lanyue"));
        QCOMPARE(int(folder.permissions() & 0x0777), int(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        QCOMPARE(int(QFileInfo(folder.filePath() + QStringLiteral("/lanyue.log")).permissions() & 0x0777),
                 int(QFile::ReadUser | QFile::WriteUser));
    }

    // Rotated by size into .1 .. .3, the oldest dropped; every line whole and none lost in between.
    void rotation()
    {
        FreshLog log({ .maxFileBytes = 4096, .keptFiles = 3 });
        const int lines = 400; // about 100 bytes each: more than the four files hold
        for (int i = 0; i < lines; ++i)
            qCInfo(lcApp).noquote() << QStringLiteral("line %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(40, u'x');
        applog::flush();
        const QString base = log.dir.path() + QStringLiteral("/state/lanyue/lanyue.log");
        QVERIFY(!QFile::exists(base + QStringLiteral(".4")));
        QByteArray all;
        for (const QString &suffix : { QStringLiteral(".3"), QStringLiteral(".2"), QStringLiteral(".1"), QString() }) {
            const QByteArray content = readAll(base + suffix);
            QVERIFY2(!content.isEmpty(), qPrintable(suffix));
            QVERIFY(content.size() <= 4096);
            QVERIFY(content.endsWith('\n'));
            all += content;
        }
        const QRegularExpression number(QStringLiteral(" line (\\d+) "));
        int expected = -1;
        for (const QByteArray &line : all.split('\n')) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch m = number.match(QString::fromUtf8(line));
            QVERIFY2(m.hasMatch(), line.constData());
            const int n = m.captured(1).toInt();
            if (expected >= 0)
                QCOMPARE(n, expected);
            expected = n + 1;
        }
        QCOMPARE(expected, lines); // the newest line is last in lanyue.log
        QCOMPARE(applog::files().first(), base);
    }

    // A queue that is full drops the line and counts it; the count is written once there is room.
    void fullQueueDropsAndCounts()
    {
        FreshLog log({ .queueLimit = 0 });
        for (int i = 0; i < 5; ++i)
            qCInfo(lcApp) << "dropped" << i;
        QCOMPARE(applog::dropped(), std::uint64_t(5));
        applog::stop();
        const QByteArray text = readAll(log.dir.path() + QStringLiteral("/state/lanyue/lanyue.log"));
        QVERIFY(!text.contains("dropped 0"));
        QVERIFY2(text.contains("warning lanyue.app 5 log lines dropped"), text.constData());
    }

    // Each fatal signal leaves crash.log with the version, the signal and a backtrace, and the program
    // still ends by that signal; the log's queue is on disk before a qFatal ends it.
    void crashTrace_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("signal");
        QTest::newRow("segv") << QStringLiteral("SIGSEGV") << SIGSEGV;
        QTest::newRow("abort") << QStringLiteral("SIGABRT") << SIGABRT;
        QTest::newRow("fpe") << QStringLiteral("SIGFPE") << SIGFPE;
        QTest::newRow("bus") << QStringLiteral("SIGBUS") << SIGBUS;
        QTest::newRow("ill") << QStringLiteral("SIGILL") << SIGILL;
        QTest::newRow("qFatal") << QStringLiteral("qFatal") << SIGABRT;
    }
    void crashTrace()
    {
        QFETCH(QString, how);
        QFETCH(int, signal);
        QTemporaryDir dir;
        const QString secret = QStringLiteral("s3cret-of-the-child");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No core file: the test wants the trace, not a dump.
        child.setChildProcessModifier([] {
            struct rlimit none
            {
                0, 0
            };
            setrlimit(RLIMIT_CORE, &none);
        });
        child.start(QStringLiteral(LANYUE_CRASH_CHILD), { dir.path(), how, secret });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signal);
        const QByteArray crash = readAll(dir.path() + QStringLiteral("/crash.log"));
        const QByteArray name = how == QLatin1String("qFatal") ? QByteArray("SIGABRT") : how.toLatin1();
        QVERIFY2(crash.contains("=== lanyue 9.8.7 ended by " + name + " (" + QByteArray::number(signal) + ")"),
                 crash.constData());
        QVERIFY2(crash.contains("crash_child("), crash.constData()); // a frame of the program itself
        QVERIFY(crash.contains("=== end of trace\n"));
        const QByteArray log = readAll(dir.path() + QStringLiteral("/lanyue.log"));
        QVERIFY(log.contains("about to end by"));
        if (how == QLatin1String("qFatal"))
            QVERIFY2(log.contains("fatal default giving up, the password was ***\n"), log.constData());
        QVERIFY(!log.contains(secret.toUtf8()));
    }

    void debugTextOneLineEach()
    {
        DebugFacts facts;
        facts.program = QStringLiteral("1.2.3");
        facts.desktop = QStringLiteral("KDE\nTray host: forged");
        const QStringList lines = debugText(facts).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 16); // the heading and fifteen facts
        QVERIFY(lines.contains(QStringLiteral("Program: 1.2.3")));
        QVERIFY(lines.contains(QStringLiteral("Desktop: KDE Tray host: forged")));
        QVERIFY(lines.contains(QStringLiteral("MariaDB Connector/C: unknown")));
        QCOMPARE(lines.filter(QStringLiteral("Tray host")).size(), 2); // the real row, and the text inside Desktop's
        const DebugFacts found = platformFacts();
        QCOMPARE(found.qtRuntime, QString::fromLatin1(qVersion()));
        QVERIFY(found.curl.startsWith(QLatin1String("libcurl/")));
        QVERIFY(!found.qcoro.isEmpty());
        QVERIFY(!supportfiles::connectorVersion().isEmpty());
    }

    // loader.ini in clear: every value decoded, the passwords and anything that does not decode not at all.
    void loaderIniForSupport()
    {
        const auto line = [](const char *key, const QString &value) {
            return EncodeSetting(QLatin1String(key)) + u'=' + EncodeSetting(value) + QLatin1String("\r\n");
        };
        const QString dbPassword = QStringLiteral("数据库密码-db");
        const QString ftpPassword = QStringLiteral("ftp-Pa55");
        const QString content = u'[' + EncodeSetting(QStringLiteral("ODBC")) + QLatin1String("]\r\n")
            + line("dbName", QStringLiteral("lanyue")) + line("server", QStringLiteral("db.example"))
            + line("port", QStringLiteral("3306")) + line("uName", QStringLiteral("client"))
            + line("password", dbPassword) + u'[' + EncodeSetting(QStringLiteral("FTP")) + QLatin1String("]\r\n")
            + line("host", QStringLiteral("ftp.example")) + line("password", ftpPassword)
            + EncodeSetting(QStringLiteral("port2")) + QLatin1String("=ZZ\r\n");
        const QString clear = supportfiles::clearLoaderIni(gbk::encode(content));
        QCOMPARE(clear,
                 QStringLiteral("[ODBC]\ndbName=lanyue\nserver=db.example\nport=3306\nuName=client\npassword=***\n"
                                "[FTP]\nhost=ftp.example\npassword=***\nport2=(not decodable)\n"));
        const QString page = supportfiles::clearPageIni("[page loader]\r\nurl=http://x\r\npassword=abc\r\n");
        QCOMPARE(page, QStringLiteral("[page loader]\nurl=http://x\npassword=***\n"));
    }

    // The archive holds exactly the entries, byte for byte, as the system's tar reads it; only the
    // complete file carries the final name.
    void archiveReadBySystemTar()
    {
        QTemporaryDir dir;
        const QDateTime time(QDate(2024, 2, 29), QTime(23, 59, 58));
        QByteArray binary(70000, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char(i * 7);
        const QList<diagnostics::Entry> entries { { QStringLiteral("debug.txt"), "a\nb\n" },
                                                  { QStringLiteral("log/lanyue.log"), binary },
                                                  { QStringLiteral("empty.ini"), QByteArray() } };
        QString error;
        const QString path = diagnostics::writeArchive(dir.path(), time, entries, &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("lanyue-diagnostics-20240229-235958.tar.gz"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QFileInfo(path).fileName() });
        const QString out = dir.path() + QStringLiteral("/out");
        QDir().mkpath(out);
        QProcess tar;
        tar.start(QStringLiteral("tar"), { QStringLiteral("-xzf"), path, QStringLiteral("-C"), out });
        QVERIFY(tar.waitForFinished(60000));
        QCOMPARE(tar.exitCode(), 0);
        for (const diagnostics::Entry &e : entries)
            QCOMPARE(readAll(out + QStringLiteral("/lanyue-diagnostics/") + e.name), e.content);
        QProcess list;
        list.start(QStringLiteral("tar"), { QStringLiteral("-tzf"), path });
        QVERIFY(list.waitForFinished(60000));
        QCOMPARE(list.readAllStandardOutput().split('\n').size() - 1, 3);

        // A folder that cannot be written: an error, and nothing left behind.
        QString refused;
        QVERIFY(diagnostics::writeArchive(dir.path() + QStringLiteral("/missing"), time, entries, &refused).isEmpty());
        QVERIFY(!refused.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
