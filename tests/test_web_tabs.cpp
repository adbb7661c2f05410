// The web content tabs against the test web server: the addresses the three operations request,
// their gate and reloads, and the settings of the content browser (no script dialogs, Ctrl+N
// ignored, new windows in the system browser, downloads and saved pages with a chosen place, bad
// certificates refused, no engine started for pages never loaded), and the pages at rest while the
// window is hidden.
#include "data/dm_Main.h"
#include "data/settings.h"
#include "platform/network_check.h"
#include "platform/system_browser.h"
#include "tests/support/modal.h"
#include "tests/support/plain_text.h"
#include "tests/support/test_env.h"
#include "web/content_browser.h"
#include "web/page_rest.h"
#include "web/web_tabs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>

using testenv::ModalWindows;
using testenv::ProgramFolder;
using testenv::TestDatabase;

namespace {

// The test web server's address; the paths below are appended to it.
QString base()
{
    return testenv::need("LANYUE_HTTP_URL");
}

// A new page in site, and its path as the server logs it.
QString newPage(const testenv::ServedFolder &site, const QString &name,
                const QByteArray &html = "<html><body>page</body></html>")
{
    site.put(name, html);
    return site.path(name);
}

// Three content browsers shown as tabs would show them, and a connected data module.
struct Tabs
{
    TestDatabase db;
    ProgramFolder folder;
    std::unique_ptr<TdmMain> dm;
    QWidget window;
    TContentBrowser *daily;
    TContentBrowser *mag;
    TContentBrowser *freeVideo;

    Tabs()
    {
        folder.writeLoaderIni(db);
        dm = testenv::connectedDataModule(folder);
        auto *layout = new QVBoxLayout(&window);
        daily = new TContentBrowser(&window);
        mag = new TContentBrowser(&window);
        freeVideo = new TContentBrowser(&window);
        for (auto *b : { daily, mag, freeVideo }) {
            b->setMinimumSize(542, 100);
            layout->addWidget(b);
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not shown");
    }
};

bool waitLoaded(QWebEnginePage *page, int ms = 20000)
{
    QSignalSpy spy(page, &QWebEnginePage::loadFinished);
    return spy.wait(ms) && spy.first().first().toBool();
}

QVariant runScript(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qWarning("script did not answer");
    return result;
}

using Lifecycle = QWebEnginePage::LifecycleState;

// Waits until the page is in state (it changes on the engine's time).
bool waitState(QWebEnginePage *page, Lifecycle state)
{
    if (page->lifecycleState() == state)
        return true;
    QSignalSpy spy(page, &QWebEnginePage::lifecycleStateChanged);
    while (spy.wait(20000)) {
        if (page->lifecycleState() == state)
            return true;
    }
    return page->lifecycleState() == state;
}

// What the save dialog proposed: its title and file name.
struct SaveProposal
{
    QString title;
    QString name;
};

// Reads the save dialog's proposal, then saves to path or (path empty) cancels.
ModalWindows::Step saveDialog(SaveProposal &seen, const QString &path)
{
    return ModalWindows::as<QFileDialog>([&seen, path](QFileDialog *dialog) {
        auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit);
        seen.title = dialog->windowTitle();
        seen.name = nameEdit->text();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        const QFileInfo target(path);
        dialog->setDirectory(target.absolutePath());
        nameEdit->setText(target.fileName()); // as the customer types it
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// The downloads the tabs' profile announces, each seen once the program has answered it (its
// handler was connected first): the request, and the progress window it opened, if any.
struct Downloads
{
    QSignalSpy answered;
    QPointer<QWebEngineDownloadRequest> last;
    QPointer<QWidget> progress;
    bool progressShown = false;
    QString fileShown; // the progress window's file name, as it shows it

    explicit Downloads(Tabs &t)
        : answered(t.daily->contentPage()->profile(), &QWebEngineProfile::downloadRequested)
    {
        QObject::connect(t.daily->contentPage()->profile(), &QWebEngineProfile::downloadRequested, &t.window,
                         [this, &t](QWebEngineDownloadRequest *download) {
                             last = download;
                             progress = t.window.findChild<QWidget *>(QStringLiteral("frmWebDownload"));
                             progressShown = progress && progress->isVisible();
                             if (auto *file
                                 = progress ? progress->findChild<QLabel *>(QStringLiteral("lblFile")) : nullptr)
                                 fileShown = testenv::shownText(file->text(), file->textFormat());
                         });
    }
    // The progress window closes itself when its download ends well; closed, it is gone.
    bool waitProgressClosed()
    {
        if (!progress)
            return true;
        QSignalSpy gone(progress.data(), &QObject::destroyed);
        return gone.wait(20000);
    }
};

} // namespace

class TestWebTabs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        NetworkCheck::setOverride(std::nullopt);
        setBrowserOpenerForTests({});
    }

