// The web content tabs: pointing the daily strategy, weekly report and investor school browsers at their pages.
#pragma once

#include <QString>

class QWebEngineView;
class TdmMain;
struct TPageSettings;

// Navigates view to url followed by page (plain concatenation: nothing inserted, escaped or
// trimmed) and returns at once. Does nothing when EnsureConnected says no or page is empty; url
// is not tested. A TContentBrowser creates its page here, at the first navigation.
void NavigatePage(QWebEngineView *view, TdmMain &dm, const QString &url, const QString &page);

// The three pages of PageSettings, each into its browser (wbrwsrDaily, wbrwsrMag, wbrwsrFreeVideo).
void NavigateDaily(QWebEngineView *wbrwsrDaily, TdmMain &dm, const TPageSettings &pageSettings);
void NavigateMag(QWebEngineView *wbrwsrMag, TdmMain &dm, const TPageSettings &pageSettings);
void NavigateFreeVideo(QWebEngineView *wbrwsrFreeVideo, TdmMain &dm, const TPageSettings &pageSettings);
