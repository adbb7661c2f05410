// What support asks a customer for: the debug information and the diagnostics file.
#pragma once

#include "platform/debug_info.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QMessageBox;
class TdmMain;
class TDesktopIntegration;

namespace diagnostics {

// The facts of this run: the platform's, with the program's version, the database's door, the TLS
// trust and the desktop's hosts.
DebugFacts collectFacts(const TdmMain &dm, const TDesktopIntegration &desktop, const QString &version);

// Adds "复制调试信息" (btnCopyDebug) to the version box: a click puts text() on the clipboard and
// leaves the box open.
void addCopyDebugButton(QMessageBox &box, std::function<QString()> text);

struct Entry
{
    QString name; // inside the archive: "lanyue-diagnostics/<name>"
    QByteArray content;
};

// The files of the archive: the log files and crash.log as they are now (the log flushed first),
// debug.txt, page.ini as it is and loader.ini decoded, each with every secret removed.
QList<Entry> collectEntries(const QString &programFolder, const QString &debugText);

// The customer's download folder, else the home folder.
QString targetFolder();
// lanyue-diagnostics-YYYYMMDD-HHMMSS.tar.gz
QString fileName(const QDateTime &time);

// Writes entries as a gzip-compressed tar to folder/fileName(time): first to a hidden name in the
// same folder, renamed into place once complete, so that a half-written archive never carries the
// final name. Returns the path, or an empty string with *error set.
QString writeArchive(const QString &folder, const QDateTime &time, const QList<Entry> &entries, QString *error);

} // namespace diagnostics
