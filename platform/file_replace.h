// Putting a finished file in place of another in one step.
#pragma once

#include <QString>

// Renames from over to, replacing a file there at once: readers see the old file or the new one,
// never a mixture. Both must be on the same file system. False with the reason in *error.
bool replaceFile(const QString &from, const QString &to, QString *error);
