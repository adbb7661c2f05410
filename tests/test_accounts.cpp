// Accounts: login and logout through the main window, the account dialog and the rights notice.
#include "dm_Main.h"
#include "error_report.h"
#include "frm_Fenxi.h"
#include "frm_Regist.h"
#include "frm_main.h"
#include "login_panel.h"
#include "modal.h"
#include "network_check.h"
#include "system_browser.h"
#include "test_env.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace testenv;

namespace {

struct Client
{
    TestDatabase db;
    ProgramFolder pf;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmMain> w;
    std::unique_ptr<TfrmRegist> regist;

    Client()
    {
        db.exec(QStringLiteral("insert into t_customtype values (1, '普通会员'), (2, '黄金会员')"));
        db.exec(
            QStringLiteral("insert into t_customer values (7, 'zhang', 'pw1', '张三', 2), (8, 'li', 'pw2', '李四', 1),"
                           " (9, '', '', '无名', 1), (10, 'notype', 'x', '孤儿', 5), (11, 'zero', 'z', '零号', 0),"
                           " (12, 'bad', 'b', '坏', NULL)"));
        pf.copyProgramFiles();
        pf.writeLoaderIni(db);
        pf.writePageIni({ QStringLiteral("url=") + need("LANYUE_HTTP_URL") });
        NetworkCheck::setOverride(true);
        dm = std::make_unique<TdmMain>(pf.path());
        dm->DataModuleCreate();
        w = std::make_unique<TfrmMain>(*dm);
        w->FormCreate();
        regist = std::make_unique<TfrmRegist>(w.get());
        w->frmRegist = regist.get();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    TLoginPanel &panel() { return *w->login; }
    void type(const QString &code, const QString &pwd)
    {
        panel().edtName->setText(code);
        panel().edtPwd->setText(pwd);
    }
    bool memberTabs() const
    {
        return w->spgcntrl1->isTabVisible(4) && w->spgcntrl1->isTabVisible(5) && w->spgcntrl1->isTabVisible(6);
    }
    bool publicTabsOnly() const
    {
        for (int i = 0; i <= 6; ++i) {
            if (w->spgcntrl1->isTabVisible(i) != (i <= 2))
                return false;
        }
        return true;
    }
};

} // namespace

class TestAccounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        NetworkCheck::setOverride(std::nullopt);
        setErrorSinkForTests({});
        setBrowserOpenerForTests({});
    }

    void loginAndLogout()
    {
        Client c;
        c.w->spgcntrl1->setCurrentIndex(0);
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QVERIFY(c.w->CurrentUser.LoggedIn);
        QCOMPARE(c.w->CurrentUser.Id, QStringLiteral("7"));
        QCOMPARE(c.w->CurrentUser.Type, QStringLiteral("2"));
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 张三"));
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("类型: 黄金会员"));
        QVERIFY(!c.panel().edtName->isVisible() && c.panel().edtName->text().isEmpty());
        QVERIFY(!c.panel().edtPwd->isVisible() && c.panel().edtPwd->text().isEmpty());
        QVERIFY(c.panel().btnPwd->isVisible() && c.panel().btnLogout->isVisible());
        QVERIFY(!c.panel().btnLogin->isVisible() && !c.panel().btnRegist->isVisible());
        QVERIFY(c.memberTabs() && !c.w->spgcntrl1->isTabVisible(3));
        QVERIFY(!c.w->spnl10->isVisible());

        c.w->spgcntrl1->setCurrentIndex(5); // a member tab is selected at logout
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        QVERIFY(!c.w->CurrentUser.LoggedIn);
        QCOMPARE(c.w->CurrentUser.Id, QStringLiteral("7")); // kept until the next login
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号"));
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("密码"));
        QVERIFY(c.panel().edtName->isVisible() && c.panel().edtPwd->isVisible());
        QVERIFY(c.panel().btnLogin->isVisible() && c.panel().btnRegist->isVisible());
        QVERIFY(!c.panel().btnPwd->isVisible() && !c.panel().btnLogout->isVisible());
        QVERIFY(c.publicTabsOnly());
        QVERIFY(c.w->spgcntrl1->currentIndex() <= 2);
        QVERIFY(c.w->spnl10->isVisible());

        // a second customer of another type
        c.type(QStringLiteral("li"), QStringLiteral("pw2"));
        QTest::keyClick(c.panel().edtPwd, Qt::Key_Return);
        QCOMPARE(c.w->CurrentUser.Id, QStringLiteral("8"));
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("类型: 普通会员"));
        QVERIFY(c.memberTabs());
    }

    void wrongPasswordKeepsTheTypedText()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("nope"));
        QString text;
        closeNextMessageBox(&text);
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QCOMPARE(text, QStringLiteral("用户名或者密码错误，登录失败"));
        QCOMPARE(c.panel().edtName->text(), QStringLiteral("zhang"));
        QCOMPARE(c.panel().edtPwd->text(), QStringLiteral("nope"));
        QVERIFY(!c.w->CurrentUser.LoggedIn && c.publicTabsOnly());
    }

    void enterOnlyInThePasswordBox()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::keyClick(c.panel().edtName, Qt::Key_Return);
        QVERIFY(!c.w->CurrentUser.LoggedIn);
        QTest::keyClick(c.panel().edtPwd, Qt::Key_Enter);
        QVERIFY(c.w->CurrentUser.LoggedIn);
    }

    void offlineLoginDoesNothing()
    {
        Client c;
        NetworkCheck::setOverride(false);
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QTest::qWait(100);
        QVERIFY(!c.w->CurrentUser.LoggedIn);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(errors.isEmpty());
        QCOMPARE(c.panel().edtName->text(), QStringLiteral("zhang"));
    }

    void accountEdgeCases()
    {
        Client c;
        // empty code and password match the account stored with empty values
        c.type(QString(), QString());
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QCOMPARE(c.w->CurrentUser.Id, QStringLiteral("9"));
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        // a type without a name
        c.type(QStringLiteral("notype"), QStringLiteral("x"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QCOMPARE(c.panel().lbl9->text(), QStringLiteral("类型: "));
        QVERIFY(c.memberTabs());
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        // type 0: the panel shows the account, the window stays public and offers no logout
        c.type(QStringLiteral("zero"), QStringLiteral("z"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QVERIFY(c.w->CurrentUser.LoggedIn);
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 零号"));
        QVERIFY(c.panel().btnPwd->isVisible());
        QVERIFY(c.publicTabsOnly());
        QVERIFY(c.panel().btnLogin->isHidden() == false && !c.panel().btnLogout->isVisible());
        QVERIFY(c.w->spnl10->isVisible());
    }

    void nullTypeIsReportedNotRun()
    {
        Client c;
        QStringList errors;
        setErrorSinkForTests([&](const QString &t) { errors << t; });
        c.type(QStringLiteral("bad"), QStringLiteral("b"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("客户类型")), qPrintable(errors.first()));
        QVERIFY(!c.w->CurrentUser.LoggedIn);
        QVERIFY(c.publicTabsOnly());
    }

    void accountDialog()
    {
        Client c;
        c.type(QStringLiteral("zhang"), QStringLiteral("pw1"));
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);

        // values from the login, code disabled, password masked until revealed; trimmed save
        QString code, name, pwd, message;
        bool codeEnabled = true, masked = false;
        onNextModal<TfrmFenxi>([&](TfrmFenxi *d) {
            code = d->edtCode->text();
            codeEnabled = d->edtCode->isEnabled();
            name = d->edtName->text();
            pwd = d->edtPwd->text();
            masked = d->edtPwd->echoMode() == QLineEdit::Password;
            d->chkShowPwd->setChecked(true);
            QCOMPARE(d->edtPwd->echoMode(), QLineEdit::Normal);
            d->edtName->setText(QStringLiteral("  王五\t"));
            d->edtPwd->setText(QStringLiteral(" new'pw\\ "));
            closeNextMessageBox(&message, 3000);
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
        QCOMPARE(code, QStringLiteral("zhang"));
        QVERIFY(!codeEnabled);
        QCOMPARE(name, QStringLiteral("张三"));
        QCOMPARE(pwd, QStringLiteral("pw1"));
        QVERIFY(masked);
        QCOMPARE(message, QStringLiteral("密码信息修改成功"));
        QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                 QStringLiteral("王五"));
        QCOMPARE(c.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(),
                 QStringLiteral("new'pw\\"));
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 张三")); // the panel keeps the login's name

        // cancel and the close box save nothing; reopening shows the saved values, so that a
        // second save cannot write the old password back
        for (bool viaCloseBox : { false, true }) {
            onNextModal<TfrmFenxi>([&](TfrmFenxi *d) {
                name = d->edtName->text();
                pwd = d->edtPwd->text();
                d->edtName->setText(QStringLiteral("不保存"));
                if (viaCloseBox)
                    d->close();
                else
                    QTest::mouseClick(d->btnCalcel, Qt::LeftButton);
            });
            QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
            QCOMPARE(name, QStringLiteral("王五"));
            QCOMPARE(pwd, QStringLiteral("new'pw\\"));
            QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                     QStringLiteral("王五"));
        }

        // an empty password is saved as it is; the next login needs it
        onNextModal<TfrmFenxi>([&](TfrmFenxi *d) {
            d->edtPwd->setText(QStringLiteral("   "));
            closeNextMessageBox(nullptr, 3000);
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        QTest::mouseClick(c.panel().btnPwd, Qt::LeftButton);
        QCOMPARE(c.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(), QString());
        // the name saved before stays: the dialog no longer writes the login's values back
        QCOMPARE(c.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                 QStringLiteral("王五"));
        QTest::mouseClick(c.panel().btnLogout, Qt::LeftButton);
        c.type(QStringLiteral("zhang"), QString());
        QTest::mouseClick(c.panel().btnLogin, Qt::LeftButton);
        QCOMPARE(c.panel().lblName->text(), QStringLiteral("账号: 王五"));
    }

    void dialogEditsCountGbkBytes()
    {
        Client c;
        TfrmFenxi d(*c.dm);
        d.show();
        d.edtName->clear();
        for (QChar ch : QStringLiteral("一二三四五六七八九十十一"))
            QTest::sendKeyEvent(QTest::Click, d.edtName, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QCOMPARE(d.edtName->text(), QStringLiteral("一二三四五六七八九十"));
        // a paste that would pass the limit is refused whole
        d.edtName->clear();
        QTest::keyClicks(d.edtName, QStringLiteral("abc"));
        QApplication::clipboard()->setText(QStringLiteral("二十个字节以上的中文名字"));
        d.edtName->paste();
        QCOMPARE(d.edtName->text(), QStringLiteral("abc"));
        d.edtPwd->clear();
        QTest::keyClicks(d.edtPwd, QString(25, u'a'));
        QCOMPARE(d.edtPwd->text().size(), 20);
    }

    void rightsNoticeAndRegister()
    {
        Client c;
        QStringList opened;
        setBrowserOpenerForTests([&](const QString &u) { opened << u; });
        // the close box opens nothing
        onNextModal<TfrmRegist>([](TfrmRegist *d) { d->reject(); });
        QTest::mouseClick(c.w->img3, Qt::LeftButton, {}, QPoint(150, 10));
        QVERIFY(opened.isEmpty());
        // "立即注册" and Enter open the user page
        onNextModal<TfrmRegist>([](TfrmRegist *d) {
            QCOMPARE(d->btnOK->text(), QStringLiteral("立即注册"));
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        QTest::mouseClick(c.w->img3, Qt::LeftButton, {}, QPoint(150, 10));
        onNextModal<TfrmRegist>([](TfrmRegist *d) { QTest::keyClick(d, Qt::Key_Return); });
        QTest::mouseClick(c.w->img3, Qt::LeftButton, {}, QPoint(150, 10));
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened.first().endsWith(QStringLiteral("/yonghu/")));
        // "注册" opens it at once, without the notice
        QTest::mouseClick(c.panel().btnRegist, Qt::LeftButton);
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), UserPageAddress());
    }

    void browserOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << QStringLiteral("http://example.test/a") << true;
        QTest::newRow("https") << QStringLiteral("https://example.test/a") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("relative") << QStringLiteral("/yonghu/") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void browserOpensOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        QStringList seen;
        setBrowserOpenerForTests([&](const QString &u) { seen << u; });
        QCOMPARE(OpenInInternetExplorer(address), opened);
        QCOMPARE(seen.size(), opened ? 1 : 0);
    }
};

QTEST_MAIN(TestAccounts)
#include "test_accounts.moc"
