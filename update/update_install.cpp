// Unpacking into the working folder, the install journal, swapping files in, and the way back.
#include "update/update_install.h"

#include "platform/file_replace.h"
#include "platform/file_swap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace update {

namespace {

constexpr qint64 kChunk = 64 * 1024;
const QString kWork = QStringLiteral(".update");
const QString kPrevious = QStringLiteral(".update/previous/");
const QByteArray kJournalHeader = "lanyue-install-journal 1";

QString withSlash(QString folder)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).path();
}

// The folders of name below the program folder, outermost first.
QStringList foldersOf(const QString &name)
{
    QStringList out;
    const QStringList parts = name.split(u'/');
    QString path;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        out << path;
    }
    return out;
}

// The first folder on the way from base to name (name itself not included) that is a link.
QString linkOnTheWay(const QString &base, const QString &name)
{
    for (const QString &folder : foldersOf(name)) {
        if (fileswap::isLink(base + folder))
            return base + folder;
    }
    return {};
}

void check(bool ok, const QString &error)
{
    if (!ok)
        throw AppError(error);
}

// Creates the folders of name below base that are missing, outermost first.
void makeFoldersFor(const QString &base, const QString &name, QSet<QString> &made)
{
    for (const QString &folder : foldersOf(name)) {
        if (made.contains(folder))
            continue;
        QString error;
        check(fileswap::makeFolder(base + folder, &error), error);
        made.insert(folder);
    }
}

// What the install changes, in the order it changes it; also the content of the journal.
struct Plan
{
    struct File
    {
        QString name;
        bool replaces = false; // a file is there; it is kept at kPrevious + name
    };
    QStringList folders; // created in the program folder, outermost first
    QList<File> files;
};

QByteArray journalText(const Plan &plan)
{
    QByteArray out = kJournalHeader + '\n';
    for (const QString &folder : plan.folders)
        out += "folder\t" + folder.toUtf8() + '\n';
    for (const Plan::File &f : plan.files) {
        if (f.replaces)
            out += "replace\t" + f.name.toUtf8() + '\t' + (kPrevious + f.name).toUtf8() + '\n';
        else
            out += "create\t" + f.name.toUtf8() + '\n';
    }
    return out + "end\n";
}

std::optional<Plan> parseJournal(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3 || lines.first() != kJournalHeader || !lines.last().isEmpty()
        || lines.at(lines.size() - 2) != "end")
        return std::nullopt;
    Plan plan;
    for (qsizetype i = 1; i < lines.size() - 2; ++i) {
        const QList<QByteArray> fields = lines.at(i).split('\t');
        const QString name = fields.size() > 1 ? QString::fromUtf8(fields.at(1)) : QString();
        if (!isSafeMemberName(name))
            return std::nullopt;
        if (fields.size() == 2 && fields.first() == "folder")
            plan.folders << name;
        else if (fields.size() == 2 && fields.first() == "create")
            plan.files << Plan::File { name, false };
        else if (fields.size() == 3 && fields.first() == "replace"
                 && QString::fromUtf8(fields.at(2)) == kPrevious + name)
            plan.files << Plan::File { name, true };
        else
            return std::nullopt;
    }
    return plan;
}

void syncFolders(const QSet<QString> &folders)
{
    for (const QString &folder : folders) {
        QString error;
        check(fileswap::syncFolder(folder, &error), error);
    }
}

