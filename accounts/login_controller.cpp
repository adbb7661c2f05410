// TLoginController: the login as a flow, the logout, and the dialogs the panel opens.
#include "accounts/login_controller.h"

#include "accounts/account_session.h"
#include "accounts/frm_Fenxi.h"
#include "accounts/frm_Regist.h"
#include "accounts/login_panel.h"
#include "ui/error_report.h"
#include "ui/message_box.h"
#include "ui/modal_window.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;

TLoginController::TLoginController(TdmMain &dm, TAccountSession &session, TLoginPanel &panel, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_session(session)
    , m_panel(panel)
{
    connect(&m_panel, &TLoginPanel::loginRequested, this, [this](const QString &code, const QString &password) {
        guardedFlow(m_flows, [this, code, password] { return btnLoginClick(code, password); });
    });
    connect(&m_panel, &TLoginPanel::logoutRequested, this, [this] { guarded([&] { btnLogoutClick(); }); });
    connect(&m_panel, &TLoginPanel::accountDetailsRequested, this, [this] { guarded([&] { btnPwdClick(); }); });
    connect(&m_panel, &TLoginPanel::registerRequested, this, [] { guarded([] { OpenUserPage(); }); });
}

TLoginController::~TLoginController()
{
    delete m_frmFenxi.data();
}

QCoro::Task<bool> TLoginController::LoginCustomer(QString code, QString password)
{
    m_panel.setLoginEnabled(false);
    const auto enable = qScopeGuard([this] { m_panel.setLoginEnabled(true); });
    // Awaited in a statement of its own, never in a condition: GCC 12 loses the flow there.
    const TAccountSession::Check check = co_await m_session.checkLogin(code, password);
    switch (check) {
    case TAccountSession::Check::Offline:
        co_return false;
    case TAccountSession::Check::Refused:
        showMessage(m_panel.window(), u"用户名或者密码错误，登录失败"_s);
        co_return false;
    case TAccountSession::Check::Found:
        break;
    }
    const TCurrentUser &user = m_session.CurrentUser;
    m_panel.showLoggedIn(user.Name, user.TypeName);
    m_session.logIn();
    co_return true;
}

void TLoginController::LogoutCustomer()
{
    m_panel.showLoggedOut();
    m_session.logOut();
}

QCoro::Task<> TLoginController::btnLoginClick(QString code, QString password)
{
    const bool loggedIn = co_await LoginCustomer(code, password);
    if (loggedIn)
        m_session.announce();
}

void TLoginController::btnLogoutClick()
{
    LogoutCustomer();
    m_session.announce();
    // The logout button is gone: the keyboard goes on where the next login starts.
    m_panel.focusCode();
}

void TLoginController::btnPwdClick()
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
    m_frmFenxi->move(m_panel.window()->frameGeometry().center() - m_frmFenxi->rect().center());
    ui::execModal(*m_frmFenxi);
}
