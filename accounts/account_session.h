// TAccountSession: the logged-in customer (CurrentUser) and the signals of logging in and out.
#pragma once

#include "data/current_user.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

class TdmMain;

class TAccountSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAccountSession)

public:
    explicit TAccountSession(TdmMain &dm, QObject *parent = nullptr);

    // The one record of the customer for the whole run; readers keep a const reference to it.
    TCurrentUser CurrentUser;

    enum class Check { Offline, Refused, Found };
    // EnsureConnected, then CheckLogin, which fills CurrentUser's values when the account exists.
    // Offline: nothing was asked. Refused without asking when code or password hold a character
    // GBK lacks, which no account can hold. Throws AppError as CheckLogin does, also when the
    // account's id or type is no whole number.
    QCoro::Task<Check> checkLogin(QString code, QString password);

    // Sets or clears CurrentUser.LoggedIn; a logout keeps the other values until the next login,
    // and ends the customer's session with the service's procedures.
    void logIn() { CurrentUser.LoggedIn = true; }
    void logOut();

    // Tells the subscribers the state: loggedIn with the customer type while LoggedIn, else loggedOut.
    void announce();

Q_SIGNALS:
    void loggedIn(int customerType);
    void loggedOut();

private:
    TdmMain &m_dm;
};
