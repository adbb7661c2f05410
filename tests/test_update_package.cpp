// Update package: version order, information file, signatures, payload archive and install.
#include "update/signed_file.h"
#include "update/update_install.h"
#include "update/update_package.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace update;

namespace {

// A tar header written by hand, so that archives the writer would refuse can be made.
QByteArray rawHeader(const QByteArray &name, qint64 size, char type = '0', const QByteArray &magic = "ustar")
{
    // Fields follow the ustar layout: name at 0 (100 bytes), mode at 100, uid at 108, gid at 116,
    // size at 124, mtime at 136, checksum at 148, type at 156 and magic at 257; a name longer than
    // 100 bytes is cut to its first 100.
    QByteArray h(512, '\0');
    std::memcpy(h.data(), name.constData(), size_t(qMin<qsizetype>(name.size(), 100)));
    std::memcpy(h.data() + 100, "0000644", 7);
    std::memcpy(h.data() + 108, "0000000", 7);
    std::memcpy(h.data() + 116, "0000000", 7);
    // Size is written as 11 octal digits, so 2000 bytes becomes "00000003720"; the twelfth byte of
    // the field stays NUL.
    const QByteArray sz = QByteArray::number(size, 8).rightJustified(11, '0');
    std::memcpy(h.data() + 124, sz.constData(), 11);
    std::memcpy(h.data() + 136, "00000000000", 11);
    h[156] = type;
    std::memcpy(h.data() + 257, magic.constData(), size_t(magic.size()));
    // The checksum is the byte sum of the whole header with its own 8 bytes counted as spaces, so
    // they are blanked before summing.
    std::memcpy(h.data() + 148, "        ", 8);
    // Every header byte is counted as unsigned, so the sum of 512 bytes cannot overflow an
    // unsigned int.
    unsigned sum = 0;
    for (char c : std::as_const(h))
        sum += static_cast<unsigned char>(c);
    // The sum goes into the checksum field as six octal digits followed by a NUL and a space.
    const QByteArray ck = QByteArray::number(sum, 8).rightJustified(6, '0');
    std::memcpy(h.data() + 148, ck.constData(), 6);
    h[154] = '\0';
    h[155] = ' ';
    return h;
}

// One complete member: header, data, then zero padding up to the next 512-byte boundary.
QByteArray rawMember(const QByteArray &name, const QByteArray &data, char type = '0')
{
    // The outer modulo keeps exact multiples unpadded: 1 byte of data gets 511 zero bytes, 512
    // bytes get none.
    return rawHeader(name, data.size(), type) + data + QByteArray((512 - data.size() % 512) % 512, '\0');
}

// Two zero blocks of 512 bytes close an archive; rows that leave this out test an unfinished
// archive.
QByteArray endMarker()
{
    return QByteArray(1024, '\0');
}

// Taking the bytes by value gives QBuffer a writable array to wrap, while listTar reads it only as
// a device opened read-only.
QList<TarEntry> list(QByteArray bytes)
{
    QBuffer b(&bytes);
    b.open(QIODevice::ReadOnly);
    return listTar(b);
}

// An unreadable file yields an empty array, so a later comparison fails instead of the test
// aborting.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parent folders are created first so nested paths such as src/bin can be written directly.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QVERIFY returns only from this helper on failure; the failure is still recorded against the
    // running test.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the named rows that its partner
// slot reads with QFETCH.
class TestUpdatePackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every row is also checked in reverse, so each expected order must be antisymmetric, and
    // equal versions must give exactly 0.
    void versionsCompareByNumber_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Parts are compared as numbers: 10 is greater than 9, although text order would put
        // "1.10" first.
        QTest::newRow("1.10 after 1.9") << "1.10"
                                        << "1.9" << 1;
        QTest::newRow("same") << "1.0"
                              << "1.0" << 0;
        QTest::newRow("trailing zero") << "1.0"
                                       << "1.0.0" << 0;
        // A missing part counts as 0, so "1" equals "1.0.0".
        QTest::newRow("missing number is 0") << "1"
                                             << "1.0.0" << 0;
        QTest::newRow("third number") << "1.0.1"
                                      << "1.0" << 1;
        QTest::newRow("older") << "0.9"
                               << "1.0" << -1;
        QTest::newRow("leading zeros") << "01.02"
                                       << "1.2" << 0;
        QTest::newRow("2 after 1.99") << "2"
                                      << "1.99" << 1;
        // Both second parts exceed the 64-bit range (about 1.8e19), so the comparison must not
        // depend on fitting them into a fixed-width integer.
        QTest::newRow("beyond 64 bits") << "1.100000000000000000000"
                                        << "1.99999999999999999999" << 1;
    }
    void versionsCompareByNumber()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareVersions(a, b), order);
        QCOMPARE(compareVersions(b, a), -order);
    }

    void versionSyntax()
    {
        // Accepted versions are one or more groups of digits separated by single dots.
        for (const char *ok : { "1", "1.0", "10.20.30" })
            QVERIFY2(isValidVersion(QLatin1String(ok)), ok);
        // Empty text, a leading or trailing dot, an empty group, letters, a suffix, spaces and a
        // comma are all refused.
        for (const char *bad : { "", "1.", ".1", "1..2", "v1", "1.0-beta", " 1.0", "1,0" })
            QVERIFY2(!isValidVersion(QLatin1String(bad)), bad);
    }

    void informationFile()
    {
        // The base is the address of the information file itself; a relative package address is
        // resolved against it.
        const QUrl base(QStringLiteral("http://127.0.0.1:8080/zhongduan/update.json"));
        UpdateInfo info;
        info.version = QStringLiteral("1.2");
        info.size = 4096;
        info.sha256 = QByteArray(32, '\x11');
        info.signature = QByteArray(64, '\x22');
        // The notes hold a newline and tag-like text, and the read-back must return them
        // unchanged.
        info.notes = QStringLiteral("修正了若干问题\n<b>不是格式</b>");
        const QByteArray json = writeUpdateInfo(info, QStringLiteral("files/lanyue-1.2.tar"));
        const auto read = parseUpdateInfo(json, base);
        QVERIFY(read);
        QCOMPARE(read->version, info.version);
        QCOMPARE(read->url.toString(), QStringLiteral("http://127.0.0.1:8080/zhongduan/files/lanyue-1.2.tar"));
        QCOMPARE(read->size, info.size);
        QCOMPARE(read->sha256, info.sha256);
        QCOMPARE(read->signature, info.signature);
        QCOMPARE(read->notes, info.notes);

        // An information file without a signature still parses, with an empty signature.
        info.signature.clear();
        const auto unsigned_ = parseUpdateInfo(writeUpdateInfo(info, QStringLiteral("x.tar")), base);
        QVERIFY(unsigned_);
        QVERIFY(unsigned_->signature.isEmpty());
    }

    void informationFileRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        // A valid file with one field replaced (an empty value drops the field).
        auto with = [](const char *key, const QByteArray &value) {
            QList<QPair<QByteArray, QByteArray>> fields = { { "version", "\"1.1\"" },
                                                            { "url", "\"a.tar\"" },
                                                            { "size", "10" },
                                                            { "sha256", '"' + QByteArray(64, 'a') + '"' } };
            // 64 hex digits give a 32-byte hash and 128 give a 64-byte signature, the sizes of a
            // valid file.
            fields.append({ "signature", '"' + QByteArray(128, 'b') + '"' });
            QByteArray out = "{";
            for (const auto &[k, v] : fields) {
                const QByteArray value2 = k == key ? value : v;
                if (value2.isEmpty())
                    continue;
                // A comma goes before every field except the first, since out holds only "{" until
                // then.
                out += (out.size() > 1 ? "," : "") + ('"' + k + "\":" + value2);
            }
            return out + '}';
        };
        // No field has an empty name, so with("", "") is the unchanged file; checking that it
        // parses shows each row below fails only through its own change.
        QVERIFY(parseUpdateInfo(with("", ""), QUrl(QStringLiteral("http://127.0.0.1/u.json"))));
        QTest::newRow("not json") << QByteArray("<html>404</html>");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("no version") << with("version", "");
        QTest::newRow("bad version") << with("version", "\"1.x\"");
        QTest::newRow("ftp address") << with("url", "\"ftp://h/a.tar\"");
        QTest::newRow("no address") << with("url", "");
        QTest::newRow("size 0") << with("size", "0");
        // The size must be a positive whole JSON number within a limit; a fraction, a quoted
        // number, zero and 1e12 are refused.
        QTest::newRow("size fraction") << with("size", "1.5");
        QTest::newRow("size text") << with("size", "\"10\"");
        QTest::newRow("size too large") << with("size", "1e12");
        QTest::newRow("short hash") << with("sha256", "\"abcd\"");
        QTest::newRow("bad signature") << with("signature", "\"zz\"");
    }
    void informationFileRefused()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!parseUpdateInfo(json, QUrl(QStringLiteral("http://127.0.0.1/u.json"))));
    }

    void signatureBindsPayloadAndVersion()
    {
        const QByteArray seed = generateSecretSeed();
        const QByteArray pk = publicKeyForSeed(seed);
        QByteArray payload = QByteArray("payload bytes ").repeated(5000);
        QBuffer b(&payload);
        b.open(QIODevice::ReadOnly);
        // signPayload reads the whole buffer; the same buffer is then passed to verifyPayload, so
        // the test relies on each call reading from the start regardless of where an earlier read
        // ended.
        const QByteArray sig = signPayload(b, QStringLiteral("1.1"), seed);
        QVERIFY(verifyPayload(b, QStringLiteral("1.1"), payload.size(), sig, pk));

        // The version is part of what is signed, so a valid signature for 1.1 does not hold for
        // 1.2.
        QVERIFY(!verifyPayload(b, QStringLiteral("1.2"), payload.size(), sig, pk)); // other version
        QVERIFY(!verifyPayload(b, QStringLiteral("1.1"), payload.size(), sig, publicKeyForSeed(generateSecretSeed())));
        QVERIFY(!verifyPayload(b, QStringLiteral("1.1"), payload.size(), QByteArray(), pk)); // unsigned
        QByteArray flipped = payload;
        // Flipping the lowest bit of one byte must break the signature.
        flipped[1234] = char(flipped[1234] ^ 0x01);
        QBuffer fb(&flipped);
        fb.open(QIODevice::ReadOnly);
        QVERIFY(!verifyPayload(fb, QStringLiteral("1.1"), flipped.size(), sig, pk));
        QByteArray cut = payload.left(payload.size() - 1);
        QBuffer cb(&cut);
        cb.open(QIODevice::ReadOnly);
        // The buffer is one byte short of the size it claims, and the check must refuse it rather
        // than sign-check a shorter payload.
        QVERIFY(!verifyPayload(cb, QStringLiteral("1.1"), payload.size(), sig, pk));

        // After all the reads above, the hash helper still covers the whole payload and matches
        // the standard SHA-256.
        QCOMPARE(sha256(b).toHex(), QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex());
    }

    // A published file's signature holds for its bytes and key alone, and neither it nor an
    // update's signature passes for the other kind.
    void fileSignatureIsItsOwnKind()
    {
        const QByteArray seed = generateSecretSeed();
        const QByteArray pk = publicKeyForSeed(seed);
        QByteArray file = QByteArray("[ODBC]\r\ndbName=6A61\r\n").repeated(40);
        const QByteArray sig = signFile(file, seed);
        QVERIFY(verifyFile(file, sig, pk));
        // An empty file can be signed and verified like any other.
        QVERIFY(verifyFile(QByteArray(), signFile(QByteArray(), seed), pk));

        QByteArray flipped = file;
        flipped[300] = char(flipped[300] ^ 0x01);
        QVERIFY(!verifyFile(flipped, sig, pk));
        // Adding or removing one byte at the end breaks the signature, as does flipping a bit.
        QVERIFY(!verifyFile(file + '\n', sig, pk));
        QVERIFY(!verifyFile(file.chopped(1), sig, pk));
        QVERIFY(!verifyFile(file, sig, publicKeyForSeed(generateSecretSeed())));
        QVERIFY(!verifyFile(file, QByteArray(), pk));
        // A signature of 63 bytes, a missing signature and a missing key are all refused.
        QVERIFY(!verifyFile(file, sig.left(63), pk));
        QVERIFY(!verifyFile(file, sig, QByteArray()));

        QBuffer b(&file);
        b.open(QIODevice::ReadOnly);
        // These two checks show that the two kinds of signature cannot stand in for each other, in
        // either direction.
        QVERIFY(!verifyPayload(b, QStringLiteral("1.0"), file.size(), sig, pk));
        QVERIFY(!verifyFile(file, signPayload(b, QStringLiteral("1.0"), seed), pk));
    }

    void signatureFileRead_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("holdsIt"); // the signature below, or none
        // The expected signature is 64 bytes, written as 128 hex digits.
        const QByteArray hex = QByteArray::fromHex("00ff").repeated(32).toHex();
        QTest::newRow("as written") << signatureFileText(QByteArray::fromHex(hex)) << true;
        // A signature file holds exactly those 128 digits in either case, followed by at most one
        // LF or CRLF line ending.
        QTest::newRow("CRLF") << hex + "\r\n" << true;
        QTest::newRow("no line break") << hex << true;
        QTest::newRow("upper case") << hex.toUpper() + '\n' << true;
        // Refused text makes parseSignatureFile return an empty array, which is what the test
        // compares against.
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("a line break alone") << QByteArray("\n") << false;
        QTest::newRow("one digit short") << hex.chopped(1) + '\n' << false;
        QTest::newRow("one digit more") << hex + "0\n" << false;
        QTest::newRow("two line breaks") << hex + "\n\n" << false;
        QTest::newRow("leading blank") << ' ' + hex + '\n' << false;
        QTest::newRow("trailing blank") << hex + " \n" << false;
        QTest::newRow("not hex") << QByteArray(128, 'g') + '\n' << false;
        QTest::newRow("raw bytes") << QByteArray::fromHex(hex) << false;
        QTest::newRow("two signatures") << hex + '\n' + hex + '\n' << false;
        // Dropping two digits for the prefix keeps the length at 128, so only the prefix causes
        // the refusal.
        QTest::newRow("0x prefix") << "0x" + hex.mid(2) + '\n' << false;
    }
    void signatureFileRead()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, holdsIt);
        const QByteArray expected = holdsIt ? QByteArray::fromHex("00ff").repeated(32) : QByteArray();
        QCOMPARE(parseSignatureFile(text), expected);
    }

    void archiveRoundTrip()
    {
        // The name is 182 characters, beyond the 100-byte name field, so makeTar and listTar must
        // both handle long names.
        const QString longName
            = QStringLiteral("plugins/") + QString(80, u'p') + u'/' + QString(90, u'q') + QStringLiteral(".so");
        // Each entry gives a name, its data and whether it is executable; the second name is
        // non-ASCII and the third has no data.
        const QByteArray tar = makeTar({ { QStringLiteral("lanyue"), QByteArray("new program"), true },
                                         { QStringLiteral("皮肤/WLM.qss"), QByteArray(1000, 'x'), false },
                                         { longName, QByteArray(), false } });
        const QList<TarEntry> entries = list(tar);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).name, QStringLiteral("lanyue"));
        QVERIFY(entries.at(0).executable);
        // An entry's offset is the byte position of its data in the archive, so the data can be
        // cut straight out of the tar.
        QCOMPARE(tar.mid(entries.at(0).offset, entries.at(0).size), QByteArray("new program"));
        QCOMPARE(entries.at(1).name, QStringLiteral("皮肤/WLM.qss"));
        QVERIFY(!entries.at(1).executable);
        QCOMPARE(entries.at(1).size, 1000);
        QCOMPARE(entries.at(2).name, longName);

        // What the system's tar makes of it, and what it makes, are read alike.
        QTemporaryDir dir;
        writeAll(dir.filePath(QStringLiteral("p.tar")), tar);
        QProcess tarList;
        // The system's tar must list the same three names in the same order, including the long
        // one.
        tarList.start(QStringLiteral("tar"), { QStringLiteral("-tf"), dir.filePath(QStringLiteral("p.tar")) });
        QVERIFY(tarList.waitForFinished());
        QCOMPARE(tarList.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(tarList.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                 QStringList({ QStringLiteral("lanyue"), QStringLiteral("皮肤/WLM.qss"), longName }));
        for (const char *format : { "ustar", "gnu" }) {
            // The files are rewritten on each pass; writeAll truncates, so both formats start from
            // the same content.
            writeAll(dir.filePath(QStringLiteral("src/bin/lanyue")), "exe");
            QFile::setPermissions(dir.filePath(QStringLiteral("src/bin/lanyue")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            writeAll(dir.filePath(QStringLiteral("src/wen.png")), "png");
            QProcess make;
            make.setWorkingDirectory(dir.filePath(QStringLiteral("src")));
            make.start(QStringLiteral("tar"),
                       { QStringLiteral("--format=%1").arg(QLatin1String(format)), QStringLiteral("-cf"),
                         dir.filePath(QStringLiteral("s.tar")), QStringLiteral("bin"), QStringLiteral("wen.png") });
            QVERIFY(make.waitForFinished());
            QCOMPARE(make.exitCode(), 0);
            const QList<TarEntry> system = list(readAll(dir.filePath(QStringLiteral("s.tar"))));
            QCOMPARE(system.size(), 2);
            QCOMPARE(system.at(0).name, QStringLiteral("bin/lanyue"));
            // The executable flag follows the owner's execute permission stored in the mode field.
            QVERIFY(system.at(0).executable);
            QCOMPARE(system.at(1).name, QStringLiteral("wen.png"));
        }
    }

    void archiveRefused_data()
    {
        QTest::addColumn<QByteArray>("tar");
        // why is a fragment that must appear in the error text.
        QTest::addColumn<QString>("why");
        QTest::newRow("parent folder") << rawMember("../evil", "x") + endMarker() << QStringLiteral("路径不安全");
        QTest::newRow("parent inside") << rawMember("a/../../evil", "x") + endMarker() << QStringLiteral("路径不安全");
        QTest::newRow("absolute") << rawMember("/tmp/evil", "x") + endMarker() << QStringLiteral("路径不安全");
        QTest::newRow("backslash") << rawMember("..\\evil", "x") + endMarker() << QStringLiteral("路径不安全");
        // Parent steps, absolute paths, backslashes, drive prefixes, names starting with a dot,
        // "./" and a device name are all refused as paths.
        QTest::newRow("drive") << rawMember("C:evil", "x") + endMarker() << QStringLiteral("路径不安全");
        QTest::newRow("hidden") << rawMember(".update/new/x", "x") + endMarker() << QStringLiteral("路径不安全");
        QTest::newRow("current folder") << rawMember("./x", "x") + endMarker() << QStringLiteral("路径不安全");
        QTest::newRow("device name") << rawMember("nul.txt", "x") + endMarker() << QStringLiteral("路径不安全");
        // Type '2' is a symbolic link and '1' a hard link; both are refused regardless of their
        // name.
        QTest::newRow("symbolic link") << rawMember("link", "", '2') + endMarker() << QStringLiteral("不支持的条目");
        QTest::newRow("hard link") << rawMember("link", "", '1') + endMarker() << QStringLiteral("不支持的条目");
        // A pax header is refused even though the member after it is ordinary.
        QTest::newRow("pax header") << rawMember("pax", "30 path=../../evil\n", 'x') + rawMember("a", "x") + endMarker()
                                    << QStringLiteral("不支持的条目");
        // Names that differ only in case, or a file that a later name treats as a folder, clash.
        QTest::newRow("same name, other case")
            << rawMember("Lanyue", "x") + rawMember("lanyue", "y") + endMarker() << QStringLiteral("重名");
        QTest::newRow("file and folder") << rawMember("a", "x") + rawMember("a/b", "y") + endMarker()
                                         << QStringLiteral("重名");
        // An archive with only the end marker counts as empty.
        QTest::newRow("empty") << endMarker() << QStringLiteral("空");
        QTest::newRow("no end marker") << rawMember("a", "x") << QStringLiteral("不完整");
        // A 2000-byte member spans a 512-byte header and 2048 bytes of data, so cutting at 1500
        // bytes leaves its data unfinished.
        QTest::newRow("truncated data") << (rawMember("a", QByteArray(2000, 'x')) + endMarker()).left(1500)
                                        << QStringLiteral("不完整");
        QByteArray badSum = rawMember("a", "x") + endMarker();
        // The name is changed after the checksum was computed, so the stored sum no longer
        // matches.
        badSum[0] = 'b';
        QTest::newRow("checksum") << badSum << QStringLiteral("校验和");
        // An empty magic leaves the magic field all zeros, marking a header older than ustar.
        QTest::newRow("old format") << rawHeader("a", 0, '0', "") + endMarker() << QStringLiteral("ustar");
    }
    void archiveRefused()
    {
        QFETCH(QByteArray, tar);
        QFETCH(QString, why);
        try {
            // listTar must throw AppError; returning normally fails the row.
            list(tar);
            QFAIL("the archive was accepted");
        } catch (const AppError &e) {
            QVERIFY2(e.text().contains(why), qPrintable(e.text()));
        }
    }

    // A successful install puts every file in place and keeps the replaced ones.
    void installReplacesAndKeepsPrevious()
    {
        QTemporaryDir dir;
        // The program folder is given with a trailing slash, so relative names are simply appended
        // to it.
        const QString program = dir.path() + u'/';
        writeAll(program + QStringLiteral("lanyue"), "old program");
        writeAll(program + QStringLiteral("page.ini"), "[page loader]\r\n");
        QByteArray tar = makeTar({ { QStringLiteral("lanyue"), "new program", true },
                                   { QStringLiteral("skin/WLM.qss"), "new skin", false } });
        QBuffer b(&tar);
        b.open(QIODevice::ReadOnly);
        installPayload(b, listTar(b), program);
        QCOMPARE(readAll(program + QStringLiteral("lanyue")), QByteArray("new program"));
        QVERIFY(QFileInfo(program + QStringLiteral("lanyue")).isExecutable());
        QCOMPARE(readAll(program + QStringLiteral("skin/WLM.qss")), QByteArray("new skin"));
        // page.ini is not in the archive, so the install leaves it untouched.
        QCOMPARE(readAll(program + QStringLiteral("page.ini")), QByteArray("[page loader]\r\n"));
        // The replaced program is kept under the work folder's previous folder, while the staging
        // folder new is gone afterwards.
        QCOMPARE(readAll(workFolder(program) + QStringLiteral("previous/lanyue")), QByteArray("old program"));
        QVERIFY(!QFileInfo::exists(workFolder(program) + QStringLiteral("new")));
    }

    // A file that cannot be put in place (a folder stands there) is refused before anything changes.
    void failedInstallChangesNothing()
    {
        QTemporaryDir dir;
        const QString program = dir.path() + u'/';
        writeAll(program + QStringLiteral("lanyue"), "old program");
        writeAll(program + QStringLiteral("docs/readme.txt"), "kept");
        // The conflicting entry comes last, after entries that could have been written, so the
        // conflict must be found before any file is placed.
        QByteArray tar = makeTar({ { QStringLiteral("lanyue"), "new program", true },
                                   { QStringLiteral("added/new.txt"), "new", false },
                                   { QStringLiteral("docs"), "a file where a folder is", false } });
        QBuffer b(&tar);
        b.open(QIODevice::ReadOnly);
        try {
            installPayload(b, listTar(b), program);
            QFAIL("the install succeeded");
        } catch (const AppError &e) {
            // The error must name the clash and also state the phrase given here about the
            // program.
            QVERIFY2(e.text().contains(QStringLiteral("是一个文件夹"))
                         && e.text().contains(QStringLiteral("程序没有任何改动")),
                     qPrintable(e.text()));
        }
        QCOMPARE(readAll(program + QStringLiteral("lanyue")), QByteArray("old program"));
        QCOMPARE(readAll(program + QStringLiteral("docs/readme.txt")), QByteArray("kept"));
        QVERIFY(!QFileInfo::exists(program + QStringLiteral("added")));
        // Neither the work folder nor any other entry is left behind; the listing includes hidden
        // entries, so a hidden leftover would show.
        QVERIFY(!QFileInfo::exists(workFolder(program)));
        QCOMPARE(QDir(program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({ QStringLiteral("docs"), QStringLiteral("lanyue") }));
    }

    // A folder of the program that links elsewhere is not written through.
    void linkedFolderRefused()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString program = dir.path() + u'/';
        // plugins is a symbolic link to a folder outside the program folder.
        QVERIFY(QFile::link(outside.path(), program + QStringLiteral("plugins")));
        QByteArray tar = makeTar({ { QStringLiteral("plugins/x.so"), "x", false } });
        QBuffer b(&tar);
        b.open(QIODevice::ReadOnly);
        QVERIFY_THROWS_EXCEPTION(AppError, installPayload(b, listTar(b), program));
        // The install throws and the outside folder stays empty, so nothing was written through
        // the link.
        QVERIFY(QDir(outside.path()).isEmpty());
    }
};

// Runs every test slot under a QCoreApplication without a GUI; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUpdatePackage)
#include "test_update_package.moc"
