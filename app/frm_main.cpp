// TfrmMain: layout, start-up, banner and cover, tray life, and the account state of the window.
#include "app/frm_main.h"

#include "accounts/account_session.h"
#include "accounts/frm_Regist.h"
#include "accounts/login_controller.h"
#include "accounts/login_panel.h"
#include "app/desktop_integration.h"
#include "app/member_content.h"
#include "app/news_announcer.h"
#include "app/tray_commands.h"
#include "data/dm_Main.h"
#include "data/news_watch.h"
#include "platform/http_client.h"
#include "platform/http_get.h"
#include "qa/qa_controller.h"
#include "qa/qa_sheet_view.h"
#include "reports/cover_panel.h"
#include "reports/report_shelf.h"
#include "reports/shelf_view.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"
#include "ui/gui_common.h"
#include "ui/page_control.h"
#include "ui/picture_button.h"
#include "videos/video_library.h"
#include "videos/video_sheet_view.h"
#include "web/banner.h"
#include "web/content_browser.h"
#include "web/page_rest.h"
#include "web/web_tabs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

// The built-in pictures live in this static library; make sure the linker keeps them.
static void initBuiltinPictures()
{
    Q_INIT_RESOURCE(lanyue);
}

namespace {

constexpr int kClientWidth = 744;
constexpr int kClientHeight = 528;

} // namespace

TfrmMain::TfrmMain(TdmMain &dm, QWidget *parent)
    : QWidget(parent)
    , m_dm(dm)
{
    initBuiltinPictures();
    ui::followAccessibilityInWebPages(); // before the first page is made
    setObjectName(QStringLiteral("frmMain"));
    account = new TAccountSession(m_dm, this);
    account->setObjectName(QStringLiteral("account"));
    // The news watch starts from what is there at login: it subscribes before the window's loads.
    news = new TNewsWatch(m_dm, this);
    news->setObjectName(QStringLiteral("news"));
    connect(account, &TAccountSession::loggedIn, news,
            [this] { news->watch(account->CurrentUser.Id, account->CurrentUser.Type); });
    connect(account, &TAccountSession::loggedOut, news, &TNewsWatch::forget);
    idhtpIMage = new THttpClient(this);
    idhtpIMage->setObjectName(QStringLiteral("idhtpIMage"));
    buildWindow();
    buildTray();

    // The end of the desktop session ends the program without a question.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        close();
        m_quitting = true;
        m_dm.stop();
        QCoreApplication::exit(0);
    });

    // An action that has to wait for a connection attempt under way (the one started at start-up,
    // or any later one) shows the loading window meanwhile, unless it is shown already.
    connect(&m_dm, &TdmMain::waitingForConnection, this, [this](bool waiting) {
        if (waiting) {
            const TfrmLoad *load = LoadingWindow();
            if (load && load->isVisible())
                return;
            m_loadingForConnection = true;
            ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        } else if (m_loadingForConnection) {
            m_loadingForConnection = false;
            HideLoadingStatus();
        }
    });
}

TfrmMain::~TfrmMain()
{
    // Before any control or subsystem goes: the flows reach into them as they unwind.
    endAccountFlows();
    m_loginController->endFlows();
    tray->endFlows();
    m_flows.cancel();
}

void TfrmMain::endAccountFlows()
{
    m_accountFlows.cancel();
    qa->endFlows();
    shelf->endFlows();
    // The news watch ends its own checks as it forgets a customer or watches the next one.
}

const TCurrentUser &TfrmMain::CurrentUser() const
{
    return account->CurrentUser;
}

