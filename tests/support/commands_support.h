// Helpers of the tray command and updater tests: closing message boxes, the window's side of the commands.
#pragma once

#include "app/tray_commands.h"
#include "data/dm_Main.h"
#include "data/settings.h"
#include "platform/http_client.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <memory>

// Reads and closes every message box of the commands.
using MessageWatcher = testenv::MessageBoxes;

// The main window's side of the commands: its menu, settings, HTTP client and data module.
struct Window
{
    explicit Window(const QStringList &pageLines, TUpdater::Options updaterOptions = {})
    {
        folder.writePageIni(pageLines);
        dm = std::make_unique<TdmMain>(folder.path());
        // The test database server; the commands only need the connection gate to say yes.
        TDatabaseSettings db;
        db.server = QStringLiteral("127.0.0.1");
        db.port = testenv::need("LANYUE_DB_PORT");
        db.uName = testenv::need("LANYUE_DB_USER");
        db.password = testenv::need("LANYUE_DB_PASSWORD");
        dm->settings().databaseSettingsForTests() = db;
        settings.LoadPageSettings();
        for (int i = 0; i < 7; ++i) {
            QPixmap pm(16, 16);
            pm.fill(QColor::fromHsv(i * 50, 200, 200));
            icons << QIcon(pm);
        }
        pmMsg = menu.addAction(QStringLiteral("接收消息"));
        pmMsg->setVisible(false);
        pmAuto = menu.addAction(QStringLiteral("开机自启动"));
        tmConfig = menu.addAction(QStringLiteral("同步参数"));
        tmVer = menu.addAction(QStringLiteral("版本信息"));
        tmVersion = menu.addAction(QStringLiteral("检查更新"));
        cmd = std::make_unique<TTrayCommands>(*dm, settings, http, pmAuto, pmMsg, icons, nullptr, nullptr,
                                              std::move(updaterOptions));
        cmd->connectMenu(tmConfig, tmVer, tmVersion);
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
    bool hasImage(QAction *a, int index) const { return a->icon().cacheKey() == icons.at(index).cacheKey(); }

    testenv::ProgramFolder folder;
    std::unique_ptr<TdmMain> dm;
    TClientSettings settings { folder.path() };
    THttpClient http;
    QMenu menu;
    QList<QIcon> icons;
    QAction *pmMsg, *pmAuto, *tmConfig, *tmVer, *tmVersion;
    std::unique_ptr<TTrayCommands> cmd;
};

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
