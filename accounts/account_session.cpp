// The account session: looking a customer up, and announcing logins and logouts.
#include "accounts/account_session.h"

#include "accounts/account_input.h"
#include "data/dm_Main.h"

TAccountSession::TAccountSession(TdmMain &dm, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
{ }

QCoro::Task<TAccountSession::Check> TAccountSession::checkLogin(QString code, QString password)
{
    if (!m_dm.EnsureConnected())
        co_return Check::Offline;
    if (loginCannotMatch(code, password))
        co_return Check::Refused; // no account holds such a character; the server is not asked
    const std::optional<TAccountRow> row = co_await m_dm.CheckLogin(code, password);
    if (!row)
        co_return Check::Refused;
    TCurrentUser &u = CurrentUser;
    u.Id = row->id;
    u.Name = row->name;
    u.Code = row->code;
    u.Pwd = row->pwd;
    u.Type = row->type;
    u.TypeName = row->typeName;
    co_return Check::Found;
}

void TAccountSession::logOut()
{
    CurrentUser.LoggedIn = false;
    m_dm.endSession();
}

void TAccountSession::announce()
{
    if (!CurrentUser.LoggedIn) {
        Q_EMIT loggedOut();
        return;
    }
    Q_EMIT loggedIn(CurrentUser.Type);
}