void TfrmMain::buildWindow()
{
    setWindowTitle(ui::appTitle());
    setWindowIcon(QIcon(QStringLiteral(":/lanyue/app.png")));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(ui::songTi(12));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    spnl2 = new QFrame(this);
    spnl2->setObjectName(QStringLiteral("spnl2"));
    spnl2->setGeometry(0, 0, kClientWidth, kClientHeight);
    QPalette pal = spnl2->palette();
    pal.setColor(QPalette::WindowText, ui::labelColor());
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    spnl2->setPalette(pal);

    img1 = new TBanner(*idhtpIMage, spnl2);

    spgcntrl1 = new TPageControl(QSize(77, 28), spnl2); // every tab 77 x 28, whatever the skin draws
    spgcntrl1->setObjectName(QStringLiteral("spgcntrl1"));
    spgcntrl1->setGeometry(186, 138, 550, 382);
    spgcntrl1->setDocumentMode(false);
    spgcntrl1->setUsesScrollButtons(false);
    spgcntrl1->tabBar()->setExpanding(false);

    stbsht1 = addSheet("stbsht1", QStringLiteral("日策略"));
    stbsht4 = addSheet("stbsht4", QStringLiteral(" 周战报"));
    stbsht2 = addSheet("stbsht2", QStringLiteral(" 股民学堂"));
    stbsht3 = addSheet("stbsht3", QStringLiteral(" 博客直播 "));
    auto *videoView = new TVideoSheetView;
    stbsht5 = addSheet("stbsht5", QStringLiteral(" 交易课堂"), videoView);
    shtShenyan = addSheet("shtShenyan", QStringLiteral(" 交易内参"));
    auto *qaView = new TQaSheetView;
    stbsht6 = addSheet("stbsht6", QStringLiteral(" 投顾在线"), qaView);
    wbrwsrDaily = addBrowser(stbsht1, "wbrwsrDaily");
    wbrwsrMag = addBrowser(stbsht4, "wbrwsrMag");
    wbrwsrFreeVideo = addBrowser(stbsht2, "wbrwsrFreeVideo");
    wbrwsrBoke = addBrowser(stbsht3, "wbrwsrBoke");
    // A page is announced by its tab's name before its own title.
    for (const auto &[view, sheet] :
         { std::pair { wbrwsrDaily, SheetDaily }, std::pair { wbrwsrMag, SheetMag },
           std::pair { wbrwsrFreeVideo, SheetFreeVideo }, std::pair { wbrwsrBoke, SheetBoke } })
        view->setAccessibleName(spgcntrl1->tabText(sheet).trimmed());
    videos = new TVideoLibrary(m_dm, TVideoStore(m_dm), *videoView, spgcntrl1, this);
    qaView->setAskIcon(QIcon(QStringLiteral(":/lanyue/imBig2.png")));
    qa = new TQaController(m_dm, TQaStoreCalls::of(m_dm), *qaView, account->CurrentUser, this);
    qa->setObjectName(QStringLiteral("qa"));
    // Designed in the logged-out state, so that a start-up cut short by an error stays consistent.
    for (int i = SheetBoke; i <= SheetQa; ++i)
        spgcntrl1->setTabShown(i, false);
    spgcntrl1->setCurrentIndex(SheetDaily);

    spnl3 = new TCoverPanel(m_dm, spnl2);
    auto *spnlShenyan = new TShelfView(shtShenyan);
    shelf = new TReportShelf(m_dm, TReportStore(m_dm), *spnlShenyan, account->CurrentUser, m_dm.settings(), this);
    connect(spnl3, &TCoverPanel::readRequested, shelf, &TReportShelf::coverReadRequested);
    connect(spnl3, &TCoverPanel::downloadRequested, shelf, &TReportShelf::coverDownloadRequested);
    connect(shelf, &TReportShelf::coverReadBusy, spnl3, &TCoverPanel::setReadBusy);
    connect(shelf, &TReportShelf::coverDownloadBusy, spnl3, &TCoverPanel::setDownloadBusy);
    m_memberContent = std::make_unique<TMemberContentLoader>(m_dm, *shelf, *videos, *qa);

    login = new TLoginPanel(spnl2);
    m_loginController = new TLoginController(m_dm, *account, *login, this);
    connect(login, &TLoginPanel::exitRequested, this, [this] { guarded([&] { btnExitClick(); }); });
    // A login or a logout ends whatever the previous account's flows still wait for: nothing of
    // that account is shown afterwards.
    connect(account, &TAccountSession::loggedIn, this, [this](int type) {
        endAccountFlows();
        guardedFlow(m_accountFlows, [this, type] { return ApplyAccountState(type); });
    });
    connect(account, &TAccountSession::loggedOut, this, [this] {
        endAccountFlows();
        guardedFlow(m_accountFlows, [this] { return ApplyAccountState(0); });
    });

    m_pageRest = new TPageRest({ wbrwsrDaily, wbrwsrMag, wbrwsrFreeVideo, wbrwsrBoke, qaView->browser() }, this);

    // The placeholder of the member tabs sits exactly where they appear after login.
    spnl10 = new QFrame(spnl2);
    spnl10->setObjectName(QStringLiteral("spnl10"));
    spnl10->setGeometry(417, 134, 232, 35);
    img3 = new TPictureButton(spnl10);
    img3->setObjectName(QStringLiteral("img3"));
    img3->setGeometry(-76, 0, 309, 32);
    img3->setPixmap(QPixmap(QStringLiteral(":/lanyue/img3.png")));
    img3->setCursor(Qt::WhatsThisCursor);
    img3->setAccessibleName(QStringLiteral("会员栏目：交易课堂、交易内参、投顾在线"));
    img3->setAccessibleDescription(QStringLiteral("登录后开放；按下查看如何注册"));
    connect(img3, &TPictureButton::clicked, this, [this] { guarded([&] { img3Click(); }); });
    spnl10->raise();
    // Tab goes from the tabs to the placeholder that stands beside them.
    QWidget::setTabOrder(spgcntrl1, img3);
    // The customer's first step is the account code.
    login->focusCode();
}

