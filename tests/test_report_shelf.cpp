// The report shelf on a real database: its panels, filling and resetting them, the read and
// download buttons of the shelf and the cover, the save dialog's proposal, and the download
// window they share.
#include "data/app_error.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "platform/system_browser.h"
#include "reports/frm_FTP.h"
#include "reports/report_shelf.h"
#include "reports/shelf_view.h"
#include "tests/support/download_steps.h"
#include "tests/support/modal.h"
#include "tests/support/plain_text.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using testenv::ModalWindows;
using testenv::pressStart;
using testenv::ProgramFolder;
using testenv::Proposal;
using testenv::saveDialog;
using testenv::TestDatabase;

namespace {

// The main window's part of the shelf: the sheet, the cover buttons and the owned records.
struct Shelf
{
    TestDatabase db;
    ProgramFolder folder;
    std::unique_ptr<TdmMain> dm;
    QWidget window;
    // Members are built in declaration order, so the database and program folder exist before the
    // data module that the constructor connects from them.
    QWidget *sheet;
    QPushButton *btn2;
    QPushButton *btn3;
    TCurrentUser user;
    // The view is a child of the sheet, which is a child of the window, so it is deleted with the
    // window and not by this struct.
    TShelfView *view; // spnlShenyan, owned by the sheet
    // Declared after the data module, the user and the window, so it is destroyed before all of
    // them and never outlives the references it was given.
    std::unique_ptr<TReportShelf> shelf;
    // Records every address handed to the browser opener in place of a real browser, in the order
    // the flows open them.
    QStringList opened;

    Shelf()
    {
        // The loader ini and program files have to be in place first, because the data module is
        // connected from this folder on the next line.
        folder.writeLoaderIni(db);
        folder.copyProgramFiles();
        dm = testenv::connectedDataModule(folder);
        window.resize(744, 528);
        sheet = new QWidget(&window);
        sheet->setObjectName(QStringLiteral("shtShenyan"));
        sheet->setGeometry(186, 166, 542, 344);
        btn2 = new QPushButton(QStringLiteral("在线阅读"), &window);
        btn2->setObjectName(QStringLiteral("btn2"));
        btn2->setGeometry(14, 369, 79, 22);
        btn3 = new QPushButton(QStringLiteral("本期下载"), &window);
        btn3->setObjectName(QStringLiteral("btn3"));
        btn3->setGeometry(95, 369, 79, 22);
        // Built inside the sheet; the design check below expects it to take the sheet's full 542
        // by 344 size.
        view = new TShelfView(sheet);
        // as the main window hands it the data module's settings
        shelf = std::make_unique<TReportShelf>(*dm, TReportStore(*dm), *view, user, dm->settings());
        // as the main window wires its cover buttons
        QObject::connect(btn2, &QPushButton::clicked, shelf.get(), &TReportShelf::coverReadRequested);
        QObject::connect(btn3, &QPushButton::clicked, shelf.get(), &TReportShelf::coverDownloadRequested);
        // A busy signal carrying true disables the matching cover button through setDisabled, and
        // false enables it again.
        QObject::connect(shelf.get(), &TReportShelf::coverReadBusy, btn2, &QWidget::setDisabled);
        QObject::connect(shelf.get(), &TReportShelf::coverDownloadBusy, btn3, &QWidget::setDisabled);
        // Every browser open is captured in the opened list; the destructor clears this hook so
        // later tests do not write into a destroyed fixture.
        setBrowserOpenerForTests([this](const QString &address) { opened << address; });
        window.show();
    }
    ~Shelf()
    {
        setBrowserOpenerForTests({});
        // Dropping the override returns the network check to its normal behaviour, so an offline
        // test cannot leak into the next one.
        NetworkCheck::setOverride(std::nullopt);
    }

    void report(int id, int type, const QString &note, const QString &file = {}, const QString &url = {})
    {
        db.exec(QStringLiteral("insert into t_magzine values (?, ?, ?, ?, ?)"),
                { id, type, note, file.isEmpty() ? QStringLiteral("r/%1.pdf").arg(id) : file,
                  url.isEmpty() ? QStringLiteral("http://reports.example/%1.html").arg(id) : url });
    }

