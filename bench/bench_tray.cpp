// Memory of the whole process tree after a minute in the tray, on small pages and on the demo's
// pages, three ways: pages kept and drawn with OpenGL (the client before it put pages to rest),
// pages at rest with OpenGL, and the client as it starts (pages at rest, drawn as prepareGraphics
// chooses for this display); the time from a click on the tray icon to the current tab's page
// loaded; and the memory over 20 logins and logouts. Side by side in one run, alternating.
// Run under a display: xvfb-run -a scripts/services run -- build/bench/bench_tray [seconds] [runs]
#include "app/desktop_integration.h"
#include "app/frm_main.h"
#include "app/run_log.h"
#include "app/startup.h"
#include "bench/process_tree.h"
#include "platform/network_check.h"
#include "tests/support/client.h"
#include "tests/support/test_env.h"
#include "web/page_rest.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Runs the event loop until done() holds, or fails the run after timeoutMs.
void waitUntil(const std::function<bool()> &done, int timeoutMs, const char *what)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            std::exit(3);
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QWebEngineView *viewOf(QWidget *sheet)
{
    return sheet->findChild<QWebEngineView *>();
}

bool loaded(QWebEngineView *view)
{
    QWebEnginePage *page = TPageRest::pageOf(view);
    return !page || (!page->isLoading() && !page->url().isEmpty());
}

// Every visible tab in turn, each page loaded, then back to the first.
QTabWidget *tabsOf(const TfrmMain &w)
{
    return testenv::controlOf<QTabWidget>(w, "spgcntrl1");
}

QWebEngineView *dailyOf(const TfrmMain &w)
{
    return testenv::controlOf<QWebEngineView>(w, "wbrwsrDaily");
}

void visitEveryTab(TfrmMain &w)
{
    QTabWidget *spgcntrl1 = tabsOf(w);
    for (int i = 0; i < spgcntrl1->count(); ++i) {
        if (!spgcntrl1->isTabVisible(i))
            continue;
        spgcntrl1->setCurrentIndex(i);
        QWebEngineView *view = viewOf(spgcntrl1->widget(i));
        waitUntil([&] { return !view || loaded(view); }, 30000, "a tab's page");
        settle(200);
    }
    spgcntrl1->setCurrentIndex(SheetDaily);
    waitUntil([&] { return loaded(dailyOf(w)); }, 30000, "the daily page");
}

void logIn(TfrmMain &w)
{
    testenv::controlOf<QLineEdit>(w, "edtName")->setText(QStringLiteral("bench"));
    testenv::controlOf<QLineEdit>(w, "edtPwd")->setText(QStringLiteral("pw"));
    testenv::controlOf<QPushButton>(w, "btnLogin")->click();
    waitUntil([&] { return tabsOf(w)->isTabVisible(SheetQa); }, 30000, "the login");
}

// The client's side: drives the real window, prints its figures.
int child(int argc, char *argv[])
{
    prepareGraphics(argc, argv); // as the program starts: the parent chose OpenGL or left it to the probe
    QApplication app(argc, argv);
    prepareApplication(app);
    runlog::begin(); // as the program starts: the log on (ended at exit)
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QByteArray mode = argv[3];
    const int traySeconds = QByteArray(argv[4]).toInt();
    NetworkCheck::setOverride(true);
    TDesktopIntegration::trayOverrideForTests = true; // hidden into the tray whether or not a tray host runs
    return runClient(
        app,
        [&](TfrmMain &w) {
            auto *rest = w.findChild<TPageRest *>(QStringLiteral("pageRest"));
            rest->setEnabled(mode != "keep");
            logIn(w);
            if (mode == "rounds") {
                for (int round = 1; round <= 20; ++round) {
                    visitEveryTab(w);
                    testenv::controlOf<QToolButton>(w, "btnLogout")->click();
                    waitUntil([&] { return !tabsOf(w)->isTabVisible(SheetQa); }, 30000, "the logout");
                    waitUntil([&] { return loaded(dailyOf(w)); }, 30000, "the daily page");
                    settle(1000);
                    std::printf("ROUND %d %lld\n", round, processtree::pssKiB(QCoreApplication::applicationPid()));
                    std::fflush(stdout);
                    if (round < 20)
                        logIn(w);
                }
                QCoreApplication::exit(0);
                return;
            }
            visitEveryTab(w);
            settle(1000);
            const qint64 visible = processtree::pssKiB(QCoreApplication::applicationPid());
            w.close(); // into the tray
            settle(traySeconds * 1000);
            const qint64 tray = processtree::pssKiB(QCoreApplication::applicationPid());
            for (const auto &[kib, what] : processtree::breakdown(QCoreApplication::applicationPid()))
                std::printf("PART %lld %s\n", kib, qPrintable(what));
            // A click on the tray icon: until the window is drawn with its tab's page loaded.
            QWebEnginePage *page = TPageRest::pageOf(dailyOf(w));
            const bool reloads = page->lifecycleState() == QWebEnginePage::LifecycleState::Discarded;
            bool pageLoaded = !reloads;
            QObject::connect(page, &QWebEnginePage::loadFinished, page, [&](bool) { pageLoaded = true; });
            QElapsedTimer t;
            t.start();
            emit testenv::controlOf<QSystemTrayIcon>(w, "trycnMain")->activated(QSystemTrayIcon::DoubleClick);
            waitUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed() && pageLoaded; }, 30000,
                      "the window and its page");
            QCoreApplication::processEvents();
            const double showMs = double(t.nsecsElapsed()) / 1e6;
            std::printf("RESULT %lld %lld %.1f\n", visible, tray, showMs);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        folder);
}

