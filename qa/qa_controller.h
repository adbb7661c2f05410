// TQaController: the advisor-online tab, posting questions and showing the answer page.
#pragma once

#include "data/current_user.h"
#include "platform/flow_scope.h"
#include "qa/qa_store.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <functional>

class TdmMain;
class TQaSheetView;

// What the tab asks of the questions' store (qa_store.h): writing the answer page and posting a
// question, as calls that another way to the database can stand in for.
struct TQaStoreCalls
{
    std::function<QCoro::Task<QString>(qlonglong customerId, QaQueryHook hook)> writePage;
    std::function<QCoro::Task<qlonglong>(TCurrentUser user, QString text, QDateTime now)> postQuestion;

    // WriteQaPage and PostQuestion on dm.
    static TQaStoreCalls of(TdmMain &dm);
};

class TQaController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TQaController)

public:
    // Answers the view's requests through store; dm, view and user outlive the controller.
    TQaController(TdmMain &dm, TQaStoreCalls store, TQaSheetView &view, const TCurrentUser &user,
                  QObject *parent = nullptr);

    // Writes "bbsinfo.html" for the customer and has the browser load it. Does nothing without a
    // network. Throws AppError: before any statement when the file cannot be written; after the
    // browser was told to load the part written so far when a database error ended the page.
    // Quiet: no loading window (a refresh the customer did not ask for).
    enum class Feedback { Loading, Quiet };
    QCoro::Task<> RefreshQaPage(qlonglong customerId, Feedback feedback = Feedback::Loading);

    // Ends the flows the tab's buttons started (a logout, a new login).
    void endFlows() { m_flows.cancel(); }

    // Handlers of the tab; the view's requests run them inside guardedFlow(). While one runs,
    // "刷新" and "提问" are disabled. text is what the question box holds.
    QCoro::Task<> btnSearchClick();
    QCoro::Task<> btnAskClick(QString text);

    // Test seams: the clock that stamps questions, and a hook before each statement of a refresh.
    void setClockForTests(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setQueryHookForTests(QaQueryHook hook) { m_queryHook = std::move(hook); }

private:
    TdmMain &m_dm;
    TQaStoreCalls m_store;
    TQaSheetView &m_view;
    const TCurrentUser &m_user;
    std::function<QDateTime()> m_clock;
    QaQueryHook m_queryHook;
    int m_busy = 0; // flows under way that write the page

    void setBusy(bool busy);

    TFlowScope m_flows; // last: ends first
};
