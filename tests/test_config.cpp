// Configuration files: value encoding, INI semantics, the three settings records.
#include "data/app_error.h"
#include "data/config_codec.h"
#include "data/gbk.h"
#include "data/ini_file.h"
#include "data/settings.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using testenv::readAll;
using testenv::writeAll;

// Qt Test case class: QTEST_GUILESS_MAIN runs each private slot as one test, and a slot ending in
// _data supplies rows that the slot of the same name reads with QFETCH, once per row.
class TestConfig : public QObject
{
    Q_OBJECT

private:
    // Bytes encoded as loader.ini stores them, for values no text encodes to.
    static QString encodedBytes(const QByteArray &bytes)
    {
        // Applies the same per-byte XOR as EncodeSetting to raw bytes, so a test can build encoded
        // values whose plain bytes are not valid GBK; the key index is i % 8, so it starts at 0 on
        // every call and repeats every eight bytes.
        QByteArray x = bytes;
        for (qsizetype i = 0; i < x.size(); ++i)
            x[i] = char(x.at(i) ^ ConfigKey().at(i % 8));
        // Each input byte becomes two hex digits, turned upper case to match EncodeSetting's
        // output.
        return QString::fromLatin1(x.toHex().toUpper());
    }

private Q_SLOTS:
    // The expected output is computed from the key itself rather than written as fixed hex, so
    // these checks hold whichever key the build uses.
    void encodeFollowsTheKey()
    {
        const QByteArray key = ConfigKey();
        // The i % 8 wrap in encodedBytes and the nine-character case below both rely on a key
        // length of 8.
        QCOMPARE(key.size(), 8);
        // "AB" XOR key[0], key[1], as upper-case hex
        const QString expected = QString::asprintf("%02X%02X", 'A' ^ static_cast<unsigned char>(key[0]),
                                                   'B' ^ static_cast<unsigned char>(key[1]));
        // Built by hand: 'A' XOR key[0] and 'B' XOR key[1], each printed as two upper-case hex
        // digits, so the two-letter "AB" encodes to four characters.
        QCOMPARE(EncodeSetting(QStringLiteral("AB")), expected);
        // An empty input gives empty output, not an error.
        QCOMPARE(EncodeSetting(QString()), QString());
        // the key position restarts for every string, and wraps after 8 bytes
        QCOMPARE(EncodeSetting(QStringLiteral("ODBC")), EncodeSetting(QStringLiteral("ODBCODBC")).left(8));
        // Nine 'A's go one byte past the wrap: byte 8 uses key[8 % 8], which is key[0] again, so
        // hex characters 16-17 equal characters 0-1, and 9 bytes give 18 hex characters.
        const QString nine = EncodeSetting(QStringLiteral("AAAAAAAAA"));
        QCOMPARE(nine.size(), 18);
        QCOMPARE(nine.mid(16, 2), nine.left(2));
        // GBK bytes: 澜岳投顾 is 8 bytes
        QCOMPARE(EncodeSetting(QStringLiteral("澜岳投顾")).size(), 16);
    }

