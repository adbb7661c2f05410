// NavigatePage and the three tab operations.
#include "web/web_tabs.h"

#include "data/dm_Main.h"
#include "data/settings.h"
#include "web/content_browser.h"

#include <QUrl>

void NavigatePage(QWebEngineView *view, TdmMain &dm, const QString &url, const QString &page)
{
    if (!view || !dm.EnsureConnected())
        return;
    if (page.isEmpty())
        return;
    const QUrl address(url + page);
    if (auto *browser = qobject_cast<TContentBrowser *>(view))
        browser->navigate(address);
    else
        view->load(address);
}

void NavigateDaily(QWebEngineView *wbrwsrDaily, TdmMain &dm, const TPageSettings &pageSettings)
{
    NavigatePage(wbrwsrDaily, dm, pageSettings.url, pageSettings.daily);
}

void NavigateMag(QWebEngineView *wbrwsrMag, TdmMain &dm, const TPageSettings &pageSettings)
{
    NavigatePage(wbrwsrMag, dm, pageSettings.url, pageSettings.magzine);
}

void NavigateFreeVideo(QWebEngineView *wbrwsrFreeVideo, TdmMain &dm, const TPageSettings &pageSettings)
{
    NavigatePage(wbrwsrFreeVideo, dm, pageSettings.url, pageSettings.freevideo);
}
