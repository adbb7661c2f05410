// The install and the start-up repair under interruption: the real installer killed in a child
// process at every step, failures at every step, links, FIFOs and devices planted where the updater
// works, and journals up to the largest the installer writes.
#include "platform/file_swap.h"
#include "update/update_install.h"
#include "update/update_package.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace update;
namespace fs = std::filesystem;

namespace {

using Tree = QMap<QString, QByteArray>;

// Everything below folder as kind, permissions and bytes, links not followed.
Tree snapshot(const QString &folder)
{
    Tree out;
    const fs::path root(QFile::encodeName(folder).toStdString());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const QString rel = QFile::decodeName(QByteArray::fromStdString(it->path().lexically_relative(root).string()));
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            out[rel] = "link " + QByteArray::fromStdString(fs::read_symlink(it->path()).string());
        else if (fs::is_directory(st))
            out[rel] = "folder";
        else if (!fs::is_regular_file(st))
            out[rel] = "other"; // a FIFO is never opened: that would wait for a writer
        else {
            QFile f(folder + u'/' + rel);
            f.open(QIODevice::ReadOnly);
            out[rel] = "file " + QByteArray::number(int(st.permissions() & fs::perms::mask), 8) + '\n' + f.readAll();
        }
    }
    return out;
}

QString differences(const Tree &a, const Tree &b)
{
    QStringList out;
    QStringList keys = a.keys() + b.keys();
    keys.removeDuplicates();
    for (const QString &k : keys) {
        if (a.value(k) != b.value(k))
            out << k;
    }
    return out.join(u' ');
}

void write(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    f.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        p |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    f.setPermissions(p);
}

QByteArray filler(char c, int size)
{
    QByteArray b(size, c);
    for (int i = 0; i < size; i += 97)
        b[i] = char('a' + i % 26);
    return b;
}

// An installed old version and a payload that replaces some of its files, adds files beside them
// and in folders it creates, and leaves the configuration alone. The new tree holds the replaced
// files as the previous version in the working folder.
struct Release
{
    QList<TarMember> oldFiles {
        { QStringLiteral("lanyue"), filler('o', 300000), true },
        { QStringLiteral("WLM.qss"), "old skin", false },
        { QStringLiteral("page.ini"), "[page loader]\r\nurl=http://127.0.0.1\r\n", false },
        { QStringLiteral("loader.ini"), "encoded", false },
        { QStringLiteral("docs/readme.txt"), "old readme", false },
        { QStringLiteral("docs/keep.txt"), "not in the update", false },
        { QStringLiteral("skin/a.png"), "old a", false },
        { QStringLiteral("skin/b.png"), "old b", false },
        { QStringLiteral("lib/libcore.so"), filler('c', 40000), true },
    };
    QList<TarMember> newFiles {
        { QStringLiteral("lanyue"), filler('n', 310000), true },
        { QStringLiteral("WLM.qss"), "new skin", false },
        { QStringLiteral("docs/readme.txt"), "new readme", false },
        { QStringLiteral("docs/changes.txt"), "changes", false },
        { QStringLiteral("skin/a.png"), "new a", false },
        { QStringLiteral("skin/b.png"), "", false },
        { QStringLiteral("skin/c.png"), "new c", false },
        { QStringLiteral("lib/libcore.so"), filler('C', 45000), true },
        { QStringLiteral("lib/libnew.so"), filler('N', 20000), true },
        { QStringLiteral("plugins/video/codec.so"), "codec", true },
        { QStringLiteral("help/index.html"), "<html></html>", false },
        { QStringLiteral("help/img/logo.png"), "logo", false },
        { QStringLiteral("help/img/bg.png"), "bg", false },
    };
    QTemporaryDir scratch;
    QString archive = scratch.filePath(QStringLiteral("payload.tar"));
    Tree oldTree;
    Tree newTree;

