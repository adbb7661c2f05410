// The login panel of the main window: login, logout and the account summary.
#pragma once

#include "current_user.h"

#include <QObject>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class TdmMain;

class TLoginPanel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLoginPanel)

public:
    // Builds spnlLogin with its controls inside parent. applyAccountState is the main window's
    // ApplyAccountState, called after a successful login and after logout.
    TLoginPanel(QWidget *parent, TdmMain &dm, TCurrentUser &user, std::function<void(int)> applyAccountState);

    QFrame *spnlLogin;
    QLabel *lblName;
    QLineEdit *edtName;
    QLabel *lbl9;
    QLineEdit *edtPwd;
    QPushButton *btnRegist;
    QPushButton *btnLogin;
    QPushButton *btnPwd;
    QToolButton *btnLogout;
    QToolButton *btnExit;

    bool LoginCustomer(const QString &code, const QString &password);
    bool LogoutCustomer();

    void btnLoginClick();
    void btnLogoutClick();

private:
    TdmMain &m_dm;
    TCurrentUser &m_user;
    std::function<void(int)> m_applyAccountState;
};
