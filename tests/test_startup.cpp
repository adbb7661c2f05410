// The application's preparation: Qt's own texts and widgets in Chinese (dialogs, the web pages'
// context menu, the save dialog's columns), while the program's figures keep the system's
// decimal separator. Run with a German number locale, so that the two can be told apart.
#include "app/startup.h"
#include "reports/frm_FTP.h"
#include "ui/save_dialog.h"
#include "web/content_browser.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QWebEnginePage>

#include <memory>

// Each test shares one QApplication prepared in initTestCase, so the Chinese language and the skin
// set there hold for every test that follows.
class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fails at once unless the system's decimal point is a comma: with a dot, the program's
    // figures and Qt's widgets would print alike and the tests could not tell them apart.
    void initTestCase()
    {
        // CTest gives the system a German number format (LC_NUMERIC=de_DE.UTF-8).
        QVERIFY2(QLocale::system().decimalPoint() == QStringLiteral(","), "run with LC_NUMERIC=de_DE.UTF-8");
        // QTEST_MAIN makes a QApplication here, so the cast finds the widgets application that
        // prepareApplication expects.
        prepareApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
        QFile skin(QStringLiteral(LANYUE_TEST_SOURCE_DIR "/resources/program/WLM.qss"));
        QVERIFY(skin.open(QIODevice::ReadOnly));
        // The skin is applied before any widget is built, so the column widths measured later
        // reflect its fonts and padding.
        qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
    }

    void qtWidgetsSpeakChinese()
    {
        // After preparation the default locale is Chinese, China, while QLocale::system() keeps
        // the German numbers checked in initTestCase.
        QCOMPARE(QLocale().language(), QLocale::Chinese);
        QCOMPARE(QLocale().territory(), QLocale::China);
        QMessageBox box(QMessageBox::Question, QStringLiteral("澜岳投顾"), QStringLiteral("问题"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        // The standard buttons get their texts from Qt's translations, which the Chinese default
        // locale selects.
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    }

    // The program's figures: the system's separator, no grouping, whatever Qt's widgets use.
    void figuresKeepTheSystemSeparator()
    {
        // 1234.5678 rounded to two places gives 1234,57: a comma from the system locale and no
        // thousands group.
        QCOMPARE(TfrmFTP::SpeedText(1234.5678), QStringLiteral("速度1234,57 KB/s"));
        // 1572864 / 1048576 = 1.5 and 12845056 / 1048576 = 12.25, each with two decimals and a
        // comma.
        QCOMPARE(TfrmFTP::DownloadedText(1572864, 12845056), QStringLiteral("已下载1,50/12,25MB"));
        // 1 of 8 gives 12.5 per cent, written 12,50.
        QCOMPARE(TfrmFTP::PercentText(1, 8), QStringLiteral("百分比12,50%"));
    }

    void webContextMenuSpeaksChinese()
    {
        // The view must be shown and exposed and the page loaded before a right click has content
        // under it to open a menu on.
        TContentBrowser view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(view.contentPage(), &QWebEnginePage::loadFinished);
        view.contentPage()->setHtml(QStringLiteral("<html><body style='height:100%'>页面</body></html>"));
        QVERIFY(loaded.wait(20000));
        // Mouse events go to the focus proxy, the child that takes the view's input, not to the
        // outer view.
        QWidget *target = view.focusProxy();
        QVERIFY(target);
        const QPoint at(200, 150);
        QTest::mouseMove(target, at);
        QTest::mousePress(target, Qt::RightButton, {}, at);
        QTest::mouseRelease(target, Qt::RightButton, {}, at);
        QMenu *menu = nullptr;
        // The menu appears asynchronously after the click, so the active popup is polled until it
        // is a QMenu.
        QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())), 20000);
        QStringList texts;
        // Separators carry no text, so only real entries are compared.
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        // The menu is closed before the comparison, so a failed compare that returns early leaves
        // no popup open.
        menu->close();
        QCOMPARE(texts,
                 (QStringList { QStringLiteral("后退"), QStringLiteral("前进"), QStringLiteral("重新加载"),
                                QStringLiteral("保存页面"), QStringLiteral("查看页面源代码") }));
    }

    // The program's save dialog: Chinese headers, buttons and figures, and every column wide
    // enough for what it shows under the skin.
    void saveDialogShowsItsColumns()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("年度投资策略全景（完整版）.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 3 * 1024 * 1024 + 512 * 1024 = 3670016 bytes, which the size column should show as 3.50
        // MiB.
        file.write(QByteArray(3 * 1024 * 1024 + 512 * 1024, 'x'));
        file.close();
        const QDateTime modified(QDate(2024, 12, 13), QTime(16, 5));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The modification time is set explicitly so that the date column has a fixed expected
        // value.
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        // The folder makes a second row, so a folder's empty size and its type text are checked
        // too.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("报告")));

        // With no parent, nothing else deletes the dialog, so the unique_ptr owns it.
        std::unique_ptr<QFileDialog> dialog(ui::makeSaveDialog(nullptr, QStringLiteral("保存文件")));
        dialog->setViewMode(QFileDialog::Detail);
        dialog->setDirectory(dir.path());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(tree);
        // The directory model fills in asynchronously; two rows means both the file and the folder
        // are listed.
        QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(tree->rootIndex()), 2, 10000);

        const auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(box);
        QCOMPARE(box->button(QDialogButtonBox::Save)->text(), QStringLiteral("保存(&S)"));
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        const QStringList headers { QStringLiteral("名称"), QStringLiteral("体积"), QStringLiteral("类型"),
                                    QStringLiteral("修改日期") };
        // Builds an item option like the view's own, so the delegate reports the width a cell
        // needs as drawn.
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.decorationSize = tree->iconSize().isValid() ? tree->iconSize() : QSize(16, 16);
        option.features = QStyleOptionViewItem::HasDisplay;
        int total = 0;
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(tree->model()->headerData(c, Qt::Horizontal).toString(), headers.at(c));
            // No section may be narrower than its header hint, or the header text would be cut.
            QVERIFY(tree->header()->sectionSize(c) >= tree->header()->sectionSizeHint(c));
            total += tree->header()->sectionSize(c);
        }
        // All four columns must fit in the viewport together, with no horizontal scrolling.
        QVERIFY2(
            total <= tree->viewport()->width(),
            qPrintable(QStringLiteral("columns %1 wide in a view of %2").arg(total).arg(tree->viewport()->width())));
        for (int row = 0; row < 2; ++row) {
            const QModelIndex first = tree->model()->index(row, 0, tree->rootIndex());
            const bool isFile = first.data().toString().endsWith(QLatin1String(".pdf"));
            // The name column is Qt's: long names are elided there.
            for (int c = 1; c < 4; ++c) {
                const QModelIndex cell = first.siblingAtColumn(c);
                const QString shown = cell.data().toString();
                // The size uses a dot, the separator of Qt's Chinese locale, unlike the program's
                // own figures.
                if (isFile && c == 1)
                    QCOMPARE(shown, QStringLiteral("3.50 MiB"));
                if (isFile && c == 3)
                    QCOMPARE(shown, QStringLiteral("2024/12/13 16:05"));
                // Folders have no size, so their size cell is empty.
                if (!isFile && c == 1)
                    QCOMPARE(shown, QString());
                if (!isFile && c == 2)
                    QCOMPARE(shown, QStringLiteral("文件夹"));
                // The delegate's size hint for this exact cell is the width the column must at
                // least have.
                const int needed = tree->itemDelegateForIndex(cell)->sizeHint(option, cell).width();
                QVERIFY2(tree->header()->sectionSize(c) >= needed,
                         qPrintable(QStringLiteral("column %1 (%2): %3 < %4")
                                        .arg(c)
                                        .arg(shown)
                                        .arg(tree->header()->sectionSize(c))
                                        .arg(needed)));
            }
        }
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
