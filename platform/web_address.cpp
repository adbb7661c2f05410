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

// The scheme text starts with, in lower case; empty when it has none. Whether "name:" opens a
// scheme or a host and its port ("host:8080/a") is QUrl::fromUserInput's call: a host when what
// follows the colon reads as a port.
QString writtenScheme(const QString &text)
{
    static const QRegularExpression schemePrefix(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QString name = schemePrefix.match(text).captured(1).toLower();
    return !name.isEmpty() && QUrl::fromUserInput(text).scheme() == name ? name : QString();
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

    const QString written = writtenScheme(address);
    const bool hasScheme = !written.isEmpty();
    if (hasScheme && !isWebScheme(written))
        return {};
    QString rest = hasScheme ? address.mid(written.size() + 1) : address;
    // A web address has its host after the scheme however many slashes stand between them.
    qsizetype slashes = 0;
    while (slashes < rest.size() && rest.at(slashes) == u'/')
        ++slashes;
    if (!hasScheme && slashes == 1)
        return {}; // "/yonghu/": a path without a host
    rest.remove(0, slashes);

    // fromUserInput reads text without a scheme as a browser does ("www.host.com/a", "host:8080/a",
    // a bare IPv6 address), tolerantly encoded. It is given no more than that, for where its rules
    // are not ours: it takes "/a" and "//host/a" as local files, a host named "ftp.*" as ftp (here
    // every address without a scheme is http), keeps "http:/host" as a path without a host, and
    // reads an invalid address with a scheme again after "http://" (the scheme becoming a host).
    QUrl url;
    if (hasScheme) {
        url = QUrl(written + QStringLiteral("://") + rest, QUrl::TolerantMode);
    } else {
        if (!writtenScheme(rest).isEmpty())
            return {}; // "//ftp://host/a"
        url = QUrl::fromUserInput(rest);
        url.setScheme(QStringLiteral("http"));
    }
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
