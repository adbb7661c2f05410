// The answer page's browser: markup in questions and replies renders, but nothing runs or leaves.
#include "qa/qa_browser.h"

#include "platform/system_browser.h"
#include "ui/error_report.h"

#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// A window the page asked for: its first address goes to the system's browser when a link asked
// for it, then the window is gone. A form aimed at a new window goes nowhere: its address would
// carry what the customer typed.
class ExternalWindow final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool) override
    {
        if (url.isEmpty() || url.scheme() == QLatin1String("about"))
            return false;
        if (type == NavigationTypeLinkClicked) {
            const QString address = url.toString(QUrl::FullyEncoded);
            guardedLater([address] { OpenInInternetExplorer(address); });
        }
        deleteLater();
        return false;
    }
};

} // namespace

QaWebPage::QaWebPage(QObject *parent)
    : QWebEnginePage(parent)
{
    // Questions and replies are shown as markup; scripts in them must not run.
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // The pictures of the page are files beside the program.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
}

void QaWebPage::showFile(const QString &path)
{
    m_pageUrl = QUrl::fromLocalFile(path);
    load(m_pageUrl);
}

bool QaWebPage::isThePage(const QUrl &url) const
{
    return !m_pageUrl.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_pageUrl;
}

bool QaWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        if (isMainFrame && isThePage(url))
            return true; // an anchor within the page
        const QString address = url.toString(QUrl::FullyEncoded);
        guardedLater([address] { OpenInInternetExplorer(address); });
        return false;
    }
    // Nothing else leaves the page: no form (it would send what the customer typed), no frame of
    // a question or reply (it stays empty).
    return isMainFrame && isThePage(url);
}

QWebEnginePage *QaWebPage::createWindow(WebWindowType)
{
    return new ExternalWindow(profile(), this);
}

QaWebPage *installQaWebPage(QWebEngineView *view)
{
    auto *page = new QaWebPage(view);
    view->setPage(page);
    return page;
}
