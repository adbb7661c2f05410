// The main window shell: start-up, banner, cover, tray life and the general error box.
#include "dm_Main.h"
#include "error_report.h"
#include "frm_Load.h"
#include "frm_main.h"
#include "login_panel.h"
#include "modal.h"
#include "network_check.h"
#include "test_env.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QUuid>

using namespace testenv;

namespace {

// One start of the program against the test servers, with its own web folder under the test
// web server so that request counts belong to this case alone.
struct Start
{
    TestDatabase db;
    ProgramFolder pf;
    QString webRoot; // path under the web server
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmMain> w;

    explicit Start(bool online = true, QString url = {})
    {
        webRoot = QStringLiteral("/") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QDir().mkpath(need("LANYUE_HTTP_DIR") + webRoot + QStringLiteral("/zhongduan"));
        pf.copyProgramFiles();
        pf.writeLoaderIni(db);
        if (url.isNull())
            url = need("LANYUE_HTTP_URL") + webRoot;
        pf.writePageIni({ QStringLiteral("url=") + url, QStringLiteral("daily=/daily.html") });
        NetworkCheck::setOverride(online);
        dm = std::make_unique<TdmMain>(pf.path());
        guarded([&] { dm->DataModuleCreate(); });
    }
    void create()
    {
        w = std::make_unique<TfrmMain>(*dm);
        guarded([&] { w->FormCreate(); });
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    int requests(const QString &path) const { return httpRequests(webRoot + path); }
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
        NetworkCheck::setOverride(std::nullopt);
        TfrmMain::trayOverrideForTests.reset();
        setErrorSinkForTests({});
    }

    void layoutAndLoggedOutState()
    {
        Start s;
        s.create();
        TfrmMain &w = *s.w;
        QCOMPARE(w.windowTitle(), QStringLiteral("澜岳投顾"));
        QCOMPARE(w.size(), QSize(744, 528));
        QCOMPARE(w.spgcntrl1->geometry(), QRect(186, 138, 550, 382));
        QCOMPARE(w.spnl10->geometry(), QRect(417, 134, 232, 35));
        const QStringList captions
            = { QStringLiteral("日策略"),     QStringLiteral(" 周战报"),   QStringLiteral(" 股民学堂"),
                QStringLiteral(" 博客直播 "), QStringLiteral(" 交易课堂"), QStringLiteral(" 交易内参"),
                QStringLiteral(" 投顾在线") };
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(w.spgcntrl1->tabText(i), captions.at(i));
            QCOMPARE(w.spgcntrl1->isTabVisible(i), i <= 2);
        }
        // 186 + 3 x 77 = 417: the placeholder starts where the fourth visible tab would
        for (int i = 0; i <= 2; ++i)
            QCOMPARE(w.spgcntrl1->tabBar()->tabRect(i).size(), QSize(77, 28));
        for (const char *name : { "btnLogin", "btnRegist", "btnExit", "edtName", "edtPwd" })
            QVERIFY2(w.findChild<QWidget *>(QLatin1String(name))->isVisible(), name);
        for (const char *name : { "btnPwd", "btnLogout" })
            QVERIFY2(!w.findChild<QWidget *>(QLatin1String(name))->isVisible(), name);
        QVERIFY(w.spnl10->isVisible());
        QCOMPARE(w.trycnMain->isVisible(), false);
    }

    void startWithoutNetworkMakesNoRequest()
    {
        Start s(false);
        s.create();
        QTest::qWait(300);
        QCOMPARE(s.requests(QStringLiteral("/zhongduan/banner.jpg")), 0);
        QCOMPARE(s.requests(QStringLiteral("/daily.html")), 0);
        QVERIFY(s.w->img1->pixmap().isNull());
        QVERIFY(!s.dm->isConnectionOpen());
    }

    void bannerFromTheWebServer()
    {
        Start s;
        QVERIFY(solid(Qt::red, 742, 131)
                    .save(need("LANYUE_HTTP_DIR") + s.webRoot + QStringLiteral("/zhongduan/banner.jpg"), "JPEG"));
        s.create();
        QCOMPARE(s.requests(QStringLiteral("/zhongduan/banner.jpg")), 1);
        const QImage shown = s.w->img1->pixmap().toImage();
        QCOMPARE(shown.size(), QSize(742, 131));
        QVERIFY(qRed(shown.pixel(10, 10)) > 200 && qGreen(shown.pixel(10, 10)) < 60);
    }

