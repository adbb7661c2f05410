// The account session: looking a customer up, and announcing logins and logouts.
#include "accounts/account_session.h"

#include "accounts/account_input.h"
#include "data/dm_Main.h"

TAccountSession::TAccountSession(TdmMain &dm, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
{ }

TAccountSession::Check TAccountSession::checkLogin(const QString &code, const QString &password)
{
    if (!m_dm.EnsureConnected())
        return Check::Offline;
    if (loginCannotMatch(code, password))
        return Check::Refused; // no account holds such a character; the server is not asked
    TCurrentUser &u = CurrentUser;
    return m_dm.CheckLogin(code, password, u.Id, u.Name, u.Code, u.Pwd, u.Type, u.TypeName) ? Check::Found
                                                                                            : Check::Refused;
}

void TAccountSession::announce()
{
    if (!CurrentUser.LoggedIn) {
        Q_EMIT loggedOut();
        return;
    }
    Q_EMIT loggedIn(CurrentUser.Type);
}
