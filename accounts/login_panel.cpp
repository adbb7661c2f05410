// TLoginPanel: the account code and password edits, and what a login or logout changes.
#include "accounts/login_panel.h"

#include "accounts/account_session.h"
#include "accounts/frm_Fenxi.h"
#include "accounts/frm_Regist.h"
#include "data/dm_Main.h"
#include "ui/error_report.h"
#include "ui/gui_common.h"
#include "ui/message_box.h"
#include "ui/modal_window.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TLoginPanel::TLoginPanel(QWidget *parent, TdmMain &dm, TAccountSession &session)
    : QObject(parent)
    , m_dm(dm)
    , m_session(session)
{
    spnlLogin = new QFrame(parent);
    spnlLogin->setObjectName(QStringLiteral("spnlLogin"));
    spnlLogin->setGeometry(7, 409, 173, 111);
    spnlLogin->setFrameShape(QFrame::StyledPanel);

    auto label = [&](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, spnlLogin);
        l->setTextFormat(Qt::PlainText); // they show the customer's name and type from the database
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
        b->setAccessibleName(tip); // a picture alone says nothing to a screen reader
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

    // The labels name the edits, also for assistive technologies.
    lblName->setBuddy(edtName);
    lbl9->setBuddy(edtPwd);

    QWidget::setTabOrder(edtName, edtPwd);
    QWidget::setTabOrder(edtPwd, btnLogin);
    QWidget::setTabOrder(btnLogin, btnPwd);
    QWidget::setTabOrder(btnPwd, btnRegist);

    connect(btnLogin, &QPushButton::clicked, this, [this] { guarded([&] { btnLoginClick(); }); });
    // Enter in the password box logs in like the button; Enter in the code box does nothing.
    connect(edtPwd, &QLineEdit::returnPressed, btnLogin, &QPushButton::click);
    connect(btnLogout, &QToolButton::clicked, this, [this] { guarded([&] { btnLogoutClick(); }); });
    connect(btnPwd, &QPushButton::clicked, this, [this] { guarded([&] { btnPwdClick(); }); });
    connect(btnRegist, &QPushButton::clicked, this, [this] { guarded([&] { btnRegistClick(); }); });

    // btnLogin and btnPwd share one place: a logged-in customer, of any type (0 included), is
    // offered the account dialog and the logout, never the login as well.
    connect(&m_session, &TAccountSession::loggedIn, this, [this](int) {
        btnLogout->setVisible(true);
        btnLogin->setVisible(false);
    });
    connect(&m_session, &TAccountSession::loggedOut, this, [this] {
        btnLogout->setVisible(false);
        btnLogin->setVisible(true);
    });
}

TLoginPanel::~TLoginPanel()
{
    delete m_frmFenxi.data();
}

bool TLoginPanel::LoginCustomer(const QString &code, const QString &password)
{
    switch (m_session.checkLogin(code, password)) {
    case TAccountSession::Check::Offline:
        return false;
    case TAccountSession::Check::Refused:
        showMessage(spnlLogin->window(), QStringLiteral("用户名或者密码错误，登录失败"));
        return false;
    case TAccountSession::Check::Found:
        break;
    }
    const TCurrentUser &user = m_session.CurrentUser;
    edtName->clear();
    edtName->hide();
    edtPwd->clear();
    edtPwd->hide();
    lblName->setText(QStringLiteral("账号: ") + user.Name);
    lblName->adjustSize();
    lbl9->setText(QStringLiteral("类型: ") + user.TypeName);
    lbl9->adjustSize();
    btnPwd->show();
    btnRegist->hide();
    m_session.logIn();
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
    m_session.logOut();
    return true;
}

void TLoginPanel::btnLoginClick()
{
    if (LoginCustomer(edtName->text(), edtPwd->text()))
        m_session.announce();
}

void TLoginPanel::btnLogoutClick()
{
    if (LogoutCustomer())
        m_session.announce();
    // The logout button is gone: the keyboard goes on where the next login starts.
    if (edtName->isVisible())
        edtName->setFocus();
}

void TLoginPanel::btnPwdClick()
{
    if (!m_frmFenxi) {
        m_frmFenxi = new TfrmFenxi(m_dm, m_session.CurrentUser, nullptr);
        // The saved values are the customer's from now on, so that opening the dialog again
        // cannot write the old password back. The panel keeps the name it showed at login.
        connect(m_frmFenxi, &TfrmFenxi::saved, this, [this](const QString &name, const QString &password) {
            m_session.CurrentUser.Name = name;
            m_session.CurrentUser.Pwd = password;
        });
    }
    m_frmFenxi->move(spnlLogin->window()->frameGeometry().center() - m_frmFenxi->rect().center());
    ui::execModal(*m_frmFenxi);
}

void TLoginPanel::btnRegistClick()
{
    OpenUserPage();
}
