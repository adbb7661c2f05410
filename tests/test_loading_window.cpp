// Loading window: created once, laid over its owner, text on screen at once, mode 1 hides.
#include "tests/support/test_env.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QScreen>
#include <QTest>

namespace {

// Pixels of the text colour inside the label, as the window system has them now.
int textPixelsOnScreen(TfrmLoad *w)
{
    // Captures the window as the window system holds it at this moment. The count shows whether
    // the label was really painted, not merely whether its text was set.
    const QImage shot = w->screen()->grabWindow(w->winId()).toImage();
    const QRect r = w->lbl1->geometry().intersected(shot.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A near match to (43, 53, 77), the label's text colour checked in layoutAndAnimation.
            // The three channel differences together must stay under 12.
            if (qAbs(c.red() - 43) + qAbs(c.green() - 53) + qAbs(c.blue() - 77) < 12)
                ++n;
        }
    }
    return n;
}

// Equal outer size and equal centre mean the loading window covers the owner exactly. Outer
// geometry is compared because the loading window has no frame while the owner may have one.
void verifyOverOwner(TfrmLoad *w, QWidget *owner)
{
    QCOMPARE(w->frameGeometry().size(), owner->frameGeometry().size());
    QCOMPARE(w->frameGeometry().center(), owner->frameGeometry().center());
}

} // namespace

// The loading window is shared process-wide. init destroys it before each test, so "created once"
// and the error counts always start from no window.
class TestLoadingWindow : public QObject
{
    Q_OBJECT

    QStringList m_errors;
    // Holds a copy of the real animation, taken from the source tree by initTestCase.
    testenv::ProgramFolder m_folder; // with loading.gif
    // Holds no animation file, or only what unreadableAnimation writes into it.
    testenv::ProgramFolder m_bare; // without

private Q_SLOTS:
    void initTestCase()
    {
        // Errors go into m_errors instead of being shown, so tests can count them and read their
        // text.
        setErrorSinkForTests([this](const QString &text) { m_errors << text; });
        QVERIFY(QFile::copy(testenv::sourceDir() + QStringLiteral("/resources/program/loading.gif"),
                            m_folder.file(QStringLiteral("loading.gif"))));
    }
    void init()
    {
        destroyLoadingWindowForTests();
        m_errors.clear();
    }

    void layoutAndAnimation()
    {
        QWidget owner;
        owner.setWindowTitle(QStringLiteral("澜岳投顾"));
        owner.setGeometry(100, 80, 744, 528);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // Setting the owner creates no window yet; the first ShowLoadingStatus creates it.
        setLoadingStatusOwner(&owner, m_folder.path());
        QVERIFY(!LoadingWindow());

        ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        TfrmLoad *w = LoadingWindow();
        QVERIFY(w);
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(w->objectName(), QStringLiteral("frmLoad"));
        QCOMPARE(w->windowTitle(), QStringLiteral("加载"));
        QVERIFY(!w->parentWidget()); // the application's, not the main window's
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        // An opacity of 180/255, about 0.706.
        QVERIFY(qAbs(w->windowOpacity() - 180.0 / 255.0) < 0.01);
        QCOMPARE(w->palette().color(QPalette::Window), w->palette().color(QPalette::Button));
        QVERIFY(w->isVisible());
        verifyOverOwner(w, &owner);

        QCOMPARE(w->lbl1->text(), QStringLiteral("正在加载中..."));
        QCOMPARE(w->lbl1->pos(), QPoint(232, 388));
        QCOMPARE(w->lbl1->font().pixelSize(), 32);
        QCOMPARE(w->lbl1->palette().color(QPalette::WindowText), QColor(43, 53, 77));
        QCOMPARE(w->imgLoading->geometry(), QRect(0, 222, 800, 100));
        QMovie *movie = w->imgLoading->movie();
        QVERIFY(movie);
        QCOMPARE(movie->state(), QMovie::Running);
        QCOMPARE(movie->speed(), 100);
        // The animation is loaded from the folder given to setLoadingStatusOwner.
        QCOMPARE(movie->fileName(), m_folder.file(QStringLiteral("loading.gif")));
    }

