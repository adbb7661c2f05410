// EncodeSetting / DecodeSetting over GBK bytes.
#include "data/config_codec.h"

#include "data/app_error.h"
#include "data/build_config.h"
#include "data/gbk.h"

QByteArray ConfigKey()
{
    static const QByteArray key = QByteArray::fromHex(LANYUE_CONFIG_KEY_HEX);
    return key;
}

QString EncodeSetting(const QString &plain)
{
    const QByteArray key = ConfigKey();
    const QByteArray bytes = gbk::encode(plain);
    QByteArray out;
    out.reserve(bytes.size() * 2);
    static const char digits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes.at(i) ^ key.at(i % 8));
        out.append(digits[c >> 4]);
        out.append(digits[c & 0x0F]);
    }
    return QString::fromLatin1(out);
}

static int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

QString DecodeSetting(const QString &encoded)
{
    const QByteArray key = ConfigKey();
    const qsizetype pairs = encoded.size() / 2;
    QByteArray bytes;
    bytes.reserve(pairs);
    for (qsizetype k = 0; k < pairs; ++k) {
        const int hi = hexValue(encoded.at(2 * k));
        const int lo = hexValue(encoded.at(2 * k + 1));
        if (hi < 0 || lo < 0)
            throw AppError(QStringLiteral("'%1' is not a valid integer value").arg(encoded.mid(2 * k, 2)));
        bytes.append(static_cast<char>((hi << 4 | lo) ^ static_cast<unsigned char>(key.at(k % 8))));
    }
    // A NUL would later cut the value short where it is used (the database library, file names).
    if (bytes.contains('\0'))
        throw AppError(QStringLiteral("编码值含有空字节"));
    QString text;
    if (!gbk::decodeStrict(bytes, &text))
        throw AppError(QStringLiteral("编码值不是有效的 GBK 文本"));
    return text;
}
