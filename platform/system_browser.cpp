// The system browser through QDesktopServices, restricted to web addresses.
#include "system_browser.h"

#include <QDesktopServices>
#include <QUrl>

#include <stdexcept>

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
    if (!QDesktopServices::openUrl(url))
        throw std::runtime_error(QStringLiteral("无法启动浏览器打开 %1").arg(url.toString()).toStdString());
    return true;
}

void setBrowserOpenerForTests(std::function<void(const QString &)> opener)
{
    g_opener = std::move(opener);
}