    // The text reaches the screen, also when the window is shown again after being hidden.
    void textReachesTheScreen()
    {
        // The owner is never shown here, and the loading window still shows and paints.
        QWidget owner;
        owner.setGeometry(100, 80, 744, 528);
        setLoadingStatusOwner(&owner, m_folder.path());
        ShowLoadingStatus(QStringLiteral("加载完成"), 0);
        // Painting happens later, in the event loop, so QTRY polls until more than 20 matching
        // pixels appear.
        QTRY_VERIFY2(textPixelsOnScreen(LoadingWindow()) > 20, "status text not painted");
        HideLoadingStatus();
        ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        QTRY_VERIFY2(textPixelsOnScreen(LoadingWindow()) > 20, "status text not painted on reshowing");
    }

    // One window all along; it takes the owner's outer size at every call, shown or not yet
    // shown, and outlives the owner.
    void followsTheOwnerAndModes()
    {
        auto owner = std::make_unique<QWidget>();
        owner->setGeometry(50, 40, 744, 528); // not shown yet, as during the main window's creation
        setLoadingStatusOwner(owner.get(), m_folder.path());
        ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        TfrmLoad *const w = LoadingWindow();
        verifyOverOwner(w, owner.get());

        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
        owner->setGeometry(200, 150, 600, 420);
        // The window system applies the new geometry asynchronously, so the test waits for it
        // before asking the loading window to follow.
        QTRY_COMPARE(owner->geometry().size(), QSize(600, 420));
        ShowLoadingStatus(QStringLiteral("首页广告图片加载失败"), 0);
        // Same pointer as before: later calls reuse the window and never create a new one.
        QCOMPARE(LoadingWindow(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->lbl1->text(), QStringLiteral("首页广告图片加载失败"));
        verifyOverOwner(w, owner.get());

        QElapsedTimer elapsed;
        elapsed.start();
        // Mode 1 leaves the window shown when the call returns and hides it later, no sooner than
        // 200 ms after.
        ShowLoadingStatus(QStringLiteral("加载完成"), 1); // shown for a moment, then hidden
        QVERIFY(w->isVisible());
        QCOMPARE(w->lbl1->text(), QStringLiteral("加载完成"));
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(elapsed.elapsed() >= 200);

        ShowLoadingStatus(QStringLiteral("正在加载中..."), 2); // any mode but 1 leaves it shown
        QVERIFY(w->isVisible());
        HideLoadingStatus();
        QVERIFY(!w->isVisible());

        const QSize last = w->frameGeometry().size();
        // With the owner destroyed, the window lives on and keeps the size it last took.
        owner.reset();
        ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        QCOMPARE(LoadingWindow(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->frameGeometry().size(), last);
        HideLoadingStatus();
        QCOMPARE(m_errors, QStringList());
    }

    // blackPixels must return exactly the fully opaque (0, 0, 0) pixels: none for a null image,
    // and none for nearly black or partly transparent ones.
    void blackPixels_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QRegion>("black");
        auto filled = [](QImage::Format format, QRgb colour) {
            QImage image(4, 3, format);
            image.fill(colour);
            return image;
        };
        QTest::newRow("no picture") << QImage() << QRegion();
        QTest::newRow("all black") << filled(QImage::Format_RGB32, qRgb(0, 0, 0)) << QRegion(0, 0, 4, 3);
        QTest::newRow("nearly black") << filled(QImage::Format_RGB32, qRgb(1, 0, 0)) << QRegion();
        QTest::newRow("transparent black") << filled(QImage::Format_ARGB32, qRgba(0, 0, 0, 0)) << QRegion();
        QTest::newRow("half transparent black") << filled(QImage::Format_ARGB32, qRgba(0, 0, 0, 128)) << QRegion();
        QImage spots = filled(QImage::Format_ARGB32, qRgb(255, 255, 255));
        spots.setPixel(0, 0, qRgb(0, 0, 0));
        spots.setPixel(2, 1, qRgb(0, 0, 0));
        spots.setPixel(3, 1, qRgb(0, 0, 0));
        QTest::newRow("spots") << spots << (QRegion(0, 0, 1, 1) + QRegion(2, 1, 2, 1));
        // The indexed copy checks that colours are read through the palette and not from the raw
        // index values.
        QImage indexed = spots.convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("a palette, as a GIF has") << indexed << (QRegion(0, 0, 1, 1) + QRegion(2, 1, 2, 1));
    }
    void blackPixels()
    {
        QFETCH(QImage, image);
        QFETCH(QRegion, black);
        const QRegion found = ::blackPixels(image);
        // An empty XOR means both regions hold exactly the same pixels, with none missing and none
        // extra.
        QVERIFY2(found.xored(black).isEmpty(), qPrintable(QDebug::toString(found))); // the same pixels
    }

    // Where the animation is pure black, the window behind shows through; elsewhere the loading window.
    void blackPixelsShowWhatLiesBehind()
    {
        testenv::ProgramFolder folder;
        // A white frame the size of imgLoading, with a black block at x 100 to 139 and y 30 to 49.
        QImage frame(800, 100, QImage::Format_RGB32);
        frame.fill(qRgb(255, 255, 255));
        for (int y = 30; y < 50; ++y)
            for (int x = 100; x < 140; ++x)
                frame.setPixel(x, y, qRgb(0, 0, 0));
        // the animation is read by its content, whatever its name says
        QVERIFY(frame.save(folder.file(QStringLiteral("loading.gif")), "PNG"));

        QWidget owner;
        owner.setGeometry(100, 80, 744, 528);
        QPalette red = owner.palette();
        // A red owner makes any hole in the loading window show as pure red on screen.
        red.setColor(QPalette::Window, QColor(255, 0, 0));
        owner.setPalette(red);
        owner.setAutoFillBackground(true);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        setLoadingStatusOwner(&owner, folder.path());
        ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        TfrmLoad *const w = LoadingWindow();
        QCOMPARE(m_errors, QStringList());
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // Points in image coordinates: (110, 35) lies inside the black block and (300, 35) in the
        // white.
        const QPoint inBlack = w->imgLoading->mapToGlobal(QPoint(110, 35));
        const QPoint inWhite = w->imgLoading->mapToGlobal(QPoint(300, 35));
        QVERIFY(!w->mask().contains(w->mapFromGlobal(inBlack)));
        QVERIFY(w->mask().contains(w->mapFromGlobal(inWhite)));
        const auto onScreen = [&](const QPoint &at) {
            return w->screen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
        };
        // The window system may composite with a delay, so this waits up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(inBlack), QColor(255, 0, 0), 5000);
        // White drawn at opacity 0.706 over red gives green of about 180. A value above 128 shows
        // that the loading window, not the hole, is on screen.
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(inWhite).green() > 128, 5000);

        // laid over a larger owner, the shape follows the new size
        owner.resize(900, 600);
        QTRY_COMPARE(owner.size(), QSize(900, 600));
        ShowLoadingStatus(QStringLiteral("加载完成"), 0);
        // The bottom-right corner of the enlarged window is inside the mask, so the shape was
        // rebuilt for the new size. (139, 49) is the last black pixel and is still cut out.
        QVERIFY(w->mask().contains(QPoint(w->width() - 1, w->height() - 1)));
        QVERIFY(!w->mask().contains(w->imgLoading->mapTo(w, QPoint(139, 49))));
        HideLoadingStatus();
    }