    void unreachableWebServerShowsTheLocalBanner()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        Start s(true, dead);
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
        QCOMPARE(s.w->img1->pixmap().size(), QSize(100, 50));
        QVERIFY2(statuses.contains(QStringLiteral("首页广告图片加载失败")), qPrintable(statuses.join(u'|')));

        // a body that is no JPEG falls back the same way
        Start t;
        QFile junk(need("LANYUE_HTTP_DIR") + t.webRoot + QStringLiteral("/zhongduan/banner.jpg"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        QFile::remove(t.pf.file(QStringLiteral("banner.jpg")));
        QVERIFY(solid(Qt::blue, 90, 40).save(t.pf.file(QStringLiteral("banner.jpg")), "JPEG"));
        t.create();
        QCOMPARE(t.w->img1->pixmap().size(), QSize(90, 40));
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
        QVERIFY(w.trycnMain->isVisible());
        emit w.trycnMain->activated(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!w.trycnMain->isVisible());
        w.close();
        QTRY_VERIFY(!w.isVisible());
        w.pmMain->trigger();
        QTRY_VERIFY(w.isVisible());
        QVERIFY(!w.trycnMain->isVisible());
    }

    void closeWithoutTrayMinimises()
    {
        TfrmMain::trayOverrideForTests = false;
        Start s;
        s.create();
        s.w->close();
        QTRY_VERIFY(s.w->isMinimized());
        QVERIFY(!s.w->trycnMain->isVisible());
        // the tray menu's commands stay reachable from the window itself
        s.w->showNormal();
        QTRY_VERIFY(s.w->isVisible() && !s.w->isMinimized());
        const QPoint at(20, 20);
        QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, at, s.w->img1->mapToGlobal(at));
        QApplication::sendEvent(s.w->img1, &menuRequest);
        QTRY_VERIFY(s.w->pmSystem->isVisible());
        s.w->pmSystem->close();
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
            QTimer::singleShot(100, s.w.get(), [&] { s.w->pmExit->trigger(); });
            QTimer watchdog;
            watchdog.setSingleShot(true);
            bool timedOut = false;
            connect(&watchdog, &QTimer::timeout, [&] {
                timedOut = true;
                QCoreApplication::exit(1);
            });
            watchdog.start(5000);
            QCOMPARE(QCoreApplication::exec(), 0);
            QVERIFY(!timedOut);
        }
        // the login panel's button hides the window, then ends the program
        Start s;
        s.create();
        QTimer::singleShot(100, s.w.get(), [&] { QTest::mouseClick(s.w->login->btnExit, Qt::LeftButton); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!s.w->isVisible());
    }

    void coverFollowsTheFileOnDisk()
    {
        Start s;
        s.create();
        const QString cover = s.pf.file(QStringLiteral("zhanbao.png"));
        QFile::remove(cover);
        QVERIFY(solid(Qt::green).save(cover));
        QTRY_VERIFY_WITH_TIMEOUT(qGreen(s.w->img2->pixmap().toImage().pixel(80, 100)) > 200, 3000);
        // a missing or broken file keeps the picture, quietly
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        QFile::remove(cover);
        QFile broken(cover);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("broken");
        broken.close();
        QSignalSpy tick(s.w->tmr1, &QTimer::timeout);
        QVERIFY(tick.wait(10000)); // a refresh ran (the window's own handler comes first)
        QVERIFY(qGreen(s.w->img2->pixmap().toImage().pixel(80, 100)) > 200);
        QVERIFY(errors.isEmpty());
        // offline: the file is not read
        NetworkCheck::setOverride(false);
        QFile::remove(cover);
        QVERIFY(solid(Qt::red).save(cover));
        tick.clear();
        QVERIFY(tick.wait(10000));
        QVERIFY(qGreen(s.w->img2->pixmap().toImage().pixel(80, 100)) > 200);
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
        w2.login->edtName->setText(QStringLiteral("a"));
        w2.login->edtPwd->setText(QStringLiteral("b"));
        QTest::mouseClick(w2.login->btnLogin, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors.first().isEmpty());
        QVERIFY(w2.login->btnLogin->isVisible());
        QCOMPARE(w2.login->edtName->text(), QStringLiteral("a"));
        // the real box: a stop sign titled with the program's name
        setErrorSinkForTests({});
        QString shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        onNextModal<QMessageBox>([&](QMessageBox *box) {
            shown = box->text();
            icon = box->icon();
            title = box->windowTitle();
            box->done(0);
        });
        guarded([] { throw AppError(QStringLiteral("出错了")); });
        QCOMPARE(shown, QStringLiteral("出错了"));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(title, QStringLiteral("澜岳投顾"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
