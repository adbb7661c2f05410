// Checks of what a customer types for an account before anything of it is sent.
#pragma once

#include <QString>

// What keeps the account dialog from saving name and password, as the message to show; empty
// when they can be saved. The columns hold GBK: a character GBK lacks would be stored as "?" (or
// refused by a strict server), and the saved password would no longer be the one typed. The name
// loses its leading and trailing blanks when saved; a password never does, so blanks there are
// refused rather than dropped.
QString accountInputProblem(const QString &name, const QString &password);

// True when no account can have this code and password: they hold a character GBK lacks.
bool loginCannotMatch(const QString &code, const QString &password);
