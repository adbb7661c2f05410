// TLoginPanel: the account code and password edits, the account summary after a login, and the
// panel's buttons. A view: it shows what it is told and says in signals what the customer asked for.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TLoginPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLoginPanel)

public:
    // Builds spnlLogin with its controls at its place inside parent, in the logged-out state.
    explicit TLoginPanel(QWidget *parent);

    // The account summary of a logged-in customer: name and type as plain text, the account
    // dialog's button and the logout.
    void showLoggedIn(const QString &name, const QString &typeName);
    // The edits (emptied) and the login and register buttons.
    void showLoggedOut();
    // While a login is under way it cannot be asked for again.
    void setLoginEnabled(bool enabled);

    // Where the keyboard goes for the next login.
    void focusCode();

Q_SIGNALS:
    // "用户登录", or Enter in the password box, with what the edits hold.
    void loginRequested(const QString &code, const QString &password);
    void logoutRequested();
    void accountDetailsRequested(); // "修改登录密码"
    void registerRequested(); // "注册"
    void exitRequested(); // "退出系统"

private:
    QLabel *lblName;
    QLineEdit *edtName;
    QLabel *lbl9;
    QLineEdit *edtPwd;
    QPushButton *btnRegist;
    QPushButton *btnLogin;
    QPushButton *btnPwd;
    QToolButton *btnLogout;
    QToolButton *btnExit;
};
