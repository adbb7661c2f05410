// The system browser through QDesktopServices, restricted to web addresses.
#include "system_browser.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
std::function<void(const QString &)> g_opener;
}

bool OpenInInternetExplorer(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (g_opener) {
        g_opener(url.toString());
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void setBrowserOpenerForTests(std::function<void(const QString &)> opener)
{
    g_opener = std::move(opener);
}
