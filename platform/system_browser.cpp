// The system browser through QDesktopServices, restricted to web addresses.
#include "platform/system_browser.h"

#include "platform/web_address.h"

#include <QDesktopServices>
#include <QUrl>

#include <stdexcept>

namespace {
// Empty unless setBrowserOpenerForTests set it; while set, it takes the place of the browser.
std::function<void(const QString &)> g_opener;

[[noreturn]] void refuse(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}
} // namespace

void OpenInInternetExplorer(const QString &address)
{
    const QUrl url = webAddress(address);
    // An empty url means the address stands for no web address, so refuse throws before anything
    // is opened.
    if (url.isEmpty())
        refuse(QStringLiteral("无法在浏览器中打开地址 %1").arg(addressForMessage(address)));
    if (g_opener) {
        g_opener(url.toString(QUrl::FullyEncoded));
        return;
    }
    if (!QDesktopServices::openUrl(url))
        refuse(QStringLiteral("无法启动浏览器打开 %1").arg(addressForMessage(url.toString())));
}

void setBrowserOpenerForTests(std::function<void(const QString &)> opener)
{
    // An empty function brings back the real browser.
    g_opener = std::move(opener);
}
