// File replacement and flushing with POSIX calls and std::filesystem; Windows differs in the order
// of the replacing steps and in how data is written through.
#include "platform/file_swap.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace fileswap {

namespace {

// Without trailing separators: "link/" would name the folder the link points to.
QString bare(QString path)
{
    // size() > 1 keeps a lone "/" as the root; "dir//" becomes "dir".
    while (path.size() > 1 && (path.endsWith(u'/') || path.endsWith(u'\\')))
        path.chop(1);
    return path;
}

fs::path toPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(bare(path).toStdWString());
#else
    // encodeName yields the bytes the file system expects for the name, the same form the open()
    // calls here receive.
    return fs::path(QFile::encodeName(bare(path)).toStdString());
#endif
}

// Always false, so callers can write "return fail(...)"; an empty ec leaves the message without a
// reason in brackets.
bool fail(QString *error, const QString &text, const std::error_code &ec = {})
{
    if (error)
        *error = ec ? QStringLiteral("%1 (%2)").arg(text, QString::fromLocal8Bit(ec.message().c_str())) : text;
    return false;
}

std::error_code lastError()
{
#ifdef Q_OS_WIN
    return std::error_code(int(GetLastError()), std::system_category());
#else
    // errno is only meaningful right after the failing call, so it is read before anything else
    // runs.
    return std::error_code(errno, std::generic_category());
#endif
}

bool present(const fs::path &p)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present; a status
    // error gives type none, which reads as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

} // namespace

