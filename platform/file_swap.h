// Replacing files while keeping the replaced ones, making the changes durable, and undoing them.
#pragma once

#include <QString>

class QFile;

namespace fileswap {

// Opens path as a new file for writing. Fails when anything is there already, a link included:
// O_CREAT | O_EXCL | O_NOFOLLOW on POSIX systems, CREATE_NEW on Windows.
bool createNew(QFile &file, const QString &path, QString *error);
// Writes what file holds through to the disk (fsync; FlushFileBuffers on Windows).
bool syncFile(QFile &file, QString *error);
// Writes the names of folder (files created, renamed or removed in it) through to the disk. On
// Windows, where a folder cannot be flushed, renames are written through by putInPlace instead.
bool syncFolder(const QString &folder, QString *error);

// Whether path itself (trailing separators ignored) is a symbolic link or a junction.
bool isLink(const QString &path);
// What is at path itself, links not followed.
enum class Kind { None, File, Folder, Link, Other };
Kind kindOf(const QString &path);
// Removes whatever is at path: a link is removed itself and never followed, a folder with all that
// is in it (links inside likewise removed, not followed). True when nothing is left at path.
bool removeTree(const QString &path, QString *error);
// Creates the folder path; its parent must exist. Fails when anything is there already.
bool makeFolder(const QString &path, QString *error);

// Keeps the file at target at keep (which must not exist yet, on the same file system) before
// target is replaced. POSIX: a hard link (or, where links are not possible, keepCopy), so that the
// name target never goes missing. Windows: nothing yet, putInPlace moves the file.
bool keepPrevious(const QString &target, const QString &keep, QString *error);
// A copy of the regular file at target, written through, complete at keep or not there at all.
// Anything else at target (a link, a FIFO, a device, a folder) is refused without reading from it
// and without waiting: opened with O_NOFOLLOW | O_NONBLOCK and checked before the first byte.
bool keepCopy(const QString &target, const QString &keep, QString *error);
// Puts the file replacement at target. keep is where keepPrevious kept the file at target, empty when
// there was none. On Windows, where a running program file cannot be overwritten but can be renamed,
// the old file is renamed to keep first.
bool putInPlace(const QString &replacement, const QString &target, const QString &keep, QString *error);
// Undoes keepPrevious and putInPlace at any point: with keep given, a file kept there goes back to
// target (none kept means target was not replaced yet); without, the file at target is removed.
// Doing it twice is harmless.
bool restore(const QString &target, const QString &keep, QString *error);

} // namespace fileswap
