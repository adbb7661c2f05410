// Tolerant reading of web addresses: what the client hands to the system's browser and the player.
#include "platform/web_address.h"

#include <QRegularExpression>

namespace {

// Longer than any address worth reading in a message box; a page may ask for megabytes.
constexpr qsizetype kMessageLength = 200;

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QUrl webAddress(const QString &text)
{
    QString address = text.trimmed();
    address.remove(u'\t');
    address.remove(u'\n');
    address.remove(u'\r');
    address.replace(u'\\', u'/');
    if (address.isEmpty())
        return {};

    // "name:" opens a scheme unless digits follow, which make it a host and its port.
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(?!\\d+(?:[/?#]|$))"));
    const QRegularExpressionMatch scheme = schemePrefix.match(address);
    QString rest;
    QString schemeName;
    if (scheme.hasMatch()) {
        schemeName = scheme.captured(1).toLower();
        if (!isWebScheme(schemeName))
            return {};
        rest = address.mid(scheme.capturedLength());
    } else {
        schemeName = QStringLiteral("http");
        rest = address;
    }
    // A web address has its host after the scheme however many slashes stand between them.
    qsizetype slashes = 0;
    while (slashes < rest.size() && rest.at(slashes) == u'/')
        ++slashes;
    if (!scheme.hasMatch() && slashes == 1)
        return {}; // "/yonghu/": a path without a host
    rest.remove(0, slashes);

    const QUrl url(schemeName + QStringLiteral("://") + rest, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url.scheme()))
        return {};
    return url;
}

QString addressForMessage(const QString &text)
{
    // The password of "scheme://name:password@host" stays out of every message.
    static const QRegularExpression password(QStringLiteral("(://[^/@\\s:]*):[^/@\\s]*@"));
    QString shown = text.trimmed();
    shown.replace(password, QStringLiteral("\\1@"));
    if (shown.size() > kMessageLength) {
        qsizetype cut = kMessageLength;
        if (shown.at(cut - 1).isHighSurrogate())
            --cut;
        shown = shown.left(cut) + QStringLiteral("…");
    }
    return shown;
}
