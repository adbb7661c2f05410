// Installing a verified payload into the program folder: all of its files or, after a failure, none.
#pragma once

#include "update_package.h"

#include <QIODevice>
#include <QList>
#include <QString>

namespace update {

// Working folder inside the program folder (same file system, so that renames are atomic):
// "new" holds the unpacked files while they are put in place, "previous" the files they replaced,
// which stay there as the previous version until the next update.
QString workFolder(const QString &programFolder);

// Unpacks entries (from listTar) of archive into the working folder, then puts each file in place,
// keeping the replaced one. When any step fails, every file already put in place goes back to its
// previous version, folders created for the update are removed, and UpdateError says what failed.
void installPayload(QIODevice &archive, const QList<TarEntry> &entries, const QString &programFolder);

} // namespace update
