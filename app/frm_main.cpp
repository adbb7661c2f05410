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
#include "reports/report_shelf.h"
#include "reports/shelf_view.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"
#include "ui/gui_common.h"
#include "ui/page_control.h"
#include "ui/picture_button.h"
#include "videos/video_library.h"
#include "videos/video_sheet_view.h"
#include "web/content_browser.h"
#include "web/page_rest.h"
#include "web/web_tabs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoroTimer>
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
// How long a status shown with mode 1 stays on the loading window.
constexpr int kLoadingPauseMs = 200;

QPixmap builtinCover()
{
    QPixmap pm(QStringLiteral(":/lanyue/cover.png"));
    if (pm.isNull()) {
        pm = QPixmap(160, 216);
        pm.fill(QColor(236, 243, 246));
    }
    return pm;
}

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

    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(2000);
    connect(tmr1, &QTimer::timeout, this, [this] { guarded([&] { tmr1Timer(); }); });
    tmr1->start();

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

TfrmMain::~TfrmMain() = default;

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

    img1 = new QLabel(spnl2);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setGeometry(1, 1, 742, 131);
    img1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    img1->setAccessibleName(QStringLiteral("首页广告图片"));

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

    spnl3 = new QFrame(spnl2);
    spnl3->setObjectName(QStringLiteral("spnl3"));
    spnl3->setGeometry(8, 138, 172, 265);
    spnl3->setFrameShape(QFrame::StyledPanel);
    img2 = new QLabel(spnl3);
    img2->setObjectName(QStringLiteral("img2"));
    img2->setGeometry(6, 7, 160, 216);
    img2->setAlignment(Qt::AlignCenter);
    img2->setAccessibleName(QStringLiteral("本期封面"));
    img2->setPixmap(builtinCover().scaled(img2->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    btn2 = new QPushButton(QStringLiteral("在线阅读"), spnl3);
    btn2->setObjectName(QStringLiteral("btn2"));
    btn2->setGeometry(6, 231, 79, 22);
    btn3 = new QPushButton(QStringLiteral("本期下载"), spnl3);
    btn3->setObjectName(QStringLiteral("btn3"));
    btn3->setGeometry(87, 231, 79, 22);

    auto *spnlShenyan = new TShelfView(shtShenyan);
    shelf = new TReportShelf(m_dm, TReportStore(m_dm), *spnlShenyan, account->CurrentUser, m_dm.settings(), this);
    connect(btn2, &QPushButton::clicked, shelf, &TReportShelf::coverReadRequested);
    connect(btn3, &QPushButton::clicked, shelf, &TReportShelf::coverDownloadRequested);
    connect(shelf, &TReportShelf::coverReadBusy, btn2, &QWidget::setDisabled);
    connect(shelf, &TReportShelf::coverDownloadBusy, btn3, &QWidget::setDisabled);

    login = new TLoginPanel(spnl2);
    m_loginController = new TLoginController(m_dm, *account, *login, this);
    connect(login, &TLoginPanel::exitRequested, this, [this] { guarded([&] { btnExitClick(); }); });
    connect(account, &TAccountSession::loggedIn, this,
            [this](int type) { guardedFlow(this, [this, type] { return ApplyAccountState(type); }); });
    connect(account, &TAccountSession::loggedOut, this,
            [this] { guardedFlow(this, [this] { return ApplyAccountState(0); }); });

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
        guardedFlow(this, [this, sheet] { return refreshSheet(sheet, false); });
    });
    connect(m_announcer, &TNewsAnnouncer::refreshRequested, this, [this](Sheet sheet) {
        [](TfrmMain *w, Sheet sheet) -> QCoro::Task<> {
            try {
                co_await w->refreshSheet(sheet, true);
            } catch (...) {
                // Nobody asked for this refresh: a failure (or the program quitting) waits for the next one.
            }
        }(this, sheet);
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
    guardedFlow(this, [this] { return startUp(); });
}

QCoro::Task<> TfrmMain::startUp()
{
    const QPointer<TfrmMain> self(this);
    const auto done = qScopeGuard([self] {
        if (!self)
            return;
        HideLoadingStatus();
        Q_EMIT self->startedUp();
    });
    co_await LoadBanner();
    if (self)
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
    const QPointer<TfrmMain> self(this);
    ShowLoadingStatus(u"正在加载中..."_s, 0);
    // A banner is a picture of a few hundred KiB: anything much larger is not one.
    const THttpLimits limits { .maxBodyBytes = 4 * 1024 * 1024, .deadlineMs = 60000 };
    const THttpClient::Result r
        = co_await httpGet(*idhtpIMage, m_dm.settings().PageSettings().url + u"/zhongduan/banner.jpg"_s, limits);
    if (!self)
        co_return;
    QPixmap banner;
    if (!r.ok || !banner.loadFromData(r.body, "JPEG")) {
        ShowLoadingStatus(u"首页广告图片加载失败"_s, 1);
        // The failure stays readable for its moment before the next status takes its place.
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(kLoadingPauseMs);
        co_await pause;
        if (!self)
            co_return;
        banner = QPixmap(); // an unreadable local file leaves the banner empty, quietly
        banner.load(m_dm.programFolder() + u"banner.jpg"_s);
    }
    img1->setPixmap(banner);
    ShowLoadingStatus(u"加载完成"_s, 1);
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
    const QPointer<TfrmMain> self(this);
    // The shelf and the video list from one statement; should it fail, each reads on its own and
    // fails in its own way (the shelf quietly, the categories with a message).
    std::optional<TMemberContent> content;
    try {
        content = co_await readMemberContent(m_dm, t, TReportShelf::kPanels);
    } catch (const DatabaseError &) { }
    if (!self)
        co_return;
    if (content) {
        shelf->ShowReportShelf(content->reports);
        videos->ShowVideoList(content->videos, content->categories);
    } else {
        co_await shelf->LoadReportShelf(t);
        if (!self)
            co_return;
        co_await videos->LoadVideoList(t);
        if (!self)
            co_return;
    }
    co_await qa->RefreshQaPage(account->CurrentUser.Id);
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
    // A statement still waiting is given up: its wait ends with the message loop's, and the
    // database thread ends after it.
    m_dm.stop();
    QCoreApplication::exit(0);
}

void TfrmMain::tmr1Timer()
{
    if (!m_dm.EnsureConnected(TdmMain::Attempt::Throttled))
        return;
    // Reload only a file whose bytes changed (a replacement of the same size and time included);
    // a missing or unreadable one keeps the picture shown, quietly, and so does one that does not
    // decode, until it is replaced again.
    const QString path = m_dm.programFolder() + QStringLiteral("zhanbao.png");
    if (!m_cover || m_cover->path() != path)
        m_cover.emplace(path);
    const std::optional<QByteArray> bytes = m_cover->fresh();
    if (!bytes)
        return;
    QPixmap cover;
    if (!cover.loadFromData(*bytes))
        return;
    img2->setPixmap(cover.scaled(img2->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfrmMain::img3Click()
{
    if (frmRegist)
        frmRegist->ShowOver(this);
}
