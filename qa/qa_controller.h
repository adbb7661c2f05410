// TQaController: the advisor-online tab, posting questions and showing the answer page.
#pragma once

#include "qa/qa_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <functional>

class AskMemo;
class QPushButton;
class QWebEngineView;
class QWidget;
class TdmMain;
struct TCurrentUser;

// The widgets of the tab sheet, created by TQaController::createQaSheet and owned by the sheet.
struct QaSheet
{
    QWidget *spnl1 = nullptr;
    QWebEngineView *wbrwsrBBS = nullptr;
    QPushButton *btnSearch = nullptr;
    AskMemo *mmoAsk = nullptr;
    QPushButton *btnAsk = nullptr;
};

class TQaController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TQaController)

public:
    // Builds the tab's widgets inside the sheet: the panel spnl1 along the top (289 high) with the
    // browser wbrwsrBBS and the button btnSearch, then mmoAsk and btnAsk below it.
    static QaSheet createQaSheet(QWidget *stbsht6);

    // Connects the clicks of the sheet's widgets; dm and user outlive the controller.
    TQaController(TdmMain &dm, const TCurrentUser &user, const QaSheet &sheet, QObject *parent = nullptr);

    // Writes "bbsinfo.html" for the customer and has the browser load it. Does nothing without a
    // network. Throws AppError: before any statement when the file cannot be written; after the
    // browser was told to load the part written so far when a database error ended the page.
    // Quiet: no loading window (a refresh the customer did not ask for).
    enum class Feedback { Loading, Quiet };
    QCoro::Task<> RefreshQaPage(qlonglong customerId, Feedback feedback = Feedback::Loading);

    // Handlers of the tab; the clicks of the sheet run them inside guardedFlow(). While one runs,
    // "刷新" and "提问" are disabled.
    QCoro::Task<> btnSearchClick();
    QCoro::Task<> btnAskClick();
    void mmoAskClick();
    void mmoAskMouseLeave();

    const QaSheet &sheet() const { return m_sheet; }

    // Test seams: the clock that stamps questions, and a hook before each statement of a refresh.
    void setClockForTests(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setQueryHookForTests(QaQueryHook hook) { m_queryHook = std::move(hook); }

private:
    TdmMain &m_dm;
    const TCurrentUser &m_user;
    QaSheet m_sheet;
    std::function<QDateTime()> m_clock;
    QaQueryHook m_queryHook;
    int m_busy = 0; // flows under way that write the page

    void setBusy(bool busy);
};
