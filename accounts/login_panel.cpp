// TLoginPanel: the account code and password edits, and what a login or logout changes.
#include "login_panel.h"

#include "dm_Main.h"
#include "error_report.h"
#include "gui_common.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

TLoginPanel::TLoginPanel(QWidget *parent, TdmMain &dm, TCurrentUser &user, std::function<void(int)> applyAccountState)
    : QObject(parent)
    , m_dm(dm)
    , m_user(user)
    , m_applyAccountState(std::move(applyAccountState))
{
    spnlLogin = new QFrame(parent);
    spnlLogin->setObjectName(QStringLiteral("spnlLogin"));
    spnlLogin->setGeometry(7, 409, 173, 111);
    spnlLogin->setFrameShape(QFrame::StyledPanel);

    auto label = [&](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, spnlLogin);
        l->setObjectName(QLatin1String(name));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto edit = [&](const char *name, int x, int y) {
        auto *e = new QLineEdit(spnlLogin);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(x, y, 127, 20);
        return e;
    };
    auto button = [&](const char *name, const QString &text, int x, int y, int w, int h) {
        auto *b = new QPushButton(text, spnlLogin);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, y, w, h);
        b->setAutoDefault(false);
        return b;
    };
    auto glyph = [&](const char *name, const QString &tip, const QString &icon, int x) {
        auto *b = new QToolButton(spnlLogin);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 76, 23, 22);
        b->setToolTip(tip);
        b->setIcon(QIcon(icon));
        b->setAutoRaise(true);
        return b;
    };

    lblName = label("lblName", QStringLiteral("账号"), 11, 17);
    edtName = edit("edtName", 40, 13);
    lbl9 = label("lbl9", QStringLiteral("密码"), 11, 49);
    edtPwd = edit("edtPwd", 40, 45);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*" for every character
    btnRegist = button("btnRegist", QStringLiteral("注册"), 11, 75, 43, 25);
    btnLogin = button("btnLogin", QStringLiteral("用户登录"), 60, 75, 77, 25);
    btnPwd = button("btnPwd", QStringLiteral("修改登录密码"), 39, 75, 98, 25);
    btnPwd->hide();
    btnLogout = glyph("btnLogout", QStringLiteral("注销登录"), QStringLiteral(":/lanyue/logout.png"), 11);
    btnLogout->hide();
    btnExit = glyph("btnExit", QStringLiteral("退出系统"), QStringLiteral(":/lanyue/exit.png"), 144);

    for (QLabel *l : { lblName, lbl9 }) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ui::labelColor());
        l->setPalette(p);
    }

    QWidget::setTabOrder(edtName, edtPwd);
    QWidget::setTabOrder(edtPwd, btnLogin);
    QWidget::setTabOrder(btnLogin, btnPwd);
    QWidget::setTabOrder(btnPwd, btnRegist);

    connect(btnLogin, &QPushButton::clicked, this, [this] { guarded([&] { btnLoginClick(); }); });
    // Enter in the password box logs in like the button; Enter in the code box does nothing.
    connect(edtPwd, &QLineEdit::returnPressed, btnLogin, &QPushButton::click);
    connect(btnLogout, &QToolButton::clicked, this, [this] { guarded([&] { btnLogoutClick(); }); });
}

bool TLoginPanel::LoginCustomer(const QString &code, const QString &password)
{
    if (!m_dm.EnsureConnected())
        return false;
    if (!m_dm.CheckLogin(code, password, m_user.Id, m_user.Name, m_user.Code, m_user.Pwd, m_user.Type,
                         m_user.TypeName)) {
        QMessageBox::information(spnlLogin->window(), ui::appTitle(), QStringLiteral("用户名或者密码错误，登录失败"));
        return false;
    }
    edtName->clear();
    edtName->hide();
    edtPwd->clear();
    edtPwd->hide();
    lblName->setText(QStringLiteral("账号: ") + m_user.Name);
    lblName->adjustSize();
    lbl9->setText(QStringLiteral("类型: ") + m_user.TypeName);
    lbl9->adjustSize();
    btnPwd->show();
    btnRegist->hide();
    m_user.LoggedIn = true;
    return true;
}

bool TLoginPanel::LogoutCustomer()
{
    edtName->clear();
    edtName->show();
    edtPwd->clear();
    edtPwd->show();
    lblName->setText(QStringLiteral("账号"));
    lblName->adjustSize();
    lbl9->setText(QStringLiteral("密码"));
    lbl9->adjustSize();
    btnPwd->hide();
    btnRegist->show();
    m_user.LoggedIn = false;
    return true;
}

void TLoginPanel::btnLoginClick()
{
    if (!LoginCustomer(edtName->text(), edtPwd->text()))
        return;
    const int type = static_cast<int>(TdmMain::toInteger(m_user.Type, QStringLiteral("账号的客户类型")));
    m_applyAccountState(type);
}

void TLoginPanel::btnLogoutClick()
{
    if (LogoutCustomer())
        m_applyAccountState(0);
}