    // The lookup is recursive, so widgets nested in the sheet, view and panels are found by name
    // from the window.
    template<typename T> T *find(const QString &name) const { return window.findChild<T *>(name); }
    QLabel *title(int n) const { return find<QLabel>(QStringLiteral("lble%1").arg(n)); }
    std::optional<qlonglong> id(int n) const { return shelf->reportId(n); }
    // Read buttons are named btne<n>1 and download buttons btne<n>2, so panel 3 has btne31 and
    // btne32.
    QPushButton *read(int n) const { return find<QPushButton>((QStringLiteral("btne%1").arg(n) + u'1')); }
    QPushButton *download(int n) const { return find<QPushButton>((QStringLiteral("btne%1").arg(n) + u'2')); }
    QPixmap picture(int n) const { return find<QLabel>(QStringLiteral("imge%1").arg(n))->pixmap(); }
};

// An unreadable file yields an empty array, so a comparison with the expected content fails
// instead of the test stopping.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestReportShelf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, removing any error sink an earlier test installed.
    void init() { setErrorSinkForTests({}); }

    // Checks the view as built, before any data is loaded, with no database or shelf object
    // involved.
    void designState()
    {
        QWidget sheet;
        sheet.resize(542, 344);
        QWidget *shelf = new TShelfView(&sheet);
        QCOMPARE(shelf->objectName(), QStringLiteral("spnlShenyan"));
        QCOMPARE(shelf->size(), QSize(542, 344));
        const struct
        {
            const char *name;
            QRect geometry;
            QSize picture;
            const char *read;
            const char *download;
        } panels[] = {
            { "spnl0", { 3, 4, 172, 273 }, { 160, 216 }, "在线阅读", "本期下载" },
            { "spnl4", { 179, 4, 115, 165 }, { 94, 118 }, "阅读", "下载" },
            { "spnl5", { 300, 4, 115, 165 }, { 94, 118 }, "阅读", "下载" },
            { "spnl6", { 421, 4, 115, 165 }, { 94, 118 }, "阅读", "下载" },
            { "spnl7", { 179, 174, 115, 165 }, { 94, 118 }, "阅读", "下载" },
            { "spnl8", { 300, 174, 115, 165 }, { 94, 118 }, "阅读", "下载" },
            { "spnl9", { 421, 174, 115, 165 }, { 94, 118 }, "阅读", "下载" },
        };
        // Panel names jump from spnl0 to spnl4, but the picture, title and buttons inside are
        // numbered by position, so panel spnl4 holds imge1 and lble1.
        for (int n = 0; n < 7; ++n) {
            auto *panel = shelf->findChild<QWidget *>(QLatin1String(panels[n].name));
            QVERIFY2(panel, panels[n].name);
            QCOMPARE(panel->geometry(), panels[n].geometry);
            QVERIFY(panel->isEnabled()); // the bottom row responds like the others
            auto *image = panel->findChild<QLabel *>(QStringLiteral("imge%1").arg(n));
            QVERIFY(image && !image->pixmap().isNull() && image->hasScaledContents());
            QCOMPARE(image->size(), panels[n].picture);
            auto *title = panel->findChild<QLabel *>(QStringLiteral("lble%1").arg(n));
            // The built-in title text differs from the text a reset writes, which lets other tests
            // tell an untouched panel from a reset one.
            QCOMPARE(title->text(), QStringLiteral("未发布"));
            QVERIFY(!title->isEnabled());
            auto *read = panel->findChild<QPushButton *>((QStringLiteral("btne%1").arg(n) + u'1'));
            auto *download = panel->findChild<QPushButton *>((QStringLiteral("btne%1").arg(n) + u'2'));
            QVERIFY(read && download);
            QCOMPARE(read->text(), QString::fromUtf8(panels[n].read));
            QCOMPARE(download->text(), QString::fromUtf8(panels[n].download));
            QVERIFY(!read->isEnabled() && !download->isEnabled());
            // Both buttons must lie inside their panel's rectangle, or they would be clipped out
            // of view.
            QVERIFY(panel->rect().contains(read->geometry()) && panel->rect().contains(download->geometry()));
        }
    }

