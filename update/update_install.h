// Installing a verified payload into the program folder: all of its files or, after a failure, a
// crash or a power cut, none; and the repair at start-up that undoes an interrupted install.
#pragma once

#include "update/update_package.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>

namespace update {

// Working folder inside the program folder (same file system, so that renames are atomic):
// "new" holds the unpacked files while they are put in place, "previous" the files they replaced,
// which stay there as the previous version until the next update.
QString workFolder(const QString &programFolder);
// The install journal in the program folder. While it exists an install is under way or was
// interrupted: it lists every file the install replaces with where the previous one is kept, every
// file and folder it creates. Written through to the disk before the first file is put in place;
// removed when the last one is.
QString journalFile(const QString &programFolder);
// The largest journal: the installer refuses, before it changes anything, a payload whose journal
// would be larger, and the repair reads every journal up to this size.
inline constexpr qsizetype kMaxJournalSize = 4 * 1024 * 1024;

struct InstallOptions
{
    // Write files and folders through to the disk before each next step depends on them. Off
    // only to measure what that costs.
    bool durable = true;
    // Called after each step that changes the disk, where a crash may interrupt the install.
    std::function<void()> step;
};

// Unpacks entries (from listTar) of archive into the working folder, then puts each file in place,
// keeping the replaced one. When any step fails, every file already put in place goes back to its
// previous version, files and folders created by the update are removed, and AppError says what
// failed. Refused while the journal of an interrupted install is there.
void installPayload(QIODevice &archive, const QList<TarEntry> &entries, const QString &programFolder,
                    const InstallOptions &options = {});

struct RepairOutcome
{
    enum Kind { NothingToDo, RolledBack, Failed };
    Kind kind = NothingToDo;
    QString error; // for Failed: what could not be undone; the journal stays for the next start
};
// Undoes an interrupted install: restores every previous file, removes every file and folder the
// install created, then the journal and the working folder. Without a journal there is nothing to
// undo; what an install that stopped before writing it left in the working folder is removed.
RepairOutcome repairInterruptedInstall(const QString &programFolder, const std::function<void()> &step = {});

} // namespace update