    Release()
    {
        write(archive, makeTar(newFiles));
        QTemporaryDir dir;
        putOld(dir.path());
        oldTree = snapshot(dir.path());
        for (const TarMember &m : newFiles) {
            for (const TarMember &o : oldFiles) {
                if (o.name == m.name)
                    write(workFolder(dir.path()) + QStringLiteral("previous/") + o.name, o.data, o.executable);
            }
            write(dir.filePath(m.name), m.data, m.executable);
        }
        newTree = snapshot(dir.path());
    }
    void putOld(const QString &folder) const
    {
        for (const TarMember &m : oldFiles)
            write(folder + u'/' + m.name, m.data, m.executable);
    }
    void install(const QString &folder, const InstallOptions &options = {}) const
    {
        QFile f(archive);
        f.open(QIODevice::ReadOnly);
        installPayload(f, listTar(f), folder, options);
    }
};

// Starts the child with args; when it stops itself, kills it. False when it ended on its own.
bool killedWhenStopped(const QStringList &args)
{
    QList<QByteArray> bytes { QByteArray(LANYUE_INSTALL_CHILD) };
    for (const QString &a : args)
        bytes << QFile::encodeName(a);
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0)
        qFatal("cannot start %s", LANYUE_INSTALL_CHILD);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (!WIFSTOPPED(status))
        return false;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
}

// A journal of exactly size bytes that creates files which are not there: its repair only reads it.
QByteArray journalOfSize(qsizetype size)
{
    QByteArray text = "lanyue-install-journal 1\n";
    const QByteArray end = "end\n";
    const auto line = [](qsizetype bytes) { return "create\t" + QByteArray(bytes - 8, 'g') + '\n'; };
    while (size - text.size() - end.size() >= 2 * 208)
        text += line(208);
    const qsizetype rest = size - text.size() - end.size();
    text += line(rest / 2) + line(rest - rest / 2);
    return text + end;
}

// Gives path and everything below it (links themselves, not followed) to uid, except keep.
void giveTo(const QString &path, uid_t uid, const QString &except)
{
    const fs::path root(QFile::encodeName(path).toStdString());
    ::lchown(root.c_str(), uid, uid);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() != fs::path(QFile::encodeName(except).toStdString()))
            ::lchown(it->path().c_str(), uid, uid);
    }
}

bool noJournal(const QString &folder)
{
    for (const QString &path : { journalFile(folder), journalFile(folder) + QStringLiteral(".new") }) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return false;
    }
    return true;
}

} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

    Release m_release;

    // After an interruption and the repair, the folder is the old tree or the new one; the
    // marks per step ('o' old, 'n' new) must never go back from new to old.
    void expectOldOrNew(const QString &folder, int k, QByteArray &marks)
    {
        const Tree now = snapshot(folder);
        QVERIFY2(noJournal(folder), qPrintable(QStringLiteral("journal left at step %1").arg(k)));
        if (now == m_release.oldTree) {
            marks += 'o';
        } else if (now == m_release.newTree) {
            marks += 'n';
        } else {
            QFAIL(qPrintable(QStringLiteral("step %1: neither old nor new; differs from old in %2, from new in %3")
                                 .arg(k)
                                 .arg(differences(now, m_release.oldTree), differences(now, m_release.newTree))));
        }
    }
    static void verifyMarks(const QByteArray &marks)
    {
        QVERIFY2(marks.startsWith('o') && marks.endsWith('n') && !marks.contains("no"), marks.constData());
    }
    int installSteps() const
    {
        QTemporaryDir dir;
        m_release.putOld(dir.path());
        int steps = 0;
        InstallOptions options;
        options.step = [&steps] { ++steps; };
        m_release.install(dir.path(), options);
        return steps;
    }

