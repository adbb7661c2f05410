// Accounts: login and logout through the login panel and its session, the account dialog and the
// rights notice. What the main window shows for each state is tested with the window.
#include "accounts/account_input.h"
#include "accounts/account_session.h"
#include "accounts/frm_Fenxi.h"
#include "accounts/frm_Regist.h"
#include "accounts/login_controller.h"
#include "accounts/login_panel.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "platform/system_browser.h"
#include "tests/support/modal.h"
#include "tests/support/plain_text.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace testenv;

namespace {

// A control of a dialog, found by its name as a user finds it by sight.
template<typename T> T *control(QWidget *dialog, const char *name)
{
    // findChild searches the dialog's whole tree by object name. A missing control ends the run,
    // because every caller goes on to use the pointer.
    T *found = dialog->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The login panel in a window of the main window's size, with the session it reports to.
struct Client
{
    // Members are destroyed in reverse order. The controller goes before the session and the
    // window whose panel it was given, and dm goes before the folder and database it was made
    // from.
    TestDatabase db;
    ProgramFolder pf;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<QWidget> w;
    std::unique_ptr<TAccountSession> session;
    std::unique_ptr<TLoginController> controller;
    // The panel's controls, found by name as a user finds them by sight.
    struct Controls
    {
        QLabel *lblName, *lbl9;
        QLineEdit *edtName, *edtPwd;
        QPushButton *btnRegist, *btnLogin, *btnPwd;
        QToolButton *btnLogout, *btnExit;
    } controls;
    // Although it is a child of w, the notice is owned here and destroyed before w, and QObject
    // takes it out of w's children when it goes.
    std::unique_ptr<TfrmRegist> regist;
    // What the session announced, in order: the customer type of a login, -1 for a logout.
    QList<int> announced;

    // The order matters: the database rows and the program folder's files and ini files must exist
    // before TdmMain reads the folder, and the network override must be set before any login asks
    // for it.
    Client()
    {
        seedCustomer7(db, QStringLiteral("pw1"));
        // Further accounts for the edge cases: id 8 of type 1, id 9 with an empty code and
        // password, id 10 of type 5 that t_customtype has no row for, id 11 of type 0, and id 12
        // with a NULL type, whose columns accountNumbersAreCheckedAtLogin rewrites.
        db.exec(QStringLiteral("insert into t_customtype values (1, '普通会员')"));
        db.exec(QStringLiteral("insert into t_customer values (8, 'li', 'pw2', '李四', 1), (9, '', '', '无名', 1),"
                               " (10, 'notype', 'x', '孤儿', 5), (11, 'zero', 'z', '零号', 0),"
                               " (12, 'bad', 'b', '坏', NULL)"));
        pf.copyProgramFiles();
        pf.writeLoaderIni(db);
        pf.writePageIni({ QStringLiteral("url=") + need("LANYUE_HTTP_URL") });
        // Without the override a login would depend on the machine's real network. cleanup() lifts
        // it after each test.
        NetworkCheck::setOverride(true);
        dm = std::make_unique<TdmMain>(pf.path());
        dm->DataModuleCreate();
        w = std::make_unique<QWidget>();
        w->resize(744, 528);
        session = std::make_unique<TAccountSession>(*dm);
        // The panel is owned by w through its parent, so it lives exactly as long as the window.
        auto *login = new TLoginPanel(w.get());
        controller = std::make_unique<TLoginController>(*dm, *session, *login);
        // A template lambda deduces T from each field's pointer type, so every control is looked
        // up with its own class. require stops the run when one is missing.
        const auto find = [login]<typename T>(T *&control, const char *name) {
            control = login->findChild<T *>(QLatin1String(name));
            testenv::require(control != nullptr, name);
        };
        find(controls.lblName, "lblName");
        find(controls.lbl9, "lbl9");
        find(controls.edtName, "edtName");
        find(controls.edtPwd, "edtPwd");
        find(controls.btnRegist, "btnRegist");
        find(controls.btnLogin, "btnLogin");
        find(controls.btnPwd, "btnPwd");
        find(controls.btnLogout, "btnLogout");
        find(controls.btnExit, "btnExit");
        // Connected before any login, so the first announcement is recorded too.
        QObject::connect(session.get(), &TAccountSession::loggedIn, [this](int type) { announced << type; });
        QObject::connect(session.get(), &TAccountSession::loggedOut, [this] { announced << -1; });
        regist = std::make_unique<TfrmRegist>(w.get());
        w->show();
        // Waiting for the window to be exposed lets isVisible() checks and simulated clicks work
        // on a panel that is really on screen.
        testenv::require(QTest::qWaitForWindowExposed(w.get()), "the login panel is shown");
    }
    const Controls &panel() const { return controls; }
    // Waits until the login under way, if any, has ended: the button is enabled again.
    void settle() const { testenv::settleFlows(); }
    const TCurrentUser &user() const { return session->CurrentUser; }
    // Both boxes are replaced with setText, so text left from an earlier step never mixes in.
    void type(const QString &code, const QString &pwd)
    {
        panel().edtName->setText(code);
        panel().edtPwd->setText(pwd);
    }
};

} // namespace

class TestAccounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The overrides and sinks are process-wide hooks, and this runs after every test, including
    // one that fails midway, so none of them carries over to the next test.
    void cleanup()
    {
        NetworkCheck::setOverride(std::nullopt);
        setErrorSinkForTests({});
        setBrowserOpenerForTests({});
    }

