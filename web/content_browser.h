// TContentBrowser: the embedded browser of the content tabs, with the settings those tabs carry.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineView>

class QWebEnginePage;

// What the page source window shows of a page's source: all of it up to limit characters; beyond,
// the whole lines that fit when they fill at least half the limit, else the first limit characters
// (never half of a character). cut tells whether anything was left out.
QString pageSourceExcerpt(const QString &source, qsizetype limit, bool *cut);

// The most of a page's source the window shows: a text of a few MiB stays quick to lay out and
// holds any page worth reading by eye; a larger one would hold the window for seconds.
constexpr qsizetype kPageSourceLimit = 2 * 1024 * 1024;

class TContentBrowser final : public QWebEngineView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TContentBrowser)

public:
    // Silent: the page shows no dialog boxes of its own (script alerts, confirmations, prompts,
    // console reports). Shown: script dialogs appear as the engine draws them.
    enum class Dialogs { Silent, Shown };

    explicit TContentBrowser(QWidget *parent = nullptr, Dialogs dialogs = Dialogs::Silent);
    ~TContentBrowser() override;

    // Asks the browser to load the address and returns at once; the page loads on its own.
    void navigate(const QUrl &address);

    // The page with the browser's settings, created at the first call. Use it instead of page():
    // until a page exists the web engine is not started, so a browser that never loads anything
    // costs nothing.
    QWebEnginePage *contentPage();
    bool hasContentPage() const { return m_page != nullptr; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool pageExists() const;

    Dialogs m_dialogs;
    QWebEnginePage *m_page = nullptr;
};
