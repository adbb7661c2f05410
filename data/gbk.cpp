// GBK conversion through Qt's ICU-backed codecs.
#include "data/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace gbk {

QByteArray encode(const QString &text)
{
    QStringEncoder enc("GBK");
    return enc.encode(text);
}

QString decode(const QByteArray &bytes)
{
    QStringDecoder dec("GBK");
    return dec.decode(bytes);
}

bool decodeStrict(const QByteArray &bytes, QString *text)
{
    QStringDecoder dec("GBK", QStringDecoder::Flag::Stateless);
    *text = dec.decode(bytes);
    return !dec.hasError();
}

qsizetype byteLength(const QString &text)
{
    return encode(text).size();
}

QStringList unencodable(const QString &text)
{
    QStringList found;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = text.mid(i, len);
        i += len;
        // Qt's ICU codec puts a substitute in place of what it cannot encode, without an error: a
        // character that does not come back is not held.
        if (decode(encode(piece)) != piece && !found.contains(piece))
            found << piece;
    }
    return found;
}

QString truncated(const QString &text, qsizetype maxBytes)
{
    if (byteLength(text) <= maxBytes)
        return text;
    QString out;
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = text.mid(i, len);
        const qsizetype bytes = encode(piece).size();
        if (used + bytes > maxBytes)
            break;
        out += piece;
        used += bytes;
        i += len;
    }
    return out;
}

} // namespace gbk