    // The rows cover empty text, GBK text, a long value, and characters that INI syntax treats
    // specially (quote, backslash, '=', ';', brackets). All of them must come back unchanged,
    // since the encoded form holds only hex digits.
    void roundTrips_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("127.0.0.1");
        QTest::newRow("chinese") << QStringLiteral("澜岳投顾数据库");
        QTest::newRow("quotes") << QStringLiteral("pa'ss\"w\\rd=;[x]");
        // 200 characters, so the key wraps 25 times within one value.
        QTest::newRow("long") << QString(200, u'x');
    }
    void roundTrips()
    {
        QFETCH(QString, plain);
        QCOMPARE(DecodeSetting(EncodeSetting(plain)), plain);
        // Decoding also accepts lower-case hex; the loader.ini test below relies on this when it
        // lower-cases the whole file.
        QCOMPARE(DecodeSetting(EncodeSetting(plain).toLower()), plain);
    }

    void decodeEdgeCases()
    {
        // "3306" encodes to 8 hex characters, four pairs.
        const QString enc = EncodeSetting(QStringLiteral("3306"));
        // a trailing odd character is ignored
        QCOMPARE(DecodeSetting(enc + u'F'), QStringLiteral("3306"));
        // The same rule at its smallest: one character makes no full pair, so the result is empty
        // rather than an error.
        QCOMPARE(DecodeSetting(QStringLiteral("7")), QString());
        // a pair that is not hex raises
        QVERIFY_THROWS_EXCEPTION(AppError, DecodeSetting(enc.left(4) + QStringLiteral("G1")));
        // A space is not a hex digit, so whitespace inside a value is not skipped; it raises.
        QVERIFY_THROWS_EXCEPTION(AppError, DecodeSetting(QStringLiteral(" 1")));
        // bytes that are no GBK text raise: half a character at the end, a NUL anywhere
        QVERIFY_THROWS_EXCEPTION(AppError, DecodeSetting(encodedBytes("abc\x81")));
        // A NUL in the middle raises even though every byte around it is plain ASCII.
        QVERIFY_THROWS_EXCEPTION(AppError, DecodeSetting(encodedBytes(QByteArray("ab\0c", 4))));
        // A value that decodes to a single NUL byte raises; it is not read as an empty string.
        QVERIFY_THROWS_EXCEPTION(AppError, DecodeSetting(encodedBytes(QByteArray(1, '\0'))));
        // With a second byte after 0x81 the same prefix decodes, so the error in the earlier case
        // comes from the cut character, not from the byte 0x81 itself.
        QCOMPARE(DecodeSetting(encodedBytes("abc\x81\x40")), QStringLiteral("abc") + gbk::decode("\x81\x40"));
    }

    void iniReadsWithoutRegardToCase()
    {
        // pf.file names a file inside this test's ProgramFolder.
        testenv::ProgramFolder pf;
        const QString path = pf.file(QStringLiteral("a.ini"));
        // CRLF line ends, a ';' comment line, a blank line and a second section that has its own
        // url key are the cases the reads below must tell apart.
        writeAll(path, "; comment\r\n[Page Loader]\r\nURL = http://x \r\nDaily=/d\r\n\r\n[other]\r\nurl=no\r\n");
        IniFile ini(path);
        QCOMPARE(ini.readString(QStringLiteral("page loader"), QStringLiteral("url")), QStringLiteral("http://x"));
        QCOMPARE(ini.readString(QStringLiteral("PAGE LOADER"), QStringLiteral("DAILY")), QStringLiteral("/d"));
        // For an absent key, the caller's default comes back.
        QCOMPARE(ini.readString(QStringLiteral("page loader"), QStringLiteral("none"), QStringLiteral("def")),
                 QStringLiteral("def"));
        // A file that does not exist reads as empty and raises nothing; with no default argument,
        // the result is an empty string.
        QCOMPARE(IniFile(pf.file(QStringLiteral("missing.ini"))).readString(QStringLiteral("s"), QStringLiteral("k")),
                 QString());
    }

    // Only the matched line is rewritten. The key is found despite the case difference, and the
    // line takes the name as passed ("autoRun", not "AutoRun"); the comment, the blank line and
    // the other section stay byte for byte.
    void iniWritesOneKey()
    {
        testenv::ProgramFolder pf;
        const QString path = pf.file(QStringLiteral("page.ini"));
        const QByteArray before = "[page loader]\r\nurl=http://x\r\nAutoRun=1\r\n; keep me\r\n\r\n[b]\r\nk=v\r\n";
        writeAll(path, before);
        IniFile ini(path);
        // writeSwitch stores false as "0".
        ini.writeSwitch(QStringLiteral("PAGE LOADER"), QStringLiteral("autoRun"), false);
        QCOMPARE(readAll(path),
                 QByteArray("[page loader]\r\nurl=http://x\r\nautoRun=0\r\n; keep me\r\n\r\n[b]\r\nk=v\r\n"));
        // The new key is appended after the last line of section b, here also the end of the file,
        // with its value as GBK bytes and a CRLF end.
        ini.writeString(QStringLiteral("b"), QStringLiteral("new"), QStringLiteral("值"));
        QCOMPARE(readAll(path),
                 QByteArray("[page loader]\r\nurl=http://x\r\nautoRun=0\r\n; keep me\r\n\r\n[b]\r\nk=v\r\nnew=")
                     + gbk::encode(QStringLiteral("值")) + "\r\n");
        // missing file and section are created
        IniFile fresh(pf.file(QStringLiteral("fresh.ini")));
        // Writing into a missing file creates it with the section header and then the key, each
        // ending in CRLF; true is stored as "1".
        fresh.writeSwitch(QStringLiteral("page loader"), QStringLiteral("autoRun"), true);
        QCOMPARE(readAll(pf.file(QStringLiteral("fresh.ini"))), QByteArray("[page loader]\r\nautoRun=1\r\n"));
    }

    // A byte-order mark is not part of the first section's name, and writing a key keeps it.
    void iniWithByteOrderMark()
    {
        testenv::ProgramFolder pf;
        const QString path = pf.file(QStringLiteral("page.ini"));
        // The UTF-8 byte-order mark.
        const QByteArray bom = "\xEF\xBB\xBF";
        writeAll(path, bom + "[page loader]\r\nurl=http://x\r\ndaily=/d\r\n");
        TPageSettings s;
        // LoadPageSettings reads page.ini in the given folder; it finds the section only if the
        // mark is skipped before the section name.
        LoadPageSettings(pf.path(), s);
        QCOMPARE(s.url, QStringLiteral("http://x"));
        QCOMPARE(s.daily, QStringLiteral("/d"));
        IniFile(path).writeSwitch(QStringLiteral("page loader"), QStringLiteral("autoRun"), false);
        // The rewrite keeps the mark at the start and appends the new key after the section's last
        // line.
        QCOMPARE(readAll(path), bom + "[page loader]\r\nurl=http://x\r\ndaily=/d\r\nautoRun=0\r\n");
        // only at the very start: elsewhere the bytes are the line's own
        writeAll(path, "[page loader]\r\n" + bom + "url=http://x\r\n");
        // Mid-file, the mark bytes become part of the key name, so "url" no longer matches and the
        // read comes back empty.
        QCOMPARE(IniFile(path).readString(QStringLiteral("page loader"), QStringLiteral("url")), QString());
    }

    // A path inside a folder that does not exist makes the write raise AppError; it does not fail
    // silently.
    void iniWriteFailureLeavesTheFile()
    {
        IniFile ini(QStringLiteral("/nonexistent-folder/page.ini"));
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 ini.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")));
    }

    // parseSwitch is called with the default true. In these rows, false comes only from text that
    // parses as zero; decimal, "0x"/"0X" and "$" hex forms are parsed, and non-numeric or empty
    // text gives the default.
    void switches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("value");
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("2") << QStringLiteral("2") << true;
        QTest::newRow("0x1") << QStringLiteral("0x1") << true;
        QTest::newRow("0X0") << QStringLiteral("0X0") << false;
        QTest::newRow("$0") << QStringLiteral("$0") << false;
        QTest::newRow("$A") << QStringLiteral("$A") << true;
        QTest::newRow("no") << QStringLiteral("no") << true;
        QTest::newRow("empty") << QString() << true;
    }
    void switches()
    {
        QFETCH(QString, text);
        QFETCH(bool, value);
        QCOMPARE(IniFile::parseSwitch(text, true), value);
    }

    // Keys absent from page.ini keep their defaults. Here daily stays empty and AutoRunFlag stays
    // true; with no file at all, url is empty, both flags are true and MsgInterval is 180.
    void pageSettings()
    {
        testenv::ProgramFolder pf;
        // writePageIni writes the given key lines into page.ini in the folder.
        pf.writePageIni({ QStringLiteral("url=http://host"), QStringLiteral("magzine=/m.html"),
                          QStringLiteral("freevideo=/f.html"), QStringLiteral("update=/u.txt"),
                          QStringLiteral("getMsg=0") });
        TPageSettings s;
        LoadPageSettings(pf.path(), s);
        QCOMPARE(s.url, QStringLiteral("http://host"));
        QCOMPARE(s.daily, QString());
        QCOMPARE(s.magzine, QStringLiteral("/m.html"));
        QCOMPARE(s.freevideo, QStringLiteral("/f.html"));
        QCOMPARE(s.update, QStringLiteral("/u.txt"));
        // getMsg=0 turns GetMsgFlag off.
        QCOMPARE(s.GetMsgFlag, false);
        QCOMPARE(s.AutoRunFlag, true);

        testenv::ProgramFolder empty;
        TPageSettings d;
        LoadPageSettings(empty.path(), d);
        QVERIFY(d.url.isEmpty() && d.GetMsgFlag && d.AutoRunFlag);
        // 180 seconds is the interval used when page.ini gives none.
        QCOMPARE(d.MsgInterval, 180);
    }

    // Blanks around the number are trimmed and 0 is kept as a real value; an empty, negative or
    // non-numeric value falls back to 180, as a missing key does.
    void messageInterval_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("seconds");
        QTest::newRow("given") << QStringLiteral("msgInterval=60") << 60;
        QTest::newRow("off") << QStringLiteral("msgInterval=0") << 0;
        QTest::newRow("blanks") << QStringLiteral("msgInterval= 300 ") << 300;
        QTest::newRow("missing") << QString() << 180;
        QTest::newRow("empty") << QStringLiteral("msgInterval=") << 180;
        QTest::newRow("negative") << QStringLiteral("msgInterval=-5") << 180;
        QTest::newRow("not a number") << QStringLiteral("msgInterval=3m") << 180;
    }
    void messageInterval()
    {
        QFETCH(QString, line);
        QFETCH(int, seconds);
        testenv::ProgramFolder pf;
        pf.writePageIni({ QStringLiteral("url=http://host"), line });
        TPageSettings s;
        LoadPageSettings(pf.path(), s);
        QCOMPARE(s.MsgInterval, seconds);
    }

    // writeLoaderIni encodes both records into loader.ini, and the two Load functions must return
    // every field, including a Chinese database name and a password holding a quote and a
    // backslash.
    void loaderIni()
    {
        testenv::ProgramFolder pf;
        TDatabaseSettings db { QStringLiteral("库名"), QStringLiteral("db.host"), QStringLiteral("3306"),
                               QStringLiteral("user"), QStringLiteral("p'w\\") };
        TServerSettings ftp { QStringLiteral("ftp.host"), QStringLiteral("21"), QStringLiteral("fu"),
                              QStringLiteral("fp") };
        pf.writeLoaderIni(db, ftp);
        TDatabaseSettings rd;
        LoadDatabaseSettings(pf.path(), rd);
        QCOMPARE(QStringList({ rd.dbName, rd.server, rd.port, rd.uName, rd.password }),
                 QStringList({ db.dbName, db.server, db.port, db.uName, db.password }));
        TServerSettings rs;
        LoadServerSettings(pf.path(), rs);
        QCOMPARE(QStringList({ rs.host, rs.port2, rs.username, rs.password }),
                 QStringList({ ftp.host, ftp.port2, ftp.username, ftp.password }));

        // lower-case hex names and values are found and decoded alike
        const QString path = pf.file(QStringLiteral("loader.ini"));
        // Lower-casing the file turns every hex section name, key name and value to lower case;
        // the password still loads, so both the name lookup and the decoding ignore hex case.
        writeAll(path, readAll(path).toLower());
        TDatabaseSettings lower;
        LoadDatabaseSettings(pf.path(), lower);
        QCOMPARE(lower.password, db.password);
    }

    // tests/fixtures/loader_shipped_key.ini was encoded apart from this program, with the key the
    // build ships (CMakeLists.txt): GBK bytes XOR the key from each string's start, upper-case hex,
    // names and sections alike. Another key or codec would leave every customer's file unreadable.
    void loaderIniOfTheShippedKey()
    {
        testenv::ProgramFolder pf;
        const QByteArray shipped = readAll(testenv::fixturePath(QStringLiteral("loader_shipped_key.ini")));
        // Checked first so that a missing fixture shows up as such instead of as empty fields
        // further on.
        QVERIFY(!shipped.isEmpty());
        writeAll(pf.file(QStringLiteral("loader.ini")), shipped);
        TDatabaseSettings db;
        LoadDatabaseSettings(pf.path(), db);
        QCOMPARE(QStringList({ db.dbName, db.server, db.port, db.uName, db.password }),
                 QStringList({ QStringLiteral("澜岳投顾"), QStringLiteral("db.lanyue.example"), QStringLiteral("3306"),
                               QStringLiteral("kunde"), QStringLiteral("p@ss'w\\rd;中=") }));
        TServerSettings ftp;
        LoadServerSettings(pf.path(), ftp);
        QCOMPARE(QStringList({ ftp.host, ftp.port2, ftp.username, ftp.password }),
                 QStringList({ QStringLiteral("ftp.lanyue.example"), QStringLiteral("2121"), QStringLiteral("下载"),
                               QStringLiteral("Ftp#2025") }));
        // The writer's side: what it encodes is what the file holds.
        QCOMPARE(EncodeSetting(QStringLiteral("澜岳投顾")), QStringLiteral("9A81A522C92D61A4"));
    }

    // Section and key names are looked up in encoded form, so a file written in plain text loads
    // as empty fields and raises nothing.
    void loaderIniPlainSectionIsNotFound()
    {
        testenv::ProgramFolder pf;
        writeAll(pf.file(QStringLiteral("loader.ini")), "[ODBC]\r\ndbName=x\r\nport=3306\r\n");
        TDatabaseSettings s;
        LoadDatabaseSettings(pf.path(), s);
        QVERIFY(s.dbName.isEmpty() && s.port.isEmpty());
    }

    // A value that does not decode stops the reading with an error naming section and key.
    void malformedValueKeepsEarlierFields_data()
    {
        // Each row is a bad port value: not hex, GBK cut in the middle of a character, or a NUL
        // among the digits.
        QTest::addColumn<QString>("port");
        QTest::newRow("not hex") << QStringLiteral("ZZ11");
        QTest::newRow("half a character at the end") << encodedBytes("33\x81");
        // The literal is split after \0 so the digits that follow are not read into an octal
        // escape; the explicit length 5 keeps the NUL.
        QTest::newRow("a NUL inside") << encodedBytes(QByteArray("33\0"
                                                                 "06",
                                                                 5));
    }
    void malformedValueKeepsEarlierFields()
    {
        QFETCH(QString, port);
        testenv::ProgramFolder pf;
        // The section name is encoded like every key and value, as loader.ini stores them.
        const QString sec = EncodeSetting(QStringLiteral("ODBC"));
        QString text = u'[' + sec + QStringLiteral("]\r\n");
        text += EncodeSetting(QStringLiteral("dbName")) + u'=' + EncodeSetting(QStringLiteral("lanyue"))
            + QStringLiteral("\r\n");
        text += EncodeSetting(QStringLiteral("server")) + u'=' + EncodeSetting(QStringLiteral("h"))
            + QStringLiteral("\r\n");
        text += EncodeSetting(QStringLiteral("port")) + u'=' + port + QStringLiteral("\r\n");
        text += EncodeSetting(QStringLiteral("uName")) + u'=' + EncodeSetting(QStringLiteral("u"))
            + QStringLiteral("\r\n");
        // toLatin1 is enough because the text holds only hex digits, brackets, '=' and CRLF.
        writeAll(pf.file(QStringLiteral("loader.ini")), text.toLatin1());
        TDatabaseSettings s;
        // uName is preset so the test can see whether the field after the failing one gets
        // touched.
        s.uName = QStringLiteral("old");
        try {
            LoadDatabaseSettings(pf.path(), s);
            QFAIL("no error raised");
        } catch (const AppError &e) {
            // The message must name the section and the key in their plain form.
            QVERIFY2(e.text().contains(QLatin1String("ODBC")) && e.text().contains(QLatin1String("port")),
                     qPrintable(e.text()));
        }
        // The fields read before port keep their new values, port stays empty and uName is never
        // reached, so the reading goes dbName, server, port, uName and stops at the first failure.
        QCOMPARE(s.dbName, QStringLiteral("lanyue"));
        QCOMPARE(s.server, QStringLiteral("h"));
        QCOMPARE(s.port, QString());
        QCOMPARE(s.uName, QStringLiteral("old"));
    }

    // The owner reads every part again and takes each one whole or not at all: changed() names
    // exactly the parts whose values are new, and a value that does not decode keeps its part's
    // old values (no half-read database section) while the others are taken.
    void ownerTakesEachPartWhole_data()
    {
        // Each row gives the second state of both files, whether its port is spoiled, and the
        // expected changed() flags.
        QTest::addColumn<QStringList>("database"); // dbName, server, port, uName, password
        QTest::addColumn<QStringList>("ftp"); // host, port2, username, password
        QTest::addColumn<bool>("portDoesNotDecode");
        QTest::addColumn<QString>("interval"); // msgInterval of page.ini
        QTest::addColumn<int>("changed");
        // These base values equal the first state the test method writes.
        const QStringList db { QStringLiteral("lanyue"), QStringLiteral("db.host"), QStringLiteral("3306"),
                               QStringLiteral("u"), QStringLiteral("p") };
        const QStringList ftp { QStringLiteral("ftp.host"), QStringLiteral("21"), QStringLiteral("fu"),
                                QStringLiteral("fp") };
        using P = TClientSettings::Part;
        // Each "other" list differs from the base in one field only, which is enough for its part
        // to count as new.
        QStringList otherDb = db;
        otherDb[1] = QStringLiteral("db2.host");
        QStringList otherFtp = ftp;
        otherFtp[3] = QStringLiteral("fp2");
        // changed holds the expected Parts flags as an int; 0 means no changed() signal is
        // expected.
        QTest::newRow("nothing new") << db << ftp << false << QStringLiteral("120") << 0;
        QTest::newRow("FTP password") << db << otherFtp << false << QStringLiteral("120") << int(P::Server);
        QTest::newRow("database server") << otherDb << ftp << false << QStringLiteral("120") << int(P::Database);
        QTest::newRow("page.ini") << db << ftp << false << QStringLiteral("60") << int(P::Page);
        QTest::newRow("all three") << otherDb << otherFtp << false << QStringLiteral("60")
                                   << int(P::Database | P::Server | P::Page);
        // Both database and FTP are new, but the database port fails to decode, so only Server is
        // reported and the database keeps its first values.
        QTest::newRow("database port does not decode, FTP new")
            << otherDb << otherFtp << true << QStringLiteral("120") << int(P::Server);
    }
    void ownerTakesEachPartWhole()
    {
        QFETCH(QStringList, database);
        QFETCH(QStringList, ftp);
        QFETCH(bool, portDoesNotDecode);
        QFETCH(QString, interval);
        QFETCH(int, changed);
        // The lambdas turn a row into a record in field order: dbName, server, port, uName,
        // password, and host, port2, username, password.
        const auto dbOf = [](const QStringList &v) { return TDatabaseSettings { v[0], v[1], v[2], v[3], v[4] }; };
        const auto ftpOf = [](const QStringList &v) { return TServerSettings { v[0], v[1], v[2], v[3] }; };
        const TDatabaseSettings firstDb = dbOf({ QStringLiteral("lanyue"), QStringLiteral("db.host"),
                                                 QStringLiteral("3306"), QStringLiteral("u"), QStringLiteral("p") });
        const TServerSettings firstFtp
            = ftpOf({ QStringLiteral("ftp.host"), QStringLiteral("21"), QStringLiteral("fu"), QStringLiteral("fp") });
        testenv::ProgramFolder pf;
        pf.writeLoaderIni(firstDb, firstFtp);
        pf.writePageIni({ QStringLiteral("msgInterval=120") }); // not the default: a first read changes it
        TClientSettings owner(pf.path());
        // Constructing the owner reads nothing; loaded() stays empty until reload().
        QCOMPARE(owner.loaded(), TClientSettings::Parts());
        QSignalSpy spy(&owner, &TClientSettings::changed);
        owner.reload();
        QCOMPARE(spy.count(), 1);
        // The first reload reports all parts in one changed() signal, since each part goes from
        // unread to read.
        QCOMPARE(spy.takeFirst().at(0).value<TClientSettings::Parts>(), TClientSettings::kAll);
        QCOMPARE(owner.loaded(), TClientSettings::kAll);

        // The second state overwrites both files. The replace below looks for the exact encoded
        // "port=value" bytes, which works because encoding gives the same text every time.
        pf.writeLoaderIni(dbOf(database), ftpOf(ftp));
        if (portDoesNotDecode) {
            const QString path = pf.file(QStringLiteral("loader.ini"));
            const QByteArray port
                = EncodeSetting(QStringLiteral("port")).toLatin1() + '=' + EncodeSetting(database[2]).toLatin1();
            // ZZ11 is not hex, so decoding the database port raises.
            writeAll(path, readAll(path).replace(port, EncodeSetting(QStringLiteral("port")).toLatin1() + "=ZZ11"));
        }
        pf.writePageIni({ u"msgInterval="_s + interval });
        if (portDoesNotDecode) {
            try {
                // reload must raise for the database part, yet the spy checks below show it still
                // takes the server and page parts and emits changed() for them.
                owner.reload();
                QFAIL("no error raised");
            } catch (const AppError &e) {
                QVERIFY2(e.text().contains(QLatin1String("ODBC")) && e.text().contains(QLatin1String("port")),
                         qPrintable(e.text()));
            }
        } else {
            owner.reload();
        }
        QCOMPARE(spy.count(), changed ? 1 : 0);
        if (changed)
            QCOMPARE(spy.at(0).at(0).value<TClientSettings::Parts>(), TClientSettings::Parts::fromInt(changed));
        // After the failure the database record equals the first one in full, unlike the plain
        // Load function, which leaves dbName and server new and port empty.
        QVERIFY(owner.DatabaseSettings() == (portDoesNotDecode ? firstDb : dbOf(database)));
        QVERIFY(owner.ServerSettings() == ftpOf(ftp));
        QCOMPARE(owner.PageSettings().MsgInterval, interval.toInt());
    }

    // A new loader.ini goes through its owner: taken only when it is one the program reads and
    // could be written, and then in use at once; otherwise the file, the values and the folder
    // stay as they were.
    void loaderIniUpdate_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: the update is dropped without commit
        QTest::addColumn<bool>("taken");
        // The encoded loader.ini bytes for these records.
        const QByteArray good = testenv::loaderIniText(
            TDatabaseSettings { QStringLiteral("new"), QStringLiteral("db2.host"), QStringLiteral("3307"),
                                QStringLiteral("u2"), QStringLiteral("p2") },
            TServerSettings { QStringLiteral("ftp2.host"), QStringLiteral("2121"), QStringLiteral("fu2"),
                              QStringLiteral("fp2") });
        QTest::newRow("a loader.ini") << good << true;
        QTest::newRow("dropped") << QByteArray() << false;
        // Searching from index 1 skips the bracket of the first header at the start, so left()
        // keeps only the database section; a file without the FTP section must be refused.
        QTest::newRow("no FTP section") << good.left(good.indexOf('[', 1)) << false;
        // Content that is not INI at all, such as an HTML page served in place of the file, must
        // be refused.
        QTest::newRow("a page") << QByteArray("<html><body>维护中</body></html>") << false;
    }
    void loaderIniUpdate()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, taken);
        testenv::ProgramFolder pf;
        const TDatabaseSettings oldDb { QStringLiteral("old"), QStringLiteral("db.host"), QStringLiteral("3306"),
                                        QStringLiteral("u"), QStringLiteral("p") };
        pf.writeLoaderIni(oldDb,
                          TServerSettings { QStringLiteral("ftp.host"), QStringLiteral("21"), QStringLiteral("fu"),
                                            QStringLiteral("fp") });
        const QByteArray old = readAll(pf.file(QStringLiteral("loader.ini")));
        TClientSettings owner(pf.path());
        // kLoaderIniParts limits the reload to the parts that loader.ini holds.
        owner.reload(TClientSettings::kLoaderIniParts);
        // The listing, hidden files included, is taken beforehand so the test can show that no
        // temporary or backup file is left behind, whatever the outcome.
        const QStringList files = QDir(pf.path()).entryList(QDir::Files | QDir::Hidden);
        QSignalSpy spy(&owner, &TClientSettings::changed);
        {
            // The update object lives only in this block; leaving the block without a commit drops
            // it, and the checks after the block run once it is destroyed.
            const auto update = owner.beginLoaderIniUpdate();
            if (!content.isNull()) {
                try {
                    // commit raises AppError for content it refuses.
                    update->commit(content);
                    QVERIFY(taken);
                } catch (const AppError &e) {
                    QVERIFY2(!taken, qPrintable(e.text()));
                }
            }
        }
        QCOMPARE(QDir(pf.path()).entryList(QDir::Files | QDir::Hidden), files);
        if (taken) {
            // A taken file is stored byte for byte as given. The owner emits changed() once with
            // the loader.ini parts and already serves the new values, with no reload call.
            QCOMPARE(readAll(pf.file(QStringLiteral("loader.ini"))), content);
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).value<TClientSettings::Parts>(), TClientSettings::kLoaderIniParts);
            QCOMPARE(owner.DatabaseSettings().dbName, QStringLiteral("new"));
            QCOMPARE(owner.DatabaseSettings().port, QStringLiteral("3307"));
            QCOMPARE(owner.ServerSettings().host, QStringLiteral("ftp2.host"));
            QCOMPARE(owner.ServerSettings().password, QStringLiteral("fp2"));
        } else {
            QCOMPARE(readAll(pf.file(QStringLiteral("loader.ini"))), old);
            QCOMPARE(spy.count(), 0);
            QVERIFY(owner.DatabaseSettings() == oldDb);
        }
    }

    // byteLength counts GBK bytes, two per Chinese character here and one per ASCII letter, so
    // "ab澜" is 4. truncated keeps only whole characters within the limit: 5 bytes hold "ab" plus
    // one character, while 3 bytes cannot take half of one and stop at "ab".
    void gbkHelpers()
    {
        QCOMPARE(gbk::byteLength(QStringLiteral("澜岳投顾")), 8);
        QCOMPARE(gbk::byteLength(QStringLiteral("ab澜")), 4);
        QCOMPARE(gbk::truncated(QStringLiteral("ab澜岳"), 5), QStringLiteral("ab澜"));
        QCOMPARE(gbk::truncated(QStringLiteral("ab澜岳"), 3), QStringLiteral("ab"));
    }

    // unencodable lists the characters GBK cannot hold, each once, in order of first appearance; a
    // character beyond the Basic Multilingual Plane counts as one entry, not as two surrogates.
    void gbkUnencodable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("Chinese and ASCII") << QStringLiteral("请问 abc，这只股票？") << QStringList();
        QTest::newRow("an emoji, twice") << QStringLiteral("请问😀这只😀股票") << QStringList { QStringLiteral("😀") };
        QTest::newRow("beyond GBK") << QStringLiteral("𠀀和₿")
                                    << QStringList { QStringLiteral("𠀀"), QStringLiteral("₿") };
        QTest::newRow("empty") << QString() << QStringList();
    }
    void gbkUnencodable()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QCOMPARE(gbk::unencodable(text), found);
    }
};

// QTEST_GUILESS_MAIN builds main() around a QCoreApplication, so no GUI is needed; the moc include
// brings in the meta-object code that the Q_OBJECT class in this .cpp needs.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
