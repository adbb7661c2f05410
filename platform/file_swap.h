// Replacing a file by another one while keeping the replaced file, and undoing that.
#pragma once

#include <QString>

namespace fileswap {

// Puts the file replacement at target; a file that was at target is kept at keep (which must not
// exist yet, on the same file system). On POSIX systems the name target never goes missing: the
// old file is hard-linked (or copied) to keep and the replacement renamed over it. On Windows,
// where a running program file cannot be overwritten but can be renamed, the old file is renamed
// to keep first and renamed back when the second step fails. *existed tells whether there was a
// file to keep. False with the reason in *error when nothing was changed.
bool replaceKeeping(const QString &replacement, const QString &target, const QString &keep, bool *existed,
                    QString *error);

// Undoes replaceKeeping: the kept file goes back to target (existed true), or the file put at
// target is removed (existed false).
bool restore(const QString &target, const QString &keep, bool existed, QString *error);

} // namespace fileswap