    // The shelf shows the newest seven of the type, newest first; the rest is reset, even after
    // a fuller load of another type.
    void fill_data()
    {
        QTest::addColumn<int>("reports");
        // Zero, fewer than seven and more than seven reports cover the empty shelf, a partial
        // shelf and the cut-off at seven panels.
        QTest::newRow("none") << 0;
        QTest::newRow("three") << 3;
        QTest::newRow("nine") << 9;
    }
    void fill()
    {
        QFETCH(int, reports);
        Shelf s;
        for (int i = 1; i <= reports; ++i)
            s.report(10 * i, 3, QStringLiteral("内参第%1期").arg(i));
        // These eight rows fill all seven panels when type 5 is loaded first, so the type 3 load
        // afterwards has leftovers to reset.
        for (int i = 1; i <= 8; ++i)
            s.report(1000 + i, 5, QStringLiteral("其他%1").arg(i)); // higher ids of another type
        // The highest-id type-0 row must not appear on a type-3 shelf.
        s.report(5000, 0, QStringLiteral("封面"));

        testenv::settle(s.shelf->LoadReportShelf(5));
        // Type 5 ids 1001 to 1008 shown newest first put 1008 in panel 0 and 1002 in panel 6,
        // whose title carries the number 2.
        QCOMPARE(s.title(6)->text(), QStringLiteral("其他2"));
        testenv::settle(s.shelf->LoadReportShelf(3));

        const QPixmap none(s.folder.file(QStringLiteral("none.png")));
        QVERIFY(!none.isNull());
        // With nine reports only seven show, so panel 0 holds issue 9 with id 90 and panel 6 issue
        // 3 with id 30; with three reports panels 3 to 6 are reset.
        const int shown = std::min(reports, 7);
        for (int n = 0; n < 7; ++n) {
            // Every panel, filled or reset, shows the placeholder picture from the program folder.
            QCOMPARE(s.picture(n).toImage(), none.toImage());
            if (n < shown) {
                const int i = reports - n; // newest first
                QCOMPARE(s.title(n)->text(), QStringLiteral("内参第%1期").arg(i));
                QVERIFY(s.title(n)->isEnabled());
                QCOMPARE(s.id(n), std::optional<qlonglong>(10 * i));
                QVERIFY(s.read(n)->isEnabled() && s.download(n)->isEnabled());
            } else {
                QCOMPARE(s.title(n)->text(), QStringLiteral("暂未发布"));
                QVERIFY(!s.id(n));
                QVERIFY(!s.read(n)->isEnabled() && !s.download(n)->isEnabled());
            }
        }
    }

    // A report's title is text: markup in it shows as typed, in the panel and in its tool tip.
    void titlesShowAsTheyAre()
    {
        Shelf s;
        // An image tag pointing at a real picture would be loaded if the title were rendered as
        // rich text, making the picture count below one instead of zero.
        const QString picture = s.folder.file(QStringLiteral("none.png"));
        const QStringList titles = { QStringLiteral("<img src=\"%1\">").arg(picture),
                                     QStringLiteral("<b>粗体</b> & 报告"), QStringLiteral("a < b") };
        for (int i = 0; i < titles.size(); ++i)
            s.report(10 - i, 3, titles.at(i));
        testenv::settle(s.shelf->LoadReportShelf(3));
        for (int n = 0; n < titles.size(); ++n) {
            QLabel *title = s.title(n);
            QCOMPARE(title->text(), titles.at(n));
            // Compares what the label actually displays in its text format, not only the string it
            // stores.
            QCOMPARE(testenv::shownText(title->text(), title->textFormat()), titles.at(n));
            QCOMPARE(testenv::picturesIn(title->text(), title->textFormat()), 0);
            QCOMPARE(title->accessibleDescription(), titles.at(n));
            // Hovers the title's centre and returns the tool tip label that appears, if any.
            QLabel *tip = testenv::showToolTip(title, title->rect().center());
            QVERIFY(tip);
            QCOMPARE(testenv::shownText(tip->text(), tip->textFormat()), titles.at(n));
            QCOMPARE(testenv::picturesIn(tip->text(), tip->textFormat()), 0);
        }
    }