// Puts every previous file back and removes what the install created, in the reverse order;
// harmless to repeat after an interruption. Returns what could not be undone.
QStringList rollBack(const QString &program, const Plan &plan, bool durable, const std::function<void()> &step)
{
    QStringList errors;
    for (const QString &link : { fileswap::isLink(program + kWork) ? program + kWork : QString(),
                                 fileswap::isLink(program + kPrevious) ? program + kPrevious : QString() }) {
        if (!link.isEmpty())
            return { QStringLiteral("%1 是一个链接").arg(link) };
    }
    QSet<QString> touched { program };
    for (qsizetype i = plan.files.size() - 1; i >= 0; --i) {
        const Plan::File &f = plan.files.at(i);
        QString link = linkOnTheWay(program, f.name);
        if (link.isEmpty() && f.replaces)
            link = linkOnTheWay(program + kPrevious, f.name);
        if (!link.isEmpty()) {
            errors << QStringLiteral("%1 是一个链接").arg(link);
            continue;
        }
        const QString target = program + f.name;
        QString error;
        if (!fileswap::restore(target, f.replaces ? program + kPrevious + f.name : QString(), &error))
            errors << error;
        touched.insert(parentOf(target));
        if (step)
            step();
    }
    for (qsizetype i = plan.folders.size() - 1; i >= 0; --i) {
        // A folder reached through a link lies outside the program folder.
        const QString link = linkOnTheWay(program, plan.folders.at(i));
        if (!link.isEmpty()) {
            errors << QStringLiteral("%1 是一个链接").arg(link);
            continue;
        }
        const QString folder = program + plan.folders.at(i);
        if (fileswap::kindOf(folder) == fileswap::Kind::Folder && QDir(folder).isEmpty()) {
            QDir().rmdir(folder);
            touched.insert(parentOf(folder));
        }
    }
    if (durable && errors.isEmpty()) {
        for (const QString &folder : std::as_const(touched)) {
            QString error;
            if (fileswap::kindOf(folder) == fileswap::Kind::Folder && !fileswap::syncFolder(folder, &error))
                errors << error;
        }
    }
    return errors;
}

// The steps after a rollback, the previous files all back: the working folder goes, then the
// journal, which may still be read as long as anything of the install is left.
void finishRollback(const QString &program, bool durable, const std::function<void()> &step)
{
    fileswap::removeTree(program + kWork, nullptr);
    if (durable)
        fileswap::syncFolder(program, nullptr);
    if (step)
        step();
    QFile::remove(journalFile(program));
    if (durable)
        fileswap::syncFolder(program, nullptr);
    if (step)
        step();
}

