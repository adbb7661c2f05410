// The answer page's browser: no scripts, local pictures, and every link out to the system browser.
#pragma once

#include <QUrl>
#include <QWebEnginePage>

class QWebEngineView;

// The page stays on the one local file it is given; a link clicked in it (or one that would open
// a new window) goes to the system's browser, http and https only, and the view keeps the page.
// Forms, wherever aimed, and frames go nowhere.
class QaWebPage final : public QWebEnginePage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QaWebPage)

public:
    explicit QaWebPage(QObject *parent = nullptr);

    // Loads the local file; the only document the main frame shows.
    void showFile(const QString &path);
    QUrl pageUrl() const { return m_pageUrl; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    bool isThePage(const QUrl &url) const;

    QUrl m_pageUrl;
};

// Gives the view a QaWebPage with scripts off and local pictures allowed.
QaWebPage *installQaWebPage(QWebEngineView *view);