QWidget *TfrmMain::addSheet(const char *name, const QString &caption, QWidget *sheet)
{
    if (!sheet)
        sheet = new QWidget;
    sheet->setObjectName(QLatin1String(name));
    spgcntrl1->addTab(sheet, caption);
    return sheet;
}

QWebEngineView *TfrmMain::addBrowser(QWidget *sheet, const char *name)
{
    // No web engine starts until the first page is asked for, so an offline start pays nothing.
    auto *view = new TContentBrowser(sheet);
    view->setObjectName(QLatin1String(name));
    view->setGeometry(0, 0, 542, 344);
    return view;
}

void TfrmMain::buildTray()
{
    m_desktop = new TDesktopIntegration(*this, this);
    connect(m_desktop, &TDesktopIntegration::showWindowRequested, this,
            [this] { guarded([&] { ShowMainWindow(true); }); });
    connect(m_desktop, &TDesktopIntegration::quitRequested, this, [this] { guarded([&] { pmExitClick(); }); });

    tray = new TTrayCommands(m_dm, m_dm.settings(), *idhtpIMage, *m_desktop, this, this);

    m_announcer = new TNewsAnnouncer(*m_desktop, *account, *news, this);
    connect(m_announcer, &TNewsAnnouncer::openRequested, this, [this](Sheet sheet) {
        ShowMainWindow(true);
        spgcntrl1->setCurrentIndex(sheet);
        guardedFlow(m_accountFlows, [this, sheet] { return refreshSheet(sheet, false); });
    });
    connect(m_announcer, &TNewsAnnouncer::refreshRequested, this, [this](Sheet sheet) {
        guardedFlow(m_accountFlows, [this, sheet]() -> QCoro::Task<> {
            try {
                co_await refreshSheet(sheet, true);
            } catch (const AppError &) {
                // Nobody asked for this refresh: the page or the server failing waits for the next
                // one. Anything else reaches the error box as from any flow.
            }
        });
    });
}

QCoro::Task<> TfrmMain::refreshSheet(Sheet sheet, bool quiet)
{
    const TCurrentUser &user = account->CurrentUser;
    if (sheet == SheetQa) {
        const TQaController::Feedback feedback
            = quiet ? TQaController::Feedback::Quiet : TQaController::Feedback::Loading;
        co_await qa->RefreshQaPage(user.Id, feedback);
    } else if (sheet == SheetShelf)
        co_await shelf->LoadReportShelf(user.Type);
}

