// Version numbers, the information file, Ed25519 signatures (libsodium) and the ustar payload.
#include "update/update_package.h"

#include "data/build_config.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <sodium.h>

#include <cstring>

namespace update {

namespace {

// ustar headers and data both come in 512-byte blocks. Each member's data is padded up to a whole
// number of blocks, and an all-zero block marks the end of the archive.
constexpr qint64 kBlock = 512;
// feed reads in 64 KiB pieces, so hashing and signing a payload of up to kMaxPayloadSize never
// hold the whole file in memory.
constexpr qint64 kChunk = 64 * 1024;

// Each public function that uses libsodium calls this first. sodium_init returns 0 on the first
// call and 1 on later calls, so only a negative result means failure and throws.
void ensureSodium()
{
    if (sodium_init() < 0)
        throw AppError(QStringLiteral("加密库无法初始化"));
}

// Both tests must pass: the exact length and hex digits only. The pattern also matches an empty
// string, so the length test is what refuses empty input: isHex("", 64) is false because 0 != 64.
bool isHex(const QString &text, int digits)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    return text.size() == digits && hex.match(text).hasMatch();
}

// Version numbers without leading zeros, so that they compare by length first, then digit by digit.
QStringList versionNumbers(const QString &version)
{
    // Strips leading zeros but always keeps one digit: "007" becomes "7" and "000" becomes "0",
    // which is why the loop stops one short of the end. With zeros gone, a longer digit string is
    // always the larger number, and compareVersions relies on that.
    QStringList parts = version.split(u'.');
    for (QString &p : parts) {
        qsizetype zeros = 0;
        while (zeros < p.size() - 1 && p.at(zeros) == u'0')
            ++zeros;
        p.remove(0, zeros);
    }
    return parts;
}

// Signing and verifying must build exactly the same bytes here. For example, version "1.2" and
// size 5000 give "lanyue-update/1\n1.2\n5000\n" ahead of the payload. Changing any byte of this
// layout makes every existing signature fail.
void signedPrefix(crypto_sign_state &state, const QString &version, qint64 size)
{
    const QByteArray prefix = "lanyue-update/1\n" + version.toUtf8() + '\n' + QByteArray::number(size) + '\n';
    crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(prefix.constData()),
                       static_cast<unsigned long long>(prefix.size()));
}

// Feeds the whole device from its start; returns the number of bytes read.
template<typename F> qint64 feed(QIODevice &dev, F &&consume)
{
    // Seeks to 0 first, so sha256, verifyPayload and listTar can read the same file one after
    // another. Each read starts at the beginning whatever the previous reader left. The loop ends
    // at the first empty read, whether from end of data or a read error; callers compare the
    // returned count with what they expect.
    if (!dev.seek(0))
        throw AppError(QStringLiteral("无法读取更新文件"));
    qint64 total = 0;
    QByteArray buf;
    for (;;) {
        buf = dev.read(kChunk);
        if (buf.isEmpty())
            break;
        consume(buf);
        total += buf.size();
    }
    return total;
}

// Tar numbers are octal text, which may start with blanks and ends at a NUL or space. *ok becomes
// true only when at least one digit was read. A non-octal character or an oversized value returns
// 0 with *ok false. Example: "0000644\0" reads to 420.
qint64 parseOctal(const QByteArray &field, bool *ok)
{
    *ok = false;
    qsizetype i = 0;
    while (i < field.size() && field.at(i) == ' ')
        ++i;
    qint64 value = 0;
    bool any = false;
    for (; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '\0' || c == ' ')
            break;
        if (c < '0' || c > '7')
            return 0;
        // The bound is tested before multiplying, so value * 8 cannot overflow qint64. It applies
        // to every field read this way, not only the size.
        if (value > (kMaxPayloadSize << 3))
            return 0;
        value = value * 8 + (c - '0');
        any = true;
    }
    *ok = any;
    return value;
}

// A field that fills its whole width without a NUL is returned whole. ustar allows that, for
// example a name of exactly 100 bytes.
QByteArray cField(const QByteArray &header, int offset, int length)
{
    QByteArray f = header.mid(offset, length);
    const qsizetype nul = f.indexOf('\0');
    if (nul >= 0)
        f.truncate(nul);
    return f;
}

