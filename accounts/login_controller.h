// TLoginController: what the login panel's buttons do: logging in and out, the account dialog and
// the user page.
#pragma once

#include "platform/flow_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class TAccountSession;
class TdmMain;
class TfrmFenxi;
class TLoginPanel;

class TLoginController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLoginController)

public:
    // Ends the flows started here (the window going, the program quitting).
    void endFlows() { m_flows.cancel(); }
    // Listens to the panel's requests; a login or logout goes to the session, which announces it.
    // dm, session and panel outlive the controller.
    TLoginController(TdmMain &dm, TAccountSession &session, TLoginPanel &panel, QObject *parent = nullptr);
    ~TLoginController() override;

    // The login: the account looked up, the panel's summary, then the session's announcement.
    // True when the customer is logged in. Nothing happens without a network.
    QCoro::Task<bool> LoginCustomer(QString code, QString password);
    void LogoutCustomer();

private:
    QCoro::Task<> btnLoginClick(QString code, QString password);
    void btnLogoutClick();
    void btnPwdClick(); // the account dialog frmFenxi

    TdmMain &m_dm;
    TAccountSession &m_session;
    TLoginPanel &m_panel;
    QPointer<TfrmFenxi> m_frmFenxi;

    TFlowScope m_flows; // last: its flows end before the other members go
};
