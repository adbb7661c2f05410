// The login panel of the main window: login, logout, the account summary and its dialogs.
#pragma once

#include <QObject>
#include <QPointer>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class TAccountSession;
class TdmMain;
class TfrmFenxi;

class TLoginPanel final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLoginPanel)

public:
    // Builds spnlLogin with its controls inside parent. A login or logout goes to the session,
    // which announces it; the panel shows its own buttons for the new state.
    TLoginPanel(QWidget *parent, TdmMain &dm, TAccountSession &session);
    ~TLoginPanel() override;

    QFrame *spnlLogin;
    QLabel *lblName;
    QLineEdit *edtName;
    QLabel *lbl9;
    QLineEdit *edtPwd;
    QPushButton *btnRegist;
    QPushButton *btnLogin;
    QPushButton *btnPwd;
    QToolButton *btnLogout;
    QToolButton *btnExit; // connected by the window, which the program's exit concerns

    bool LoginCustomer(const QString &code, const QString &password);
    bool LogoutCustomer();

    void btnLoginClick();
    void btnLogoutClick();
    void btnPwdClick(); // the account dialog frmFenxi
    void btnRegistClick(); // the user page, without the rights notice

private:
    TdmMain &m_dm;
    TAccountSession &m_session;
    QPointer<TfrmFenxi> m_frmFenxi;
};