// O_EXCL fails when anything already exists at path, a link included, so nothing is written
// through a link or over an earlier file; on success file owns the descriptor.
bool createNew(QFile &file, const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    const int fd = _wopen(reinterpret_cast<const wchar_t *>(bare(path).utf16()),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd
        = ::open(QFile::encodeName(bare(path)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
#endif
    if (fd < 0)
        return fail(error, QStringLiteral("无法创建 %1").arg(path), lastError());
    // The descriptor was not taken over, so it is closed here.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
#ifdef Q_OS_WIN
        _close(fd);
#else
        ::close(fd);
#endif
        return fail(error, QStringLiteral("无法写入 %1: %2").arg(path, file.errorString()));
    }
    return true;
}

bool syncFile(QFile &file, QString *error)
{
    // flush() hands QFile's buffered bytes to the descriptor first; an fsync before that would
    // leave them out.
    if (!file.flush())
        return fail(error, QStringLiteral("无法写入 %1: %2").arg(file.fileName(), file.errorString()));
#ifdef Q_OS_WIN
    const bool ok = _commit(file.handle()) == 0;
#else
    const bool ok = ::fsync(file.handle()) == 0;
#endif
    return ok ? true : fail(error, QStringLiteral("无法写入 %1").arg(file.fileName()), lastError());
}

bool syncFolder(const QString &folder, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    Q_UNUSED(error);
    return true;
#else
    // Syncing the folder makes a file created or renamed in it survive a crash; on Windows this
    // step does nothing and reports success.
    const int fd = ::open(QFile::encodeName(bare(folder)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("无法打开文件夹 %1").arg(folder), lastError());
    const bool ok = ::fsync(fd) == 0;
    // Captured before close(), which could overwrite errno.
    const std::error_code ec = lastError();
    ::close(fd);
    return ok ? true : fail(error, QStringLiteral("无法写入文件夹 %1").arg(folder), ec);
#endif
}

bool isLink(const QString &path)
{
    return kindOf(path) == Kind::Link;
}

Kind kindOf(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(bare(path));
    // Junctions count as links on Windows as well, tested before the status check below.
    if (info.isSymLink() || info.isJunction())
        return Kind::Link;
#endif
    std::error_code ec;
    // A link is reported as a link, never as its target; an error gives type none, which reads as
    // Kind::None.
    const fs::file_status st = fs::symlink_status(toPath(path), ec);
    switch (st.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
        return Kind::None;
    case fs::file_type::regular:
        return Kind::File;
    case fs::file_type::directory:
        return Kind::Folder;
    case fs::file_type::symlink:
        return Kind::Link;
    default:
        // FIFOs, sockets and devices land here.
        return Kind::Other;
    }
}

bool removeTree(const QString &path, QString *error)
{
    // remove_all looks at path and everything below it without following links.
    std::error_code ec;
    // A missing path is no error for remove_all.
    fs::remove_all(toPath(path), ec);
    // Checked again afterwards, so success means nothing is left at path.
    if (ec || present(toPath(path)))
        return fail(error, QStringLiteral("无法删除 %1").arg(path), ec);
    return true;
}

bool makeFolder(const QString &path, QString *error)
{
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so an existing folder fails
    // here, with no reason attached since ec is empty.
    if (!fs::create_directory(toPath(path), ec) || ec)
        return fail(error, QStringLiteral("无法创建文件夹 %1").arg(path), ec);
    return true;
}

bool keepPrevious(const QString &target, const QString &keep, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(target);
    Q_UNUSED(keep);
    Q_UNUSED(error);
    return true;
#else
    std::error_code ec;
    // A hard link keeps the old file's bytes under keep without copying; a later rename over
    // target leaves them there. A failed link falls back to a full copy. Windows needs neither,
    // since putInPlace moves target aside itself.
    fs::create_hard_link(toPath(target), toPath(keep), ec);
    return ec ? keepCopy(target, keep, error) : true;
#endif
}

bool keepCopy(const QString &target, const QString &keep, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(target);
    Q_UNUSED(keep);
    return fail(error, QStringLiteral("无法保留 %1").arg(target));
#else
    // A program file that is a FIFO would hang the copy, a device such as /dev/zero would fill the
    // disk, and a link would copy what lies outside the program folder.
    const int fd = ::open(QFile::encodeName(bare(target)).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP means the last part of the path is a symbolic link.
        if (errno == ELOOP)
            return fail(error, QStringLiteral("无法保留 %1：它是一个链接").arg(target));
        return fail(error, QStringLiteral("无法保留 %1").arg(target), lastError());
    }
    struct stat st = {};
    // fstat on the open descriptor examines the file actually opened, not a name that could be
    // swapped in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(error, QStringLiteral("无法保留 %1：它不是普通文件").arg(target));
    }
    QFile in;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(error, QStringLiteral("无法保留 %1").arg(target));
    }
    // The copy goes to keep + ".part" and is renamed to keep only once complete, so keep is either
    // whole or absent; an existing .part file makes createNew fail.
    const QString part = keep + QStringLiteral(".part");
    QFile out;
    if (!createNew(out, part, error))
        return false;
    const auto discard = [&] {
        out.close();
        QFile::remove(part);
    };
    for (;;) {
        const QByteArray chunk = in.read(64 * 1024);
        // An empty chunk is either end of file or a read error; error() tells them apart.
        if (chunk.isEmpty()) {
            if (in.error() == QFileDevice::NoError)
                break;
            discard();
            return fail(error, QStringLiteral("无法读取 %1").arg(target));
        }
        if (out.write(chunk) != chunk.size()) {
            discard();
            return fail(error, QStringLiteral("无法写入 %1: %2").arg(part, out.errorString()));
        }
    }
    // 07777 keeps the permission bits together with setuid, setgid and sticky, e.g. 0755 stays
    // executable.
    if (::fchmod(out.handle(), st.st_mode & 07777) != 0) {
        const std::error_code why = lastError();
        discard();
        return fail(error, QStringLiteral("无法写入 %1").arg(part), why);
    }
    // Synced before the rename, so keep never names bytes that are still only in memory.
    if (!syncFile(out, error)) {
        discard();
        return false;
    }
    out.close();
    std::error_code ec;
    fs::rename(toPath(part), toPath(keep), ec);
    return ec ? fail(error, QStringLiteral("无法保留 %1").arg(target), ec) : true;
#endif
}

bool putInPlace(const QString &replacement, const QString &target, const QString &keep, QString *error)
{
    std::error_code ec;
#ifdef Q_OS_WIN
    if (!keep.isEmpty()) {
        // Windows: target is moved aside to keep first, then the replacement is moved in; if that
        // second move fails, keep is moved back.
        if (!MoveFileExW(reinterpret_cast<const wchar_t *>(bare(target).utf16()),
                         reinterpret_cast<const wchar_t *>(bare(keep).utf16()), MOVEFILE_WRITE_THROUGH))
            return fail(error, QStringLiteral("无法移开 %1").arg(target), lastError());
    }
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(bare(replacement).utf16()),
                     reinterpret_cast<const wchar_t *>(bare(target).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::error_code why = lastError();
        // A failed move back goes unreported; the error text describes the first failure.
        if (!keep.isEmpty())
            MoveFileExW(reinterpret_cast<const wchar_t *>(bare(keep).utf16()),
                        reinterpret_cast<const wchar_t *>(bare(target).utf16()), MOVEFILE_WRITE_THROUGH);
        return fail(error, QStringLiteral("无法写入 %1").arg(target), why);
    }
    Q_UNUSED(ec);
    return true;
#else
    Q_UNUSED(keep);
    // On POSIX, keep was already made by keepPrevious, so a single rename replaces target.
    fs::rename(toPath(replacement), toPath(target), ec);
    return ec ? fail(error, QStringLiteral("无法写入 %1").arg(target), ec) : true;
#endif
}

bool restore(const QString &target, const QString &keep, QString *error)
{
    const fs::path to = toPath(target);
    std::error_code ec;
    // An empty keep means target did not exist before, so restoring means removing it; removing a
    // missing file is no error.
    if (keep.isEmpty()) {
        fs::remove(to, ec);
        return ec ? fail(error, QStringLiteral("无法删除 %1").arg(target), ec) : true;
    }
    const fs::path kept = toPath(keep);
    if (!present(kept))
        return true; // target was not replaced yet, or is back already
#ifdef Q_OS_WIN
    fs::remove(to, ec); // a program file of the new version is not running yet
    // Cleared because the rename below alone decides the result.
    ec.clear();
#endif
    // On POSIX this rename replaces the new target with the kept file in one step.
    fs::rename(kept, to, ec);
    return ec ? fail(error, QStringLiteral("无法恢复 %1").arg(target), ec) : true;
}

} // namespace fileswap
