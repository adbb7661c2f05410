// Installing the demo's release and its program folder as an update, flushed against unflushed.
// Every file and folder written through to the disk, against the same install without flushing.
//   bench_update_install [folder for the runs, default the system's temporary folder]
#include "update/update_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kRounds = 12;

// The program as the build puts it beside the executable; what a run leaves there is not shipped.
QList<update::TarMember> programFiles()
{
    QList<update::TarMember> out;
    QDirIterator it(QStringLiteral(LANYUE_PROGRAM_DIR), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(QStringLiteral(LANYUE_PROGRAM_DIR)).relativeFilePath(path);
        if (name.startsWith(u'.') || name.contains(QLatin1String("/.")) || name == QLatin1String("bbsinfo.html")
            || name.endsWith(QLatin1String(".ini")))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        out.append({ name, f.readAll(), QFileInfo(path).isExecutable() });
    }
    return out;
}

void writeTree(const QString &folder, const QList<update::TarMember> &files)
{
    for (const update::TarMember &m : files) {
        const QString path = folder + u'/' + m.name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(m.data) != m.data.size())
            qFatal("cannot write %s", qPrintable(path));
    }
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
}

// One install into a fresh copy of the old version; milliseconds.
double installOnce(const QString &base, const QString &archivePath, const QList<update::TarMember> &old, bool durable)
{
    QTemporaryDir dir(base + QStringLiteral("/bench-install-XXXXXX"));
    writeTree(dir.path(), old);
    ::sync(); // neither run pays for what the one before left unwritten
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(archivePath));
    const QList<update::TarEntry> entries = update::listTar(archive);
    update::InstallOptions options;
    options.durable = durable;
    QElapsedTimer t;
    t.start();
    update::installPayload(archive, entries, dir.path(), options);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    ::sync();
    return ms;
}

struct Figures
{
    double flushed = 0;
    double unflushed = 0;
};

Figures measure(const QString &base, const QString &what, const QList<update::TarMember> &files)
{
    QList<update::TarMember> old = files;
    for (update::TarMember &m : old)
        m.data += "\nold"; // every file is replaced
    qint64 bytes = 0;
    for (const update::TarMember &m : files)
        bytes += m.data.size();

    QTemporaryDir scratch(base + QStringLiteral("/bench-payload-XXXXXX"));
    const QString archivePath = scratch.filePath(QStringLiteral("payload.tar"));
    {
        QFile f(archivePath);
        const QByteArray tar = update::makeTar(files);
        if (!f.open(QIODevice::WriteOnly) || f.write(tar) != tar.size())
            qFatal("cannot write %s", qPrintable(archivePath));
    }

    QList<double> flushed;
    QList<double> unflushed;
    installOnce(base, archivePath, old, true); // warm-up
    for (int i = 0; i < kRounds; ++i) {
        // Alternating, so that a change of the machine's load meets both alike.
        flushed << installOnce(base, archivePath, old, true);
        unflushed << installOnce(base, archivePath, old, false);
    }
    const Figures f { median(flushed), median(unflushed) };
    std::printf("%s: %lld files, %.3f MB, %d rounds each\n", qPrintable(what), static_cast<long long>(files.size()),
                double(bytes) / 1e6, kRounds);
    std::printf("  with flushes:    median %.1f ms (min %.1f, max %.1f)\n", f.flushed,
                *std::min_element(flushed.begin(), flushed.end()), *std::max_element(flushed.begin(), flushed.end()));
    std::printf("  without flushes: median %.1f ms (min %.1f, max %.1f)\n", f.unflushed,
                *std::min_element(unflushed.begin(), unflushed.end()),
                *std::max_element(unflushed.begin(), unflushed.end()));
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();

    // What the demo publishes (scripts/demo packs the README as its release).
    QFile readme(QStringLiteral(LANYUE_SOURCE_DIR "/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        qFatal("cannot read README.md");
    const Figures release = measure(base, QStringLiteral("the demo's release"),
                                    { { QStringLiteral("README.md"), readme.readAll(), false } });
    std::printf("  ratio: %.2f\n", release.flushed / release.unflushed);

    const QList<update::TarMember> files = programFiles();
    if (files.isEmpty())
        qFatal("no program files in %s", LANYUE_PROGRAM_DIR);
    const Figures program = measure(base, QStringLiteral("the demo's program folder"), files);
    std::printf("ratio with/without flushes (program folder): %.2f\n", program.flushed / program.unflushed);
    return 0;
}