    // The offline check runs first, before any test has started the web engine in this process.
    void offlineLoadsNothing()
    {
        testenv::ServedFolder site;
        const QString path = newPage(site, QStringLiteral("offline.html"));
        Tabs t;
        NetworkCheck::setOverride(false);
        TPageSettings pages;
        pages.url = base();
        pages.daily = pages.magzine = pages.freevideo = path;
        NavigateDaily(t.daily, *t.dm, pages);
        NavigateMag(t.mag, *t.dm, pages);
        NavigateFreeVideo(t.freeVideo, *t.dm, pages);
        // A navigation is decided in the call: a page asked of the web would have been made there.
        for (auto *b : { t.daily, t.mag, t.freeVideo })
            QVERIFY(!b->hasContentPage());
        QVERIFY(t.window.findChildren<QWebEnginePage *>().isEmpty()); // the engine was never asked
        QCOMPARE(testenv::httpRequests(path), 0);
    }

    void address_data()
    {
        QTest::addColumn<QString>("url"); // "BASE" stands for the test server's address
        QTest::addColumn<QString>("page"); // "PATH" stands for the page's path
        QTest::addColumn<QString>("requested"); // the path the server sees; empty: no request
        QTest::newRow("base and page") << QStringLiteral("BASE") << QStringLiteral("PATH") << QStringLiteral("PATH");
        // The browser asks for "//folder/p.html"; the test server logs it with one slash.
        QTest::newRow("slash on both sides")
            << QStringLiteral("BASE/") << QStringLiteral("PATH") << QStringLiteral("PATH");
        QTest::newRow("query kept as given")
            << QStringLiteral("BASE") << QStringLiteral("PATH?a=1&b=中") << QStringLiteral("PATH?a=1&b=%E4%B8%AD");
        QTest::newRow("empty url: the page alone") << QString() << QStringLiteral("BASEPATH") << QStringLiteral("PATH");
        QTest::newRow("empty page") << QStringLiteral("BASE") << QString() << QString();
    }
    void address()
    {
        QFETCH(QString, url);
        QFETCH(QString, page);
        QFETCH(QString, requested);
        testenv::ServedFolder site;
        const QString path = newPage(site, QStringLiteral("p.html"));
        auto fill = [&](QString s) {
            return s.replace(QStringLiteral("BASE"), base()).replace(QStringLiteral("PATH"), path);
        };
        Tabs t;
        NavigatePage(t.daily, *t.dm, fill(url), fill(page));
        if (requested.isEmpty()) {
            QVERIFY(!t.daily->hasContentPage()); // decided in the call, as above
            QCOMPARE(testenv::httpRequests(path), 0);
            return;
        }
        QVERIFY(waitLoaded(t.daily->contentPage()));
        QCOMPARE(t.daily->url().path(), QUrl(fill(url) + fill(page)).path()); // nothing inserted or removed
        QCOMPARE(testenv::httpRequests(fill(requested)), 1);
    }