// Decodes the whole byte string at once. Invalid UTF-8 throws rather than being replaced, so a
// name cannot change into a different one through decoding.
QString decodeName(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8.decode(bytes);
    if (utf8.hasError())
        throw AppError(QStringLiteral("更新包中的文件名不是有效的 UTF-8 文本"));
    return name;
}

// Sums all 512 header bytes as unsigned values, counting the 8 checksum bytes (148–155) as blanks
// whatever they hold. The same sum checks headers that are read and fills in headers that are
// written. A header of zeros alone sums to 8 × 32 = 256.
unsigned headerChecksum(const QByteArray &header)
{
    unsigned sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(header.at(i));
    return sum;
}

// Example: length 8, value 0644 (420) writes "0000644" followed by a NUL.
void putOctal(QByteArray &header, int offset, int length, qint64 value)
{
    // length-1 octal digits and a NUL
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(length - 1, '0');
    std::memcpy(header.data() + offset, digits.constData(), size_t(length - 1));
    header[offset + length - 1] = '\0';
}

} // namespace

// Accepts one or more digit groups joined by single dots, up to 64 characters. "1.10.3" passes;
// "1..2", ".1", "1." and "v1" fail. The cap also bounds the version text that goes into the signed
// prefix.
bool isValidVersion(const QString &version)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return version.size() <= 64 && re.match(version).hasMatch();
}

