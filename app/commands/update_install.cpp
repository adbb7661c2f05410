// Unpacking into the working folder and swapping files in, with the way back.
#include "update_install.h"

#include "file_swap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace update {

namespace {

// Entries are copied 64 KiB at a time, so a large file is never held whole in memory.
constexpr qint64 kChunk = 64 * 1024;

QString parentOf(const QString &path)
{
    return QFileInfo(path).path();
}

void unpack(QIODevice &archive, const TarEntry &e, const QString &path)
{
    if (!QDir().mkpath(parentOf(path)))
        throw UpdateError(QStringLiteral("无法创建文件夹 %1").arg(parentOf(path)));
    QFile out(path);
    // NewOnly makes the open fail when the file already exists, so a name listed twice stops the
    // install instead of being overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw UpdateError(QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
    if (!archive.seek(e.offset))
        throw UpdateError(QStringLiteral("无法读取更新文件"));
    qint64 left = e.size;
    while (left > 0) {
        const QByteArray chunk = archive.read(qMin(left, kChunk));
        // An empty read before size bytes have arrived means the archive ends inside this entry.
        if (chunk.isEmpty())
            throw UpdateError(QStringLiteral("更新包不完整"));
        if (out.write(chunk) != chunk.size())
            throw UpdateError(QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
        left -= chunk.size();
    }
    if (!out.flush())
        throw UpdateError(QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
    out.close();
    // Permissions are set outright: read and write for the owner, read for all others, plus
    // execute for everyone when the entry is executable.
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (e.executable)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(path, perms);
}

// The folders of name below the program folder, outermost first.
QStringList foldersOf(const QString &name)
{
    QStringList out;
    const QStringList parts = name.split(u'/');
    QString path;
    // The last part is the file itself and is skipped; for "a/b/c.dll" the result is "a", then
    // "a/b".
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        out << path;
    }
    return out;
}

// One file put in place: keep is where the replaced file went, and existed tells whether there was
// one to bring back.
struct Placed
{
    QString target;
    QString keep;
    bool existed = false;
};

} // namespace

QString workFolder(const QString &programFolder)
{
    // programFolder must end with "/": "/opt/app/" gives "/opt/app/.update/".
    return programFolder + QStringLiteral(".update/");
}

void installPayload(QIODevice &archive, const QList<TarEntry> &entries, const QString &programFolder)
{
    const QString work = workFolder(programFolder);
    const QString fresh = work + QStringLiteral("new/");
    const QString previous = work + QStringLiteral("previous/");

    // The previous version of the last update gives way to the one this update replaces.
    QDir(work).removeRecursively();
    // The exists check catches a working folder that removeRecursively could not fully remove.
    if (QFileInfo::exists(work) || !QDir().mkpath(fresh) || !QDir().mkpath(previous))
        throw UpdateError(QStringLiteral("无法准备文件夹 %1").arg(work));

    // A folder of the program that is a link would carry files out of the program folder.
    for (const TarEntry &e : entries) {
        for (const QString &folder : foldersOf(e.name)) {
            // Every folder is checked before anything is unpacked, so a refused update leaves the
            // program folder untouched.
            if (QFileInfo(programFolder + folder).isSymLink()) {
                QDir(work).removeRecursively();
                throw UpdateError(QStringLiteral("%1 是一个链接").arg(programFolder + folder));
            }
        }
    }

    try {
        for (const TarEntry &e : entries)
            unpack(archive, e, fresh + e.name);
    } catch (const UpdateError &) {
        // Unpacking wrote only into the working folder, so removing it undoes the whole step.
        QDir(work).removeRecursively();
        throw;
    }

    QList<Placed> placed;
    QStringList createdFolders;
    try {
        for (const TarEntry &e : entries) {
            for (const QString &folder : foldersOf(e.name)) {
                const QString path = programFolder + folder;
                // Folders that already exist are skipped; only folders created here are listed and
                // removed on rollback.
                if (QFileInfo(path).isDir())
                    continue;
                if (!QDir().mkdir(path))
                    throw UpdateError(QStringLiteral("无法创建文件夹 %1").arg(path));
                createdFolders << path;
            }
            const QString keep = previous + e.name;
            if (!QDir().mkpath(parentOf(keep)))
                throw UpdateError(QStringLiteral("无法创建文件夹 %1").arg(parentOf(keep)));
            Placed p { programFolder + e.name, keep, false };
            QString error;
            // replaceKeeping reports through p.existed whether a target was there, which restore
            // needs later.
            if (!fileswap::replaceKeeping(fresh + e.name, p.target, keep, &p.existed, &error))
                throw UpdateError(error);
            // A file is recorded only after its swap succeeded, so rollback restores only files
            // that were actually replaced.
            placed << p;
        }
    } catch (const UpdateError &failure) {
        QStringList notRestored;
        // Files are restored newest first, the reverse of the order they were placed in.
        for (qsizetype i = placed.size() - 1; i >= 0; --i) {
            QString error;
            if (!fileswap::restore(placed.at(i).target, placed.at(i).keep, placed.at(i).existed, &error))
                notRestored << error;
        }
        // Folders are removed innermost first; rmdir removes only empty folders, so a folder still
        // holding files stays.
        for (qsizetype i = createdFolders.size() - 1; i >= 0; --i)
            QDir().rmdir(createdFolders.at(i));
        // When a restore fails the working folder is kept, because "previous" still holds the
        // originals the message points to.
        if (!notRestored.isEmpty())
            throw UpdateError(QStringLiteral("%1；恢复原来的版本时出错：%2（原文件保存在 %3）")
                                  .arg(failure.text(), notRestored.join(QStringLiteral("；")), previous));
        QDir(work).removeRecursively();
        throw UpdateError(QStringLiteral("%1；已恢复原来的版本").arg(failure.text()));
    }
    // After success only "new" goes; "previous" stays as the previous version until the next
    // update clears it.
    QDir(fresh).removeRecursively();
}

} // namespace update
