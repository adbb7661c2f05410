// The operators' lanyue-loader command, run as a program: what it writes the client reads.
#include "data/config_codec.h"
#include "data/settings.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

using testenv::ProgramFolder;

using testenv::readAll;
using testenv::writeAll;

// Each test runs the built tool as a child process and checks its exit code, standard output and
// standard error. Files are written into a ProgramFolder, so the client's own readers can load
// back what the tool wrote.
class TestLoaderTool : public QObject
{
    Q_OBJECT

    struct Run
    {
        // -1 stands for a run that did not end normally, so a crash can never pass for the exit
        // codes 0, 1 or 2 that the tests expect.
        int exitCode = -1;
        QString out, err;
    };

    // Starts the tool with the arguments, writes the input to its standard input and closes that
    // channel, then collects both outputs as UTF-8. If the tool takes over 10 s to start or 30 s
    // to finish, qFatal aborts the whole test program rather than failing one case. The default
    // environment is the system one as it stands and may hold the password variables, so tests
    // that write pass cleanEnv().
    static Run run(const QStringList &args, const QByteArray &input = {},
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess p;
        QProcessEnvironment e = env;
        p.setProcessEnvironment(e);
        // LANYUE_LOADER_TOOL is a string literal macro with the tool's path; it is used here as a
        // QString and below inside the qFatal format arguments.
        p.start(QStringLiteral(LANYUE_LOADER_TOOL), args);
        if (!p.waitForStarted(10000))
            qFatal("cannot start %s", LANYUE_LOADER_TOOL);
        p.write(input);
        // The channel is closed even when the input is empty, so a tool reading passwords from
        // standard input sees end of input instead of waiting until the 30 s limit.
        p.closeWriteChannel();
        if (!p.waitForFinished(30000))
            qFatal("lanyue-loader did not finish");
        Run r;
        // exitCode() means nothing after a crash, so the exit status is checked first.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Removes both password variables, so a password set in the runner's own environment cannot
    // satisfy a write that must take its passwords from options, or must be refused for lack of
    // them.
    static QProcessEnvironment cleanEnv()
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove(QStringLiteral("LANYUE_LOADER_DB_PASSWORD"));
        e.remove(QStringLiteral("LANYUE_LOADER_FTP_PASSWORD"));
        return e;
    }

