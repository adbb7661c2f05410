// TLoginPanel: the controls of the login panel and the two states it shows.
#include "accounts/login_panel.h"

#include "ui/gui_common.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TLoginPanel::TLoginPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("spnlLogin"));
    setGeometry(7, 409, 173, 111);
    setFrameShape(QFrame::StyledPanel);

    auto label = [&](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        // The customer's name and type come from the service's database: never markup.
        l->setTextFormat(Qt::PlainText);
        l->move(x, y);
        l->adjustSize();
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ui::labelColor());
        l->setPalette(p);
        return l;
    };
    auto edit = [&](const char *name, int x, int y) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(x, y, 127, 20);
        return e;
    };
    auto button = [&](const char *name, const QString &text, int x, int y, int w, int h) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, y, w, h);
        b->setAutoDefault(false);
        return b;
    };
    auto glyph = [&](const char *name, const QString &tip, const QString &icon, int x) {
        auto *b = new QToolButton(this);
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

    // The labels name the edits, also for assistive technologies.
    lblName->setBuddy(edtName);
    lbl9->setBuddy(edtPwd);

    QWidget::setTabOrder(edtName, edtPwd);
    QWidget::setTabOrder(edtPwd, btnLogin);
    QWidget::setTabOrder(btnLogin, btnPwd);
    QWidget::setTabOrder(btnPwd, btnRegist);

    connect(btnLogin, &QPushButton::clicked, this, [this] { Q_EMIT loginRequested(edtName->text(), edtPwd->text()); });
    // Enter in the password box logs in like the button; Enter in the code box does nothing.
    connect(edtPwd, &QLineEdit::returnPressed, btnLogin, &QPushButton::click);
    connect(btnLogout, &QToolButton::clicked, this, &TLoginPanel::logoutRequested);
    connect(btnPwd, &QPushButton::clicked, this, &TLoginPanel::accountDetailsRequested);
    connect(btnRegist, &QPushButton::clicked, this, &TLoginPanel::registerRequested);
    connect(btnExit, &QToolButton::clicked, this, &TLoginPanel::exitRequested);
}

void TLoginPanel::showLoggedIn(const QString &name, const QString &typeName)
{
    edtName->clear();
    edtName->hide();
    edtPwd->clear();
    edtPwd->hide();
    lblName->setText(QStringLiteral("账号: ") + name);
    lblName->adjustSize();
    lbl9->setText(QStringLiteral("类型: ") + typeName);
    lbl9->adjustSize();
    btnRegist->hide();
    // btnPwd and btnLogin share one place: a logged-in customer, of any type, is offered the
    // account dialog and the logout, never the login as well.
    btnLogin->hide();
    btnPwd->show();
    btnLogout->show();
}

void TLoginPanel::showLoggedOut()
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
    btnLogout->hide();
    btnRegist->show();
    btnLogin->show();
}

void TLoginPanel::setLoginEnabled(bool enabled)
{
    btnLogin->setEnabled(enabled);
    edtName->setReadOnly(!enabled);
    edtPwd->setReadOnly(!enabled);
}

void TLoginPanel::focusCode()
{
    if (!edtName->isHidden())
        edtName->setFocus();
}
