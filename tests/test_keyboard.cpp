// The main window by keyboard alone: where the focus starts, which tabs Ctrl+Tab and the arrows
// reach, the placeholder of the member tabs, and leaving the question box.
#include "accounts/frm_Regist.h"
#include "app/sheets.h"
#include "data/current_user.h"
#include "tests/support/client.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "ui/frm_Load.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace testenv;

namespace {

struct Keys : StartedClient
{
    using StartedClient::StartedClient;

    // The window shown and holding the keyboard, as after a start on a desktop.
    bool createActive()
    {
        create();
        w->activateWindow();
        return QTest::qWaitForWindowActive(w.get());
    }
    QString focused() const
    {
        const QWidget *f = QApplication::focusWidget();
        return f ? f->objectName() : QStringLiteral("(none)");
    }
    // A key pressed as the customer presses it: through the window, to whatever has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::keyClick(w->windowHandle(), key, modifiers);
    }
};

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        destroyLoadingWindowForTests();
        NetworkCheck::setOverride(std::nullopt);
        setErrorSinkForTests({});
    }

    // The first thing a customer types is the account code; after a logout too.
    void focusStartsInTheAccountEdit()
    {
        Keys k;
        QVERIFY(k.createActive());
        QCOMPARE(k.focused(), QStringLiteral("edtName"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("zhang"));
        k.press(Qt::Key_Tab);
        QCOMPARE(k.focused(), QStringLiteral("edtPwd"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pw"));
        k.press(Qt::Key_Return);
        k.settle(); // the login's flow has ended
        QVERIFY(k.w->CurrentUser().LoggedIn);

        auto *logout = k.control<QToolButton>("btnLogout");
        logout->setFocus();
        k.press(Qt::Key_Space);
        QVERIFY(!k.w->CurrentUser().LoggedIn);
        QCOMPARE(k.focused(), QStringLiteral("edtName"));
    }

    // Ctrl+Tab, Ctrl+Shift+Tab and the arrows on the tab strip go through the tabs shown only:
    // never into the blog's, nor the member tabs while logged out.
    void tabsByKeyboard_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("reached");
        const int ctrl = Qt::ControlModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("logged out, Ctrl+Tab") << false << 0 << int(Qt::Key_Tab) << ctrl << QList<int> { 1, 2, 0, 1 };
        QTest::newRow("logged out, Ctrl+Shift+Tab")
            << false << 0 << int(Qt::Key_Backtab) << ctrlShift << QList<int> { 2, 1, 0 };
        QTest::newRow("logged out, Right") << false << 0 << int(Qt::Key_Right) << 0 << QList<int> { 1, 2, 2 };
        QTest::newRow("logged in, Ctrl+Tab") << true << 1 << int(Qt::Key_Tab) << ctrl << QList<int> { 2, 4, 5, 6, 0 };
        QTest::newRow("logged in, Ctrl+Shift+Tab")
            << true << 4 << int(Qt::Key_Backtab) << ctrlShift << QList<int> { 2, 1 };
        QTest::newRow("logged in, Right") << true << 2 << int(Qt::Key_Right) << 0 << QList<int> { 4, 5, 6, 6 };
        QTest::newRow("logged in, Left") << true << 4 << int(Qt::Key_Left) << 0 << QList<int> { 2, 1, 0, 0 };
    }
    void tabsByKeyboard()
    {
        QFETCH(bool, loggedIn);
        QFETCH(int, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QList<int>, reached);
        Keys k;
        QVERIFY(k.createActive());
        if (loggedIn) {
            k.login();
            QVERIFY(k.w->CurrentUser().LoggedIn);
        }
        k.tabs()->setCurrentIndex(from);
        k.tabs()->tabBar()->setFocus();
        QList<int> seen;
        for (int i = 0; i < reached.size(); ++i) {
            k.press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            seen << k.tabs()->currentIndex();
        }
        QCOMPARE(seen, reached);
        QVERIFY(!k.tabs()->isTabVisible(SheetBoke));
    }

    // The placeholder of the member tabs is reached by Tab from the tabs and pressed by Space or
    // Return, which opens the rights notice as a click does.
    void placeholderByKeyboard()
    {
        Keys k;
        QVERIFY(k.createActive());
        TfrmRegist notice(k.w.get());
        k.w->setRightsNotice(&notice);
        k.tabs()->tabBar()->setFocus();
        k.press(Qt::Key_Tab);
        QCOMPARE(k.focused(), QStringLiteral("img3"));
        ModalWindows modal({ ModalWindows::as<TfrmRegist>([](TfrmRegist *d) { d->reject(); }),
                             ModalWindows::as<TfrmRegist>([](TfrmRegist *d) { d->reject(); }) });
        k.press(Qt::Key_Space);
        k.press(Qt::Key_Return);
        QVERIFY(modal.done());
        QCOMPARE(modal.shown.size(), 2);
        QCOMPARE(k.focused(), QStringLiteral("img3"));

        // logged in, the placeholder is gone and Tab passes it by
        k.login();
        k.tabs()->tabBar()->setFocus();
        k.press(Qt::Key_Tab);
        QVERIFY(k.focused() != QStringLiteral("img3"));
    }

    // Tab leaves the question box for "提问", Shift+Tab comes back; Return still breaks the line and
    // Ctrl+Tab still changes the sheet. The text stays as typed.
    void tabLeavesTheQuestionBox()
    {
        Keys k;
        QVERIFY(k.createActive());
        k.login();
        k.tabs()->setCurrentIndex(SheetQa);
        auto *mmoAsk = k.control<QPlainTextEdit>("mmoAsk");
        mmoAsk->setFocus();
        QTest::keyClicks(mmoAsk, QStringLiteral("ab"));
        k.press(Qt::Key_Return);
        QTest::keyClicks(mmoAsk, QStringLiteral("c"));
        k.press(Qt::Key_Tab);
        QCOMPARE(k.focused(), QStringLiteral("btnAsk"));
        k.press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(k.focused(), QStringLiteral("mmoAsk"));
        QCOMPARE(mmoAsk->toPlainText(), QStringLiteral("ab\nc"));
        k.press(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(k.tabs()->currentIndex(), int(SheetDaily));
        QCOMPARE(mmoAsk->toPlainText(), QStringLiteral("ab\nc"));
    }
};

QTEST_MAIN(TestKeyboard)

#include "test_keyboard.moc"
