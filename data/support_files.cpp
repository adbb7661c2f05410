// The configuration files for the diagnostics file: decoded, secrets replaced.
#include "data/support_files.h"

#include "data/app_error.h"
#include "data/config_codec.h"
#include "data/gbk.h"

#include <QStringList>

#include <mysql.h>

namespace supportfiles {
namespace {

// A substring test on the lowercased, trimmed name, so any key merely containing key, pass or
// token counts, monkey included.
bool isSecretKey(const QString &key)
{
    const QString k = key.trimmed().toLower();
    return k.contains(QLatin1String("password")) || k.contains(QLatin1String("pwd"))
        || k.contains(QLatin1String("pass")) || k.contains(QLatin1String("token")) || k.contains(QLatin1String("key"));
}

// An undecodable name or value becomes a marker instead of an error, so one bad line does not end
// the dump.
QString decoded(const QString &encoded)
{
    try {
        return DecodeSetting(encoded.trimmed());
    } catch (const AppError &) {
        return QStringLiteral("(not decodable)");
    }
}

QStringList lines(const QByteArray &content)
{
    QByteArray bytes = content;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QString text;
    // Strict GBK first, UTF-8 when the bytes are not GBK; only CRLF is folded, and a final newline
    // leaves an empty last line.
    if (!gbk::decodeStrict(bytes, &text))
        text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text.split(u'\n');
}

} // namespace

QString clearLoaderIni(const QByteArray &content)
{
    QString out;
    for (const QString &raw : lines(content)) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            out += u'[' + decoded(line.mid(1, line.size() - 2)) + QLatin1String("]\n");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // eq is -1 without an equals sign and 0 with an empty key; both are dropped, as are
        // comment lines.
        if (eq <= 0 || line.startsWith(u';'))
            continue;
        const QString key = decoded(line.left(eq));
        // The key is decoded before the test, so plain names match; a secret value is never
        // decoded.
        const QString value = isSecretKey(key) ? QStringLiteral("***") : decoded(line.mid(eq + 1));
        out += key + u'=' + value + u'\n';
    }
    return out;
}

QString clearPageIni(const QByteArray &content)
{
    QString out;
    for (const QString &raw : lines(content)) {
        const qsizetype eq = raw.indexOf(u'=');
        if (eq > 0 && !raw.trimmed().startsWith(u';') && isSecretKey(raw.left(eq)))
            out += raw.left(eq) + QLatin1String("=***\n");
        else
            out += raw + u'\n';
    }
    // Leading and trailing blank lines go, and the text ends in exactly one newline.
    return out.trimmed() + u'\n';
}

QString connectorVersion()
{
    return QString::fromLatin1(mysql_get_client_info());
}

} // namespace supportfiles
