// The program's message boxes and its error box: wide enough for the whole title "澜岳投顾".
#include "ui/error_report.h"
#include "ui/gui_common.h"
#include "ui/message_box.h"
#include "tests/support/modal.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

class TestMessageBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void titleShownWhole_data()
    {
        QTest::addColumn<bool>("errorBox");
        QTest::addColumn<QString>("text");
        QTest::newRow("message, one character") << false << QStringLiteral("好");
        QTest::newRow("message, a short sentence") << false << QStringLiteral("参数同步成功");
        QTest::newRow("error box, one character") << true << QStringLiteral("错");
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
        const auto read = [&](QMessageBox &box) {
            title = box.windowTitle();
            width = box.width();
            needed = ui::titleBarWidth(box);
            QFont font = QApplication::font("QMdiSubWindowTitleBar");
            font.setBold(true);
            textWidth = QFontMetrics(font).horizontalAdvance(title);
            box.done(QMessageBox::Ok);
        };
        if (errorBox) {
            testenv::ModalWindows windows(
                { testenv::ModalWindows::as<QMessageBox>([&](QMessageBox *box) { read(*box); }) });
            ReportError(text);
            QVERIFY(windows.done());
        } else {
            setMessageBoxHandlerForTests(read);
            showMessage(nullptr, text);
            setMessageBoxHandlerForTests({});
        }
        QCOMPARE(title, ui::appTitle());
        // The title bar holds the title, the window's icon and its buttons.
        QVERIFY2(needed >= textWidth + 4 * 20, qPrintable(QStringLiteral("%1 for %2").arg(needed).arg(textWidth)));
        QVERIFY2(width >= needed, qPrintable(QStringLiteral("box %1 wide, title bar needs %2").arg(width).arg(needed)));
    }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
