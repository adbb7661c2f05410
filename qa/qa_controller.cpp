// The advisor-online tab: its widgets, the posting of questions and the refresh of the answer page.
#include "qa/qa_controller.h"

#include "data/app_error.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "qa/ask_memo.h"
#include "qa/qa_browser.h"
#include "ui/TimerDlg.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"
#include "ui/message_box.h"

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPanelHeight = 289;

// Keeps a panel along the top of its sheet as wide as the sheet.
class TopAligned final : public QObject
{
public:
    TopAligned(QWidget *panel, QWidget *sheet)
        : QObject(panel)
        , m_panel(panel)
    {
        sheet->installEventFilter(this);
        m_panel->setGeometry(0, 0, sheet->width(), kPanelHeight);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            m_panel->setGeometry(0, 0, static_cast<QWidget *>(watched)->width(), kPanelHeight);
        return false;
    }

private:
    QWidget *m_panel;
};

} // namespace

QaSheet TQaController::createQaSheet(QWidget *stbsht6)
{
    QaSheet s;
    auto *panel = new QFrame(stbsht6);
    s.spnl1 = panel;
    panel->setObjectName(QStringLiteral("spnl1"));
    panel->setFrameShape(QFrame::NoFrame);
    panel->resize(542, kPanelHeight);
    new TopAligned(panel, stbsht6);

    s.wbrwsrBBS = new QWebEngineView(panel);
    s.wbrwsrBBS->setObjectName(QStringLiteral("wbrwsrBBS"));
    s.wbrwsrBBS->setAccessibleName(QStringLiteral("投顾在线问答"));
    installQaWebPage(s.wbrwsrBBS);
    auto *fill = new QHBoxLayout(panel);
    fill->setContentsMargins(1, 1, 1, 1); // 540 × 287 inside the panel's edge
    fill->addWidget(s.wbrwsrBBS);

    s.btnSearch = new QPushButton(QStringLiteral("刷新"), panel);
    s.btnSearch->setObjectName(QStringLiteral("btnSearch"));
    s.btnSearch->setGeometry(464, 1, 37, 23);
    s.btnSearch->raise(); // over the browser's top right corner

    s.mmoAsk = new AskMemo(stbsht6);
    s.mmoAsk->setObjectName(QStringLiteral("mmoAsk"));
    s.mmoAsk->setGeometry(1, 295, 462, 46);
    s.mmoAsk->setMaxBytes(300);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    s.mmoAsk->setFont(font);
    QPalette pal = s.mmoAsk->palette();
    pal.setColor(QPalette::Base, QColor(0xEC, 0xF3, 0xF6));
    pal.setColor(QPalette::Text, QColor(0x2B, 0x35, 0x4D));
    s.mmoAsk->setPalette(pal);
    s.mmoAsk->setSkinSection(QStringLiteral("PAGECONTROL"));
    s.mmoAsk->setAccessibleName(QStringLiteral("向分析师提问"));

    s.btnAsk = new QPushButton(QStringLiteral("提问"), stbsht6);
    s.btnAsk->setObjectName(QStringLiteral("btnAsk"));
    s.btnAsk->setGeometry(469, 295, 73, 46);
    s.btnAsk->setProperty("skinSection", QStringLiteral("BUTTON"));
    return s;
}

TQaController::TQaController(TdmMain &dm, const TCurrentUser &user, const QaSheet &sheet, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_user(user)
    , m_sheet(sheet)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    connect(m_sheet.btnSearch, &QPushButton::clicked, this,
            [this] { guardedFlow(this, [this] { return btnSearchClick(); }); });
    connect(m_sheet.btnAsk, &QPushButton::clicked, this,
            [this] { guardedFlow(this, [this] { return btnAskClick(); }); });
    connect(m_sheet.mmoAsk, &AskMemo::clicked, this, [this] { guarded([&] { mmoAskClick(); }); });
    connect(m_sheet.mmoAsk, &AskMemo::mouseLeft, this, [this] { guarded([&] { mmoAskMouseLeave(); }); });
}

void TQaController::setBusy(bool busy)
{
    m_busy += busy ? 1 : -1;
    m_sheet.btnSearch->setEnabled(m_busy == 0);
    m_sheet.btnAsk->setEnabled(m_busy == 0);
}

QCoro::Task<> TQaController::RefreshQaPage(qlonglong customerId, Feedback feedback)
{
    if (!m_dm.EnsureConnected())
        co_return;
    const QPointer<TQaController> self(this);
    setBusy(true);
    const auto idle = qScopeGuard([self] {
        if (self)
            self->setBusy(false);
    });
    const bool loading = feedback == Feedback::Loading;
    if (loading)
        ShowLoadingStatus(u"正在加载中..."_s, 0);
    QString error;
    try {
        error = co_await WriteQaPage(m_dm, customerId, m_queryHook);
    } catch (const AppError &) {
        if (loading)
            HideLoadingStatus(); // the file could not be written: nothing to load
        throw;
    }
    if (!self)
        co_return;
    // The file is complete (or holds what was written before an error) and closed by now.
    const QString path = qaPagePath(m_dm.programFolder());
    if (auto *page = qobject_cast<QaWebPage *>(m_sheet.wbrwsrBBS->page()))
        page->showFile(path);
    else
        m_sheet.wbrwsrBBS->load(QUrl::fromLocalFile(path));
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

QCoro::Task<> TQaController::btnAskClick()
{
    const QPointer<TQaController> self(this);
    setBusy(true);
    {
        const auto idle = qScopeGuard([self] {
            if (self)
                self->setBusy(false);
        });
        co_await PostQuestion(m_dm, m_user, m_sheet.mmoAsk->text(), m_clock());
    }
    if (!self)
        co_return;
    ShowTimedMessage(1000, true);
    showMessage(m_sheet.mmoAsk->window(), u"感谢您的留言，分析师将会在稍后时间内对您的问题进行解答"_s);
    m_sheet.mmoAsk->clear();
    co_await RefreshQaPage(m_user.Id);
}

void TQaController::mmoAskClick()
{
    m_sheet.mmoAsk->setSkinSection(QStringLiteral("EDIT"));
}

void TQaController::mmoAskMouseLeave()
{
    m_sheet.mmoAsk->setSkinSection(QStringLiteral("PAGECONTROL"));
}
