// Helpers of the tray command and updater tests: closing message boxes, the window's side of the commands.
#pragma once

#include "app/desktop_integration.h"
#include "app/tray_commands.h"
#include "data/dm_Main.h"
#include "data/settings.h"
#include "platform/http_client.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "update/signed_file.h"
#include "update/update_package.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

// Reads and closes every message box of the commands.
using MessageWatcher = testenv::MessageBoxes;

// The main window's side of the commands: its tray menu, HTTP client and data module with the run's settings.
struct Window
{
    explicit Window(const QStringList &pageLines, TUpdater::Options updaterOptions = {})
    {
        folder.writePageIni(pageLines);
        // page.ini read as the start reads it; the folder has no loader.ini until a test puts one.
        settings.reload(TClientSettings::Part::Page);
        // The test database server; the commands only need the connection gate to say yes.
        TDatabaseSettings db;
        db.server = QStringLiteral("127.0.0.1");
        db.port = testenv::need("LANYUE_DB_PORT");
        db.uName = testenv::need("LANYUE_DB_USER");
        db.password = testenv::need("LANYUE_DB_PASSWORD");
        settings.databaseSettingsForTests() = db;
        cmd = std::make_unique<TTrayCommands>(*dm, settings, http, desktop, nullptr, nullptr,
                                              std::move(updaterOptions));
        cmd->SetMessageIndicator(page().GetMsgFlag);
    }

    QString file(const QString &name) const { return folder.file(name); }
    QStringList folderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    const TPageSettings &page() const { return settings.PageSettings(); }
    // Runs "同步参数" to its end: the item is disabled while it runs.
    void sync()
    {
        tmConfig->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(tmConfig->isEnabled(), 60000);
    }
    bool hasImage(QAction *a, MenuImage image) const
    {
        return a->icon().cacheKey() == desktop.ilMain().at(int(image)).cacheKey();
    }
    // A tray menu item by its objectName, as the user finds it by its caption.
    QAction *item(const char *name) const
    {
        auto *found = window.findChild<QAction *>(QLatin1String(name));
        if (!found)
            qFatal("the tray menu has no item %s", name);
        return found;
    }

    testenv::ProgramFolder folder;
    std::unique_ptr<TdmMain> dm = std::make_unique<TdmMain>(folder.path());
    TClientSettings &settings = dm->settings(); // the run's, owned by the data module
    THttpClient http;
    QWidget window; // the main window, which the tray menu belongs to
    TDesktopIntegration desktop { window };
    QAction *const pmMsg = item("pmMsg");
    QAction *const pmAuto = item("pmAuto");
    QAction *const tmConfig = item("tmConfig");
    QAction *const tmVer = item("tmVer");
    QAction *const tmVersion = item("tmVersion");
    std::unique_ptr<TTrayCommands> cmd;
};

// The commands' options for a program whose built-in key is the public half of seed.
inline TUpdater::Options trusting(const QByteArray &seed)
{
    TUpdater::Options o;
    o.publicKey = update::publicKeyForSeed(seed);
    return o;
}

inline QByteArray signatureFile(const QByteArray &bytes, const QByteArray &seed)
{
    return update::signatureFileText(update::signFile(bytes, seed));
}

// Publishes body as /zhongduan/loader.html with its signature made with seed beside it.
inline void publishSigned(const testenv::ServedFolder &web, const QByteArray &body, const QByteArray &seed)
{
    web.put(QStringLiteral("/zhongduan/loader.html"), body);
    web.put(QStringLiteral("/zhongduan/loader.html.sig"), signatureFile(body, seed));
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

#ifdef LANYUE_RELEASE_TOOL
// Runs the operator's command lanyue-release: its exit code (-1 when it did not end by itself),
// its standard output and standard error in out and err.
inline int runRelease(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(LANYUE_RELEASE_TOOL), args);
    const bool ended = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return ended ? p.exitCode() : -1;
}

// A run that must succeed; returns its standard output.
inline QByteArray release(const QStringList &args)
{
    QByteArray out, err;
    if (runRelease(args, &out, &err) != 0)
        qFatal("lanyue-release %s failed: %s", qPrintable(args.join(u' ')), err.constData());
    return out;
}
#endif