    void hideWithoutWindowIsHarmless()
    {
        QVERIFY(!LoadingWindow());
        // With no window, hiding creates none and does nothing.
        HideLoadingStatus();
        QVERIFY(!LoadingWindow());
    }

    void unreadableAnimation_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a picture") << QByteArray("GIF89a this is not a picture");
    }
    // Reported once, at the window's creation; the window works on without animation.
    void unreadableAnimation()
    {
        QFETCH(QByteArray, content);
        const QString gif = m_bare.file(QStringLiteral("loading.gif"));
        // Clears what the previous row wrote, so the "missing" row really has no file.
        QFile::remove(gif);
        if (!content.isEmpty()) {
            QFile f(gif);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QWidget owner;
        owner.setGeometry(100, 80, 744, 528);
        setLoadingStatusOwner(&owner, m_bare.path());

        ShowLoadingStatus(QStringLiteral("正在加载中..."), 0);
        // Exactly one error, reported while the window is created, and it names the file.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("loading.gif")), qPrintable(m_errors.first()));
        TfrmLoad *const w = LoadingWindow();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QVERIFY(!w->imgLoading->movie());
        QCOMPARE(w->lbl1->text(), QStringLiteral("正在加载中..."));
        verifyOverOwner(w, &owner);

        ShowLoadingStatus(QStringLiteral("加载完成"), 1);
        QCOMPARE(w->lbl1->text(), QStringLiteral("加载完成"));
        QTRY_VERIFY(!w->isVisible());
        // Still one error: showing and hiding again did not report the animation a second time.
        QCOMPARE(m_errors.size(), 1);
    }
};

QTEST_MAIN(TestLoadingWindow)
#include "test_loading_window.moc"
