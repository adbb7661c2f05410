// The program's message boxes and its error box: wide enough for the whole title "澜岳投顾".
#include "tests/support/modal.h"
#include "tests/support/plain_text.h"
#include "ui/error_report.h"
#include "ui/gui_common.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <functional>

// Shows text in the general error box or the program's message box and hands the box to read,
// which closes it.
static void showAndRead(bool errorBox, const QString &text, const std::function<void(QMessageBox &)> &read)
{
    // The error box is caught through testenv::ModalWindows with a handler for a QMessageBox, and
    // windows.done() is checked after ReportError returns; the program's message box is reached
    // instead through the handler hook for tests.
    if (errorBox) {
        testenv::ModalWindows windows(
            { testenv::ModalWindows::as<QMessageBox>([&](QMessageBox *box) { read(*box); }) });
        ReportError(text);
        QVERIFY(windows.done());
    } else {
        // The handler is set back to an empty function right after showMessage, since read
        // captures the calling test's locals by reference and those end with the test.
        setMessageBoxHandlerForTests(read);
        showMessage(nullptr, text);
        setMessageBoxHandlerForTests({});
    }
}

class TestMessageBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The short texts leave the box's width to its title; the 120-character row checks that a long
    // text keeps the same rule, and one row runs the error box.
    void titleShownWhole_data()
    {
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<QString>("text");
        QTest::newRow("message, one character") << false << QStringLiteral("好");
        QTest::newRow("message, a short sentence") << false << QStringLiteral("参数同步成功");
        QTest::newRow("error box, one character") << true << QStringLiteral("错");
        // QString(120, u'长') builds 120 copies of one character.
        QTest::newRow("message, a long text") << false << QString(120, u'长');
    }
    void titleShownWhole()
    {
        QFETCH(bool, errorBox);
        QFETCH(QString, text);
        QString title;
        int width = 0;
        int needed = 0;
        int textWidth = 0;
        // Everything is read inside the handler while the box is still shown;
        // done(QMessageBox::Ok) then closes it, so showAndRead returns.
        const auto read = [&](QMessageBox &box) {
            title = box.windowTitle();
            width = box.width();
            needed = ui::titleBarWidth(box);
            QFont font = QApplication::font("QMdiSubWindowTitleBar");
            font.setBold(true);
            textWidth = QFontMetrics(font).horizontalAdvance(title);
            box.done(QMessageBox::Ok);
        };
        showAndRead(errorBox, text, read);
        QCOMPARE(title, ui::appTitle());
        // The title bar holds the title, the window's icon and its buttons.
        QVERIFY2(needed >= textWidth + 4 * 20, qPrintable(QStringLiteral("%1 for %2").arg(needed).arg(textWidth)));
        // The box must be at least as wide as its title bar needs; on failure, each message prints
        // both numbers.
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("box %1 wide, title bar needs %2").arg(width).arg(needed)));
    }

    // The boxes carry words of servers and libraries (an error text holding a customer's name):
    // text, never markup, whatever it looks like.
    void textShowsAsItIs_data()
    {
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<QString>("text");
        // Each text gets a row for both kinds of box, named by addRow as "message, picture",
        // "error box, picture" and so on.
        for (bool errorBox : { false, true }) {
            const char *box = errorBox ? "error box" : "message";
            // The image points at a path that does not exist; a box that took it as markup would
            // count one picture.
            QTest::addRow("%s, picture", box) << errorBox << QStringLiteral("<img src=\"/nonexistent/picture.png\">");
            QTest::addRow("%s, bold in an error", box)
                << errorBox << QStringLiteral("Unknown column '<b>x</b>' in 'field list'");
        }
    }
    void textShowsAsItIs()
    {
        QFETCH(bool, errorBox);
        QFETCH(QString, text);
        QString shown;
        // pictures starts at -1, so a handler that never ran fails the comparison with 0.
        int pictures = -1;
        const auto read = [&](QMessageBox &box) {
            // Both helpers read the text under the box's own textFormat, so a box left to rich or
            // auto text would show the rendering, not text itself.
            shown = testenv::shownText(box.text(), box.textFormat());
            pictures = testenv::picturesIn(box.text(), box.textFormat());
            box.done(QMessageBox::Ok);
        };
        showAndRead(errorBox, text, read);
        QCOMPARE(shown, text);
        QCOMPARE(pictures, 0);
    }

    void plainToolTips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain, kept as it is") << QStringLiteral("内参第1期");
        QTest::newRow("picture") << QStringLiteral("<img src=\"/nonexistent/picture.png\">");
        QTest::newRow("bold and an entity") << QStringLiteral("<b>粗</b> &amp; 'a' \"b\"");
        QTest::newRow("markup after text") << QStringLiteral("报告 <u>x</u>");
        // Rich text would fold the two blanks into one, so this row fails a tip that only escapes
        // the tags.
        QTest::newRow("two blanks") << QStringLiteral("<i>a</i>  b");
        QTest::newRow("empty") << QString();
    }
    void plainToolTips()
    {
        QFETCH(QString, text);
        // The tip is read under Qt::AutoText, the way a tooltip's text is taken, and must show
        // exactly the original text with no picture.
        const QString tip = ui::plainToolTip(text);
        QCOMPARE(testenv::shownText(tip, Qt::AutoText), text);
        QCOMPARE(testenv::picturesIn(tip, Qt::AutoText), 0);
        // Text that Qt::mightBeRichText does not take for markup, like the first row or the empty
        // one, must come back as the unchanged string.
        if (!Qt::mightBeRichText(text))
            QCOMPARE(tip, text);
    }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
