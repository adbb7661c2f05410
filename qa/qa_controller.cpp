// The advisor-online tab: posting questions and refreshing the answer page its view shows.
#include "qa/qa_controller.h"

#include "data/app_error.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "qa/qa_sheet_view.h"
#include "ui/TimerDlg.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"
#include "ui/message_box.h"

#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

TQaStoreCalls TQaStoreCalls::of(TdmMain &dm)
{
    return {
        [&dm](qlonglong customerId, QaQueryHook hook) { return WriteQaPage(dm, customerId, std::move(hook)); },
        [&dm](TCurrentUser user, QString text, QDateTime now) {
            return PostQuestion(dm, std::move(user), std::move(text), std::move(now));
        },
    };
}

TQaController::TQaController(TdmMain &dm, TQaStoreCalls store, TQaSheetView &view, const TCurrentUser &user,
                             QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_store(std::move(store))
    , m_view(view)
    , m_user(user)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    connect(&m_view, &TQaSheetView::refreshRequested, this,
            [this] { guardedFlow(m_flows, [this] { return btnSearchClick(); }); });
    connect(&m_view, &TQaSheetView::askRequested, this,
            [this](const QString &text) { guardedFlow(m_flows, [this, text] { return btnAskClick(text); }); });
}

void TQaController::setBusy(bool busy)
{
    m_busy += busy ? 1 : -1;
    m_view.setBusy(m_busy != 0);
}

QCoro::Task<> TQaController::RefreshQaPage(qlonglong customerId, Feedback feedback)
{
    if (!m_dm.EnsureConnected())
        co_return;
    setBusy(true);
    const auto idle = qScopeGuard([this] { setBusy(false); });
    const bool loading = feedback == Feedback::Loading;
    if (loading)
        ShowLoadingStatus(u"正在加载中..."_s, 0);
    // Until the page is shown: a file that could not be written, or the flow ended (a logout),
    // leaves no loading window behind.
    auto unfinished = qScopeGuard([loading] {
        if (loading)
            HideLoadingStatus();
    });
    const QString error = co_await m_store.writePage(customerId, m_queryHook);
    unfinished.dismiss();
    // The file is complete (or holds what was written before an error) and closed by now.
    const QString path = qaPagePath(m_dm.programFolder());
    m_view.showPage(path);
    if (loading)
        ShowLoadingStatus(u"加载完成"_s, 1);
    if (!error.isEmpty())
        throw AppError(error);
}

QCoro::Task<> TQaController::btnSearchClick()
{
    if (m_user.LoggedIn) // the tab is hidden otherwise
        co_await RefreshQaPage(m_user.Id);
}

QCoro::Task<> TQaController::btnAskClick(QString text)
{
    setBusy(true);
    {
        const auto idle = qScopeGuard([this] { setBusy(false); });
        const QDateTime now = m_clock();
        co_await m_store.postQuestion(m_user, text, now);
    }
    ShowTimedMessage(1000, true);
    showMessage(m_view.window(), u"感谢您的留言，分析师将会在稍后时间内对您的问题进行解答"_s);
    m_view.clearQuestion();
    co_await RefreshQaPage(m_user.Id);
}