    void offlineAndFailures()
    {
        Shelf s;
        s.report(1, 3, QStringLiteral("甲"));
        // Pretending to be offline makes the load skip the panels entirely, so the title keeps its
        // design text rather than the reset text.
        NetworkCheck::setOverride(false);
        testenv::settle(s.shelf->LoadReportShelf(3));
        QCOMPARE(s.title(0)->text(), QStringLiteral("未发布")); // untouched
        // Offline, the cover read button leads to no browser open.
        QTest::mouseClick(s.btn2, Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(s.opened, QStringList());
        NetworkCheck::setOverride(true);

        // A database error ends the fill quietly after the reset.
        testenv::settle(s.shelf->LoadReportShelf(3));
        QCOMPARE(s.title(0)->text(), QStringLiteral("甲"));
        // With the table renamed the query fails; the panels were already reset, so the reset text
        // shows rather than the earlier title.
        s.db.exec(QStringLiteral("rename table t_magzine to t_magzine_gone"));
        testenv::settle(s.shelf->LoadReportShelf(3));
        QCOMPARE(s.title(0)->text(), QStringLiteral("暂未发布"));
        s.db.exec(QStringLiteral("rename table t_magzine_gone to t_magzine"));

        // Without its placeholder picture the built-in copy serves and the shelf still fills.
        QVERIFY(QFile::remove(s.folder.file(QStringLiteral("none.png"))));
        testenv::settle(s.shelf->LoadReportShelf(3));
        QCOMPARE(s.title(0)->text(), QStringLiteral("甲"));
        QVERIFY(!s.picture(0).isNull());
    }

    // Shelf buttons fetch their panel's report by id, whatever the customer's type; the bottom
    // row works like the rest.
    void shelfButtonsReadById()
    {
        Shelf s;
        for (int i = 1; i <= 7; ++i)
            s.report(i, 3, QStringLiteral("r%1").arg(i));
        // Inserted directly because the helper would replace the empty url with a default address.
        s.db.exec(QStringLiteral("insert into t_magzine values (50, 3, 'no address', 'r/50.pdf', '')"));
        s.user.LoggedIn = true;
        s.user.Type = 3;
        testenv::settle(s.shelf->LoadReportShelf(3));
        // Ids 50, 7, 6, 5, 4, 3, 2, 1 newest first put id 50 in panel 0 and id 3 in panel 5.
        QCOMPARE(s.id(0), std::optional<qlonglong>(50));
        QCOMPARE(s.id(5), std::optional<qlonglong>(3));

        // The panel's stored id is used even though no type-9 report exists.
        s.user.Type = 9; // no reports of this type: the id alone decides
        QTest::mouseClick(s.read(5), Qt::LeftButton);
        testenv::settleFlows();
        QTest::mouseClick(s.read(0), Qt::LeftButton); // no address: nothing opens
        testenv::settleFlows();
        // Only report 3's address was opened; the row with the empty address added nothing.
        QCOMPARE(s.opened, QStringList { QStringLiteral("http://reports.example/3.html") });
    }

    // While a panel's report is looked up its button cannot be pressed again, the others can; a
    // panel reset meanwhile keeps its button disabled once the lookup ends.
    void panelButtonWhileItsReportOpens()
    {
        Shelf s;
        s.report(1, 3, QStringLiteral("甲"));
        s.report(2, 3, QStringLiteral("乙"));
        testenv::settle(s.shelf->LoadReportShelf(3));
        bool enabledMeanwhile = true;
        bool othersMeanwhile = false;
        // The opener runs while the lookup flow is still in progress, so it samples the button
        // states at that moment.
        setBrowserOpenerForTests([&](const QString &) {
            enabledMeanwhile = s.read(0)->isEnabled();
            othersMeanwhile = s.read(1)->isEnabled() && s.download(0)->isEnabled();
        });
        QTest::mouseClick(s.read(0), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(!enabledMeanwhile);
        QVERIFY(othersMeanwhile);
        // Once the flow ends the pressed button is enabled again.
        QVERIFY(s.read(0)->isEnabled());

        // Clearing the shelf from inside the opener simulates a reset arriving while the lookup is
        // still running.
        setBrowserOpenerForTests([&](const QString &) { s.shelf->ClearReportShelf(); });
        QTest::mouseClick(s.read(1), Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(s.title(1)->text(), QStringLiteral("暂未发布"));
        QVERIFY(!s.read(1)->isEnabled() && !s.download(1)->isEnabled());
    }

    // Stored addresses the way the service's editors type them: "阅读" and the cover's "在线阅读"
    // open what a browser makes of them, and one that is no web address is named in the error box.
    void readStoredAddresses()
    {
        Shelf s;
        // The four addresses cover a space with non-ASCII characters, backslashes, a file scheme,
        // and a missing scheme with padding and a bare percent sign.
        s.report(1, 3, QStringLiteral("空格"), {}, QStringLiteral("http://127.0.0.1/reports/2013 第5期.html"));
        s.report(2, 3, QStringLiteral("反斜杠"), {}, QStringLiteral("http://127.0.0.1\\reports\\a.htm"));
        s.report(3, 3, QStringLiteral("本地"), {}, QStringLiteral("file:///srv/reports/a.pdf"));
        s.report(4, 0, QStringLiteral("封面"), {}, QStringLiteral(" www.host.com/r/50%.html "));
        QStringList errors;
        setErrorSinkForTests([&](const QString &text) { errors << text; });
        s.user.LoggedIn = true;
        s.user.Type = 3;
        testenv::settle(s.shelf->LoadReportShelf(3));
        QCOMPARE(s.title(2)->text(), QStringLiteral("空格"));

        QTest::mouseClick(s.read(2), Qt::LeftButton);
        testenv::settleFlows();
        // The space becomes %20 and each Chinese character its UTF-8 percent escapes.
        QCOMPARE(s.opened, QStringList { QStringLiteral("http://127.0.0.1/reports/2013%20%E7%AC%AC5%E6%9C%9F.html") });
        QTest::mouseClick(s.read(1), Qt::LeftButton);
        testenv::settleFlows();
        // Backslashes are turned into forward slashes in the opened address.
        QCOMPARE(s.opened.value(1), QStringLiteral("http://127.0.0.1/reports/a.htm"));
        QTest::mouseClick(s.btn2, Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(s.opened.value(2), QStringLiteral("http://www.host.com/r/50%25.html"));
        QCOMPARE(errors, QStringList());

        QTest::mouseClick(s.read(0), Qt::LeftButton);
        testenv::settleFlows();
        // The file address is not opened, so the list keeps three entries and the error text names
        // the address instead.
        QCOMPARE(s.opened.size(), 3);
        QCOMPARE(errors, QStringList { QStringLiteral("无法在浏览器中打开地址 file:///srv/reports/a.pdf") });
    }

    // The cover buttons act on the newest type-0 report for everybody, logged in or not.
    void coverButtons()
    {
        Shelf s;
        s.report(1, 0, QStringLiteral("旧封面"));
        // Id 2 is the newer of the two type-0 rows, so its address and its remote file are the
        // ones used.
        s.report(2, 0, QStringLiteral("本期封面"), QStringLiteral("cover/issue.pdf"));
        s.report(9, 3, QStringLiteral("会员"));
        s.user.LoggedIn = false;
        // A logged-out user with type 3 still gets the type-0 cover, not the type-3 report with id
        // 9.
        s.user.Type = 3; // the previous customer's type stays after logout
        QTest::mouseClick(s.btn2, Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(s.opened, QStringList { QStringLiteral("http://reports.example/2.html") });

        Proposal seen;
        // The script answers the save dialog by recording its proposal in seen and returning an
        // empty path, which cancels.
        ModalWindows script({ saveDialog(seen, {}) });
        QTest::mouseClick(s.btn3, Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(script.done());
        // The proposed name is the title plus the suffix taken from the remote file,
        // cover/issue.pdf giving .pdf.
        QCOMPARE(seen.name, QStringLiteral("本期封面.pdf"));
        QVERIFY(!s.shelf->frmFTP()); // cancelled: no download window
    }

    void proposedName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        // The suffix is the last four characters of the remote path: b.wmv gives .wmv and
        // dir/report gives port, with no dot needed.
        QTest::newRow("suffix") << QStringLiteral("T") << QStringLiteral("video/b.wmv") << QStringLiteral("T.wmv")
                                << QStringLiteral("*.wmv");
        QTest::newRow("no dot") << QStringLiteral("T") << QStringLiteral("dir/report") << QStringLiteral("Tport")
                                << QStringLiteral("*port");
        // A path shorter than four characters is used whole, so abc gives Tabc.
        QTest::newRow("three characters")
            << QStringLiteral("T") << QStringLiteral("abc") << QStringLiteral("Tabc") << QStringLiteral("*abc");
        // Slashes and backslashes in the proposed name become underscores, while the filter keeps
        // the raw suffix, as x/ab/c giving Tab_c and *ab/c.
        QTest::newRow("separators in title") << QStringLiteral("../周报\\2024") << QStringLiteral("a.pdf")
                                             << QStringLiteral(".._周报_2024.pdf") << QStringLiteral("*.pdf");
        QTest::newRow("separator in suffix")
            << QStringLiteral("T") << QStringLiteral("x/ab/c") << QStringLiteral("Tab_c") << QStringLiteral("*ab/c");
    }
    void proposedName()
    {
        QFETCH(QString, title);
        QFETCH(QString, remote);
        QFETCH(QString, name);
        QFETCH(QString, filter);
        Shelf s;
        s.report(4, 0, title, remote);
        Proposal seen;
        ModalWindows script({ saveDialog(seen, {}) });
        QTest::mouseClick(s.btn3, Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(script.done());
        QCOMPARE(seen.name, name);
        QCOMPARE(seen.filters, QStringList { filter });
    }

    // Two downloads from the shelf: one window, the owner's settings, the files in the chosen places.
    void downloadsShareTheWindow()
    {
        Shelf s;
        // An FTP server serving a temporary folder; put stores a file there and returns the remote
        // path saved in the report row.
        testenv::ServedFolder remote(testenv::ServedFolder::Ftp);
        // Different sizes and fill bytes make each downloaded file distinguishable from the other.
        const QByteArray first(150000, 'a');
        const QByteArray second(90000, 'b');
        s.report(1, 3, QStringLiteral("第一期"), remote.put(QStringLiteral("1.pdf"), first));
        s.report(2, 3, QStringLiteral("第二期"), remote.put(QStringLiteral("2.pdf"), second));
        s.user.LoggedIn = true;
        s.user.Type = 3;
        testenv::settle(s.shelf->LoadReportShelf(3));
        QTemporaryDir local;

        Proposal seen;
        // The script chooses a local path in the save dialog and then presses start in the
        // download window.
        ModalWindows one({ saveDialog(seen, local.filePath(QStringLiteral("a.pdf"))), pressStart() });
        // Ids 2 and 1 shown newest first put report 1, the first issue, in panel 1.
        QTest::mouseClick(s.download(1), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(one.done());
        QCOMPARE(seen.name, QStringLiteral("第一期.pdf"));
        QCOMPARE(readFile(local.filePath(QStringLiteral("a.pdf"))), first);
        QPointer<TfrmFTP> window = s.shelf->frmFTP();
        // After a download the window is kept but hidden, ready for the next one.
        QVERIFY(window && !window->isVisible());
        auto *edtFile = window->findChild<QLineEdit *>(QStringLiteral("edtFile"));
        QVERIFY(edtFile);
        QCOMPARE(edtFile->text(), remote.name() + QStringLiteral("/1.pdf"));
        // the owner's values, never the file: a loader.ini written behind its back is not read
        TServerSettings gone = testenv::ftpSettings();
        // Port 1 would make a second download fail if the settings were reread from the file.
        gone.port2 = QStringLiteral("1");
        s.folder.writeLoaderIni(testenv::databaseSettingsFor(s.db), gone);

        ModalWindows two({ saveDialog(seen, local.filePath(QStringLiteral("b.pdf"))), pressStart() });
        QTest::mouseClick(s.download(0), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(two.done());
        QCOMPARE(seen.name, QStringLiteral("第二期.pdf"));
        QCOMPARE(readFile(local.filePath(QStringLiteral("b.pdf"))), second);
        // The second download reuses the same window object instead of creating a new one.
        QCOMPARE(s.shelf->frmFTP(), window.data());
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot in order, with
// init before each.
QTEST_MAIN(TestReportShelf)
#include "test_report_shelf.moc"
