// The debug information's facts and the diagnostics archive (tar.gz through libarchive).
#include "app/diagnostics.h"

#include "app/desktop_integration.h"
#include "data/dm_Main.h"
#include "data/settings.h"
#include "data/support_files.h"
#include "platform/log.h"
#include "platform/service_trust.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace diagnostics {
namespace {

// Each file is read up to this many bytes; a longer one goes into the archive cut at this length.
constexpr qint64 kMaxReadBytes = 16 * 1024 * 1024; // a log file is rotated at 2 MiB

// Returns an empty array when the file cannot be opened, so a missing or unreadable file still
// yields an entry, only without content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(kMaxReadBytes);
}

// Describes how the database is reached, for the debug information; a mode outside the three cases
// gives an empty string.
QString modeWords(const TdmMain &dm)
{
    switch (dm.mode()) {
    case TdmMain::Mode::Unknown:
        return QStringLiteral("not known yet (no connection)");
    case TdmMain::Mode::Plain:
        return QStringLiteral("tables");
    case TdmMain::Mode::Procedures:
        return QStringLiteral("procedures, contract %1").arg(dm.contract());
    }
    return {};
}

} // namespace

// Starts from the platform's facts and overwrites only the fields this program knows; the build
// line tells release from debug by NDEBUG and adds the compile date.
DebugFacts collectFacts(const TdmMain &dm, const TDesktopIntegration &desktop, const QString &version)
{
    DebugFacts f = platformFacts();
    f.program = version;
#ifdef NDEBUG
    f.build = QStringLiteral("release, built " __DATE__);
#else
    f.build = QStringLiteral("debug, built " __DATE__);
#endif
    f.connector = supportfiles::connectorVersion();
    f.trayHost = desktop.trayHostDescription();
    f.notificationHost = desktop.notificationHostDescription();
    f.tlsTrust = trustDescription(serviceTrust(dm.programFolder()));
    f.accessMode = modeWords(dm);
    return f;
}

// The button goes in a new row below all of the box's rows and spans every column. For example, a
// grid of 3 rows and 2 columns gets it at row 3, columns 0–1, left-aligned.
void addCopyDebugButton(QMessageBox &box, std::function<QString()> text)
{
    // Beside the box's own buttons rather than among them: a button of the box would close it.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    auto *button = new QPushButton(QStringLiteral("复制调试信息"), &box);
    button->setObjectName(QStringLiteral("btnCopyDebug"));
    button->setAutoDefault(false);
    // text() is called at each click, so the clipboard gets the facts as they are then, not as
    // they were when the box opened.
    QObject::connect(button, &QPushButton::clicked, &box, [button, text = std::move(text)] {
        QApplication::clipboard()->setText(text());
        button->setText(QStringLiteral("已复制"));
    });
    if (grid)
        grid->addWidget(button, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
}

// The log is flushed first, so that the files read from disk hold every line written so far. The
// order is: the logs under "log/", then debug.txt, then page.ini and loader.ini, each ini only if
// it exists.
QList<Entry> collectEntries(const QString &programFolder, const QString &debugText)
{
    applog::flush();
    QList<Entry> out;
    for (const QString &path : applog::files())
        out.append({ QStringLiteral("log/") + QFileInfo(path).fileName(),
                     applog::scrub(QString::fromUtf8(readFile(path))).toUtf8() });
    out.append({ QStringLiteral("debug.txt"), debugText.toUtf8() });
    // The folder is joined by plain concatenation, so programFolder must end with a separator.
    const QString page = programFolder + QLatin1String(kPageIni);
    if (QFile::exists(page))
        out.append({ QStringLiteral("page.ini"), applog::scrub(supportfiles::clearPageIni(readFile(page))).toUtf8() });
    const QString loader = programFolder + QLatin1String(kLoaderIni);
    if (QFile::exists(loader))
        out.append(
            { QStringLiteral("loader.ini"), applog::scrub(supportfiles::clearLoaderIni(readFile(loader))).toUtf8() });
    return out;
}

QString targetFolder()
{
    // Falls back to the home folder when the system reports no download folder or the path is not
    // an existing directory.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder;
}

QString fileName(const QDateTime &time)
{
    // The name has one-second resolution: two archives made in the same second get the same name,
    // and writeArchive replaces the earlier one.
    return QStringLiteral("lanyue-diagnostics-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"))
        + QStringLiteral(".tar.gz");
}

QString writeArchive(const QString &folder, const QDateTime &time, const QList<Entry> &entries, QString *error)
{
    const QString target = QDir(folder).filePath(fileName(time));
    // The hidden part file sits in the target's own folder, so the final rename stays on one file
    // system.
    const QString part = QDir(folder).filePath(u'.' + fileName(time) + QLatin1String(".part"));
    const QByteArray partPath = QFile::encodeName(part);
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    // The archive is freed before the part file is removed, because it still holds that file open.
    const auto fail = [&](const QString &what) {
        *error = what;
        a.reset();
        QFile::remove(part);
        return QString();
    };
    // Stops at the first failing step and reports libarchive's error text for it.
    if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK
        || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK
        || archive_write_open_filename(a.get(), partPath.constData()) != ARCHIVE_OK)
        return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
    // Every entry gets the same modification time, the time the archive is named after.
    const time_t mtime = time.toSecsSinceEpoch();
    for (const Entry &e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        // The prefix makes the archive unpack into a single folder.
        const QByteArray name = (QStringLiteral("lanyue-diagnostics/") + e.name).toUtf8();
        archive_entry_set_pathname_utf8(entry.get(), name.constData());
        archive_entry_set_size(entry.get(), e.content.size());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0600);
        archive_entry_set_mtime(entry.get(), mtime, 0);
        // A short write counts as a failure, the same as a failed header.
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK
            || archive_write_data(a.get(), e.content.constData(), size_t(e.content.size())) != e.content.size())
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
    }
    // Closing writes out the rest of the compressed stream; only after it succeeds is the file
    // complete.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
    a.reset();
    // The rename fails while a file with the target name exists, so any file of that name is
    // removed first.
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        *error = QStringLiteral("无法把诊断文件移到 %1").arg(target);
        return {};
    }
    return target;
}

} // namespace diagnostics