// Compares group by group with leading zeros stripped. A shorter digit string is smaller; digit
// strings of equal length compare as text, which for digits is numeric order. Missing groups count
// as "0". Example: "1.10" against "1.9" gives 1 because "10" has more digits than "9". "1.0"
// against "1" gives 0.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList x = versionNumbers(a);
    const QStringList y = versionNumbers(b);
    for (qsizetype i = 0; i < qMax(x.size(), y.size()); ++i) {
        const QString p = i < x.size() ? x.at(i) : QStringLiteral("0");
        const QString q = i < y.size() ? y.at(i) : QStringLiteral("0");
        if (p.size() != q.size())
            return p.size() < q.size() ? -1 : 1;
        if (const int c = p.compare(q); c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateInfo> parseUpdateInfo(const QByteArray &json, const QUrl &infoAddress, QString *why)
{
    // Stores the reason only when the caller gave somewhere to put it, so each check below ends in
    // a single return.
    auto invalid = [why](const QString &text) -> std::optional<UpdateInfo> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    QJsonParseError err;
    // Malformed JSON, or a top-level array, leaves doc without an object and is refused just
    // below.
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (!doc.isObject())
        return invalid(QStringLiteral("不是 JSON 对象"));
    const QJsonObject o = doc.object();

    UpdateInfo info;
    // A missing or non-string "version" reads as an empty string, which isValidVersion rejects.
    info.version = o.value(QLatin1String("version")).toString();
    if (!isValidVersion(info.version))
        return invalid(QStringLiteral("版本号无效"));

    const QString address = o.value(QLatin1String("url")).toString();
    // A relative "url" such as "lanyue-1.1.tar" resolves into the folder of the address the
    // information file came from. An empty "url" is refused separately, because resolving it would
    // give back infoAddress itself, which would pass the scheme and host tests.
    info.url = infoAddress.resolved(QUrl(address));
    const QString scheme = info.url.scheme().toLower();
    if (address.isEmpty() || !info.url.isValid() || info.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return invalid(QStringLiteral("下载地址无效"));

    const QJsonValue size = o.value(QLatin1String("size"));
    // "size" must be a JSON number, not a string. It must be at least 1, at most kMaxPayloadSize,
    // and whole: 123.5 fails the round trip through qint64. The default of -1 makes a missing
    // field fail the lower bound too.
    const double s = size.toDouble(-1);
    if (!size.isDouble() || s < 1 || s > double(kMaxPayloadSize) || s != double(qint64(s)))
        return invalid(QStringLiteral("文件大小无效"));
    info.size = qint64(s);

    const QString hash = o.value(QLatin1String("sha256")).toString();
    // kSha256Bytes is 32, so exactly 64 hex digits are required.
    if (!isHex(hash, 2 * kSha256Bytes))
        return invalid(QStringLiteral("SHA-256 无效"));
    info.sha256 = QByteArray::fromHex(hash.toLatin1());

    const QString signature = o.value(QLatin1String("signature")).toString();
    // An empty or missing signature leaves info.signature empty, which TUpdater::startDownload
    // refuses before downloading anything. A signature that is present must be exactly 128 hex
    // digits.
    if (!signature.isEmpty()) {
        if (!isHex(signature, 2 * kSignatureBytes))
            return invalid(QStringLiteral("签名格式无效"));
        info.signature = QByteArray::fromHex(signature.toLatin1());
    }
    info.notes = o.value(QLatin1String("notes")).toString();
    return info;
}

// Counterpart of parseUpdateInfo. size is stored as a JSON double, which holds every allowed size
// exactly. Hashes are written as lowercase hex. The "signature" key is left out when there is
// none, which the parser reads back as unsigned.
QByteArray writeUpdateInfo(const UpdateInfo &info, const QString &address)
{
    QJsonObject o;
    o.insert(QLatin1String("version"), info.version);
    o.insert(QLatin1String("url"), address);
    o.insert(QLatin1String("size"), double(info.size));
    o.insert(QLatin1String("sha256"), QString::fromLatin1(info.sha256.toHex()));
    if (!info.signature.isEmpty())
        o.insert(QLatin1String("signature"), QString::fromLatin1(info.signature.toHex()));
    o.insert(QLatin1String("notes"), info.notes);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// The 32-byte seed is the whole secret: publicKeyForSeed and signPayload derive the key pair from
// it every time they run.
QByteArray generateSecretSeed()
{
    ensureSodium();
    QByteArray seed(crypto_sign_SEEDBYTES, '\0');
    randombytes_buf(seed.data(), size_t(seed.size()));
    return seed;
}

// Derives the key pair and returns only the public half. The secret key is wiped from the stack
// before returning.
QByteArray publicKeyForSeed(const QByteArray &seed)
{
    ensureSodium();
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw AppError(QStringLiteral("私钥长度无效"));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(seed.constData()));
    sodium_memzero(sk, sizeof sk);
    return QByteArray(reinterpret_cast<const char *>(pk), sizeof pk);
}

// Ed25519ph over a stream: the prefix carrying payload.size(), then every payload byte via feed,
// then one signature from the seed's secret key. A verifier must pass that same byte count as
// size, or the prefixes differ.
QByteArray signPayload(QIODevice &payload, const QString &version, const QByteArray &seed)
{
    ensureSodium();
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw AppError(QStringLiteral("私钥长度无效"));
    if (!isValidVersion(version))
        throw AppError(QStringLiteral("版本号无效: %1").arg(version));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(seed.constData()));
    crypto_sign_state state;
    crypto_sign_init(&state);
    signedPrefix(state, version, payload.size());
    feed(payload, [&](const QByteArray &chunk) {
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                           static_cast<unsigned long long>(chunk.size()));
    });
    QByteArray sig(crypto_sign_BYTES, '\0');
    // The length output is not needed; an Ed25519 signature is always crypto_sign_BYTES long.
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char *>(sig.data()), nullptr, sk);
    sodium_memzero(sk, sizeof sk);
    return sig;
}