    // Each operation loads its own page into its own browser, and loads it again on every call.
    void threePagesReload()
    {
        testenv::ServedFolder site;
        TPageSettings pages;
        pages.url = base();
        pages.daily = newPage(site, QStringLiteral("daily.html"));
        pages.magzine = newPage(site, QStringLiteral("mag.html"));
        pages.freevideo = newPage(site, QStringLiteral("free.html"));
        Tabs t;
        for (int round = 1; round <= 2; ++round) {
            NavigateMag(t.mag, *t.dm, pages);
            NavigateDaily(t.daily, *t.dm, pages);
            NavigateFreeVideo(t.freeVideo, *t.dm, pages);
            QTRY_COMPARE_WITH_TIMEOUT(testenv::httpRequests(pages.daily), round, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(testenv::httpRequests(pages.magzine), round, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(testenv::httpRequests(pages.freevideo), round, 20000);
        }
        // The server has seen the requests; the views take the address once the answer arrives.
        QTRY_COMPARE_WITH_TIMEOUT(t.daily->url().path(), pages.daily, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(t.mag->url().path(), pages.magzine, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(t.freeVideo->url().path(), pages.freevideo, 20000);

        // An empty field leaves its tab as it was: no load is asked of its page (a load asked names
        // its address as the page's requested one there and then) and the page stays.
        QWebEnginePage *mag = t.mag->contentPage();
        QTRY_VERIFY_WITH_TIMEOUT(!mag->isLoading(), 20000);
        const QUrl requestedBefore = mag->requestedUrl();
        pages.magzine.clear();
        NavigateMag(t.mag, *t.dm, pages);
        QCOMPARE(mag->requestedUrl(), requestedBefore);
        QVERIFY(!mag->isLoading());
        QCOMPARE(t.mag->url().path(), newPage(site, QStringLiteral("mag.html")));
    }

    // Hidden, the pages are frozen, then discarded, but a page the customer typed into is kept;
    // shown again, each page comes back with its address, reloaded from the server.
    void pagesRestWhileTheWindowIsHidden()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("typed keys reach a page only through a real window system (xcb)");
        testenv::ServedFolder site;
        TPageSettings pages;
        pages.url = base();
        pages.daily = newPage(site, QStringLiteral("daily.html"),
                              "<html><head><meta charset=utf-8></head><body><p>今日策略</p></body></html>");
        pages.magzine = newPage(site, QStringLiteral("form.html"), "<html><body><input id=q autofocus></body></html>");
        QVERIFY(QFile::copy(testenv::fixturePath(QStringLiteral("sample.mp4")), site.dir() + QStringLiteral("/v.mp4")));
        pages.freevideo = newPage(site, QStringLiteral("video.html"),
                                  "<html><body><video id=v src=v.mp4 autoplay loop muted></video></body></html>");
        Tabs t;
        TPageRest rest({ t.daily, t.mag, t.freeVideo });
        rest.setDiscardDelay(std::chrono::milliseconds(0));
        rest.setAnswerTimeout(std::chrono::hours(1)); // every page answers: the answers decide
        NavigateDaily(t.daily, *t.dm, pages);
        NavigateMag(t.mag, *t.dm, pages);
        NavigateFreeVideo(t.freeVideo, *t.dm, pages);
        for (auto *b : { t.daily, t.mag, t.freeVideo })
            QTRY_VERIFY_WITH_TIMEOUT(!b->contentPage()->isLoading() && !b->url().isEmpty(), 20000);
        QWebEnginePage *daily = t.daily->contentPage();
        QWebEnginePage *form = t.mag->contentPage();
        QWebEnginePage *video = t.freeVideo->contentPage();
        QTRY_VERIFY_WITH_TIMEOUT(
            runScript(video, QStringLiteral("document.getElementById('v').currentTime > 0")).toBool(), 20000);
        // the customer types into the form, through the window system as typed
        t.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&t.window));
        t.mag->setFocus();
        QWindow *typed = t.window.windowHandle();
        auto typedText
            = [&] { return runScript(form, QStringLiteral("document.getElementById('q').value")).toString(); };
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTest::keyClick(typed, Qt::Key_6); // until the page has the keyboard
                return !typedText().isEmpty();
            }(),
            15000);
        const QString text = typedText();
        QVERIFY(text.startsWith(u'6'));
        const int dailyRequests = testenv::httpRequests(pages.daily);

        QSignalSpy discarded(&rest, &TPageRest::discarded);
        t.window.hide();
        rest.windowHidden();
        QVERIFY(discarded.wait(20000));
        QVERIFY(waitState(daily, Lifecycle::Discarded));
        QVERIFY(waitState(video, Lifecycle::Discarded));
        QCOMPARE(form->lifecycleState(), Lifecycle::Frozen);

