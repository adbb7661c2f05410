// The logged-in customer, owned by the main window and read by the content subsystems.
#pragma once

#include <QString>

struct TCurrentUser
{
    bool LoggedIn = false;
    // Text exactly as the database returns it; kept after logout until the next login.
    QString Id;
    QString Name;
    QString Code;
    QString Pwd;
    QString Type;
    QString TypeName;
};
