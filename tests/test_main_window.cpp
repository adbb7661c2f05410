// The main window shell: start-up, banner, cover, tray life and the general error box.
#include "accounts/frm_Regist.h"
#include "app/desktop_integration.h"
#include "app/frm_main.h"
#include "app/startup.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "platform/single_instance.h"
#include "platform/system_browser.h"
#include "qa/qa_controller.h"
#include "qa/qa_store.h"
#include "reports/cover_panel.h"
#include "tests/support/client.h"
#include "tests/support/modal.h"
#include "tests/support/stall_proxy.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"
#include "ui/picture_button.h"
#include "web/content_browser.h"
#include "web/page_rest.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <cstdio>

using namespace testenv;

namespace {

// The started client, with what these tests ask of its tabs.
struct Start : StartedClient
{
    using StartedClient::StartedClient;

    // The three public tabs and no other.
    bool publicTabsOnly() const
    {
        for (int i = SheetDaily; i <= SheetQa; ++i) {
            if (tabs()->isTabVisible(i) != (i <= SheetFreeVideo))
                return false;
        }
        return true;
    }
    bool memberTabs() const
    {
        return tabs()->isTabVisible(SheetVideo) && tabs()->isTabVisible(SheetShelf) && tabs()->isTabVisible(SheetQa)
            && !tabs()->isTabVisible(SheetBoke);
    }
    QLabel *label(const char *name) const { return control<QLabel>(name); }
    QFrame *spnl10() const { return control<QFrame>("spnl10"); }
    QSystemTrayIcon *trycnMain() const { return control<QSystemTrayIcon>("trycnMain"); }
    // The icon is made when first shown: none yet is none in the tray.
    bool trayIconShown() const
    {
        const auto *icon = w->findChild<QSystemTrayIcon *>(QStringLiteral("trycnMain"));
        return icon && icon->isVisible();
    }
    QAction *action(const char *name) const { return control<QAction>(name); }
    QPushButton *btnSearch() const { return control<QPushButton>("btnSearch"); }
    QTimer *tmr1() const { return control<QTimer>("tmr1"); }
    void logout() const { QTest::mouseClick(control<QToolButton>("btnLogout"), Qt::LeftButton); }
};

// Runs the application's event loop until the program ends it, and returns its exit code; a
// watchdog ends it with -1 after watchdogMs.
int runLoop(int watchdogMs)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    watchdog.start(watchdogMs);
    return QCoreApplication::exec();
}

// A table locked by a connection of the test's own, as another client of the service would hold
// it: statements of the program that read it wait on the server until unlock() (or the end).
class TableLock
{
public:
    TableLock(const TestDatabase &db, const QString &table)
        : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase c = QSqlDatabase::cloneDatabase(db.admin(), m_name);
        require(c.open(), "the lock's connection opens");
        QSqlQuery q(c);
        require(q.exec(QStringLiteral("LOCK TABLES %1 WRITE").arg(table)), "the table is locked");
    }
    ~TableLock()
    {
        unlock();
        QSqlDatabase::removeDatabase(m_name);
    }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    void unlock()
    {
        QSqlDatabase c = QSqlDatabase::database(m_name, false);
        if (!c.isOpen())
            return;
        QSqlQuery(c).exec(QStringLiteral("UNLOCK TABLES"));
        c.close();
    }
    // How many statements of others wait for the lock right now.
    int waiting(TestDatabase &db) const
    {
        return db
            .scalar(QStringLiteral("select count(*) from information_schema.processlist "
                                   "where state like 'Waiting for table%lock' and db = database()"))
            .toInt();
    }

private:
    QString m_name;
};

// Counts the loading window's animation frames shown while the data module waits.
struct FramesWhileWaiting
{
    explicit FramesWhileWaiting(TdmMain &dm)
    {
        QMovie *movie = LoadingWindow()->imgLoading->movie();
        connection = QObject::connect(movie, &QMovie::frameChanged, [this, &dm] {
            const TfrmLoad *load = LoadingWindow();
            if (!dm.isWaiting() || !load->isVisible())
                return;
            ++frames;
            status = load->lbl1->text();
            if (onFrame)
                onFrame(frames);
        });
    }
    ~FramesWhileWaiting() { QObject::disconnect(connection); }
    int frames = 0;
    QString status;
    std::function<void(int)> onFrame;
    QMetaObject::Connection connection;
};

