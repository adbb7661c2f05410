// The trading classroom against real servers: grouping by category, fills, errors, and playing a
// served video in the player window.
#include "data/app_error.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "tests/support/modal.h"
#include "tests/support/plain_text.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"
#include "videos/frm_Player.h"
#include "videos/video_library.h"
#include "videos/video_list.h"
#include "videos/video_model.h"
#include "videos/video_sheet_view.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <functional>
#include <memory>

using testenv::ProgramFolder;
using testenv::TestDatabase;

namespace {

// A main window as the shell builds it: the page control at its place with the sheet stbsht5.
struct Classroom
{
    // The database the data module connects to; category and video insert their rows into it
    // directly.
    TestDatabase db;
    // The program folder whose loader ini the constructor writes from db before the data module is
    // connected through it.
    ProgramFolder folder;
    std::unique_ptr<TdmMain> dm;
    QWidget mainWindow;
    QTabWidget *spgcntrl1 = nullptr;
    TVideoSheetView *sheet = nullptr; // stbsht5, owned by the page control
    std::unique_ptr<TVideoLibrary> library; // last: freed before the data module

    // Fields are built in declaration order and freed in reverse, so library goes first while the
    // sheet and data module it was given still exist.
    Classroom()
    {
        folder.writeLoaderIni(db);
        dm = testenv::connectedDataModule(folder);
        mainWindow.setFixedSize(744, 528);
        mainWindow.setWindowTitle(QStringLiteral("澜岳投顾"));
        spgcntrl1 = new QTabWidget(&mainWindow);
        spgcntrl1->setObjectName(QStringLiteral("spgcntrl1"));
        spgcntrl1->setGeometry(186, 138, 550, 382);
        sheet = new TVideoSheetView;
        sheet->setFixedSize(542, 344);
        spgcntrl1->addTab(sheet, QStringLiteral(" 交易课堂"));
        // The library gets the data module, a video store over the same module, the sheet it fills
        // and the page control; playsServedVideo checks that the player window takes the page
        // control's place and size.
        library = std::make_unique<TVideoLibrary>(*dm, TVideoStore(*dm), *sheet, spgcntrl1);
        mainWindow.show();
        // A window that is never exposed only gives a warning, so the tests run on, though their
        // geometry and focus checks may then fail.
        if (!QTest::qWaitForWindowExposed(&mainWindow))
            qWarning("main window not exposed");
    }

    // The sheet's controls by name, as the customer finds them by sight.
    TGroupedListView *list() const { return sheet->findChild<TGroupedListView *>(QStringLiteral("lstVideo")); }
    // Both controls are looked up by name on each call and are null if the sheet has no such
    // child, which sheetLayout checks first.
    QLabel *lbl2() const { return sheet->findChild<QLabel *>(QStringLiteral("lbl2")); }

    // A row of t_vidtype: id, name and customer type; LoadVideoList(type) shows only the
    // categories of that type.
    void category(int id, const QString &name, int customerType)
    {
        db.exec(QStringLiteral("insert into t_vidtype values (?, ?, ?)"), { id, name, customerType });
    }
    // A row of t_video: id, category, title, address, a file name fileN.mp4, an index idxN and a
    // time; groupsByCategory reads the file and index back as file3.mp4 and idx3.
    void video(int id, int category, const QString &note, const QString &url, const QString &time)
    {
        db.exec(
            QStringLiteral("insert into t_video values (?, ?, ?, ?, ?, ?, ?)"),
            { id, category, note, url, QStringLiteral("file%1.mp4").arg(id), QStringLiteral("idx%1").arg(id), time });
    }

    // Headers in the order the view holds its groups, which groupsByCategory shows is also the
    // order on screen.
    QStringList headers() const
    {
        QStringList h;
        for (const ListGroup &g : list()->groups())
            h << g.header;
        return h;
    }
    // Captions of the items in the order rows were added.
    QStringList captions() const
    {
        QStringList c;
        // Column 0's display text is the caption.
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            c << list()->model()->index(row, 0).data().toString();
        return c;
    }
    // -1 when no item has that caption.
    int rowOf(const QString &caption) const { return int(captions().indexOf(caption)); }

    // Scrolls first, so the item's rectangle lies inside the viewport before the click lands at
    // its centre.
    void doubleClickRow(int row)
    {
        list()->scrollTo(list()->model()->index(row, 0));
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, list()->itemRect(row).center());
    }
};

} // namespace

