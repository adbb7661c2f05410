// The memory a process and all its descendants cost the machine, read from /proc (Linux).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <algorithm>

namespace processtree {

// root and every process below it.
inline QList<qint64> members(qint64 root)
{
    QHash<qint64, qint64> parentOf;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The command name in parentheses may hold spaces: the fields after it are counted.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 1)
            parentOf[pid] = f.at(1).toLongLong();
    }
    QList<qint64> found;
    for (auto it = parentOf.constBegin(); it != parentOf.constEnd(); ++it) {
        qint64 p = it.key();
        while (p > 1 && p != root)
            p = parentOf.value(p, 0);
        if (p == root)
            found.append(it.key());
    }
    return found;
}

// The sum over the tree of a "Name:   N kB" line of each member's file (status, smaps_rollup).
inline qint64 sumKiB(qint64 root, const char *file, const QByteArray &name)
{
    qint64 total = 0;
    for (qint64 pid : members(root)) {
        QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith(name))
                total += line.mid(name.size()).trimmed().split(' ').first().toLongLong();
        }
    }
    return total;
}

// Proportional set size: shared pages split between the processes that share them.
inline qint64 pssKiB(qint64 root)
{
    return sumKiB(root, "smaps_rollup", "Pss:");
}

inline qint64 rssKiB(qint64 root)
{
    return sumKiB(root, "status", "VmRSS:");
}

// One line per member: its PSS in KiB and what it is (the program, or a web engine process by its
// --type), largest first.
inline QList<QPair<qint64, QString>> breakdown(qint64 root)
{
    QList<QPair<qint64, QString>> rows;
    for (qint64 pid : members(root)) {
        QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly) || !cmd.open(QIODevice::ReadOnly))
            continue;
        qint64 pss = 0;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                pss = line.mid(4).trimmed().split(' ').first().toLongLong();
        }
        QString what = pid == root ? QStringLiteral("program") : QStringLiteral("helper");
        for (const QByteArray &arg : cmd.readAll().split('\0')) {
            if (arg.startsWith("--type="))
                what = QString::fromLatin1(arg.mid(7));
            else if (arg.startsWith("--utility-sub-type="))
                what += u' ' + QString::fromLatin1(arg.mid(19));
        }
        rows.append({ pss, what });
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    return rows;
}

} // namespace processtree