    // Every option of write except the passwords.
    static QStringList writeArgs(const QString &file)
    {
        // The non-ASCII database name and FTP user check that UTF-8 text survives both the
        // encoding and the reading. usageErrors edits this list by position, removing "--db-host"
        // with its value or replacing "3306" or "2121".
        return { QStringLiteral("write"),      file,
                 QStringLiteral("--db-name"),  QStringLiteral("澜岳_库"),
                 QStringLiteral("--db-host"),  QStringLiteral("db.example.test"),
                 QStringLiteral("--db-port"),  QStringLiteral("3306"),
                 QStringLiteral("--db-user"),  QStringLiteral("reader"),
                 QStringLiteral("--ftp-host"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("--ftp-port"), QStringLiteral("2121"),
                 QStringLiteral("--ftp-user"), QStringLiteral("报告") };
    }

    // The exact text that show prints: plain section names, keys in a fixed order, one key=value
    // per line and LF line ends, unlike the CR LF in the file. %1 and %2 are the two passwords,
    // either as stored or as the mask.
    static QString expectedShow(const QString &dbPassword, const QString &ftpPassword)
    {
        return QStringLiteral("[ODBC]\ndbName=澜岳_库\nserver=db.example.test\nport=3306\nuName=reader\npassword=%1\n"
                              "[FTP]\nhost=127.0.0.1\nport2=2121\nusername=报告\npassword=%2\n")
            .arg(dbPassword, ftpPassword);
    }

private Q_SLOTS:
    void writeThenShowRoundTrips()
    {
        ProgramFolder pf;
        const QString file = pf.file(QStringLiteral("loader.ini"));
        const Run w = run(writeArgs(file)
                              + QStringList { QStringLiteral("--db-password"), QStringLiteral("s3cr'et x"),
                                              QStringLiteral("--ftp-password"), QStringLiteral("口令9") },
                          {}, cleanEnv());
        // Exit code 0 is not enough on its own: any text on standard error also fails the test,
        // and that text is printed.
        QCOMPARE(w.exitCode, 0);
        QVERIFY2(w.err.isEmpty(), qPrintable(w.err));

        // Only hex digits in names and values, CR LF line ends, the encoded section names.
        const QByteArray bytes = readAll(file);
        QVERIFY(bytes.endsWith("\r\n"));
        // Each CR LF holds exactly one LF, so equal counts mean the file has no bare LF line end.
        QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
        // Splitting on LF leaves a CR at the end of each piece, and trimmed() removes it. The
        // empty piece after the final CR LF is skipped.
        for (const QByteArray &line : bytes.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.isEmpty())
                continue;
            // A line is either a bracketed section header or a key=value pair, both in upper-case
            // hex only. The * lets a value be empty.
            QVERIFY2(QRegularExpression(QStringLiteral("^(\\[[0-9A-F]+\\]|[0-9A-F]+=[0-9A-F]*)$"))
                         .match(QString::fromLatin1(l))
                         .hasMatch(),
                     l.constData());
        }
        // Section names are stored through EncodeSetting, the same codec the client uses. The file
        // must start with the encoded ODBC header, and the FTP header must follow a line end.
        QVERIFY(bytes.startsWith('[' + EncodeSetting(QStringLiteral("ODBC")).toLatin1() + "]\r\n"));
        QVERIFY(bytes.contains("\r\n[" + EncodeSetting(QStringLiteral("FTP")).toLatin1() + "]\r\n"));

        // The client's own readers find every value.
        TDatabaseSettings db;
        TServerSettings ftp;
        // The readers are given the folder, not the file, and find in it the loader.ini that write
        // just created.
        LoadDatabaseSettings(pf.path(), db);
        LoadServerSettings(pf.path(), ftp);
        QCOMPARE(db.dbName, QStringLiteral("澜岳_库"));
        QCOMPARE(db.server, QStringLiteral("db.example.test"));
        QCOMPARE(db.port, QStringLiteral("3306"));
        QCOMPARE(db.uName, QStringLiteral("reader"));
        // The quote and the space in this password check that nothing is added or dropped around
        // the value.
        QCOMPARE(db.password, QStringLiteral("s3cr'et x"));
        QCOMPARE(ftp.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(ftp.port2, QStringLiteral("2121"));
        QCOMPARE(ftp.username, QStringLiteral("报告"));
        QCOMPARE(ftp.password, QStringLiteral("口令9"));

        // show masks the passwords unless asked.
        const Run masked = run({ QStringLiteral("show"), file });
        QCOMPARE(masked.exitCode, 0);
        // Both passwords, one of 9 characters and one of 3, come out as the same eight asterisks.
        QCOMPARE(masked.out, expectedShow(QStringLiteral("********"), QStringLiteral("********")));
        QVERIFY(!masked.out.contains(QStringLiteral("s3cr")));
        const Run plain = run({ QStringLiteral("show"), file, QStringLiteral("--show-secrets") });
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(plain.out, expectedShow(QStringLiteral("s3cr'et x"), QStringLiteral("口令9")));

        // Writing again replaces the file rather than adding to it.
        const Run again = run(writeArgs(file)
                                  + QStringList { QStringLiteral("--db-password"), QStringLiteral("b"),
                                                  QStringLiteral("--ftp-password"), QStringLiteral("c") },
                              {}, cleanEnv());
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(run({ QStringLiteral("show"), file, QStringLiteral("--show-secrets") }).out,
                 expectedShow(QStringLiteral("b"), QStringLiteral("c")));
        // The hex lines hold no brackets, so a count of 2 means one header per section. A write
        // that appended to the old file would give 4.
        QCOMPARE(readAll(file).count('['), 2);
    }

    void passwordsOffTheCommandLine()
    {
        ProgramFolder pf;
        const QString file = pf.file(QStringLiteral("loader.ini"));
        QProcessEnvironment env = cleanEnv();
        env.insert(QStringLiteral("LANYUE_LOADER_DB_PASSWORD"), QStringLiteral("from-env-db"));
        env.insert(QStringLiteral("LANYUE_LOADER_FTP_PASSWORD"), QStringLiteral("from-env-ftp"));
        // writeArgs carries no password option, so both passwords can only come from the two
        // variables.
        QCOMPARE(run(writeArgs(file), {}, env).exitCode, 0);
        QCOMPARE(run({ QStringLiteral("show"), file, QStringLiteral("--show-secrets") }).out,
                 expectedShow(QStringLiteral("from-env-db"), QStringLiteral("from-env-ftp")));

        // Standard input wins over the environment; an option wins over both.
        QCOMPARE(run(writeArgs(file)
                         + QStringList { QStringLiteral("--passwords-stdin"), QStringLiteral("--ftp-password"),
                                         QStringLiteral("opt") },
                     "line one\nline two\n", env)
                     .exitCode,
                 0);
        // The first line of standard input became the database password, beating from-env-db.
        // --ftp-password beat both the second input line and the FTP variable.
        QCOMPARE(run({ QStringLiteral("show"), file, QStringLiteral("--show-secrets") }).out,
                 expectedShow(QStringLiteral("line one"), QStringLiteral("opt")));

        // No password from anywhere: refused, nothing written.
        const QString other = pf.file(QStringLiteral("other.ini"));
        const Run none = run(writeArgs(other), {}, cleanEnv());
        // Exit code 2 marks a usage error, as in usageErrors. The refusal comes before any file is
        // created.
        QCOMPARE(none.exitCode, 2);
        QVERIFY2(none.err.contains(QStringLiteral("db-password")), qPrintable(none.err));
        QVERIFY(!QFile::exists(other));
    }

    void lowerCaseHexReadsTheSame()
    {
        ProgramFolder pf;
        const QString file = pf.file(QStringLiteral("loader.ini"));
        QCOMPARE(run(writeArgs(file)
                         + QStringList { QStringLiteral("--db-password"), QStringLiteral("Pw"),
                                         QStringLiteral("--ftp-password"), QStringLiteral("Fw") },
                     {}, cleanEnv())
                     .exitCode,
                 0);
        const QByteArray upper = readAll(file);
        // Makes sure the file really holds upper-case letters; otherwise lowering its case would
        // change nothing and the check below would prove nothing.
        QVERIFY(upper != upper.toLower());
        writeAll(file, upper.toLower());
        const Run r = run({ QStringLiteral("show"), file, QStringLiteral("--show-secrets") });
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, expectedShow(QStringLiteral("Pw"), QStringLiteral("Fw")));
    }