// Each test builds its own Classroom, so every test gets its own database, folder and window.
class TestVideoLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Tests set the network override and the error sink themselves; both are put back here even
    // when a test fails early.
    void cleanup()
    {
        NetworkCheck::setOverride(std::nullopt);
        setErrorSinkForTests({});
    }

    void sheetLayout()
    {
        Classroom c;
        QVERIFY(c.lbl2() && c.list());
        QCOMPARE(c.lbl2()->objectName(), QStringLiteral("lbl2"));
        QCOMPARE(c.lbl2()->text(), QStringLiteral("双击视频文件即可播放视频"));
        // Text colour, a 12-pixel font and centred text.
        QCOMPARE(c.lbl2()->palette().color(QPalette::WindowText), QColor(0x2B, 0x35, 0x4D));
        QCOMPARE(c.lbl2()->font().pixelSize(), 12);
        QVERIFY(c.lbl2()->alignment() & Qt::AlignHCenter);
        // across the top, the list filling the rest of the 542 x 344 sheet (332 high under a
        // 12-pixel line)
        const QRect label = c.lbl2()->geometry();
        QCOMPARE(label.topLeft(), QPoint(0, 0));
        QCOMPARE(label.width(), 542);
        // The label is as tall as the font's line or 12, whichever is larger, and the list takes
        // the rest of the sheet: with a 16-pixel line the list is 328 high.
        QCOMPARE(label.height(), std::max(12, c.lbl2()->fontMetrics().height()));
        QCOMPARE(c.list()->objectName(), QStringLiteral("lstVideo"));
        QCOMPARE(c.list()->geometry(), QRect(0, label.height(), 542, 344 - label.height()));
        QCOMPARE(c.list()->palette().color(QPalette::Base), QColor(Qt::white));
        // One image, 80 x 80, which every item's ImageIndexRole of 0 refers to.
        QCOMPARE(c.list()->largeImages().size(), 1);
        QCOMPARE(c.list()->largeImages().first().size(), QSize(80, 80));
    }

    // Categories 3, 5 and 8 become groups 0, 1 and 2, shown 8, 5, 3; items newest first.
    void groupsByCategory()
    {
        Classroom c;
        // Categories 3, 5 and 8 belong to type 2; category 9 belongs to type 7, so it and its
        // video 4 stay out of a type 2 fill.
        c.category(5, QStringLiteral("技术分析"), 2);
        c.category(8, QStringLiteral("实战案例"), 2);
        c.category(3, QStringLiteral("入门基础"), 2); // no videos
        c.category(9, QStringLiteral("其他类型"), 7);
        c.video(1, 5, QStringLiteral("均线入门"), QStringLiteral("http://v/1.mp4"),
                QStringLiteral("2024-01-01 09:00:00"));
        c.video(2, 8, QStringLiteral("案例一"), QStringLiteral("http://v/2.mp4"),
                QStringLiteral("2024-01-03 09:00:00"));
        c.video(3, 5, QStringLiteral("量价关系"), QStringLiteral("http://v/3.mp4"),
                QStringLiteral("2024-02-01 09:00:00"));
        c.video(4, 9, QStringLiteral("别的类型"), QStringLiteral("http://v/4.mp4"),
                QStringLiteral("2024-03-01 09:00:00"));
        c.video(5, 5, QStringLiteral("K线形态"), QStringLiteral("http://v/5.mp4"),
                QStringLiteral("2024-01-15 09:00:00"));

        testenv::settle(c.library->LoadVideoList(2));
        TGroupedListView *list = c.list();
        // After a fill, updates are on again and the grouped view is in use.
        QVERIFY(list->updatesEnabled());
        QVERIFY(list->isGroupViewEnabled());
        QCOMPARE(c.headers(),
                 (QStringList { QStringLiteral("实战案例"), QStringLiteral("技术分析"), QStringLiteral("入门基础") }));
        // Group ids follow the category ids upwards (3 is 0, 5 is 1, 8 is 2), while the headers
        // run the other way, with 8 first.
        QCOMPARE(list->groups().at(0).id, 2);
        QCOMPARE(list->groups().at(1).id, 1);
        QCOMPARE(list->groups().at(2).id, 0);
        for (const ListGroup &g : list->groups())
            QCOMPARE(g.align, Qt::AlignLeft);

        // Rows run newest first across categories: 2024-02-01 (category 5), 2024-01-15 (5),
        // 2024-01-03 (8), 2024-01-01 (5).
        QCOMPARE(c.captions(),
                 (QStringList { QStringLiteral("量价关系"), QStringLiteral("K线形态"), QStringLiteral("案例一"),
                                QStringLiteral("均线入门") }));
        const int newest5 = c.rowOf(QStringLiteral("量价关系"));
        const int middle5 = c.rowOf(QStringLiteral("K线形态"));
        const int oldest5 = c.rowOf(QStringLiteral("均线入门"));
        const int case8 = c.rowOf(QStringLiteral("案例一"));
        // Each item carries its group's id: category 5's items 1, category 8's item 2.
        QCOMPARE(list->model()->index(newest5, 0).data(TGroupedListView::GroupIdRole).toInt(), 1);
        QCOMPARE(list->model()->index(case8, 0).data(TGroupedListView::GroupIdRole).toInt(), 2);
        const auto *model = qobject_cast<const TVideoListModel *>(list->model());
        QVERIFY(model);
        // The model keeps the whole row of each item; here the newest one is read back: id 3,
        // category 5, its address, file and index.
        const VideoData data = model->video(newest5);
        QCOMPARE(data.id, 3);
        QCOMPARE(data.type, 5);
        QCOMPARE(data.url, QStringLiteral("http://v/3.mp4"));
        QCOMPARE(data.file, QStringLiteral("file3.mp4"));
        QCOMPARE(data.index, QStringLiteral("idx3"));
        QCOMPARE(list->model()->index(newest5, 0).data(TGroupedListView::ImageIndexRole).toInt(), 0);

        // On screen: header 8, its item, header 5, its items left to right newest first; the
        // empty category 3 shows no header.
        const QRect header8 = list->groupHeaderRect(0), header5 = list->groupHeaderRect(1);
        QVERIFY(!header8.isEmpty() && !header5.isEmpty());
        // Category 3 has a group but no video, so its header rectangle is empty.
        QVERIFY(list->groupHeaderRect(2).isEmpty());
        QVERIFY(header8.bottom() < list->itemRect(case8).top());
        QVERIFY(list->itemRect(case8).bottom() < header5.top());
        QVERIFY(header5.bottom() < list->itemRect(newest5).top());
        // Items of one group share a row, laid out left to right in the model's row order.
        QCOMPARE(list->itemRect(newest5).top(), list->itemRect(oldest5).top());
        QVERIFY(list->itemRect(newest5).left() < list->itemRect(middle5).left());
        QVERIFY(list->itemRect(middle5).left() < list->itemRect(oldest5).left());
        // indexAt finds the item at its own centre.
        QCOMPARE(list->indexAt(list->itemRect(middle5).center()).row(), middle5);
        QCOMPARE(list->itemRect(newest5).width(), TGroupedListView::kCellWidth);
    }

    // A video's title is text: markup in it shows as typed in the caption and the tool tip.
    void titlesShowAsTheyAre()
    {
        Classroom c;
        // The category name carries markup as well and comes back as a header unchanged.
        c.category(5, QStringLiteral("<i>类别</i>"), 2);
        const QStringList titles
            = { QStringLiteral("<img src=\"/nonexistent/picture.png\">"), QStringLiteral("<b>粗体</b>&amp;") };
        // Dates 2024-01-01 and 2024-01-02, the day made by arg from i + 1.
        for (int i = 0; i < titles.size(); ++i)
            c.video(i + 1, 5, titles.at(i), QStringLiteral("http://v/%1.mp4").arg(i + 1),
                    QStringLiteral("2024-01-0%1 09:00:00").arg(i + 1));
        testenv::settle(c.library->LoadVideoList(2));
        QCOMPARE(c.headers(), QStringList { QStringLiteral("<i>类别</i>") });
        for (const QString &title : titles) {
            const int row = c.rowOf(title);
            QVERIFY(row >= 0);
            c.list()->scrollTo(c.list()->model()->index(row, 0));
            // Hovering over the item's centre shows its tool tip; the shown text must equal the
            // title, and no picture may be loaded even though one title is an img tag.
            QLabel *tip = testenv::showToolTip(c.list()->viewport(), c.list()->itemRect(row).center());
            QVERIFY(tip);
            QCOMPARE(testenv::shownText(tip->text(), tip->textFormat()), title);
            QCOMPARE(testenv::picturesIn(tip->text(), tip->textFormat()), 0);
        }
    }

    // Each fill starts afresh: another type's groups replace the earlier ones, none linger.
    void laterFillsReplaceGroups()
    {
        Classroom c;
        c.category(3, QStringLiteral("甲"), 2);
        c.category(5, QStringLiteral("乙"), 2);
        // Category 11 belongs to type 4 only.
        c.category(11, QStringLiteral("丙"), 4);
        c.video(1, 3, QStringLiteral("一"), QStringLiteral("u1"), QStringLiteral("2024-01-01 00:00:00"));
        c.video(2, 11, QStringLiteral("二"), QStringLiteral("u2"), QStringLiteral("2024-01-01 00:00:00"));
        testenv::settle(c.library->LoadVideoList(2));
        // Type 2 shows category 5 above category 3; video 2 belongs to category 11 and stays out.
        QCOMPARE(c.headers(), (QStringList { QStringLiteral("乙"), QStringLiteral("甲") }));

        testenv::settle(c.library->LoadVideoList(4));
        QCOMPARE(c.headers(), QStringList { QStringLiteral("丙") });
        QCOMPARE(c.captions(), QStringList { QStringLiteral("二") });
        // Group ids start at 0 again on each fill: the single category of type 4 is group 0.
        QCOMPARE(c.list()->model()->index(0, 0).data(TGroupedListView::GroupIdRole).toInt(), 0);
        QVERIFY(!c.list()->itemRect(0).isEmpty());

        // a type without categories: an empty list
        testenv::settle(c.library->LoadVideoList(6));
        QCOMPARE(c.headers(), QStringList());
        QCOMPARE(c.list()->model()->rowCount(), 0);
        // Updates are on again even when the fill found nothing.
        QVERIFY(c.list()->updatesEnabled());

        // without network the list keeps what it holds
        NetworkCheck::setOverride(false);
        testenv::settle(c.library->LoadVideoList(2));
        // The list still holds what the type 6 fill left, which is nothing; the offline fill
        // changed nothing.
        QCOMPARE(c.list()->model()->rowCount(), 0);
        NetworkCheck::setOverride(std::nullopt);
        testenv::settle(c.library->LoadVideoList(2));
        // With the network back, the same call fills in type 2's video.
        QCOMPARE(c.captions(), QStringList { QStringLiteral("一") });
    }

    void fillErrors_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<int>("groups");
        // Dropping t_video loses the videos but not the categories, so type 2's two groups stay
        // and nothing is thrown; dropping t_vidtype throws AppError and leaves no group.
        QTest::newRow("video query fails: ignored") << QStringLiteral("drop table t_video") << false << 2;
        QTest::newRow("category query fails: reported") << QStringLiteral("drop table t_vidtype") << true << 0;
    }
    void fillErrors()
    {
        QFETCH(QString, damage);
        QFETCH(bool, throws);
        QFETCH(int, groups);
        Classroom c;
        c.category(3, QStringLiteral("甲"), 2);
        c.category(5, QStringLiteral("乙"), 2);
        c.category(7, QStringLiteral("外"), 9);
        c.video(1, 3, QStringLiteral("一"), QStringLiteral("u1"), QStringLiteral("2024-01-01 00:00:00"));
        c.video(2, 7, QStringLiteral("外类"), QStringLiteral("u2"), QStringLiteral("2024-01-01 00:00:00"));
        // A first fill of type 9 leaves one item, so the test can see the later fill clear it.
        testenv::settle(c.library->LoadVideoList(9));
        QCOMPARE(c.list()->model()->rowCount(), 1);
        if (!damage.isEmpty())
            c.db.exec(damage);

        bool thrown = false;
        try {
            testenv::settle(c.library->LoadVideoList(2));
        } catch (const AppError &e) {
            thrown = true;
            QVERIFY(!e.text().isEmpty());
        }
        QCOMPARE(thrown, throws);
        QCOMPARE(c.list()->model()->rowCount(), 0); // the old items are gone either way
        QCOMPARE(int(c.list()->groups().size()), groups);
        // Updates are turned back on after a failing fill as well.
        QVERIFY(c.list()->updatesEnabled());
    }

    void scrollsWhenGroupsDoNotFit()
    {
        Classroom c;
        for (int g = 1; g <= 4; ++g)
            c.category(g, QStringLiteral("分类%1").arg(g), 2);
        // 24 videos spread six to each of the four categories by v % 4 + 1, dated 2024-01-01 to
        // 2024-01-24 with two-digit days.
        for (int v = 1; v <= 24; ++v)
            c.video(v, v % 4 + 1, QStringLiteral("第%1讲").arg(v), QStringLiteral("u%1").arg(v),
                    QStringLiteral("2024-01-%1 00:00:00").arg(v, 2, 10, QLatin1Char('0')));
        testenv::settle(c.library->LoadVideoList(2));
        // QTRY, since the scroll range is set only once the layout has run.
        QTRY_VERIFY(c.list()->verticalScrollBar()->maximum() > 0);
        // The last row is the oldest video; it starts below the viewport, and scrollTo must bring
        // its bottom into view.
        const int last = c.list()->model()->rowCount() - 1;
        QVERIFY(c.list()->itemRect(last).bottom() > c.list()->viewport()->height());
        c.list()->scrollTo(c.list()->model()->index(last, 0));
        QVERIFY(c.list()->verticalScrollBar()->value() > 0);
        QVERIFY(c.list()->itemRect(last).bottom() <= c.list()->viewport()->height());
        QCOMPARE(c.list()->indexAt(c.list()->itemRect(last).center()).row(), last);
    }

    void doubleClickWithoutAddressOrItem()
    {
        Classroom c;
        c.category(3, QStringLiteral("甲"), 2);
        // An empty address: the double click shows the box saying no server video was found and
        // opens no player.
        c.video(1, 3, QStringLiteral("没有地址"), QString(), QStringLiteral("2024-01-01 00:00:00"));
        testenv::settle(c.library->LoadVideoList(2));
        QString errors;
        // Errors are collected instead of shown, and the test requires there to be none.
        setErrorSinkForTests([&errors](const QString &t) { errors += t; });

        testenv::MessageBoxes boxes;
        c.doubleClickRow(0);
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("没有发现服务器端的视频文件") });
        QVERIFY(!c.library->frmPlayer());
        // The double click still selects the row.
        QCOMPARE(c.list()->selectedRow(), 0);

        // a double click beside the items selects nothing and does nothing: the list has taken it
        // (what a double click asks is answered there and then) and no box came
        QSignalSpy doubleClicks(c.list(), &TGroupedListView::dblClick);
        // (530, 320) lies in the viewport's lower right, beside the single item.
        QTest::mouseDClick(c.list()->viewport(), Qt::LeftButton, {}, QPoint(530, 320));
        // The list still sends dblClick once, but with no row selected no box follows.
        QCOMPARE(doubleClicks.size(), 1);
        QCOMPARE(c.list()->selectedRow(), -1);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(!c.library->frmPlayer());
        QCOMPARE(errors, QString());
    }

    // Only http and https reach the media stack: any other stored address is a video without one.
    void onlyWebAddressesPlay_data()
    {
        QTest::addColumn<QString>("url");
        // Each row is either not an http or https address or has no host; every one gives the same
        // box as an empty address and opens no player.
        QTest::newRow("blanks") << QStringLiteral("  ");
        QTest::newRow("a local file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("a local path") << QStringLiteral("/srv/videos/a.mp4");
        QTest::newRow("a drive letter") << QStringLiteral("C:\\videos\\a.wmv");
        QTest::newRow("rtsp") << QStringLiteral("rtsp://127.0.0.1/a");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/a.mp4");
        QTest::newRow("qrc") << QStringLiteral("qrc:/lanyue/a.mp4");
        QTest::newRow("no host") << QStringLiteral("http:///");
    }
    void onlyWebAddressesPlay()
    {
        QFETCH(QString, url);
        Classroom c;
        c.category(3, QStringLiteral("甲"), 2);
        c.video(1, 3, QStringLiteral("别处"), url, QStringLiteral("2024-01-01 00:00:00"));
        testenv::settle(c.library->LoadVideoList(2));
        testenv::MessageBoxes boxes;
        c.doubleClickRow(0);
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("没有发现服务器端的视频文件") });
        QVERIFY(!c.library->frmPlayer());
    }

    // Return plays the video with the focus frame as a double click plays the one clicked; with
    // nothing in the list it does nothing.
    void returnPlaysTheCurrentVideo()
    {
        Classroom c;
        c.category(3, QStringLiteral("甲"), 2);
        // The older video has no address; the newer one points at a local port but is never
        // played, since the focus frame moves off it first.
        c.video(1, 3, QStringLiteral("较早"), QString(), QStringLiteral("2024-01-01 00:00:00"));
        c.video(2, 3, QStringLiteral("较新"), QStringLiteral("http://127.0.0.1:9/v.mp4"),
                QStringLiteral("2024-01-02 00:00:00"));
        testenv::settle(c.library->LoadVideoList(2));
        QString errors;
        setErrorSinkForTests([&errors](const QString &t) { errors += t; });
        // The main window must be active so that keys sent to its window handle reach the focused
        // list.
        c.mainWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c.mainWindow));
        c.list()->setFocus(Qt::TabFocusReason);

        // the focus frame on the newest video, not yet selected; Right moves it to the older one,
        // whose video has no address: Return answers as a double click does
        QCOMPARE(c.list()->currentIndex().row(), c.rowOf(QStringLiteral("较新")));
        QTest::keyClick(c.mainWindow.windowHandle(), Qt::Key_Right);
        QCOMPARE(c.list()->currentIndex().row(), c.rowOf(QStringLiteral("较早")));
        testenv::MessageBoxes boxes;
        QTest::keyClick(c.mainWindow.windowHandle(), Qt::Key_Return);
        // Return and keypad Enter each give the box once, and the row with the focus frame becomes
        // the selected one.
        QTest::keyClick(c.mainWindow.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(boxes.texts, QStringList(2, QStringLiteral("没有发现服务器端的视频文件")));
        QCOMPARE(c.list()->selectedRow(), c.rowOf(QStringLiteral("较早")));
        QVERIFY(!c.library->frmPlayer());

        // an empty list: Return finds no video and shows nothing
        c.category(4, QStringLiteral("乙"), 9);
        testenv::settle(c.library->LoadVideoList(9));
        c.list()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.mainWindow.windowHandle(), Qt::Key_Return);
        // Return on the empty list adds no box.
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(errors, QString());
    }

    void playsServedVideo()
    {
        Classroom c;
        // A random name, so files served from earlier runs do not clash; the copy goes into the
        // folder named by LANYUE_HTTP_DIR, and the video's address uses LANYUE_HTTP_URL.
        const QString name = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".mp4");
        QVERIFY(QFile::copy(testenv::fixturePath(QStringLiteral("sample.mp4")),
                            testenv::need("LANYUE_HTTP_DIR") + u'/' + name));
        c.category(3, QStringLiteral("甲"), 2);
        c.video(1, 3, QStringLiteral("示例视频"), testenv::need("LANYUE_HTTP_URL") + u'/' + name,
                QStringLiteral("2024-01-01 00:00:00"));
        testenv::settle(c.library->LoadVideoList(2));
        QString errors;
        setErrorSinkForTests([&errors](const QString &t) { errors += t; });

        // What the driver saw of one opened player, checked after the player has closed.
        struct Seen
        {
            QPointer<TfrmPlayer> window;
            QString title;
            bool modal = false, mainBlocked = false, toolWindow = false;
            QPoint at, tabsAt;
            QSize size;
            bool playing = false, paused = false, stopped = false, resumed = false, fullScreen = false, sought = false,
                 replayed = false;
            // Valid frames delivered by the video sink so far.
            int frames = 0;
            QString total;
            bool hadAudio = false;
            // Presses and context-menu events that reached the probe on the video, counted by
            // button.
            int rightPressesSeen = 0, leftPressesSeen = 0;
            // Names of the control-bar children that were found.
            QStringList bar;
        };

        // Drives the modal player from a timer until it is closed: the double click only opens it.
        const auto playOnce = [&c](Seen &seen) {
            QTimer driver;
            driver.setInterval(30);
            QElapsedTimer clock;
            clock.start();
            int step = 0;
            int framesAtEnd = 0;
            int framesAtFullScreen = 0;
            // Every 30 ms the handler works through numbered steps, each waiting for the player to
            // reach a state before it acts; steps 40 and 41 come between 4 and 5.
            QObject::connect(&driver, &QTimer::timeout, [&] {
                TfrmPlayer *p = c.library->frmPlayer();
                // After 30 seconds the driver closes the player so the test can end; whichever
                // step was not reached leaves its flag false.
                if (clock.elapsed() > 30000) { // give up: close whatever is open
                    if (p)
                        p->close();
                    driver.stop();
                    return;
                }
                // Before the double click has opened the player, and after it closes, ticks do
                // nothing.
                if (!p || !p->isVisible())
                    return;
                QMediaPlayer *mp = p->plyUrl->player();
                QVideoWidget *video = p->plyUrl->videoWidget();
                switch (step) {
                case 0:
                    seen.window = p;
                    seen.title = p->windowTitle();
                    seen.modal = p->windowModality() == Qt::ApplicationModal;
                    seen.mainBlocked = QApplication::activeModalWidget() == p;
                    seen.toolWindow = p->windowType() == Qt::Tool;
                    seen.at = p->frameGeometry().topLeft();
                    seen.tabsAt = c.spgcntrl1->mapToGlobal(QPoint(0, 0));
                    seen.size = p->size();
                    seen.hadAudio = p->plyUrl->hasAudioDevice();
                    for (const char *n : { "btnPlay", "btnStop", "sldPosition", "lblElapsed", "lblTotal", "btnMute",
                                           "sldVolume", "btnFullScreen" })
                        if (p->findChild<QWidget *>(QLatin1String(n)))
                            seen.bar << QLatin1String(n);
                    // The frame counter's connection has the player as context, so it ends when
                    // the window is freed.
                    QObject::connect(video->videoSink(), &QVideoSink::videoFrameChanged, p,
                                     [&seen](const QVideoFrame &f) { seen.frames += f.isValid() ? 1 : 0; });
                    step = 1;
                    break;
                case 1: // playing at once, frames arriving
                    // Waits for playing and at least three valid frames.
                    if (mp->playbackState() == QMediaPlayer::PlayingState && seen.frames >= 3) {
                        seen.playing = true;
                        seen.total = p->findChild<QLabel *>(QStringLiteral("lblTotal"))->text();
                        // right presses on the video are swallowed, left ones pass
                        struct Probe : QObject
                        {
                            Seen *s;
                            bool eventFilter(QObject *, QEvent *e) override
                            {
                                if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::ContextMenu) {
                                    const bool right = e->type() == QEvent::ContextMenu
                                        || static_cast<QMouseEvent *>(e)->button() == Qt::RightButton;
                                    (right ? s->rightPressesSeen : s->leftPressesSeen) += 1;
                                }
                                return false;
                            }
                        };
                        // The probe is a child of the video widget and is freed with it; it only
                        // counts, returning false so every event goes on.
                        auto *pr = new Probe;
                        pr->s = &seen;
                        pr->setParent(video);
                        video->installEventFilter(pr);
                        const QPoint mid = video->rect().center();
                        // A right press and release, then a left click, at the video's centre; the
                        // test expects the left click to reach the probe and no right press or
                        // context menu to reach it.
                        QTest::mousePress(video, Qt::RightButton, {}, mid);
                        QTest::mouseRelease(video, Qt::RightButton, {}, mid);
                        QTest::mouseClick(video, Qt::LeftButton, {}, mid);
                        // Play while playing pauses, which step 2 waits for.
                        p->findChild<QToolButton *>(QStringLiteral("btnPlay"))->click();
                        step = 2;
                    }
                    break;
                case 2:
                    if (mp->playbackState() == QMediaPlayer::PausedState) {
                        seen.paused = true;
                        // dragging the position slider seeks; paused, the position moves by the seek
                        // alone, however long the steps before took: towards the end, or back from it
                        auto *slider = p->findChild<QSlider *>(QStringLiteral("sldPosition"));
                        const qint64 before = mp->position();
                        // Seeks to 2500 when the paused position is under 1500 ms and to 500
                        // otherwise: paused at 800, the slider goes to 2500 and the seek counts
                        // only if the position is at least 2500 straight after the release.
                        const int target = before < 1500 ? 2500 : 500;
                        // Pressing, moving and releasing the slider as a drag would.
                        slider->setSliderDown(true);
                        slider->setSliderPosition(target);
                        slider->setSliderDown(false);
                        seen.sought = target > before ? mp->position() >= target : mp->position() <= target;
                        p->findChild<QToolButton *>(QStringLiteral("btnStop"))->click();
                        step = 3;
                    }
                    break;
                case 3:
                    if (mp->playbackState() == QMediaPlayer::StoppedState) {
                        seen.stopped = true;
                        // Play from the stopped state must start the video again.
                        p->findChild<QToolButton *>(QStringLiteral("btnPlay"))->click();
                        step = 4;
                    }
                    break;
                case 4:
                    if (mp->playbackState() == QMediaPlayer::PlayingState) {
                        seen.resumed = true;
                        // Frames counted so far, so step 40 can require two new frames while in
                        // full screen.
                        framesAtFullScreen = seen.frames;
                        p->findChild<QToolButton *>(QStringLiteral("btnFullScreen"))->click();
                        step = 40;
                    }
                    break;
                case 40: // full screen keeps showing the video; the button brings it back
                    if (video->isFullScreen() && seen.frames >= framesAtFullScreen + 2) {
                        seen.fullScreen = true;
                        p->findChild<QToolButton *>(QStringLiteral("btnFullScreen"))->click();
                        step = 41;
                    }
                    break;
                case 41:
                    // Back from full screen, the video widget must sit inside plyUrl again.
                    if (!video->isFullScreen() && video->parentWidget() == p->plyUrl)
                        step = 5;
                    break;
                case 5: // played through: play starts it over
                    // Waits for the end of the video; Play then starts it over.
                    if (mp->mediaStatus() == QMediaPlayer::EndOfMedia) {
                        framesAtEnd = seen.frames;
                        p->findChild<QToolButton *>(QStringLiteral("btnPlay"))->click();
                        step = 6;
                    }
                    break;
                case 6:
                    // Three new frames after the end prove the replay.
                    if (mp->playbackState() == QMediaPlayer::PlayingState && seen.frames >= framesAtEnd + 3) {
                        seen.replayed = true;
                        p->close();
                        driver.stop();
                    }
                    break;
                }
            });
            driver.start();
            // The driver runs before the double click, so it is already ticking once the player is
            // open.
            c.doubleClickRow(0);
            // 40 seconds, beyond the driver's own 30-second limit, so the driver gives up first.
            QTRY_VERIFY_WITH_TIMEOUT(!driver.isActive(), 40000);
        };

        Seen first;
        playOnce(first);
        QCOMPARE(errors, QString());
        QCOMPARE(first.title, QStringLiteral("视频播放"));
        QVERIFY(first.modal);
        QVERIFY(first.mainBlocked);
        QVERIFY(first.toolWindow);
        // The player opens at the page control's top-left on screen and with the page control's
        // size.
        QCOMPARE(first.at, first.tabsAt);
        QCOMPARE(first.size, c.spgcntrl1->size());
        // All eight controls are present.
        QCOMPARE(first.bar.size(), 8);
        QVERIFY2(first.playing, qPrintable(QStringLiteral("frames seen: %1").arg(first.frames)));
        // The total time the label shows once playing.
        QCOMPARE(first.total, QStringLiteral("00:03"));
        QCOMPARE(first.rightPressesSeen, 0);
        QVERIFY(first.leftPressesSeen > 0);
        QVERIFY(first.paused);
        QVERIFY(first.stopped);
        QVERIFY(first.resumed);
        QVERIFY(first.fullScreen);
        QVERIFY(first.sought);
        QVERIFY(first.replayed);
        // The player found an audio device exactly when the system lists an audio output.
        QCOMPARE(first.hadAudio, !QMediaDevices::audioOutputs().isEmpty());
        // closed: freed, the pointer emptied, the main window usable again
        QTRY_VERIFY(first.window.isNull());
        QVERIFY(!c.library->frmPlayer());
        QVERIFY(!QApplication::activeModalWidget());

        // After the first player has been freed, a second double click opens a new one that plays.
        Seen second;
        playOnce(second);
        QVERIFY(second.playing);
        QTRY_VERIFY(second.window.isNull());
        QVERIFY(!c.library->frmPlayer());
    }

    // The window going into the tray stops the video: its player window closes and is freed.
    void stopVideoClosesThePlayer()
    {
        Classroom c;
        const QString name = QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".mp4");
        QVERIFY(QFile::copy(testenv::fixturePath(QStringLiteral("sample.mp4")),
                            testenv::need("LANYUE_HTTP_DIR") + u'/' + name));
        bool wasPlaying = false;
        QPointer<TfrmPlayer> stopped;
        QTimer driver; // drives the player PlayVideo opens until it plays
        driver.setInterval(30);
        QElapsedTimer clock;
        clock.start();
        // Waits until the player plays, then stops ticking and calls StopVideo once.
        connect(&driver, &QTimer::timeout, this, [&] {
            TfrmPlayer *p = c.library->frmPlayer();
            if (clock.elapsed() > 30000) { // give up: close whatever is open
                if (p)
                    p->close();
                driver.stop();
                return;
            }
            if (!p || p->plyUrl->player()->playbackState() != QMediaPlayer::PlayingState)
                return;
            wasPlaying = true;
            stopped = p;
            driver.stop();
            c.library->StopVideo();
        });
        driver.start();
        // PlayVideo opens the player directly, without going through the list.
        c.library->PlayVideo(testenv::need("LANYUE_HTTP_URL") + u'/' + name);
        QTRY_VERIFY_WITH_TIMEOUT(!driver.isActive(), 40000);
        QVERIFY(wasPlaying);
        // The library drops the player at once; the window itself is freed later, which QTRY waits
        // for.
        QVERIFY(!c.library->frmPlayer());
        QTRY_VERIFY(stopped.isNull());
        c.library->StopVideo(); // nothing playing: nothing happens
    }

    void noNetworkPlaysNothing()
    {
        Classroom c;
        // With the network reported down, PlayVideo opens no window, modal or not.
        NetworkCheck::setOverride(false);
        c.library->PlayVideo(QStringLiteral("http://127.0.0.1:1/none.mp4"));
        QVERIFY(!c.library->frmPlayer());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(TestVideoLibrary)
#include "test_video_library.moc"