void TfrmMain::FormCreate()
{
    // The skin "WLM": a style sheet beside the program; without it Qt's own look stays.
    QFile skin(m_dm.programFolder() + QStringLiteral("WLM.qss"));
    if (skin.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
    account->logOut();
    setLoadingStatusOwner(this, m_dm.programFolder());
    ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
    ApplyPageSettings();
    ShowLoadingStatus(QStringLiteral("加载完成"), 1);
    guardedFlow(m_flows, [this] { return startUp(); });
}

QCoro::Task<> TfrmMain::startUp()
{
    const auto done = qScopeGuard([this] {
        HideLoadingStatus();
        Q_EMIT startedUp();
    });
    co_await LoadBanner();
    co_await ApplyAccountState(0);
}

const TClientSettings &TfrmMain::settings() const
{
    return m_dm.settings();
}

void TfrmMain::ApplyPageSettings()
{
    const TPageSettings &page = m_dm.settings().PageSettings();
    tray->SetMessageIndicator(page.GetMsgFlag);
    news->configure(page.MsgInterval, page.GetMsgFlag);
}

void TfrmMain::ShowMainWindow(bool show)
{
    if (show) {
        showNormal();
        raise();
        activateWindow();
    } else {
        hide();
    }
}

QCoro::Task<> TfrmMain::LoadBanner()
{
    if (!m_dm.EnsureConnected())
        co_return;
    co_await img1->load(m_dm.settings().PageSettings().url, m_dm.programFolder());
}

QCoro::Task<> TfrmMain::ApplyAccountState(int t)
{
    const bool member = t != 0;
    for (int i = SheetDaily; i <= SheetFreeVideo; ++i)
        spgcntrl1->setTabShown(i, true);
    spgcntrl1->setTabShown(SheetBoke, false);
    for (int i = SheetVideo; i <= SheetQa; ++i)
        spgcntrl1->setTabShown(i, member);
    // The placeholder goes with the tab set, before any content loads: a content error (reported
    // as always) must not leave it over the member tabs of a paying customer.
    if (member) {
        spnl10->hide();
    } else {
        spnl10->show();
        spnl10->raise();
    }
    if (!m_dm.EnsureConnected())
        co_return;
    if (!member) {
        NavigateDaily();
        NavigateMag();
        NavigateFreeVideo();
        co_return;
    }
    NavigateMag();
    NavigateDaily();
    NavigateFreeVideo();
    co_await m_memberContent->load(t, account->CurrentUser.Id);
}

void TfrmMain::NavigateDaily()
{
    ::NavigateDaily(wbrwsrDaily, m_dm, m_dm.settings().PageSettings());
}

void TfrmMain::NavigateMag()
{
    ::NavigateMag(wbrwsrMag, m_dm, m_dm.settings().PageSettings());
}

void TfrmMain::NavigateFreeVideo()
{
    ::NavigateFreeVideo(wbrwsrFreeVideo, m_dm, m_dm.settings().PageSettings());
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (m_quitting) {
        event->accept();
        return;
    }
    // A close request hides the window into the tray; without a tray the window would be lost,
    // so it is minimised instead.
    event->ignore();
    if (m_desktop->trayAvailable()) {
        ShowMainWindow(false);
        m_desktop->showIcon();
    } else {
        showMinimized();
    }
}

void TfrmMain::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (isMinimized())
        return; // the system's ordinary minimise: no tray icon
    m_desktop->showIcon();
    HideLoadingStatus();
    // Nobody watches a video or reads a page in the tray: their memory goes back to the system.
    videos->StopVideo();
    m_pageRest->windowHidden();
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_desktop->hideIcon();
    m_pageRest->windowShown();
}

void TfrmMain::contextMenuEvent(QContextMenuEvent *event)
{
    // Without a tray the tray menu's commands stay reachable from the window itself.
    if (!m_desktop->trayAvailable())
        m_desktop->popupMenu(event->globalPos());
    else
        QWidget::contextMenuEvent(event);
}

void TfrmMain::btnExitClick()
{
    close();
    pmExitClick();
}

void TfrmMain::pmExitClick()
{
    m_quitting = true;
    m_desktop->hideIcon();
    // Every flow still waiting ends here and unwinds (its files removed, its windows closed)
    // before the program does; the database thread ends after the statement under way.
    TFlowScope::cancelEverywhere();
    m_dm.stop();
    QCoreApplication::exit(0);
}

void TfrmMain::img3Click()
{
    if (frmRegist)
        frmRegist->ShowOver(this);
}
