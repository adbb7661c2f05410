// TQaSheetView: the advisor-online sheet stbsht6: the answer page with "刷新" along the top, the
// question box and "提问" below. A view: it shows the page it is told and says in signals what the
// customer asked for.
#pragma once

#include <QWidget>

class AskMemo;
class QIcon;
class QPushButton;
class QWebEngineView;

class TQaSheetView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TQaSheetView)

public:
    // The sheet (a page of the window's page control): the panel spnl1 along the top (289 high,
    // as wide as the sheet) with the browser wbrwsrBBS and btnSearch, then mmoAsk and btnAsk.
    explicit TQaSheetView(QWidget *parent = nullptr);

    // While the page is written or a question posted, neither "刷新" nor "提问" can be pressed.
    void setBusy(bool busy);
    // Has the browser load the answer page written at path.
    void showPage(const QString &path);
    // Empties the question box after a question was stored.
    void clearQuestion();
    void setAskIcon(const QIcon &icon);

    // The browser, for the window that puts its pages to rest while it sits in the tray.
    QWebEngineView *browser() const { return wbrwsrBBS; }

Q_SIGNALS:
    void refreshRequested(); // "刷新"
    void askRequested(const QString &text); // "提问", with what the question box holds

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void mmoAskClick();
    void mmoAskMouseLeave();

    QWidget *spnl1;
    QWebEngineView *wbrwsrBBS;
    QPushButton *btnSearch;
    AskMemo *mmoAsk;
    QPushButton *btnAsk;
};