        QSignalSpy dailyLoaded(daily, &QWebEnginePage::loadFinished);
        QSignalSpy videoLoaded(video, &QWebEnginePage::loadFinished);
        t.window.show();
        rest.windowShown();
        QVERIFY(dailyLoaded.wait(20000));
        QVERIFY(dailyLoaded.first().first().toBool());
        QCOMPARE(daily->url().path(), pages.daily);
        QCOMPARE(testenv::httpRequests(pages.daily), dailyRequests + 1); // fresh from the server
        QCOMPARE(runScript(daily, QStringLiteral("document.body.innerText")).toString().trimmed(),
                 QStringLiteral("今日策略"));
        QVERIFY(videoLoaded.count() > 0 || videoLoaded.wait(20000));
        QCOMPARE(video->url().path(), pages.freevideo);
        QVERIFY(waitState(form, Lifecycle::Active));
        QCOMPARE(typedText(), text);
    }

    // A page whose scripts keep it busy never answers whether it holds typed input: it is frozen
    // and discarded all the same, beside a page that answers.
    void aPageThatNeverAnswersRestsAnyway()
    {
        testenv::ServedFolder site;
        TPageSettings pages;
        pages.url = base();
        pages.daily = newPage(site, QStringLiteral("daily.html"));
        // busy from its load on, for longer than the test lasts, so that no answer ever comes
        pages.magzine = newPage(site, QStringLiteral("busy.html"),
                                "<html><body><input id=q value=x><script>addEventListener('load', () => "
                                "setTimeout(() => { const end = Date.now() + 120000; while (Date.now() < end); }, 0));"
                                "</script></body></html>");
        Tabs t;
        TPageRest rest({ t.daily, t.mag, t.freeVideo });
        rest.setDiscardDelay(std::chrono::milliseconds(0));
        rest.setAnswerTimeout(std::chrono::milliseconds(50));
        NavigateDaily(t.daily, *t.dm, pages);
        NavigateMag(t.mag, *t.dm, pages);
        for (auto *b : { t.daily, t.mag })
            QTRY_VERIFY_WITH_TIMEOUT(!b->contentPage()->isLoading() && !b->url().isEmpty(), 20000);
        QWebEnginePage *daily = t.daily->contentPage();
        QWebEnginePage *busy = t.mag->contentPage();

        QSignalSpy discarded(&rest, &TPageRest::discarded);
        t.window.hide();
        rest.windowHidden();
        QVERIFY(discarded.wait(20000));
        QVERIFY(waitState(busy, Lifecycle::Discarded));
        QVERIFY(waitState(daily, Lifecycle::Discarded));

        // shown again, the page comes back from the server
        const int before = testenv::httpRequests(pages.magzine);
        t.window.show();
        rest.windowShown();
        QTRY_COMPARE_WITH_TIMEOUT(testenv::httpRequests(pages.magzine), before + 1, 20000);
    }

    // A window shown again before the delay finds its pages as they were, and nothing reloads.
    void shownBeforeTheDelayKeepsThePages()
    {
        testenv::ServedFolder site;
        TPageSettings pages;
        pages.url = base();
        pages.daily = newPage(site, QStringLiteral("daily.html"));
        Tabs t;
        TPageRest rest({ t.daily, t.mag, t.freeVideo });
        NavigateDaily(t.daily, *t.dm, pages);
        QVERIFY(waitLoaded(t.daily->contentPage()));
        QWebEnginePage *daily = t.daily->contentPage();
        runScript(daily, QStringLiteral("window.mark = 42"));
        QVERIFY(!t.mag->hasContentPage()); // never loaded: no engine started for it

        t.window.hide();
        rest.windowHidden();
        QVERIFY(waitState(daily, Lifecycle::Frozen));
        t.window.show();
        rest.windowShown();
        QVERIFY(waitState(daily, Lifecycle::Active));
        QCOMPARE(runScript(daily, QStringLiteral("window.mark")).toInt(), 42);
        QCOMPARE(testenv::httpRequests(pages.daily), 1);
        QVERIFY(!t.mag->hasContentPage());
    }