    void malformedValueNamesSectionAndKey()
    {
        ProgramFolder pf;
        const QString file = pf.file(QStringLiteral("loader.ini"));
        QCOMPARE(run(writeArgs(file)
                         + QStringList { QStringLiteral("--db-password"), QStringLiteral("p"),
                                         QStringLiteral("--ftp-password"), QStringLiteral("q") },
                     {}, cleanEnv())
                     .exitCode,
                 0);
        // Break the value of FTP/port2.
        QByteArray bytes = readAll(file);
        // The key is searched for right after a CR LF, so it matches a key at the start of a line
        // and not the same hex inside some other value. at + 2 + key.size() is the first character
        // of the value, and its first two digits become ZZ, which is not hex.
        const QByteArray key = EncodeSetting(QStringLiteral("port2")).toLatin1() + '=';
        const qsizetype at = bytes.indexOf("\r\n" + key);
        QVERIFY(at >= 0);
        bytes.replace(at + 2 + key.size(), 2, "ZZ");
        writeAll(file, bytes);

        const Run r = run({ QStringLiteral("show"), file });
        // Exit code 1, not 2: the command line was valid, but the file's content was not. The
        // message names the section and key in plain text and quotes the bad text.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("[FTP] port2")), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("ZZ")));
        // The other values are still shown.
        QVERIFY(r.out.contains(QStringLiteral("host=127.0.0.1\n")));
        // Only the broken value is replaced by <malformed>; the rest of the file is still printed.
        QVERIFY(r.out.contains(QStringLiteral("port2=<malformed>\n")));
    }

    // Values are printed one per line whatever they hold: nothing reaches the terminal raw.
    void showEscapesControlCharacters()
    {
        ProgramFolder pf;
        // The test support writes these values straight into the file, not through the tool, so
        // line breaks and control characters reach it. The field order follows the expected
        // output: dbName, server, port, uName, password; then host, port2, username, password.
        TDatabaseSettings db { QStringLiteral("db\nserver=evil.example"), QStringLiteral("h\x1b[2J\x1b]0;t\x07"),
                               QStringLiteral("3306"), QStringLiteral("a\tb\\n\r"), QStringLiteral("p\x01w") };
        TServerSettings ftp { QStringLiteral("澜岳"), QStringLiteral("21"), QStringLiteral("\x7f"),
                              QStringLiteral("q") };
        pf.writeLoaderIni(db, ftp);
        const Run r
            = run({ QStringLiteral("show"), pf.file(QStringLiteral("loader.ini")), QStringLiteral("--show-secrets") });
        QCOMPARE(r.exitCode, 0);
        // LF, CR and tab are printed as \n, \r and \t. A literal backslash is doubled, so the two
        // typed characters \n in uName stay apart from a real line break. Other control
        // characters, including 0x7f, are printed as \x and two hex digits, and non-ASCII text is
        // printed as it is. A value holding a line break therefore cannot pose as a second key
        // line.
        QCOMPARE(r.out,
                 QStringLiteral("[ODBC]\n"
                                "dbName=db\\nserver=evil.example\n"
                                "server=h\\x1b[2J\\x1b]0;t\\x07\n"
                                "port=3306\n"
                                "uName=a\\tb\\\\n\\r\n"
                                "password=p\\x01w\n"
                                "[FTP]\n"
                                "host=澜岳\n"
                                "port2=21\n"
                                "username=\\x7f\n"
                                "password=q\n"));
    }