QImage solid(QColor c, int w = 40, int h = 30)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // the loading window reads its animation from the folder of the case that created it
        destroyLoadingWindowForTests();
        NetworkCheck::setOverride(std::nullopt);
        TDesktopIntegration::trayOverrideForTests.reset();
        setErrorSinkForTests({});
    }

    void layoutAndLoggedOutState()
    {
        Start s;
        s.create();
        TfrmMain &w = *s.w;
        QTabWidget *spgcntrl1 = s.tabs();
        QCOMPARE(w.windowTitle(), QStringLiteral("澜岳投顾"));
        QCOMPARE(w.size(), QSize(744, 528));
        QCOMPARE(spgcntrl1->geometry(), QRect(186, 138, 550, 382));
        QCOMPARE(s.spnl10()->geometry(), QRect(417, 134, 232, 35));
        const QStringList captions
            = { QStringLiteral("日策略"),     QStringLiteral(" 周战报"),   QStringLiteral(" 股民学堂"),
                QStringLiteral(" 博客直播 "), QStringLiteral(" 交易课堂"), QStringLiteral(" 交易内参"),
                QStringLiteral(" 投顾在线") };
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(spgcntrl1->tabText(i), captions.at(i));
            QCOMPARE(spgcntrl1->isTabVisible(i), i <= 2);
        }
        // 186 + 3 x 77 = 417: the placeholder starts where the fourth visible tab would
        for (int i = 0; i <= 2; ++i)
            QCOMPARE(spgcntrl1->tabBar()->tabRect(i).size(), QSize(77, 28));
        for (const char *name : { "btnLogin", "btnRegist", "btnExit", "edtName", "edtPwd" })
            QVERIFY2(w.findChild<QWidget *>(QLatin1String(name))->isVisible(), name);
        for (const char *name : { "btnPwd", "btnLogout" })
            QVERIFY2(!w.findChild<QWidget *>(QLatin1String(name))->isVisible(), name);
        QVERIFY(s.spnl10()->isVisible());
        QCOMPARE(s.trayIconShown(), false);
    }

    void startWithoutNetworkMakesNoRequest()
    {
        Start s({ .online = false });
        s.create();
        // The start's flow has ended (the banner would have been awaited in it) and the tabs were
        // pointed at their pages in it: a page asked of the web would have been made there and then.
        settleFlows();
        for (const char *name : { "wbrwsrDaily", "wbrwsrMag", "wbrwsrFreeVideo" })
            QVERIFY2(!s.control<TContentBrowser>(name)->hasContentPage(), name);
        QCOMPARE(s.requests(QStringLiteral("/zhongduan/banner.jpg")), 0);
        QCOMPARE(s.requests(QStringLiteral("/daily.html")), 0);
        QVERIFY(s.label("img1")->pixmap().isNull());
        QVERIFY(!testenv::settle(s.dm->isConnectionOpen()));
    }

    void bannerFromTheWebServer()
    {
        Start s;
        QVERIFY(solid(Qt::red, 742, 131).save(s.web.dir() + QStringLiteral("/zhongduan/banner.jpg"), "JPEG"));
        s.create();
        QCOMPARE(s.requests(QStringLiteral("/zhongduan/banner.jpg")), 1);
        const QImage shown = s.label("img1")->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(742, 131));
        QVERIFY(qRed(shown.pixel(10, 10)) > 200 && qGreen(shown.pixel(10, 10)) < 60);
    }

    void unreachableWebServerShowsTheLocalBanner()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        Start s({ .url = dead });
        QFile::remove(s.pf.file(QStringLiteral("banner.jpg")));
        QVERIFY(solid(Qt::blue, 100, 50).save(s.pf.file(QStringLiteral("banner.jpg")), "JPEG"));
        // the statuses the loading window shows while the window starts
        QStringList statuses;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            const TfrmLoad *load = LoadingWindow();
            if (load && load->isVisible() && (statuses.isEmpty() || statuses.last() != load->lbl1->text()))
                statuses << load->lbl1->text();
        });
        watch.start(10);
        s.create();
        watch.stop();
        QCOMPARE(s.label("img1")->pixmap().size(), QSize(100, 50));
        QVERIFY2(statuses.contains(QStringLiteral("首页广告图片加载失败")), qPrintable(statuses.join(u'|')));

        // a body that is no JPEG falls back the same way
        Start t;
        QFile junk(t.web.dir() + QStringLiteral("/zhongduan/banner.jpg"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        QFile::remove(t.pf.file(QStringLiteral("banner.jpg")));
        QVERIFY(solid(Qt::blue, 90, 40).save(t.pf.file(QStringLiteral("banner.jpg")), "JPEG"));
        t.create();
        QCOMPARE(t.label("img1")->pixmap().size(), QSize(90, 40));
    }

    void closeHidesIntoTheTrayAndComesBack()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("needs a tray host (scripts/test starts one)");
        Start s;
        s.create();
        TfrmMain &w = *s.w;
        w.close();
        QTRY_VERIFY(!w.isVisible());
        QVERIFY(s.trycnMain()->isVisible());
        // On an X tray the window has always come back on a double-click; a click alone does nothing.
        emit s.trycnMain()->activated(QSystemTrayIcon::Trigger);
        QCoreApplication::processEvents();
        QVERIFY(!w.isVisible());
        emit s.trycnMain()->activated(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!s.trycnMain()->isVisible());
        w.close();
        QTRY_VERIFY(!w.isVisible());
        s.action("pmMain")->trigger();
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!s.trycnMain()->isVisible());
    }

    // In the tray the pages give their memory back; the window comes back with its tab's page
    // loaded again from the same address.
    void pagesRestInTheTray()
    {
        Start s;
        s.web.put(QStringLiteral("daily.html"), "<html><body>daily</body></html>");
        TDesktopIntegration::trayOverrideForTests = true;
        s.create();
        TfrmMain &w = *s.w;
        auto *rest = w.findChild<TPageRest *>(QStringLiteral("pageRest"));
        QVERIFY(rest);
        rest->setDiscardDelay(std::chrono::milliseconds(0));
        QWebEnginePage *daily = TPageRest::pageOf(s.control<QWebEngineView>("wbrwsrDaily"));
        QVERIFY(daily);
        QTRY_VERIFY_WITH_TIMEOUT(!daily->isLoading() && daily->url().path().endsWith(QStringLiteral("/daily.html")),
                                 20000);
        const QUrl address = daily->url();
        QCOMPARE(s.requests(QStringLiteral("/daily.html")), 1);

        QSignalSpy discarded(rest, &TPageRest::discarded);
        w.close();
        QVERIFY(!w.isVisible());
        QVERIFY(discarded.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(daily->lifecycleState(), QWebEnginePage::LifecycleState::Discarded, 20000);

        QSignalSpy loaded(daily, &QWebEnginePage::loadFinished);
        emit s.trycnMain()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(w.isVisible());
        QVERIFY(loaded.wait(20000));
        QVERIFY(loaded.first().first().toBool());
        QCOMPARE(daily->url(), address);
        QCOMPARE(daily->lifecycleState(), QWebEnginePage::LifecycleState::Active);
        QCOMPARE(s.requests(QStringLiteral("/daily.html")), 2);
    }

    void closeWithoutTrayMinimises()
    {
        TDesktopIntegration::trayOverrideForTests = false;
        Start s;
        s.create();
        s.w->close();
        QTRY_VERIFY(s.w->isMinimized());
        QVERIFY(!s.trayIconShown());
        // the tray menu's commands stay reachable from the window itself
        s.w->showNormal();
        QTRY_VERIFY(s.w->isVisible() && !s.w->isMinimized());
        const QPoint at(20, 20);
        QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, at, s.label("img1")->mapToGlobal(at));
        QApplication::sendEvent(s.label("img1"), &menuRequest);
        QMenu *pmSystem = s.control<QMenu>("pmSystem");
        QTRY_VERIFY(pmSystem->isVisible());
        pmSystem->close();
    }

    void exitEndsTheLoopFromBothStates()
    {
        for (bool hidden : { false, true }) {
            Start s;
            s.create();
            if (hidden) {
                s.w->close();
                QTRY_VERIFY(!s.w->isVisible());
            }
            // posted: it runs once the application's loop does, which it is to end
            QMetaObject::invokeMethod(
                s.w.get(), [&] { s.action("pmExit")->trigger(); }, Qt::QueuedConnection);
            QCOMPARE(runLoop(5000), 0);
        }
        // the login panel's button hides the window, then ends the program
        Start s;
        s.create();
        QMetaObject::invokeMethod(
            s.w.get(), [&] { QTest::mouseClick(s.control<QToolButton>("btnExit"), Qt::LeftButton); },
            Qt::QueuedConnection);
        QCOMPARE(runLoop(5000), 0);
        QVERIFY(!s.w->isVisible());
    }

    // "退出系统" closes the one-instance socket before the window goes: a start meanwhile opens a
    // window of its own instead of being handed to a program that is ending.
    void exitLetsTheNextStartOpenAWindow()
    {
        Start s; // its program folder, database and web folder; the window runClient makes itself
        QTemporaryDir installation;
        SingleInstance instance(installation.path());
        QVERIFY(!instance.handOffToRunning());
        bool answeringWhileTheWindowGoes = true;
        const int rc = runClient(
            *qobject_cast<QApplication *>(QCoreApplication::instance()),
            [&](TfrmMain &w) {
                QObject::connect(&w, &QObject::destroyed,
                                 [&] { answeringWhileTheWindowGoes = instance.isListening(); });
                testenv::controlOf<QAction>(w, "pmExit")->trigger();
            },
            s.pf.path(), &instance);
        QCOMPARE(rc, 0);
        QVERIFY(!answeringWhileTheWindowGoes);
        SingleInstance next(installation.path());
        QVERIFY(!next.handOffToRunning());
        QVERIFY(next.isListening());
    }

    void coverFollowsTheFileOnDisk()
    {
        Start s;
        s.create();
        const QString cover = s.pf.file(QStringLiteral("zhanbao.png"));
        QFile::remove(cover);
        QVERIFY(solid(Qt::green).save(cover));
        QTRY_VERIFY_WITH_TIMEOUT(qGreen(s.label("img2")->pixmap().toImage().pixel(80, 100)) > 200, 3000);
        // a missing or broken file keeps the picture, quietly
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        QFile::remove(cover);
        QFile broken(cover);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("broken");
        broken.close();
        QSignalSpy tick(s.tmr1(), &QTimer::timeout);
        QVERIFY(tick.wait(10000)); // a refresh ran (the window's own handler comes first)
        QVERIFY(qGreen(s.label("img2")->pixmap().toImage().pixel(80, 100)) > 200);
        QVERIFY(errors.isEmpty());
        // offline: the file is not read
        NetworkCheck::setOverride(false);
        QFile::remove(cover);
        QVERIFY(solid(Qt::red).save(cover));
        tick.clear();
        QVERIFY(tick.wait(10000));
        QVERIFY(qGreen(s.label("img2")->pixmap().toImage().pixel(80, 100)) > 200);
    }

    // A picture replaced by one of the same size and time shows at the next tick.
    void coverSeesAReplacementOfTheSameSizeAndTime()
    {
        Start s;
        s.create();
        s.tmr1()->stop(); // its ticks come from this test
        const QString cover = s.pf.file(QStringLiteral("zhanbao.png"));
        const QString beside = s.pf.file(QStringLiteral("zhanbao.new"));
        auto save = [](const QString &path, Qt::GlobalColor colour, qint64 size) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            solid(colour).save(&buffer, "PNG");
            png.append(QByteArray(size - png.size(), '\0')); // after the picture's end, read by nobody
            QFile f(path);
            return size >= png.size() && f.open(QIODevice::WriteOnly) && f.write(png) == size;
        };
        const QDateTime stamp = QDateTime::currentDateTime().addSecs(-3600);
        auto keepTime = [&](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadWrite) && f.setFileTime(stamp, QFileDevice::FileModificationTime);
        };
        auto colour = [&] { return s.label("img2")->pixmap().toImage().pixel(80, 100); };

        QVERIFY(save(cover, Qt::green, 4096) && keepTime(cover));
        s.control<TCoverPanel>("spnl3")->tmr1Timer();
        QCOMPARE(colour(), qRgb(0, 255, 0));
        // rewritten in place
        QVERIFY(save(cover, Qt::blue, 4096) && keepTime(cover));
        s.control<TCoverPanel>("spnl3")->tmr1Timer();
        QCOMPARE(colour(), qRgb(0, 0, 255));
        // a copy renamed over it
        QVERIFY(save(beside, Qt::red, 4096) && keepTime(beside));
        QVERIFY(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(cover).constData()) == 0);
        s.control<TCoverPanel>("spnl3")->tmr1Timer();
        QCOMPARE(colour(), qRgb(255, 0, 0));
    }

    void startupDoesNotWaitForTheDatabase()
    {
        // a database server that never answers
        StallProxy proxy(need("LANYUE_DB_PORT").toUShort());
        proxy.hold();
        QSignalSpy held(&proxy, &StallProxy::holding);
        Start s({ .dbPort = proxy.port() });
        s.create();
        QVERIFY(held.size() == 1 || held.wait());
        // the window is up while the start-up's connection attempt still waits for the server
        QVERIFY(s.dm->isConnecting());
        QVERIFY(s.w->isVisible());

        // The first action waits for that attempt, which the connect time-out ends, while the
        // loading window animates; the statement then fails with the client's error.
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        FramesWhileWaiting animation(*s.dm);
        s.login();
        QVERIFY2(animation.frames >= 3, qPrintable(QString::number(animation.frames)));
        QCOMPARE(animation.status, QStringLiteral("正在加载中..."));
        QCOMPARE(errors.size(), 1);
        QVERIFY(!LoadingWindow()->isVisible());
        QVERIFY(!s.w->CurrentUser().LoggedIn);
    }

    void refreshWhileTheServerStallsKeepsDrawing()
    {
        StallProxy proxy(need("LANYUE_DB_PORT").toUShort());
        Start s({ .dbPort = proxy.port() });
        s.create();
        s.tmr1()->stop(); // its ticks come from this test
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        s.login();
        QVERIFY(s.w->CurrentUser().LoggedIn);
        s.tabs()->setCurrentIndex(6);
        const QString cover = s.pf.file(QStringLiteral("zhanbao.png"));
        QFile::remove(cover);
        QVERIFY(solid(Qt::green).save(cover));
        QFile::remove(s.pf.file(QStringLiteral("bbsinfo.html")));
        auto green = [&] { return s.label("img2")->pixmap().toImage().pixel(80, 100) == qRgb(0, 255, 0); };
        QVERIFY(!green());

        // The server stops answering during "刷新": a cover tick that arrives while the statement
        // waits is handled at once; the loading window keeps animating; then the server answers.
        bool tickWhileWaiting = false;
        bool coverLoadedByTick = false;
        FramesWhileWaiting animation(*s.dm);
        connect(&proxy, &StallProxy::holding, this, [&] { s.tmr1()->start(0); });
        connect(s.tmr1(), &QTimer::timeout, this, [&] { // after the window's own handler
            s.tmr1()->stop();
            tickWhileWaiting = s.dm->isWaiting();
            coverLoadedByTick = green();
            // three more frames drawn during the stall, then the server answers
            animation.onFrame = [&, from = animation.frames](int frames) {
                if (frames == from + 3)
                    proxy.release();
            };
        });
        proxy.hold();
        QTest::mouseClick(s.btnSearch(), Qt::LeftButton);
        settleFlows();
        QVERIFY(tickWhileWaiting);
        QVERIFY(coverLoadedByTick);
        QVERIFY(animation.frames >= 3);
        QCOMPARE(animation.status, QStringLiteral("正在加载中..."));
        // the refresh carried on once the server answered
        QVERIFY(errors.isEmpty());
        QVERIFY(!s.dm->isWaiting());
        QVERIFY(QFile::exists(s.pf.file(QStringLiteral("bbsinfo.html"))));
    }

    // While a login or a refresh waits on the server, its button is disabled: a second click does
    // nothing, and the button comes back once the first has ended.
    void secondClickWhileTheFirstWaitsDoesNothing()
    {
        StallProxy proxy(need("LANYUE_DB_PORT").toUShort());
        Start s({ .dbPort = proxy.port() });
        s.create();
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        // the login's answer held by the server until the button has been looked at
        auto *btnLogin = s.control<QPushButton>("btnLogin");
        bool loginDisabledWhileWaiting = false;
        connect(
            &proxy, &StallProxy::holding, this,
            [&] {
                loginDisabledWhileWaiting = !btnLogin->isEnabled();
                proxy.release();
            },
            Qt::SingleShotConnection);
        proxy.hold();
        s.login();
        QVERIFY(loginDisabledWhileWaiting);
        QVERIFY(btnLogin->isEnabled());
        QVERIFY(s.w->CurrentUser().LoggedIn);
        s.tabs()->setCurrentIndex(6);
        // the statements of a refresh run on the database thread, counted there
        std::atomic<int> statements = 0;
        s.control<TQaController>("qa")->setQueryHookForTests([&](int, const QString &) { ++statements; });
        QSignalSpy clicks(s.btnSearch(), &QPushButton::clicked);

        bool disabledWhileWaiting = false;
        connect(&proxy, &StallProxy::holding, this, [&] {
            disabledWhileWaiting = !s.btnSearch()->isEnabled();
            QTest::mouseClick(s.btnSearch(), Qt::LeftButton);
            proxy.release();
        });
        proxy.hold();
        QTest::mouseClick(s.btnSearch(), Qt::LeftButton);
        settleFlows();
        QVERIFY(disabledWhileWaiting);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(statements.load(), 1);
        QVERIFY(s.btnSearch()->isEnabled());
        QVERIFY(errors.isEmpty());
    }

    void quitWhileAStatementWaits()
    {
        StallProxy proxy(need("LANYUE_DB_PORT").toUShort());
        Start s({ .dbPort = proxy.port() });
        s.create();
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        s.login();
        QVERIFY(s.w->CurrentUser().LoggedIn);
        s.tabs()->setCurrentIndex(6);

        // "退出系统" while "刷新" waits on a server that stopped answering
        connect(&proxy, &StallProxy::holding, this, [&] { s.action("pmExit")->trigger(); });
        proxy.hold();
        QTimer::singleShot(0, s.w.get(), [&] { QTest::mouseClick(s.btnSearch(), Qt::LeftButton); });
        QCOMPARE(runLoop(20000), 0);
        // the waiting flow ended (WaitCancelled, quietly) before the loop did, and the data module
        // takes no more work
        QVERIFY(errors.isEmpty());
        QVERIFY(!s.dm->isWaiting());
        QVERIFY_THROWS_EXCEPTION(WaitCancelled, testenv::settle(s.dm->NextId(QStringLiteral("t_bbs"))));
        // the worker ends with the statement under way
        proxy.release();
        s.w.reset();
        s.dm.reset();
    }

    // A logout while the member content still waits on the server: the account's flow ends there.
    // When the server answers, no page is written, no loading window shows and the tabs stay
    // those of nobody logged in.
    void logoutDuringTheMemberContent()
    {
        ClientOptions options;
        options.pageLines << QStringLiteral("getMsg=0"); // no news check to wait on the lock too
        Start s(options);
        s.create();
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        const QString shelfEmpty = s.control<QLabel>("lble0")->text();
        TableLock lock(s.db, QStringLiteral("t_magzine"));
        s.control<QLineEdit>("edtName")->setText(QStringLiteral("zhang"));
        s.control<QLineEdit>("edtPwd")->setText(QStringLiteral("pw"));
        QTest::mouseClick(s.control<QPushButton>("btnLogin"), Qt::LeftButton);
        QTRY_VERIFY(s.w->CurrentUser().LoggedIn);
        QTRY_COMPARE(lock.waiting(s.db), 1); // the shelf's statement waits on the server
        QCOMPARE(flows::running(), 1);
        s.logout();
        QCOMPARE(flows::running(), 0); // the account's flows ended with the logout, not later
        lock.unlock();
        s.settle();
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFile::exists(qaPagePath(s.pf.path())));
        QVERIFY(!LoadingWindow()->isVisible());
        QVERIFY(s.publicTabsOnly() && s.spnl10()->isVisible());
        QCOMPARE(s.control<QLabel>("lble0")->text(), shelfEmpty);
    }

    // "退出系统" while the answer page waits on the server: the flow unwinds before the program
    // ends, and nothing of the page's writing is left in the program folder.
    void exitDuringTheAnswerPage()
    {
        ClientOptions options;
        options.pageLines << QStringLiteral("getMsg=0"); // no news check to wait on the lock too
        Start s(options);
        s.create();
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        s.login();
        QVERIFY(s.w->CurrentUser().LoggedIn);
        s.settle();
        const QStringList before = QDir(s.pf.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(before.contains(QStringLiteral("bbsinfo.html")));
        s.tabs()->setCurrentIndex(SheetQa);
        TableLock lock(s.db, QStringLiteral("t_bbs"));
        QTest::mouseClick(s.btnSearch(), Qt::LeftButton);
        QTRY_COMPARE(lock.waiting(s.db), 1);
        // the page being written (its new file open beside the old one), the loading window up
        QVERIFY(LoadingWindow()->isVisible());
        QVERIFY(!s.btnSearch()->isEnabled());
        QTimer::singleShot(0, s.w.get(), [&] { s.action("pmExit")->trigger(); });
        QCOMPARE(runLoop(20000), 0);
        // Already unwound, without another turn of the event loop: what the frames held let go.
        QCOMPARE(flows::running(), 0);
        QVERIFY(!s.dm->isWaiting());
        QVERIFY(!LoadingWindow()); // gone with the loop; it was hidden before that (see the QA tests)
        QVERIFY(s.btnSearch()->isEnabled());
        QCOMPARE(QDir(s.pf.path()).entryList(QDir::Files | QDir::Hidden), before);
        QVERIFY(errors.isEmpty());
        lock.unlock();
        s.w.reset();
        s.dm.reset();
    }

    // What each account state shows: the member tabs for any type but 0, the placeholder of the
    // member tabs otherwise, and a public tab once the member tabs go.
    void accountStateShowsTheTabs()
    {
        Start s;
        s.db.exec(QStringLiteral("insert into t_customer values (10, 'notype', 'x', '孤儿', 5),"
                                 " (11, 'zero', 'z', '零号', 0), (12, 'bad', 'b', '坏', NULL)"));
        s.create();
        QVERIFY(s.publicTabsOnly() && s.spnl10()->isVisible());
        QCOMPARE(s.tabs()->tabText(SheetShelf), QStringLiteral(" 交易内参"));
        QCOMPARE(s.tabs()->tabText(SheetQa), QStringLiteral(" 投顾在线"));

        // a wrong password and a type that cannot be read change nothing
        {
            MessageBoxes boxes;
            s.login(QStringLiteral("zhang"), QStringLiteral("nope"));
            QCOMPARE(boxes.texts.size(), 1);
        }
        QVERIFY(s.publicTabsOnly());
        QStringList errors;
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        s.login(QStringLiteral("bad"), QStringLiteral("b"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(s.publicTabsOnly() && s.spnl10()->isVisible());

        s.login();
        QVERIFY(s.memberTabs());
        QVERIFY(!s.spnl10()->isVisible());
        s.tabs()->setCurrentIndex(SheetShelf); // a member tab is selected at logout
        s.logout();
        QVERIFY(s.publicTabsOnly());
        QVERIFY(s.tabs()->currentIndex() <= SheetFreeVideo);
        QVERIFY(s.spnl10()->isVisible());

        s.login(QStringLiteral("notype"), QStringLiteral("x")); // a type without a name
        QVERIFY(s.memberTabs());
        s.logout();
        s.login(QStringLiteral("zero"), QStringLiteral("z")); // type 0: logged in, the window stays public
        QVERIFY(s.w->CurrentUser().LoggedIn);
        QVERIFY(s.publicTabsOnly() && s.spnl10()->isVisible());
        // and the panel is the account summary with its logout, never the login in the same place
        QVERIFY(!s.control<QPushButton>("btnLogin")->isVisible() && s.control<QToolButton>("btnLogout")->isVisible());
        QVERIFY(s.control<QPushButton>("btnPwd")->isVisible());
        QVERIFY(errors.size() == 1);
        s.logout();
        QVERIFY(!s.w->CurrentUser().LoggedIn && s.control<QPushButton>("btnLogin")->isVisible());

        // A member whose content fails to load still gets the member tabs, not the placeholder.
        s.db.exec(QStringLiteral("rename table t_vidtype to t_vidtype_gone"));
        s.login();
        QCOMPARE(errors.size(), 2);
        QVERIFY(s.memberTabs());
        QVERIFY(!s.spnl10()->isVisible());
        s.db.exec(QStringLiteral("rename table t_vidtype_gone to t_vidtype"));
    }

    // The placeholder of the member tabs opens the rights notice over the window.
    void placeholderOpensTheRightsNotice()
    {
        Start s;
        s.create();
        TfrmRegist notice(s.w.get());
        s.w->setRightsNotice(&notice);
        QStringList opened;
        setBrowserOpenerForTests([&](const QString &u) { opened << u; });
        {
            // the right and the middle button open nothing
            ModalWindows none({});
            QTest::mouseClick(s.control<TPictureButton>("img3"), Qt::RightButton, {}, QPoint(150, 10));
            QTest::mouseClick(s.control<TPictureButton>("img3"), Qt::MiddleButton, {}, QPoint(150, 10));
            QCOMPARE(none.shown, QStringList());
        }
        ModalWindows modal(
            { ModalWindows::as<TfrmRegist>([](TfrmRegist *d) { QTest::mouseClick(d->btnOK, Qt::LeftButton); }) });
        QTest::mouseClick(s.control<TPictureButton>("img3"), Qt::LeftButton, {}, QPoint(150, 10));
        QVERIFY(modal.done());
        setBrowserOpenerForTests({});
        QCOMPARE(opened, QStringList({ UserPageAddress() }));
    }

    // The cover's buttons, wired by the window: logged out they act on the newest report of type
    // 0; while one looks its report up it cannot be pressed, and it comes back afterwards.
    void coverButtonsWaitDisabled()
    {
        Start s;
        s.db.exec(QStringLiteral("insert into t_magzine values (1, 0, '旧封面', 'c/1.pdf', 'http://r.example/1.html'),"
                                 " (2, 0, '本期封面', 'c/2.pdf', 'http://r.example/2.html'),"
                                 " (9, 3, '会员', 'c/9.pdf', 'http://r.example/9.html')"));
        s.create();
        auto *btn2 = s.control<QPushButton>("btn2");
        auto *btn3 = s.control<QPushButton>("btn3");

        QStringList opened;
        bool readEnabledMeanwhile = true;
        setBrowserOpenerForTests([&](const QString &u) {
            opened << u;
            readEnabledMeanwhile = btn2->isEnabled();
        });
        QTest::mouseClick(btn2, Qt::LeftButton);
        settleFlows();
        setBrowserOpenerForTests({});
        QCOMPARE(opened, QStringList { QStringLiteral("http://r.example/2.html") });
        QVERIFY(!readEnabledMeanwhile);
        QVERIFY(btn2->isEnabled());

        bool downloadEnabledMeanwhile = true;
        QString proposed;
        ModalWindows save({ [&](QDialog &dialog) {
            downloadEnabledMeanwhile = btn3->isEnabled();
            if (auto *name = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                proposed = name->text();
            dialog.reject();
        } });
        QTest::mouseClick(btn3, Qt::LeftButton);
        settleFlows();
        QVERIFY(save.done());
        QCOMPARE(proposed, QStringLiteral("本期封面.pdf"));
        QVERIFY(!downloadEnabledMeanwhile);
        QVERIFY(btn3->isEnabled() && btn2->isEnabled());
    }

    void errorsInHandlersReachTheGeneralBox()
    {
        Start s;
        s.create();
        // the database goes away: a login click fails with the server's error, the program goes on
        TDatabaseSettings bad = databaseSettingsFor(s.db);
        bad.dbName = QStringLiteral("no_such_database");
        ProgramFolder pf2;
        pf2.writeLoaderIni(bad, ftpSettings());
        TdmMain dm2(pf2.path());
        guarded([&] { dm2.DataModuleCreate(); });
        TfrmMain w2(dm2);
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        w2.show();
        auto *edtName = controlOf<QLineEdit>(w2, "edtName");
        auto *btnLogin = controlOf<QPushButton>(w2, "btnLogin");
        edtName->setText(QStringLiteral("a"));
        controlOf<QLineEdit>(w2, "edtPwd")->setText(QStringLiteral("b"));
        QTest::mouseClick(btnLogin, Qt::LeftButton);
        settleFlows();
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors.first().isEmpty());
        QVERIFY(btnLogin->isVisible());
        QCOMPARE(edtName->text(), QStringLiteral("a"));
        // the real box: a stop sign titled with the program's name
        setErrorSinkForTests({});
        QString shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        ModalWindows modal({ ModalWindows::as<QMessageBox>([&](QMessageBox *box) {
            shown = box->text();
            icon = box->icon();
            title = box->windowTitle();
            box->done(0);
        }) });
        guarded([] { throw AppError(QStringLiteral("出错了")); });
        QVERIFY(modal.done());
        QCOMPARE(shown, QStringLiteral("出错了"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(title, QStringLiteral("澜岳投顾"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