    void loginAndLogout()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        // The login ends later, not inside the click, so every login in these tests is followed by
        // settle() before its result is checked.
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(c.user().LoggedIn);
        QCOMPARE(c.user().Id, 7);
        QCOMPARE(c.user().Type, 2);
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 张三"));
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("类型: 黄金会员"));
        QVERIFY(!c.panel().edtName->isVisible() && c.panel().edtName->text().isEmpty());
        QVERIFY(!c.panel().edtPwd->isVisible() && c.panel().edtPwd->text().isEmpty());
        QVERIFY(c.panel().btnPwd->isVisible() && c.panel().btnLogout->isVisible());
        QVERIFY(!c.panel().btnLogin->isVisible() && !c.panel().btnRegist->isVisible());
        QCOMPARE(c.announced, QList<int>({ 2 }));

        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        QVERIFY(!c.user().LoggedIn);
        // Logout clears LoggedIn only. Id keeps 7 until another login replaces it.
        QCOMPARE(c.user().Id, 7); // kept until the next login
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号"));
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("密码"));
        QVERIFY(c.panel().edtName->isVisible() && c.panel().edtPwd->isVisible());
        QVERIFY(c.panel().btnLogin->isVisible() && c.panel().btnRegist->isVisible());
        QVERIFY(!c.panel().btnPwd->isVisible() && !c.panel().btnLogout->isVisible());
        QCOMPARE(c.announced, QList<int>({ 2, -1 }));

        // a second customer of another type
        c.type(QStringLiteral("li"), QStringLiteral("pw2"));
        // Return in the password box logs in just as the button does. The list then grows by li's
        // type 1.
        QTest::keyClick(c.panel().edtPwd, Qt::Key_Return);
        c.settle();
        QCOMPARE(c.user().Id, 8);
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("类型: 普通会员"));
        QCOMPARE(c.announced, QList<int>({ 2, -1, 1 }));
    }

    // The account's name and type name come from the database: text, whatever they look like.
    void namesShowAsTheyAre()
    {
        Client c;
        // The name is markup for a picture of a file that does not exist. Shown as rich text it
        // would become an image, so it must arrive as literal characters.
        const QString name = QStringLiteral("<img src=\"%1\">").arg(c.pf.file(QStringLiteral("none.png")));
        const QString type = QStringLiteral("<b>黄金</b>会员");
        // The path to the folder can be longer than the column's original size.
        c.db.exec(QStringLiteral("alter table t_customer modify f_name varchar(200)")); // room for the path
        c.db.exec(QStringLiteral("update t_customer set f_name=? where f_id=7"), { name });
        c.db.exec(QStringLiteral("update t_customtype set f_name=? where f_id=2"), { type });
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(c.user().LoggedIn);
        for (const auto &[label, text] : { std::pair { c.panel().lblName, QStringLiteral("账号: ") + name },
                                           std::pair { c.panel().lbl9, QStringLiteral("类型: ") + type } }) {
            QCOMPARE(label->text(), text);
            QCOMPARE(testenv::shownText(label->text(), label->textFormat()), text);
            // No picture may come out of the label's text in the label's own format.
            QCOMPARE(testenv::picturesIn(label->text(), label->textFormat()), 0);
            // what a screen reader is told
            QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), text);
        }
    }

    void wrongPasswordKeepsTheTypedText()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("nope"));
        MessageBoxes boxes;
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("用户名或者密码错误，登录失败") });
        // A refused login leaves both boxes as typed, so the customer can correct one character
        // instead of retyping everything.
        QCOMPARE(c.panel().edtName->text(), QStringLiteral("zhang"));
        QCOMPARE(c.panel().edtPwd->text(), QStringLiteral("nope"));
        QVERIFY(!c.user().LoggedIn && c.announced.isEmpty());
    }

    void enterOnlyInThePasswordBox()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        // Return in the code box must not start a login. The settle() that follows makes sure one
        // that had started would already show.
        QTest::keyClick(c.panel().edtName, Qt::Key_Return);
        c.settle(); // a login it had started would have ended here
        QVERIFY(!c.user().LoggedIn);
        // Key_Enter is the keypad key. It counts as Return in the password box.
        QTest::keyClick(c.panel().edtPwd, Qt::Key_Enter);
        c.settle();
        QVERIFY(c.user().LoggedIn);
    }

    void offlineLoginDoesNothing()
    {
        Client c;
        // Set after the Client constructor's true, so this login sees the network as down.
        NetworkCheck::setOverride(false);
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(!c.user().LoggedIn);
        // Offline, the click shows no dialog, reports no error, announces nothing and keeps the
        // typed code.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(errors.isEmpty() && c.announced.isEmpty());
        QCOMPARE(c.panel().edtName->text(), QStringLiteral("zhang"));
    }

    void accountEdgeCases()
    {
        Client c;
        // empty code and password match the account stored with empty values
        c.type(QString(), QString());
        // Customer 9 has an empty code and password, so the first announcement is its type, 1.
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QCOMPARE(c.user().Id, 9);
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        // a type without a name
        c.type(QStringLiteral("notype"), QStringLiteral("x"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        // Type 5 has no row in t_customtype, so nothing follows the label's colon, and the type is
        // still announced as 5.
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("类型: "));
        QCOMPARE(c.announced.last(), 5);
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        // type 0: the window stays public, and the panel is the account summary like any other,
        // with the logout; btnLogin and btnPwd share one place and are never shown together
        c.type(QStringLiteral("zero"), QStringLiteral("z"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(c.user().LoggedIn);
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 零号"));
        QVERIFY(c.panel().btnPwd->isVisible() && c.panel().btnLogout->isVisible());
        QVERIFY(!c.panel().btnLogin->isVisible());
        // The trace is 1 for customer 9, -1, 5 for notype, -1, and then 0 for zero: a type 0 login
        // is still announced.
        QCOMPARE(c.announced, QList<int>({ 1, -1, 5, -1, 0 }));
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        QVERIFY(!c.user().LoggedIn);
        QVERIFY(c.panel().btnLogin->isVisible() && !c.panel().btnPwd->isVisible());
        QCOMPARE(c.announced, QList<int>({ 1, -1, 5, -1, 0, -1 }));
    }

    // An account whose id or type is no whole number is one clear error at login, and no login.
    void accountNumbersAreCheckedAtLogin_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("named");
        QTest::newRow("null type") << QStringLiteral("f_type") << QString() << QStringLiteral("客户类型");
        QTest::newRow("text type") << QStringLiteral("f_type") << QStringLiteral("2 or 1=1")
                                   << QStringLiteral("客户类型");
        // 99999999999 is larger than a 32-bit int can hold (at most 2147483647).
        QTest::newRow("type too large") << QStringLiteral("f_type") << QStringLiteral("99999999999")
                                        << QStringLiteral("客户类型");
        QTest::newRow("text id") << QStringLiteral("f_id") << QStringLiteral("x12") << QStringLiteral("编号");
    }
    void accountNumbersAreCheckedAtLogin()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, named);
        Client c;
        // The service's database may keep the numbers as text: the column is made to allow it.
        c.db.exec(QStringLiteral("alter table t_customer modify %1 varchar(20)").arg(column));
        // Only the row whose code is 'bad' (id 12) changes. A null value from the data row is
        // written as SQL NULL.
        c.db.exec(QStringLiteral("update t_customer set %1=? where f_code='bad'").arg(column),
                  { value.isNull() ? QVariant() : QVariant(value) });
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        c.type(QStringLiteral("bad"), QStringLiteral("b"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        // Exactly one error is expected, naming both the column's label and the account code, so a
        // test failure shows which account is broken.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(named) && errors.first().contains(QStringLiteral("bad")),
                 qPrintable(errors.first()));
        QVERIFY(!c.user().LoggedIn);
        QVERIFY(c.announced.isEmpty());
        // The panel keeps its logged-out layout after the refused login.
        QVERIFY(c.panel().edtName->isVisible() && c.panel().btnLogin->isVisible() && !c.panel().btnPwd->isVisible());
        // a good account logs in after it
        errors.clear();
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(errors.isEmpty());
        QCOMPARE(c.announced, QList<int>({ 2 }));
    }

    void accountDialog()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();

        // values from the login, code disabled, password masked until revealed; trimmed save
        MessageBoxes boxes;
        QString code, name, pwd;
        // Both flags start opposite to what the handler should find, so a handler that never ran
        // fails the checks below.
        bool codeEnabled = true, masked = false;
        ModalWindows modal1({ ModalWindows::as<TfrmFenxi>([&](TfrmFenxi *d) {
            code = control<QLineEdit>(d, "edtCode")->text();
            codeEnabled = control<QLineEdit>(d, "edtCode")->isEnabled();
            name = control<QLineEdit>(d, "edtName")->text();
            pwd = control<QLineEdit>(d, "edtPwd")->text();
            masked = control<QLineEdit>(d, "edtPwd")->echoMode() == QLineEdit::Password;
            control<QCheckBox>(d, "chkShowPwd")->setChecked(true);
            QCOMPARE(control<QLineEdit>(d, "edtPwd")->echoMode(), QLineEdit::Normal);
            // Blanks and a tab around the name must be trimmed away. The quote and backslash in
            // the password must be stored exactly as typed.
            control<QLineEdit>(d, "edtName")->setText(QStringLiteral("  王五\t"));
            control<QLineEdit>(d, "edtPwd")->setText(QStringLiteral("new'pw\\"));
            QTest::mouseClick(control<QPushButton>(d, "btnOK"), Qt::LeftButton);
        }) });
        QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
        QVERIFY(modal1.done());
        QCOMPARE(code, QStringLiteral("zhang"));
        QVERIFY(!codeEnabled);
        QCOMPARE(name, QStringLiteral("张三"));
        QCOMPARE(pwd, QStringLiteral("pw1"));
        QVERIFY(masked);
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("密码信息修改成功") });
        QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                 QStringLiteral("王五"));
        QCOMPARE(c.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(),
                 QStringLiteral("new'pw\\"));
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 张三")); // the panel keeps the login's name

        // cancel and the close box save nothing; reopening shows the saved values, so that a
        // second save cannot write the old password back
        for (bool viaCloseBox : { false, true }) {
            ModalWindows modal2({ ModalWindows::as<TfrmFenxi>([&](TfrmFenxi *d) {
                name = control<QLineEdit>(d, "edtName")->text();
                pwd = control<QLineEdit>(d, "edtPwd")->text();
                control<QLineEdit>(d, "edtName")->setText(QStringLiteral("不保存"));
                if (viaCloseBox)
                    d->close();
                else
                    QTest::mouseClick(control<QPushButton>(d, "btnCalcel"), Qt::LeftButton);
            }) });
            QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
            QVERIFY(modal2.done());
            // The dialog must show the values saved above, not the ones from the login.
            QCOMPARE(name, QStringLiteral("王五"));
            QCOMPARE(pwd, QStringLiteral("new'pw\\"));
            QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                     QStringLiteral("王五"));
        }

        // an empty password is saved as it is; the next login needs it
        ModalWindows modal3({ ModalWindows::as<TfrmFenxi>([&](TfrmFenxi *d) {
            control<QLineEdit>(d, "edtPwd")->setText(QString());
            QTest::mouseClick(control<QPushButton>(d, "btnOK"), Qt::LeftButton);
        }) });
        QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
        QVERIFY(modal3.done());
        QCOMPARE(c.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(), QString());
        // the name saved before stays: the dialog no longer writes the login's values back
        QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                 QStringLiteral("王五"));
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        // Logging in with the now-empty password proves it was really saved, and the label then
        // shows the name saved earlier, 王五.
        c.type(QStringLiteral("zhang"), QString());
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 王五"));
    }

    // What the account could not keep as typed is refused before anything is sent.
    void accountInputProblems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("problem"); // empty: saved; else a part of the message
        QTest::newRow("plain") << QStringLiteral("王五") << QStringLiteral("pw") << QString();
        QTest::newRow("empty") << QString() << QString() << QString();
        // Blanks around the name are accepted because the name is trimmed, whereas blanks around
        // the password are refused further down.
        QTest::newRow("name with blanks around, trimmed")
            << QStringLiteral(" \t王五 ") << QStringLiteral("pw") << QString();
        QTest::newRow("blank inside the password") << QStringLiteral("a") << QStringLiteral("p w") << QString();
        QTest::newRow("GBK's own rare ideograph") << QStringLiteral("丂") << QStringLiteral("pw") << QString();
        QTest::newRow("emoji in the name")
            << QStringLiteral("王😀五😀") << QStringLiteral("pw") << QStringLiteral("姓名中有无法保存的字符：😀");
        // Each offending character is listed once, in order of first appearance: "a한\U00020000한"
        // names 한 and then \U00020000.
        QTest::newRow("two in the name, named once each in order")
            << QStringLiteral("a한\U00020000한") << QStringLiteral("pw")
            << QStringLiteral("姓名中有无法保存的字符：한、\U00020000。");
        QTest::newRow("Korean in the password")
            << QStringLiteral("a") << QStringLiteral("p한") << QStringLiteral("密码中有无法保存的字符：한");
        QTest::newRow("leading blank of the password")
            << QStringLiteral("a") << QStringLiteral(" pw") << QStringLiteral("密码的开头或结尾有空格");
        QTest::newRow("trailing tab of the password")
            << QStringLiteral("a") << QStringLiteral("pw\t") << QStringLiteral("密码的开头或结尾有空格");
        QTest::newRow("blanks only") << QStringLiteral("a") << QStringLiteral("   ")
                                     << QStringLiteral("密码的开头或结尾有空格");
    }
    void accountInputProblems()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, problem);
        // An empty result means nothing stands in the way of saving.
        const QString found = accountInputProblem(name, password);
        if (problem.isEmpty())
            QCOMPARE(found, QString());
        else
            QVERIFY2(found.contains(problem), qPrintable(found));
    }

    void dialogRefusesWhatTheAccountCannotKeep()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(c.user().LoggedIn);
        // One problem in the name (an emoji) and one in the password (a leading blank), each tried
        // in a fresh dialog.
        for (const auto &[name, pwd] : { std::pair { QStringLiteral("王😀"), QStringLiteral("pw1") },
                                         std::pair { QStringLiteral("王五"), QStringLiteral(" pw1") } }) {
            MessageBoxes boxes;
            bool stillOpen = false;
            QString keptName, keptPwd;
            ModalWindows modal({ ModalWindows::as<TfrmFenxi>([&](TfrmFenxi *d) {
                control<QLineEdit>(d, "edtName")->setText(name);
                control<QLineEdit>(d, "edtPwd")->setText(pwd);
                QTest::mouseClick(control<QPushButton>(d, "btnOK"), Qt::LeftButton);
                // A refused save leaves the dialog open with its texts. The handler closes it
                // itself so that the modal ends.
                stillOpen = d->isVisible();
                keptName = control<QLineEdit>(d, "edtName")->text();
                keptPwd = control<QLineEdit>(d, "edtPwd")->text();
                d->close();
            }) });
            QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
            QVERIFY(modal.done());
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(!boxes.texts.first().contains(QStringLiteral("成功")));
            QVERIFY(stillOpen);
            QCOMPARE(keptName, name);
            QCOMPARE(keptPwd, pwd);
            // The database must still hold the login's values after each refusal.
            QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                     QStringLiteral("张三"));
            QCOMPARE(c.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(),
                     QStringLiteral("pw1"));
        }
    }

    // A server that refuses the new password quoting it (here a trigger of the service's operator):
    // its reason is shown, the password is not, and nothing is saved.
    void refusedPasswordNotShown_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("letters") << QStringLiteral("Weak-7xq!");
        QTest::newRow("Chinese") << QStringLiteral("弱口令七七");
    }
    void refusedPasswordNotShown()
    {
        QFETCH(QString, password);
        Client c;
        QSqlQuery trigger(c.db.admin());
        // Every update of t_customer fails, with a message that quotes the new password. Login
        // reads the table only, so it still works.
        QVERIFY2(trigger.exec(QStringLiteral(
                     "create trigger refuse_password before update on t_customer for each row begin"
                     " declare reason varchar(128) default concat('password ', NEW.f_pwd, ' is too weak');"
                     " signal sqlstate '45000' set message_text = reason; end")),
                 qPrintable(trigger.lastError().text()));
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        QVERIFY(c.user().LoggedIn);
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        MessageBoxes boxes;
        ModalWindows modal({ ModalWindows::as<TfrmFenxi>([&](TfrmFenxi *d) {
            control<QLineEdit>(d, "edtPwd")->setText(password);
            QTest::mouseClick(control<QPushButton>(d, "btnOK"), Qt::LeftButton);
        }) });
        QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
        c.settle();
        QVERIFY(modal.done());
        // The refusal must not show a success box. It comes as one error that carries the server's
        // reason without the password.
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("is too weak")), qPrintable(errors.first()));
        QVERIFY2(!errors.first().contains(password), qPrintable(errors.first()));
        QCOMPARE(c.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(),
                 QStringLiteral("pw1"));
    }

    // No account holds a character GBK lacks: such a login is refused as a wrong password, and the
    // server is not asked (it would answer with an error about mixing character sets).
    void loginWithCharactersGbkLacks_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::newRow("code") << QStringLiteral("zhang😀") << QStringLiteral("pw1");
        QTest::newRow("password") << QStringLiteral("zhang") << QStringLiteral("pw1한");
    }
    void loginWithCharactersGbkLacks()
    {
        QFETCH(QString, code);
        QFETCH(QString, password);
        Client c;
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        // COM_STMT_EXECUTE counts the prepared statements executed on dm's connection. Reading the
        // count may itself add to it.
        const auto statementsRun = [&] {
            return testenv::settle(
                       c.dm->exec(QStringLiteral("select variable_value from information_schema.session_status "
                                                 "where variable_name='COM_STMT_EXECUTE'")))
                .value(0, 0)
                .toInt();
        };
        const int a = statementsRun();
        const int b = statementsRun();
        MessageBoxes boxes;
        c.type(code, password);
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        c.settle();
        const int after = statementsRun();
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("用户名或者密码错误，登录失败") });
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'|')));
        // b - a is what one read adds, and that is subtracted once more. For example, with a = 10,
        // b = 11 and after = 12 the result is 0. A login that ran one statement would give after =
        // 13 and a result of 1.
        QCOMPARE(after - b - (b - a), 0);
        QVERIFY(!c.user().LoggedIn && c.announced.isEmpty());
        QCOMPARE(c.panel().edtName->text(), code);
    }

    void dialogEditsCountGbkBytes()
    {
        Client c;
        // The dialog is made directly and shown, not run modally, so that key events reach its
        // boxes.
        TfrmFenxi d(*c.dm, c.user());
        d.show();
        QLineEdit *edtName = control<QLineEdit>(&d, "edtName");
        QLineEdit *edtPwd = control<QLineEdit>(&d, "edtPwd");
        edtName->clear();
        // Each character arrives as a typed key. Chinese takes two bytes in GBK, so with a limit
        // of 20 bytes the first ten characters are kept and 十一 is dropped.
        for (QChar ch : QStringLiteral("一二三四五六七八九十十一"))
            QTest::sendKeyEvent(QTest::Click, edtName, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QCOMPARE(edtName->text(), QStringLiteral("一二三四五六七八九十"));
        // a paste that would pass the limit is refused whole
        edtName->clear();
        QTest::keyClicks(edtName, QStringLiteral("abc"));
        QApplication::clipboard()->setText(QStringLiteral("二十个字节以上的中文名字"));
        // "abc" is 3 bytes and the pasted text is 12 characters, 24 bytes, so the total of 27
        // passes 20 and the whole paste is refused.
        edtName->paste();
        QCOMPARE(edtName->text(), QStringLiteral("abc"));
        edtPwd->clear();
        // ASCII letters take one byte each, so 25 of them stop at 20.
        QTest::keyClicks(edtPwd, QString(25, u'a'));
        QCOMPARE(edtPwd->text().size(), 20);
    }

    void rightsNoticeAndRegister()
    {
        Client c;
        QStringList opened;
        setBrowserOpenerForTests([&](const QString &u) { opened << u; });
        // the close box opens nothing
        ModalWindows modal4({ ModalWindows::as<TfrmRegist>([](TfrmRegist *d) { d->reject(); }) });
        c.regist->ShowOver(c.w.get());
        QVERIFY(modal4.done());
        QVERIFY(opened.isEmpty());
        // "立即注册" and Enter open the user page
        ModalWindows modal5({ ModalWindows::as<TfrmRegist>([](TfrmRegist *d) {
            QCOMPARE(d->btnOK->text(), QStringLiteral("立即注册"));
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        }) });
        c.regist->ShowOver(c.w.get());
        QVERIFY(modal5.done());
        ModalWindows modal6(
            { ModalWindows::as<TfrmRegist>([](TfrmRegist *d) { QTest::keyClick(d, Qt::Key_Return); }) });
        c.regist->ShowOver(c.w.get());
        QVERIFY(modal6.done());
        // Only the two acceptances have opened a page; the rejection added nothing.
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened.first().endsWith(QStringLiteral("/yonghu/")));
        // "注册" opens it at once, without the notice
        QTest::mouseClick(c.panel().btnRegist, Qt::LeftButton);
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), UserPageAddress());
    }
};

// QTEST_MAIN makes the application object and runs the private slots in order, calling cleanup()
// after each.
QTEST_MAIN(TestAccounts)
#include "test_accounts.moc"