// Signature or key of the wrong length returns false rather than throwing. Otherwise it rebuilds
// the prefix from the expected version and size, feeds the whole device, and succeeds only when
// the byte count and the signature both agree.
bool verifyPayload(QIODevice &payload, const QString &version, qint64 size, const QByteArray &signature,
                   const QByteArray &publicKey)
{
    ensureSodium();
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    signedPrefix(state, version, size);
    const qint64 read = feed(payload, [&](const QByteArray &chunk) {
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                           static_cast<unsigned long long>(chunk.size()));
    });
    // The prefix states size, so a device holding more or fewer bytes is refused here whatever the
    // signature check would say.
    if (read != size)
        return false;
    QByteArray sig = signature; // final_verify takes a non-const pointer
    return crypto_sign_final_verify(&state, reinterpret_cast<unsigned char *>(sig.data()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

// Hashes the whole device from its start and returns 32 raw bytes, the form kept in
// UpdateInfo::sha256.
QByteArray sha256(QIODevice &payload)
{
    ensureSodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    feed(payload, [&](const QByteArray &chunk) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(chunk.constData()),
                                  static_cast<unsigned long long>(chunk.size()));
    });
    QByteArray out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256_final(&state, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// The configured key must be exactly 64 hex digits. Anything else, including an empty setting,
// gives an empty array, which TUpdater treats as having no key.
QByteArray builtInPublicKey()
{
    const QString hex = QStringLiteral(LANYUE_UPDATE_PUBLIC_KEY);
    if (!isHex(hex, 2 * kPublicKeyBytes))
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

// Allows only relative '/'-separated names of at most 240 characters. Control characters, DEL,
// backslash, colon and the other listed characters are refused, so drive and backslash paths
// cannot pass. An empty component refuses leading, trailing and doubled slashes; a leading dot
// refuses ".", ".." and hidden names.
bool isSafeMemberName(const QString &name)
{
    if (name.isEmpty() || name.size() > 240)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("\\:*?\"<>|").contains(c))
            return false;
    }
    // Reserved device names are matched on the text before the first dot, so "nul.txt" and
    // "COM1.log" are refused as well as "nul".
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QStringList parts = name.split(u'/');
    for (const QString &p : parts) {
        // Windows drops trailing dots and blanks, which would let two names meet.
        if (p.isEmpty() || p.startsWith(u'.') || p.endsWith(u'.') || p.endsWith(u' ') || p.startsWith(u' '))
            return false;
        if (device.match(p.section(u'.', 0, 0)).hasMatch())
            return false;
    }
    return true;
}

// Reads headers one by one. For each it checks the checksum, the ustar magic, the UTF-8 name, the
// size and the type. It then seeks past the padded data to the next header and stops at the first
// all-zero block. Only regular files become entries, each recording where its data starts; folders
// are only checked.
QList<TarEntry> listTar(QIODevice &archive)
{
    if (!archive.seek(0))
        throw AppError(QStringLiteral("无法读取更新文件"));
    const qint64 total = archive.size();
    QList<TarEntry> entries;
    QSet<QString> files; // lower case, to find names that meet on Windows
    bool ended = false;
    while (!ended) {
        const QByteArray header = archive.read(kBlock);
        // A short read means the archive ended without its zero block, or the device failed. Both
        // are reported as incomplete.
        if (header.size() < kBlock)
            throw AppError(QStringLiteral("更新包不完整"));
        if (header.count('\0') == kBlock) {
            ended = true;
            break;
        }
        bool ok = false;
        const qint64 checksum = parseOctal(header.mid(148, 8), &ok);
        if (!ok || checksum != qint64(headerChecksum(header)))
            throw AppError(QStringLiteral("更新包已损坏（校验和不符）"));
        // Only the first five magic bytes are compared, so both "ustar\0" and "ustar " pass.
        if (!header.mid(257, 5).startsWith("ustar"))
            throw AppError(QStringLiteral("更新包不是 ustar 格式"));
        const QByteArray prefix = cField(header, 345, 155);
        const QByteArray rawName = cField(header, 0, 100);
        // A non-empty 155-byte prefix goes before the name with a '/', the same split makeTar uses
        // for long names.
        QString name = decodeName(prefix.isEmpty() ? rawName : prefix + '/' + rawName);
        const char type = header.at(156);
        const qint64 size = parseOctal(header.mid(124, 12), &ok);
        if (!ok || size < 0)
            throw AppError(QStringLiteral("更新包中 %1 的大小无效").arg(name));
        // ok now reflects the mode field and is used for the executable flag below. An unreadable
        // mode only makes the file non-executable; it does not refuse the archive.
        const qint64 mode = parseOctal(header.mid(100, 8), &ok);
        const qint64 dataAt = archive.pos();
        // Rounds up to whole blocks: size 1000 gives 1024, 512 stays 512, 0 gives 0. The sum is
        // tested against the device size before seeking, so a header claiming more data than
        // exists is refused.
        const qint64 padded = (size + kBlock - 1) / kBlock * kBlock;
        if (dataAt + padded > total)
            throw AppError(QStringLiteral("更新包不完整"));

        // A folder's trailing slash is dropped first, because the empty last component would fail
        // isSafeMemberName. Folders add no entry.
        if (type == '5') {
            if (name.endsWith(u'/'))
                name.chop(1);
            if (!isSafeMemberName(name))
                throw AppError(QStringLiteral("更新包中的路径不安全: %1").arg(name));
        } else if (type == '0' || type == '\0') {
            if (!isSafeMemberName(name))
                throw AppError(QStringLiteral("更新包中的路径不安全: %1").arg(name));
            const QString key = name.toLower();
            if (files.contains(key))
                throw AppError(QStringLiteral("更新包中的文件重名: %1").arg(name));
            files.insert(key);
            // Executable means the owner-execute bit 0100, and only when the mode field was
            // readable.
            entries.append(TarEntry { name, dataAt, size, ok && (mode & 0100) != 0 });
        } else {
            // Links, devices and every other type are refused outright.
            throw AppError(
                QStringLiteral("更新包含有不支持的条目（类型 %1）: %2").arg(QChar::fromLatin1(type)).arg(name));
        }
        if (!archive.seek(dataAt + padded))
            throw AppError(QStringLiteral("更新包不完整"));
    }
    if (entries.isEmpty())
        throw AppError(QStringLiteral("更新包是空的"));
    // A file may not stand where another file needs a folder ("a" and "a/b").
    for (const TarEntry &e : std::as_const(entries)) {
        // Tests each parent folder of each file against the file names: for "a/b/c" it tests
        // "a/b", then "a". A file "a" alongside "a/b" throws.
        QString folder = e.name.toLower();
        while (folder.contains(u'/')) {
            folder = folder.section(u'/', 0, -2);
            if (files.contains(folder))
                throw AppError(QStringLiteral("更新包中的文件与文件夹重名: %1").arg(folder));
        }
    }
    return entries;
}

// Each member gets a header, its data and NUL padding to 512 bytes, and two zero blocks end the
// archive. Owner, group and time are written as 0. The result is then listed with listTar, so a
// clash between names also throws here, not just an unsafe single name.
QByteArray makeTar(const QList<TarMember> &members)
{
    QByteArray out;
    for (const TarMember &m : members) {
        if (!isSafeMemberName(m.name))
            throw AppError(QStringLiteral("文件名不能放入更新包: %1").arg(m.name));
        const QByteArray full = m.name.toUtf8();
        QByteArray name = full;
        QByteArray prefix;
        if (full.size() > 100) {
            // the longest prefix that fits leaves the shortest name
            const qsizetype cut = full.lastIndexOf('/', 155);
            if (cut <= 0 || full.size() - cut - 1 > 100)
                throw AppError(QStringLiteral("文件名太长: %1").arg(m.name));
            prefix = full.left(cut);
            name = full.mid(cut + 1);
        }
        QByteArray header(kBlock, '\0');
        // A name of exactly 100 bytes leaves no NUL in its field, which cField accepts.
        std::memcpy(header.data(), name.constData(), size_t(name.size()));
        putOctal(header, 100, 8, m.executable ? 0755 : 0644);
        putOctal(header, 108, 8, 0);
        putOctal(header, 116, 8, 0);
        putOctal(header, 124, 12, m.data.size());
        putOctal(header, 136, 12, 0);
        header[156] = '0';
        // The magic "ustar\0" and version "00" are copied as 8 bytes into offsets 257–264. The
        // literal is split so the compiler does not read "\0" and "00" together as one octal
        // escape.
        std::memcpy(header.data() + 257,
                    "ustar\0"
                    "00",
                    8);
        std::memcpy(header.data() + 345, prefix.constData(), size_t(prefix.size()));
        // The sum counts bytes 148–155 as blanks whatever they hold, so writing them afterwards
        // leaves it valid. The result is six octal digits, a NUL, then a blank at 155; parseOctal
        // stops at the NUL.
        putOctal(header, 148, 7, headerChecksum(header));
        header[155] = ' ';
        out += header;
        out += m.data;
        // Pads to the next block boundary: 1000 bytes get (512 - 488) % 512 = 24 zero bytes; 1024
        // bytes get none.
        out += QByteArray((kBlock - m.data.size() % kBlock) % kBlock, '\0');
    }
    // Two zero blocks end the archive; listTar stops at the first.
    out += QByteArray(2 * kBlock, '\0');
    QBuffer check(&out);
    check.open(QIODevice::ReadOnly);
    listTar(check); // names that meet are refused here, as the updater would
    return out;
}

} // namespace update