private Q_SLOTS:
    void installWithoutInterruption()
    {
        QTemporaryDir dir;
        m_release.putOld(dir.path());
        m_release.install(dir.path());
        QCOMPARE(differences(snapshot(dir.path()), m_release.newTree), QString());
        QCOMPARE(repairInterruptedInstall(dir.path()).kind, RepairOutcome::NothingToDo);
        QCOMPARE(differences(snapshot(dir.path()), m_release.newTree), QString());
    }

    // The real installer killed at every step it takes, then the repair of the next start: the whole
    // folder is the old tree (nothing of the install left) or the new one.
    void killedInstallIsOldOrNew()
    {
        const int total = installSteps();
        QVERIFY2(total >= 30, qPrintable(QString::number(total)));
        QByteArray marks;
        int rolledBack = 0;
        for (int k = 1; k <= total; ++k) {
            QTemporaryDir dir;
            m_release.putOld(dir.path());
            QVERIFY(
                killedWhenStopped({ QStringLiteral("install"), m_release.archive, dir.path(), QString::number(k) }));
            const RepairOutcome repaired = repairInterruptedInstall(dir.path());
            QVERIFY2(repaired.kind != RepairOutcome::Failed, qPrintable(repaired.error));
            if (repaired.kind == RepairOutcome::RolledBack)
                ++rolledBack;
            expectOldOrNew(dir.path(), k, marks);
        }
        qInfo("install killed at %d points, %d of them rolled back at start-up: %s", total, rolledBack,
              marks.constData());
        verifyMarks(marks);
        QVERIFY(rolledBack > 10);
    }

    // The repair itself killed at every step, after an install killed with most files swapped.
    void killedRepairIsRepairedAgain()
    {
        const int total = installSteps();
        // The last kill point before the install is done, with the most files put in place.
        int k = total;
        for (; k > 0; --k) {
            QTemporaryDir dir;
            m_release.putOld(dir.path());
            QVERIFY(
                killedWhenStopped({ QStringLiteral("install"), m_release.archive, dir.path(), QString::number(k) }));
            if (QFileInfo::exists(journalFile(dir.path())))
                break;
        }
        QVERIFY(k > 0);
        int points = 0;
        for (int j = 1;; ++j) {
            QTemporaryDir dir;
            m_release.putOld(dir.path());
            QVERIFY(
                killedWhenStopped({ QStringLiteral("install"), m_release.archive, dir.path(), QString::number(k) }));
            if (!killedWhenStopped({ QStringLiteral("repair"), dir.path(), QString::number(j) }))
                break;
            ++points;
            const RepairOutcome repaired = repairInterruptedInstall(dir.path());
            QVERIFY2(repaired.kind != RepairOutcome::Failed, qPrintable(repaired.error));
            QVERIFY(noJournal(dir.path()));
            QCOMPARE(differences(snapshot(dir.path()), m_release.oldTree), QString());
        }
        qInfo("repair killed at %d points", points);
        QVERIFY(points >= 10);
    }

    // A failure at any step before the install is done takes every change back at once.
    void failureAtEveryStep()
    {
        const int total = installSteps();
        QByteArray marks;
        for (int k = 1; k <= total; ++k) {
            QTemporaryDir dir;
            m_release.putOld(dir.path());
            int steps = 0;
            InstallOptions options;
            options.step = [&] {
                if (++steps == k)
                    throw AppError(QStringLiteral("磁盘已满"));
            };
            bool failed = false;
            try {
                m_release.install(dir.path(), options);
            } catch (const AppError &e) {
                failed = true;
                QVERIFY2(e.text().startsWith(QStringLiteral("磁盘已满")), qPrintable(e.text()));
            }
            expectOldOrNew(dir.path(), k, marks);
            if (marks.endsWith('o')) {
                QVERIFY(failed);
                QCOMPARE(repairInterruptedInstall(dir.path()).kind, RepairOutcome::NothingToDo);
            }
        }
        verifyMarks(marks);
    }

    // While an interrupted install is not undone, no new install may empty its previous files.
    void interruptedInstallBlocksTheNext()
    {
        QTemporaryDir dir;
        m_release.putOld(dir.path());
        QVERIFY(killedWhenStopped(
            { QStringLiteral("install"), m_release.archive, dir.path(), QString::number(installSteps() - 4) }));
        QVERIFY(QFileInfo::exists(journalFile(dir.path())));
        try {
            m_release.install(dir.path());
            QFAIL("installed over an interrupted install");
        } catch (const AppError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("上次中断的更新")), qPrintable(e.text()));
        }
        QCOMPARE(repairInterruptedInstall(dir.path()).kind, RepairOutcome::RolledBack);
        QCOMPARE(differences(snapshot(dir.path()), m_release.oldTree), QString());
    }

    // A link planted where the updater works is removed itself; what it points to is untouched.
    void plantedLinkIsNotFollowed_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("working folder") << QStringLiteral(".update");
        QTest::newRow("previous files") << QStringLiteral(".update/previous");
        QTest::newRow("unpacked files") << QStringLiteral(".update/new");
        QTest::newRow("a previous file") << QStringLiteral(".update/previous/lanyue");
        QTest::newRow("journal being written") << QStringLiteral(".update-journal.new");
    }
    void plantedLinkIsNotFollowed()
    {
        QFETCH(QString, where);
        QTemporaryDir dir;
        QTemporaryDir other;
        write(other.filePath(QStringLiteral("lanyue")), "the other folder's program", true);
        write(other.filePath(QStringLiteral("previous/lanyue")), "the other folder's file");
        write(other.filePath(QStringLiteral("new/lanyue")), "the other folder's file");
        const Tree otherTree = snapshot(other.path());
        m_release.putOld(dir.path());
        QDir().mkpath(QFileInfo(dir.filePath(where)).path());
        QVERIFY(QFile::link(where.endsWith(QLatin1String("lanyue")) || where.endsWith(QLatin1String(".new"))
                                ? other.filePath(QStringLiteral("lanyue"))
                                : other.path(),
                            dir.filePath(where)));

        m_release.install(dir.path());
        QCOMPARE(differences(snapshot(other.path()), otherTree), QString());
        QCOMPARE(differences(snapshot(dir.path()), m_release.newTree), QString());
    }

    // At start-up, a working folder replaced by a link after the interruption is not restored
    // from: the repair fails, touches neither folder, and keeps the journal for the next start.
    void repairRefusesLinkedWorkFolder()
    {
        QTemporaryDir dir;
        QTemporaryDir other;
        m_release.putOld(dir.path());
        QVERIFY(killedWhenStopped(
            { QStringLiteral("install"), m_release.archive, dir.path(), QString::number(installSteps() - 4) }));
        const QString work = workFolder(dir.path()).chopped(1);
        QVERIFY(QDir().rename(work, dir.filePath(QStringLiteral("moved"))));
        write(other.filePath(QStringLiteral("previous/lanyue")), "the other folder's file", true);
        QVERIFY(QFile::link(other.path(), work));
        const Tree before = snapshot(dir.path());
        const Tree otherTree = snapshot(other.path());

        const RepairOutcome repaired = repairInterruptedInstall(dir.path());
        QCOMPARE(repaired.kind, RepairOutcome::Failed);
        QVERIFY2(repaired.error.contains(QStringLiteral("链接")), qPrintable(repaired.error));
        QCOMPARE(differences(snapshot(other.path()), otherTree), QString());
        QCOMPARE(differences(snapshot(dir.path()), before), QString());
        QVERIFY(QFileInfo::exists(journalFile(dir.path())));

        // With the folder back, the next start completes the repair.
        QVERIFY(QFile::remove(work));
        QVERIFY(QDir().rename(dir.filePath(QStringLiteral("moved")), work));
        QCOMPARE(repairInterruptedInstall(dir.path()).kind, RepairOutcome::RolledBack);
        QCOMPARE(differences(snapshot(dir.path()), m_release.oldTree), QString());
    }

    // A journal that is not one (planted, or damaged) is reported and nothing is touched.
    void journalRefused_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no end") << QByteArray("lanyue-install-journal 1\ncreate\tlanyue\n");
        QTest::newRow("path out of the folder") << QByteArray("lanyue-install-journal 1\ncreate\t../x\nend\n");
        QTest::newRow("previous kept elsewhere")
            << QByteArray("lanyue-install-journal 1\nreplace\tlanyue\t/tmp/lanyue\nend\n");
        QTest::newRow("unknown line") << QByteArray("lanyue-install-journal 1\nremove\tlanyue\nend\n");
    }
    void journalRefused()
    {
        QFETCH(QByteArray, journal);
        QTemporaryDir dir;
        m_release.putOld(dir.path());
        write(journalFile(dir.path()), journal);
        const Tree before = snapshot(dir.path());
        const RepairOutcome repaired = repairInterruptedInstall(dir.path());
        QCOMPARE(repaired.kind, RepairOutcome::Failed);
        QVERIFY(!repaired.error.isEmpty());
        QCOMPARE(differences(snapshot(dir.path()), before), QString());
    }

    // Where no hard link can be made, only a regular file is copied; a FIFO would hang the copy,
    // /dev/zero would fill the disk, a link would reach outside: refused at once, nothing left.
    void keepCopyTakesOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("why"); // empty: copied
        QTest::newRow("regular file") << QStringLiteral("file") << QString();
        QTest::newRow("link to a regular file") << QStringLiteral("link-file") << QStringLiteral("链接");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("不是普通文件");
        QTest::newRow("link to a FIFO") << QStringLiteral("link-fifo") << QStringLiteral("链接");
        QTest::newRow("link to /dev/zero") << QStringLiteral("link-zero") << QStringLiteral("链接");
        QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("不是普通文件");
        QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("不是普通文件");
    }
    void keepCopyTakesOnlyARegularFile()
    {
        QFETCH(QString, what);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        write(file, filler('f', 200000), true);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        QString target = dir.filePath(QStringLiteral("target"));
        if (what == QLatin1String("file") || what == QLatin1String("fifo"))
            target = dir.filePath(what);
        else if (what == QLatin1String("device"))
            target = QStringLiteral("/dev/zero");
        if (what == QLatin1String("link-file"))
            QVERIFY(QFile::link(file, target));
        else if (what == QLatin1String("link-fifo"))
            QVERIFY(QFile::link(fifo, target));
        else if (what == QLatin1String("link-zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target));
        else if (what == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(target));
        const QString keep = dir.filePath(QStringLiteral("kept"));

        QString error;
        const bool kept = fileswap::keepCopy(target, keep, &error);
        if (why.isEmpty()) {
            QVERIFY2(kept, qPrintable(error));
            QFile copy(keep);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), filler('f', 200000));
            QCOMPARE(QFileInfo(keep).permissions(), QFileInfo(file).permissions());
        } else {
            QVERIFY(!kept);
            QVERIFY2(error.contains(why), qPrintable(error));
            QVERIFY(!QFileInfo::exists(keep) && !QFileInfo(keep).isSymLink());
        }
        QVERIFY(!QFileInfo::exists(keep + QStringLiteral(".part")));
    }

    // A program file that is no regular file is refused before the install changes anything: a
    // FIFO at once; a link to a FIFO or a device where the installer's user cannot hard-link it
    // (a link of another user, with the kernel's protected_hardlinks), when its copy is refused.
    void specialProgramFileRefusedBeforeAnyChange_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("why");
        QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("不是普通文件");
        QTest::newRow("link to a FIFO") << QStringLiteral("link-fifo") << QStringLiteral("链接");
        QTest::newRow("link to /dev/zero") << QStringLiteral("link-zero") << QStringLiteral("链接");
    }
    void specialProgramFileRefusedBeforeAnyChange()
    {
        QFETCH(QString, planted);
        QFETCH(QString, why);
        const bool asOtherUser = planted != QLatin1String("fifo");
        if (asOtherUser) {
            QFile protection(QStringLiteral("/proc/sys/fs/protected_hardlinks"));
            if (::getuid() != 0 || !protection.open(QIODevice::ReadOnly) || protection.readAll().trimmed() != "1")
                QSKIP("needs root and fs.protected_hardlinks=1 to make a hard link impossible for the installer");
        }
        QTemporaryDir dir;
        QTemporaryDir other;
        m_release.putOld(dir.path());
        const QString program = dir.filePath(QStringLiteral("lanyue"));
        const QString fifo = other.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        QVERIFY(QFile::remove(program));
        if (planted == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(program).constData(), 0755), 0);
        else
            QVERIFY(QFile::link(planted == QLatin1String("link-fifo") ? fifo : QStringLiteral("/dev/zero"), program));
        const Tree before = snapshot(dir.path());

        QString error;
        if (!asOtherUser) {
            try {
                m_release.install(dir.path());
            } catch (const AppError &e) {
                error = e.text();
            }
        } else {
            // The installer as nobody, in a program folder of its own holding root's link.
            giveTo(dir.path(), 65534, program);
            QFile archive(m_release.archive);
            QVERIFY(archive.open(QIODevice::ReadOnly));
            int pipeFds[2];
            QCOMPARE(::pipe(pipeFds), 0);
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(pipeFds[0]);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(2);
                try {
                    installPayload(archive, listTar(archive), dir.path());
                } catch (const AppError &e) {
                    const QByteArray text = e.text().toUtf8();
                    ::write(pipeFds[1], text.constData(), size_t(text.size()));
                    ::_exit(1);
                }
                ::_exit(0);
            }
            ::close(pipeFds[1]);
            QByteArray text;
            char buffer[512];
            ssize_t n = 0;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
                text.append(buffer, n);
            ::close(pipeFds[0]);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 1);
            error = QString::fromUtf8(text);
            giveTo(dir.path(), 0, program);
        }
        QVERIFY2(error.contains(why) && error.contains(QStringLiteral("程序没有任何改动")), qPrintable(error));
        QCOMPARE(differences(snapshot(dir.path()), before), QString());
        QVERIFY(noJournal(dir.path()));
    }

    // A journal reached through a folder that is a link (written by hand, or a folder replaced
    // after the interruption): the repair removes nothing out there and keeps the journal.
    void repairRefusesFolderThroughALink()
    {
        QTemporaryDir dir;
        QTemporaryDir other;
        m_release.putOld(dir.path());
        QVERIFY(QDir().mkdir(other.filePath(QStringLiteral("victimdir"))));
        QVERIFY(QFile::link(other.path(), dir.filePath(QStringLiteral("plugins"))));
        write(journalFile(dir.path()), "lanyue-install-journal 1\nfolder\tplugins/victimdir\nend\n");
        const Tree otherTree = snapshot(other.path());
        const Tree before = snapshot(dir.path());

        const RepairOutcome repaired = repairInterruptedInstall(dir.path());
        QCOMPARE(repaired.kind, RepairOutcome::Failed);
        QVERIFY2(repaired.error.contains(QStringLiteral("链接")), qPrintable(repaired.error));
        QCOMPARE(differences(snapshot(other.path()), otherTree), QString());
        QCOMPARE(differences(snapshot(dir.path()), before), QString());
    }

    // The repair reads every journal the installer may write, and the installer writes none larger.
    void journalUpToTheLimitIsRepaired()
    {
        QTemporaryDir dir;
        m_release.putOld(dir.path());
        const QByteArray journal = journalOfSize(kMaxJournalSize);
        QCOMPARE(journal.size(), kMaxJournalSize);
        write(journalFile(dir.path()), journal);
        const RepairOutcome repaired = repairInterruptedInstall(dir.path());
        QVERIFY2(repaired.kind == RepairOutcome::RolledBack, qPrintable(repaired.error));
        QCOMPARE(differences(snapshot(dir.path()), m_release.oldTree), QString());

        write(journalFile(dir.path()), journalOfSize(kMaxJournalSize + 1));
        const Tree before = snapshot(dir.path());
        const RepairOutcome tooLarge = repairInterruptedInstall(dir.path());
        QCOMPARE(tooLarge.kind, RepairOutcome::Failed);
        QVERIFY2(tooLarge.error.contains(QStringLiteral("太大")), qPrintable(tooLarge.error));
        QCOMPARE(differences(snapshot(dir.path()), before), QString());
    }
    void payloadWithTooLargeAJournalIsRefusedBeforeAnyChange()
    {
        // Names of 240 characters: one "create" line of 248 bytes each.
        const QString folder(139, u'p');
        QList<TarMember> members;
        for (qsizetype i = 0; i * 248 <= kMaxJournalSize; ++i)
            members << TarMember { folder + u'/' + QString::number(i).rightJustified(100, u'0'), {}, false };
        QByteArray archiveBytes = makeTar(members);
        QBuffer archive(&archiveBytes);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QTemporaryDir dir;
        m_release.putOld(dir.path());
        const Tree before = snapshot(dir.path());
        try {
            installPayload(archive, listTar(archive), dir.path());
            QFAIL("installed a payload whose journal the repair could not read");
        } catch (const AppError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("文件太多")), qPrintable(e.text()));
        }
        QCOMPARE(differences(snapshot(dir.path()), before), QString());
    }
};

QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "test_update_install.moc"
