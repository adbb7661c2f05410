// The logged-in customer, owned by the account session and read by the content subsystems.
#pragma once

#include <QString>

struct TCurrentUser
{
    bool LoggedIn = false;
    // Filled by a login, kept after logout until the next one. The id and the type are parsed
    // once, there: an account whose id or type is no whole number never logs in.
    qlonglong Id = 0;
    QString Name;
    QString Code;
    QString Pwd;
    int Type = 0; // the customer type: selects reports and video categories, stored with questions
    QString TypeName;
};