struct Run
{
    qint64 visibleKiB = 0, trayKiB = 0;
    double showMs = 0;
    QList<qint64> rounds;
    QStringList parts; // the tree in the tray, a process a line
};

// openGL: drawn with OpenGL whatever the display offers, as before the client chose.
Run runChild(const QString &folder, const QString &mode, int traySeconds, bool openGL)
{
    QProcess p;
    if (openGL) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("xcb_glx"));
        p.setProcessEnvironment(env);
    }
    p.setStandardErrorFile(QProcess::nullDevice()); // the web engine talks a lot
    p.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("child"), folder, mode, QString::number(traySeconds) });
    if (!p.waitForStarted() || !p.waitForFinished(20 * 60 * 1000) || p.exitCode() != 0) {
        std::fprintf(stderr, "the client run (%s) failed\n", qPrintable(mode));
        std::exit(2);
    }
    Run r;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.value(0) == "RESULT" && f.size() == 4) {
            r.visibleKiB = f.at(1).toLongLong();
            r.trayKiB = f.at(2).toLongLong();
            r.showMs = f.at(3).toDouble();
        } else if (f.value(0) == "ROUND" && f.size() == 3) {
            r.rounds << f.at(2).toLongLong();
        } else if (f.value(0) == "PART" && f.size() >= 3) {
            r.parts << QStringLiteral("%1 %2")
                           .arg(double(f.at(1).toLongLong()) / 1024.0, 7, 'f', 1)
                           .arg(QString::fromLatin1(line.mid(f.at(0).size() + f.at(1).size() + 2)));
        }
    }
    return r;
}

// The pages of one kind under the test web server, and a program folder whose page.ini names them.
struct Site
{
    QString name;
    testenv::ProgramFolder pf;