void unpackFile(QIODevice &archive, const TarEntry &e, const QString &path, bool durable)
{
    QFile out;
    QString error;
    check(fileswap::createNew(out, path, &error), error);
    check(archive.seek(e.offset), QStringLiteral("无法读取更新文件"));
    qint64 left = e.size;
    while (left > 0) {
        const QByteArray chunk = archive.read(qMin(left, kChunk));
        check(!chunk.isEmpty(), QStringLiteral("更新包不完整"));
        check(out.write(chunk) == chunk.size(), QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
        left -= chunk.size();
    }
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (e.executable)
        perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    out.setPermissions(perms);
    if (durable)
        check(fileswap::syncFile(out, &error), error);
    else
        check(out.flush(), QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
    out.close();
}

Plan planFor(const QList<TarEntry> &entries, const QString &program)
{
    Plan plan;
    QSet<QString> folders;
    QSet<QString> files;
    for (const TarEntry &e : entries) {
        // A folder of the program that is a link would carry files out of the program folder.
        const QString link = linkOnTheWay(program, e.name);
        check(link.isEmpty(), QStringLiteral("%1 是一个链接").arg(link));
        for (const QString &folder : foldersOf(e.name)) {
            const fileswap::Kind kind = fileswap::kindOf(program + folder);
            check(kind == fileswap::Kind::Folder || kind == fileswap::Kind::None,
                  QStringLiteral("%1 不是文件夹").arg(program + folder));
            check(!files.contains(folder), QStringLiteral("%1 不是文件夹").arg(program + folder));
            if (kind == fileswap::Kind::None && !folders.contains(folder)) {
                folders.insert(folder);
                plan.folders << folder;
            }
        }
        const fileswap::Kind kind = fileswap::kindOf(program + e.name);
        check(kind != fileswap::Kind::Folder && !folders.contains(e.name),
              QStringLiteral("%1 是一个文件夹").arg(program + e.name));
        check(kind != fileswap::Kind::Other, QStringLiteral("%1 不是普通文件").arg(program + e.name));
        files.insert(e.name);
        plan.files << Plan::File { e.name, kind != fileswap::Kind::None };
    }
    return plan;
}

// One install, step by step as the README tells it: unpack, keep, journal, swap, commit; and the
// way back when a step fails.
struct Installer
{
    Installer(QIODevice &archive, const QList<TarEntry> &entries, const QString &programFolder,
              const InstallOptions &options)
        : archive(archive)
        , entries(entries)
        , program(withSlash(programFolder))
        , work(program + kWork)
        , fresh(work + QStringLiteral("/new/"))
        , previous(program + kPrevious)
        , journalPath(journalFile(program))
        , journalPart(journalPath + QStringLiteral(".new"))
        , durable(options.durable)
        , options(options)
    { }

    void step() const
    {
        if (options.step)
            options.step();
    }
    void sync(const QSet<QString> &folders) const
    {
        if (durable)
            syncFolders(folders);
    }

    // What the install will change, refused as a whole before anything changes.
    void plan()
    {
        changes = planFor(entries, program);
        journalBytes = journalText(changes);
        check(journalBytes.size() <= kMaxJournalSize,
              QStringLiteral("更新包的文件太多（安装记录超过 %1 字节）").arg(kMaxJournalSize));
    }

    // The new files into the working folder, on the disk before any of them is put in place.
    void unpack()
    {
        // The previous version of the last update gives way to the one this update replaces. A
        // link where the working folder should be is removed itself, never followed.
        QString error;
        check(fileswap::removeTree(work, &error), error);
        check(fileswap::removeTree(journalPart, &error), error);
        check(fileswap::makeFolder(work, &error) && fileswap::makeFolder(fresh, &error)
                  && fileswap::makeFolder(previous, &error),
              error);
        step();
        QSet<QString> freshFolders;
        for (const TarEntry &e : entries) {
            makeFoldersFor(fresh, e.name, freshFolders);
            unpackFile(archive, e, fresh + e.name, durable);
            step();
        }
    }

    // Every file to be replaced gets a second name in the previous folder before the journal says so.
    void keep()
    {
        QString error;
        QSet<QString> keptFolders { program, work, parentOf(previous) };
        QSet<QString> madeInPrevious;
        for (const Plan::File &f : std::as_const(changes.files)) {
            if (!f.replaces)
                continue;
            makeFoldersFor(previous, f.name, madeInPrevious);
            check(fileswap::keepPrevious(program + f.name, previous + f.name, &error), error);
            keptFolders.insert(parentOf(previous + f.name));
            step();
        }
        for (const QString &folder : std::as_const(madeInPrevious))
            keptFolders.insert(parentOf(previous + folder));
        sync(keptFolders);
        step();
    }

    // The journal appears whole under its name, or not at all.
    void journal()
    {
        QString error;
        QFile out;
        check(fileswap::createNew(out, journalPart, &error), error);
        check(out.write(journalBytes) == journalBytes.size(),
              QStringLiteral("无法写入 %1: %2").arg(journalPart, out.errorString()));
        if (durable)
            check(fileswap::syncFile(out, &error), error);
        out.close();
        step();
        check(replaceFile(journalPart, journalPath, &error), error);
        journalWritten = true;
        sync({ program });
        step();
    }

    // The new folders and files into the program folder.
    void swap()
    {
        QString error;
        QSet<QString> changedFolders;
        for (const QString &folder : std::as_const(changes.folders)) {
            check(fileswap::makeFolder(program + folder, &error), error);
            changedFolders.insert(parentOf(program + folder));
            step();
        }
        for (const Plan::File &f : std::as_const(changes.files)) {
            check(fileswap::putInPlace(fresh + f.name, program + f.name, f.replaces ? previous + f.name : QString(),
                                       &error),
                  error);
            changedFolders.insert(parentOf(program + f.name));
            step();
        }
        sync(changedFolders);
        step();
    }

    void commit()
    {
        // Without "new" the working folder holds the previous version of a complete install; with
        // it and without a journal, the start-up repair knows an install stopped before the journal.
        QString error;
        check(fileswap::removeTree(fresh, &error), error);
        sync({ work });
        step();
        // Done once the journal is gone; a journal that stays would undo the install at the next start.
        check(QFile::remove(journalPath), QStringLiteral("无法删除 %1").arg(journalPath));
    }

    // After a failed step: every change taken back, and AppError saying what failed and where the
    // program stands.
    [[noreturn]] void undo(const AppError &failure)
    {
        if (!journalWritten) {
            fileswap::removeTree(work, nullptr);
            fileswap::removeTree(journalPart, nullptr);
            throw AppError(QStringLiteral("%1；程序没有任何改动").arg(failure.text()));
        }
        const QStringList notRestored = rollBack(program, changes, durable, {});
        if (!notRestored.isEmpty())
            throw AppError(QStringLiteral("%1；恢复原来的版本时出错：%2（原文件保存在 %3，程序下次启动时会再试）")
                               .arg(failure.text(), notRestored.join(QStringLiteral("；")), previous));
        finishRollback(program, durable, {});
        throw AppError(QStringLiteral("%1；已恢复原来的版本").arg(failure.text()));
    }

    QIODevice &archive;
    const QList<TarEntry> &entries;
    const QString program;
    const QString work;
    const QString fresh;
    const QString previous;
    const QString journalPath;
    const QString journalPart;
    const bool durable;
    const InstallOptions &options;
    Plan changes;
    QByteArray journalBytes;
    bool journalWritten = false;
};

} // namespace

QString workFolder(const QString &programFolder)
{
    return withSlash(programFolder) + kWork + u'/';
}

QString journalFile(const QString &programFolder)
{
    return withSlash(programFolder) + QStringLiteral(".update-journal");
}

void installPayload(QIODevice &archive, const QList<TarEntry> &entries, const QString &programFolder,
                    const InstallOptions &options)
{
    Installer install(archive, entries, programFolder, options);
    // The previous files of an install that did not complete are all that is left of the version
    // that ran: only the repair at start-up may let them go.
    check(fileswap::kindOf(install.journalPath) == fileswap::Kind::None,
          QStringLiteral("上次中断的更新还没有撤销，请重新启动程序后再更新"));
    try {
        install.plan();
        install.unpack();
        install.keep();
        install.journal();
        install.swap();
        install.commit();
    } catch (const AppError &failure) {
        install.undo(failure);
    }
    // Done: the journal is gone, and that is on the disk too.
    if (options.durable)
        fileswap::syncFolder(install.program, nullptr);
    install.step();
}

RepairOutcome repairInterruptedInstall(const QString &programFolder, const std::function<void()> &step)
{
    const QString program = withSlash(programFolder);
    const QString journal = journalFile(program);
    RepairOutcome outcome;
    const fileswap::Kind kind = fileswap::kindOf(journal);
    if (kind == fileswap::Kind::None) {
        // An install that stopped before its journal was written had changed nothing in the
        // program: what it left in the working folder goes, quietly.
        if (fileswap::kindOf(program + kWork + QStringLiteral("/new")) != fileswap::Kind::None)
            fileswap::removeTree(program + kWork, nullptr);
        fileswap::removeTree(journal + QStringLiteral(".new"), nullptr);
        return outcome;
    }
    outcome.kind = RepairOutcome::Failed;
    QFile in(journal);
    if (kind != fileswap::Kind::File || !in.open(QIODevice::ReadOnly)) {
        outcome.error = QStringLiteral("无法读取 %1").arg(journal);
        return outcome;
    }
    const QByteArray text = in.read(kMaxJournalSize + 1);
    in.close();
    if (text.size() > kMaxJournalSize) {
        outcome.error = QStringLiteral("%1 太大").arg(journal);
        return outcome;
    }
    const std::optional<Plan> plan = parseJournal(text);
    if (!plan) {
        outcome.error = QStringLiteral("%1 的内容无效").arg(journal);
        return outcome;
    }
    const QStringList errors = rollBack(program, *plan, true, step);
    if (!errors.isEmpty()) {
        outcome.error = errors.join(QStringLiteral("；"));
        return outcome;
    }
    finishRollback(program, true, step);
    outcome.kind = RepairOutcome::RolledBack;
    return outcome;
}

} // namespace update