    void plainSectionNameIsReported()
    {
        // A section written in plain text is not what the client looks up.
        ProgramFolder pf;
        const QString file = pf.file(QStringLiteral("loader.ini"));
        writeAll(file, "[ODBC]\r\ndbName=abc\r\n");
        const Run r = run({ QStringLiteral("show"), file });
        QCOMPARE(r.exitCode, 0);
        // The client looks for the encoded section name and does not find it, so dbName shows as
        // empty. The exit code is still 0, and the warning gives both the plain name and its
        // encoded form.
        QVERIFY(r.out.contains(QStringLiteral("dbName=\n")));
        QVERIFY2(r.err.contains(QStringLiteral("section ODBC")), qPrintable(r.err));
        QVERIFY(r.err.contains(EncodeSetting(QStringLiteral("ODBC"))));
    }

    // Every row must end with exit code 2 and an empty standard output. The write rows aim at a
    // missing folder, so a command wrongly accepted there fails with exit code 1 instead, which
    // does not match.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QStringList pw { QStringLiteral("--db-password"), QStringLiteral("x"), QStringLiteral("--ftp-password"),
                               QStringLiteral("y") };
        QStringList noHost = writeArgs(QStringLiteral("/nonexistent/x.ini")) + pw;
        // Removes the option name together with the value after it.
        noHost.remove(noHost.indexOf(QStringLiteral("--db-host")), 2);
        QStringList badPort = writeArgs(QStringLiteral("/nonexistent/x.ini")) + pw;
        badPort[badPort.indexOf(QStringLiteral("3306"))] = QStringLiteral("33o6");
        QStringList zeroPort = writeArgs(QStringLiteral("/nonexistent/x.ini")) + pw;
        // Port 0 is refused even though it is a number. The message names the option, not the
        // value.
        zeroPort[zeroPort.indexOf(QStringLiteral("2121"))] = QStringLiteral("0");
        QTest::newRow("no command") << QStringList() << QStringLiteral("expected a command");
        QTest::newRow("unknown command") << QStringList { QStringLiteral("read"), QStringLiteral("f") }
                                         << QStringLiteral("unknown command");
        QTest::newRow("missing option") << noHost << QStringLiteral("--db-host");
        QTest::newRow("port not a number") << badPort << QStringLiteral("33o6");
        QTest::newRow("port zero") << zeroPort << QStringLiteral("--ftp-port");
        QTest::newRow("write option on show") << QStringList { QStringLiteral("show"), QStringLiteral("f"),
                                                               QStringLiteral("--db-name"), QStringLiteral("n") }
                                              << QStringLiteral("--db-name");
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = run(args, {}, cleanEnv());
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    void missingFileAndUnwritableTarget()
    {
        // A missing or unwritable file gives exit code 1, the same code as a malformed value, and
        // not the usage code 2.
        const Run show = run({ QStringLiteral("show"), QStringLiteral("/nonexistent/loader.ini") });
        QCOMPARE(show.exitCode, 1);
        QVERIFY(show.err.contains(QStringLiteral("no such file")));
        const Run write = run(writeArgs(QStringLiteral("/nonexistent/dir/loader.ini"))
                                  + QStringList { QStringLiteral("--db-password"), QStringLiteral("x"),
                                                  QStringLiteral("--ftp-password"), QStringLiteral("y") },
                              {}, cleanEnv());
        QCOMPARE(write.exitCode, 1);
        // The error message names the target path, so the operator sees which file could not be
        // written.
        QVERIFY(write.err.contains(QStringLiteral("/nonexistent/dir/loader.ini")));
    }

    void helpNamesThePasswordSources()
    {
        // --help succeeds with exit code 0 and prints to standard output, not to standard error.
        const Run r = run({ QStringLiteral("--help") });
        QCOMPARE(r.exitCode, 0);
        for (const char *text :
             { "--passwords-stdin", "LANYUE_LOADER_DB_PASSWORD", "LANYUE_LOADER_FTP_PASSWORD", "--show-secrets" })
            QVERIFY2(r.out.contains(QLatin1String(text)), text);
    }
};

QTEST_GUILESS_MAIN(TestLoaderTool)
#include "test_loader_tool.moc"