    // A page told to load while it rests loads its new address once shown.
    void loadWhileDiscarded()
    {
        testenv::ServedFolder site;
        TPageSettings pages;
        pages.url = base();
        pages.daily = newPage(site, QStringLiteral("first.html"));
        Tabs t;
        TPageRest rest({ t.daily, t.mag, t.freeVideo });
        rest.setDiscardDelay(std::chrono::milliseconds(0));
        NavigateDaily(t.daily, *t.dm, pages);
        QVERIFY(waitLoaded(t.daily->contentPage()));
        QWebEnginePage *daily = t.daily->contentPage();
        t.window.hide();
        rest.windowHidden();
        QVERIFY(waitState(daily, Lifecycle::Discarded));
        pages.daily = newPage(site, QStringLiteral("second.html"));
        NavigateDaily(t.daily, *t.dm, pages);
        t.window.show();
        rest.windowShown();
        QTRY_COMPARE_WITH_TIMEOUT(daily->url().path(), pages.daily, 20000);
        QVERIFY(!daily->isLoading() || waitLoaded(daily));
    }

    void noScriptDialogs()
    {
        testenv::ServedFolder site;
        const QString path = newPage(site, QStringLiteral("alert.html"),
                                     "<html><head><script>alert('a'); var c = confirm('c'); prompt('p');"
                                     "document.title = 'after ' + c; undefinedFunction();</script></head></html>");
        Tabs t;
        bool dialogSeen = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                dialogSeen = true;
                modal->close();
            }
        });
        watch.start(20);
        t.daily->navigate(QUrl(base() + path));
        QTRY_COMPARE_WITH_TIMEOUT(t.daily->title(), QStringLiteral("after false"), 20000);
        QVERIFY(!dialogSeen);
    }

    void ctrlNDoesNothing()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("typed keys reach a page only through a real window system (xcb)");
        testenv::ServedFolder site;
        const QString path = newPage(site, QStringLiteral("keys.html"),
                                     "<html><head><title>T</title></head><body><input id='f' "
                                     "autofocus><script>document.addEventListener('keydown', function (e) {"
                                     "document.title += (e.ctrlKey ? 'C' : '') + e.key; });</script></body></html>");
        Tabs t;
        t.daily->navigate(QUrl(base() + path));
        QVERIFY(waitLoaded(t.daily->contentPage()));
        t.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&t.window));
        t.daily->setFocus();
        // Through the window system, as typed: shortcuts are matched before the page sees a key.
        QWindow *typed = t.window.windowHandle();
        QWebEnginePage *page = t.daily->contentPage();
        // The page has the keyboard once its document has the focus; a key typed before is lost.
        // The tries are paced by the page's answers, not by a clock.
        QTRY_VERIFY_WITH_TIMEOUT(runScript(page, QStringLiteral("document.hasFocus()")).toBool(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QTest::keyClick(typed, Qt::Key_A);
                return runScript(page, QStringLiteral("document.title")).toString().contains(u'a');
            }(),
            15000);
        QTest::keyClick(typed, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(typed, Qt::Key_X);
        QTRY_VERIFY2_WITH_TIMEOUT(t.daily->title().endsWith(u'x'), qPrintable(t.daily->title()), 10000);
        QVERIFY2(!t.daily->title().contains(QStringLiteral("Cn")), qPrintable(t.daily->title()));
    }

    void newWindowOpensSystemBrowser()
    {
        testenv::ServedFolder site;
        const QString popup = newPage(site, QStringLiteral("popup.html"));
        const QString path = newPage(site, QStringLiteral("opener.html"));
        Tabs t;
        QStringList opened;
        setBrowserOpenerForTests([&](const QString &address) { opened << address; });
        t.daily->navigate(QUrl(base() + path));
        QVERIFY(waitLoaded(t.daily->contentPage()));
        t.daily->page()->runJavaScript(QStringLiteral("window.open('%1%2')").arg(base(), popup));
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList { base() + popup }, 10000);
        QCOMPARE(t.daily->url().path(), path); // the tab itself stays
        QCOMPARE(testenv::httpRequests(popup), 0); // the engine did not load it
    }

    void downloadAsksWhereAndShowsProgress()
    {
        testenv::ServedFolder site;
        QByteArray content(3 * 1048576, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i % 251);
        site.put(QStringLiteral("report.bin"), content);
        const QString address = base() + site.path(QStringLiteral("report.bin"));
        QTemporaryDir target;
        Tabs t;
        Downloads downloads(t);

        // Cancelled: nothing is saved, no progress window.
        SaveProposal seen;
        {
            ModalWindows windows({ saveDialog(seen, {}) });
            t.daily->navigate(QUrl(address));
            QVERIFY(downloads.answered.wait(20000));
            QVERIFY(windows.done());
            QCOMPARE(windows.shown, QStringList { QStringLiteral("dlgSave") });
        }
        QCOMPARE(seen.title, QStringLiteral("保存文件"));
        QCOMPARE(seen.name, QStringLiteral("report.bin"));
        QVERIFY(!downloads.progress);
        QVERIFY(QDir(target.path()).isEmpty());

        // Chosen: the file arrives there, under the chosen name, with a progress window that
        // closes itself when the file is complete and shows the name as it is.
        const QString chosen = target.filePath(QStringLiteral("<b>saved &amp; kept.bin"));
        {
            ModalWindows windows({ saveDialog(seen, chosen) });
            t.daily->navigate(QUrl(address));
            QVERIFY(downloads.answered.wait(20000));
            QVERIFY(windows.done());
        }
        QVERIFY(downloads.progressShown);
        QCOMPARE(downloads.fileShown, QStringLiteral("<b>saved &amp; kept.bin"));
        QVERIFY(downloads.waitProgressClosed());
        QCOMPARE(downloads.last->state(), QWebEngineDownloadRequest::DownloadCompleted);
        QFile saved(chosen);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), content);
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList { QStringLiteral("<b>saved &amp; kept.bin") });
    }

    // "保存页面" asks where with the same dialog and saves the page there.
    void savePageAsksWhere()
    {
        testenv::ServedFolder site;
        const QString path = newPage(site, QStringLiteral("kept.html"),
                                     "<html><head><title>kept</title></head><body><p>mark-4711</p></body></html>");
        QTemporaryDir target;
        Tabs t;
        t.daily->navigate(QUrl(base() + path));
        QVERIFY(waitLoaded(t.daily->contentPage()));
        Downloads downloads(t);

        SaveProposal seen;
        const QString chosen = target.filePath(QStringLiteral("page.mhtml"));
        {
            ModalWindows windows({ saveDialog(seen, chosen) });
            t.daily->contentPage()->action(QWebEnginePage::SavePage)->trigger();
            QVERIFY(downloads.answered.wait(20000));
            QVERIFY(windows.done());
            QCOMPARE(windows.shown, QStringList { QStringLiteral("dlgSave") });
        }
        QVERIFY(downloads.last->isSavePageDownload());
        QVERIFY2(!seen.name.isEmpty(), "a name is proposed");
        QVERIFY(downloads.progressShown);
        QVERIFY(downloads.waitProgressClosed());
        QCOMPARE(downloads.last->state(), QWebEngineDownloadRequest::DownloadCompleted);
        QFile saved(chosen);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("mark-4711"));
    }

    void certificateErrorRefused()
    {
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                        QStringLiteral("-out"), cert, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                        QStringLiteral("-days"), QStringLiteral("1") });
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        const QString log = dir.filePath(QStringLiteral("requests.log"));
        // A web server whose certificate nobody vouches for; it logs every request it answers.
        const QString script = QStringLiteral(
            "import http.server, ssl, sys\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        open(sys.argv[4], 'a').write(self.path + '\\n')\n"
            "        self.send_response(200); self.end_headers(); self.wfile.write(b'<title>secret</title>')\n"
            "    def log_message(self, *a): pass\n"
            "s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H)\n"
            "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
            "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
            "s.serve_forever()\n");
        QProcess server;
        server.start(QStringLiteral("/usr/bin/python3"),
                     { QStringLiteral("-c"), script, QString::number(port), cert, key, log });
        QVERIFY(server.waitForStarted());
        QVERIFY(testenv::waitForPort(quint16(port)));

        Tabs t;
        t.daily->navigate(QUrl(QStringLiteral("https://127.0.0.1:%1/private.html").arg(port)));
        QSignalSpy finished(t.daily->contentPage(), &QWebEnginePage::loadFinished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(t.daily->title() != QLatin1String("secret"));
        QVERIFY(!QFile::exists(log)); // no request got through
        server.kill();
        server.waitForFinished();
    }
};

QTEST_MAIN(TestWebTabs)
#include "test_web_tabs.moc"