    Site(const QString &label, testenv::TestDatabase &db, const QMap<QString, QByteArray> &pages)
        : name(label)
    {
        const QString root = QStringLiteral("/bench-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString dir = testenv::need("LANYUE_HTTP_DIR") + root;
        QDir().mkpath(dir + QStringLiteral("/zhongduan"));
        for (auto it = pages.constBegin(); it != pages.constEnd(); ++it)
            testenv::writeAll(dir + u'/' + it.key(), it.value());
        pf.copyProgramFiles();
        pf.writeLoaderIni(db);
        pf.writePageIni({ QStringLiteral("url=") + testenv::need("LANYUE_HTTP_URL") + root,
                          QStringLiteral("daily=/daily.html"), QStringLiteral("magzine=/magzine.html"),
                          QStringLiteral("freevideo=/freevideo.html") });
    }
};

QByteArray demoPage(const QString &name, const QString &base)
{
    QByteArray text = testenv::readAll(testenv::sourceDir() + QStringLiteral("/demo/www/") + name);
    return text.replace("@HTTP_URL@", base.toLatin1()).replace("@TODAY@", "2026-01-05");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 4 && QByteArray(argv[1]) == "child")
        return child(argc, argv);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs a display: xvfb-run -a scripts/services run -- %s\n", argv[0]);
        return 2;
    }
    // Seconds in the tray before the memory is read; shorter for a quick look.
    const int traySeconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (getuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");

    testenv::TestDatabase db;
    db.exec(QStringLiteral("insert into t_customtype values (2, '黄金会员')"));
    db.exec(QStringLiteral("insert into t_customer values (7, 'bench', 'pw', '张三', 2)"));
    db.exec(QStringLiteral("insert into t_bbs values (1,0,2,'','','大盘怎么看？','张三',7,'2026-01-05 10:00:00',0),"
                           "(2,1,2,'','','震荡为主。','分析师',0,'2026-01-05 11:00:00',1)"));
    const QByteArray small = "<html><head><meta charset=utf-8></head><body><p>今日</p></body></html>";
    std::vector<std::unique_ptr<Site>> sites;
    sites.push_back(std::make_unique<Site>(QStringLiteral("small pages"), db,
                                           QMap<QString, QByteArray> { { QStringLiteral("daily.html"), small },
                                                                       { QStringLiteral("magzine.html"), small },
                                                                       { QStringLiteral("freevideo.html"), small } }));
    const QString base = testenv::need("LANYUE_HTTP_URL");
    sites.push_back(std::make_unique<Site>(
        QStringLiteral("demo pages"), db,
        QMap<QString, QByteArray> {
            { QStringLiteral("daily.html"), demoPage(QStringLiteral("daily.html"), base) },
            { QStringLiteral("magzine.html"), demoPage(QStringLiteral("magzine.html"), base) },
            { QStringLiteral("freevideo.html"), demoPage(QStringLiteral("freevideo.html"), base) } }));

    struct Case
    {
        QString name;
        const Site *site;
        QString mode;
        bool openGL = false;
        std::vector<double> visible {}, tray {}, show {};
        QStringList parts {};
    };
    std::vector<Case> cases;
    for (const auto &site : sites) {
        cases.push_back({ site->name + QStringLiteral(", kept, OpenGL"), site.get(), QStringLiteral("keep"), true });
        cases.push_back({ site->name + QStringLiteral(", at rest, OpenGL"), site.get(), QStringLiteral("rest"), true });
        cases.push_back({ site->name + QStringLiteral(", as it starts"), site.get(), QStringLiteral("rest"), false });
    }
    for (int i = 0; i < rounds; ++i) {
        for (Case &c : cases) {
            const Run r = runChild(c.site->pf.path(), c.mode, traySeconds, c.openGL);
            c.visible.push_back(double(r.visibleKiB) / 1024.0);
            c.tray.push_back(double(r.trayKiB) / 1024.0);
            c.show.push_back(r.showMs);
            c.parts = r.parts;
        }
    }
    const Run loginRounds = runChild(sites.front()->pf.path(), QStringLiteral("rounds"), 0, false);

    std::printf("whole process tree PSS (MiB), median of %d runs; %d s in the tray\n", rounds, traySeconds);
    std::printf("%-34s %10s %10s %14s\n", "case", "visible", "in tray", "tray click ms");
    for (const Case &c : cases)
        std::printf("%-34s %10.1f %10.1f %14.0f\n", qPrintable(c.name), median(c.visible), median(c.tray),
                    median(c.show));
    std::printf("\nin the tray, process by process (MiB, last run):\n");
    for (const Case &c : cases)
        std::printf("%s: %s\n", qPrintable(c.name), qPrintable(c.parts.join(QStringLiteral(", "))));
    std::printf("\n");
    if (loginRounds.rounds.size() == 20) {
        std::printf("20 logins and logouts, every tab visited (MiB):");
        for (qint64 kib : loginRounds.rounds)
            std::printf(" %.0f", double(kib) / 1024.0);
        std::printf("\nround 20 - round 1: %+.1f MiB (goal: within 10)\n",
                    double(loginRounds.rounds.last() - loginRounds.rounds.first()) / 1024.0);
    }
    // Each site's cases in the order kept, at rest with OpenGL, as it starts.
    for (size_t i = 0; i + 2 < cases.size(); i += 3) {
        const Case &kept = cases[i], &rest = cases[i + 1], &starts = cases[i + 2];
        std::printf("ratio %s: in the tray, at rest with OpenGL / kept %.2f, as it starts / kept %.2f; "
                    "tray click, as it starts / kept %.2f\n",
                    qPrintable(kept.site->name), median(rest.tray) / median(kept.tray),
                    median(starts.tray) / median(kept.tray), median(starts.show) / median(kept.show));
    }
    return 0;
}
