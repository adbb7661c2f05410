// A client started against the test servers as the program starts, and logged in on demand.
#pragma once

#include "app/frm_main.h"
#include "data/dm_Main.h"
#include "platform/network_check.h"
#include "tests/support/procedures.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace testenv {

// A control of a window (a widget, an action, the tray icon...) by its objectName, as a user finds
// it by sight; a name the window does not have ends the test program.
template<class T> T *controlOf(const QObject &window, const char *name)
{
    T *found = window.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

struct ClientOptions
{
    bool online = true; // what the network check says
    QString url; // PageSettings.url; null: the client's own web folder
    quint16 dbPort = 0; // where the database is reached instead of the test server (a forwarder)
    QStringList pageLines = { QStringLiteral("daily=/daily.html") }; // page.ini besides url=
    QString password = QStringLiteral("pw"); // customer 7's
    // loader.ini names an account of the database's own, locked down to the service's procedures.
    bool procedures = false;
    // That account with service/access.sql installed but not yet locked down (the tables still open).
    bool installedOnly = false;
    // The database's default character set while access.sql is installed (the tables keep theirs).
    QString databaseCharset;
    // Run as the database's administrator once the service's scripts are in, before the client connects.
    QString beforeConnecting;
};

// A program folder and a web folder of its own (so that request counts belong to one case alone)
// whose loader.ini names the given database, the data module created; the main window once
// create() is called. options.dbPort and options.procedures are the database's side: see
// StartedClient.
struct ClientProgram
{
    ProgramFolder pf;
    ServedFolder web;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmMain> w;

    ClientProgram(const TDatabaseSettings &database, ClientOptions options)
        : m_password(options.password)
    {
        QDir().mkpath(web.dir() + QStringLiteral("/zhongduan"));
        pf.copyProgramFiles();
        pf.writeLoaderIni(database, ftpSettings());
        if (options.url.isNull())
            options.url = web.url();
        pf.writePageIni(QStringList { QStringLiteral("url=") + options.url } + options.pageLines);
        NetworkCheck::setOverride(options.online);
        dm = std::make_unique<TdmMain>(pf.path());
        guarded([&] { dm->DataModuleCreate(); });
    }

    // The main window created, its start-up run and shown.
    void create()
    {
        w = std::make_unique<TfrmMain>(*dm);
        QSignalSpy started(w.get(), &TfrmMain::startedUp);
        bool created = false;
        guarded([&] {
            w->FormCreate();
            created = true;
        });
        w->show();
        require(QTest::qWaitForWindowExposed(w.get()), "the main window is shown");
        // The banner and the public pages come after FormCreate, in the start's flow.
        if (created)
            require(!started.isEmpty() || started.wait(60000), "the start-up has ended");
    }

    // A control of the window by its objectName (see controlOf).
    template<class T> T *control(const char *name) const { return controlOf<T>(*w, name); }
    QTabWidget *tabs() const { return control<QTabWidget>("spgcntrl1"); }

    // Types code and password into the login panel and presses "用户登录"; customer 7 by default.
    void login(const QString &code = QStringLiteral("zhang"), const QString &pwd = QString())
    {
        control<QLineEdit>("edtName")->setText(code);
        control<QLineEdit>("edtPwd")->setText(pwd.isNull() ? m_password : pwd);
        QTest::mouseClick(control<QPushButton>("btnLogin"), Qt::LeftButton);
        settle();
    }

    // Waits until what the window asked of the database has come back and the flows that asked
    // have gone on: the login's button is enabled again and no statement is under way.
    void settle() const
    {
        settleFlows();
        QTRY_VERIFY_WITH_TIMEOUT(!dm->isBusy(), 60000);
    }

    int requests(const QString &path) const { return httpRequests(web.path(path)); }

private:
    QString m_password;
};

// A test database of its own with customer 7, and the settings of loader.ini for it.
struct ClientDatabase
{
    TestDatabase db;
    std::unique_ptr<ServiceAccount> account; // with ClientOptions::procedures
    TDatabaseSettings loaderSettings;

    explicit ClientDatabase(const ClientOptions &options)
        : loaderSettings(databaseSettingsFor(db))
    {
        if (options.dbPort)
            loaderSettings.port = QString::number(options.dbPort);
        if (!options.databaseCharset.isEmpty())
            db.exec(QStringLiteral("ALTER DATABASE %1 CHARACTER SET %2").arg(db.name(), options.databaseCharset));
        if (options.procedures || options.installedOnly) {
            account = std::make_unique<ServiceAccount>(
                db, options.procedures ? ServiceAccount::LockedDown : ServiceAccount::Installed);
            loaderSettings = account->settings(loaderSettings);
        }
        if (!options.beforeConnecting.isEmpty())
            db.exec(options.beforeConnecting);
        seedCustomer7(db, options.password);
    }
};

// Its own database with customer 7 and a client whose loader.ini names it (see ClientProgram).
struct StartedClient : ClientDatabase, ClientProgram
{
    explicit StartedClient(ClientOptions options = {})
        : ClientDatabase(options)
        , ClientProgram(loaderSettings, options)
    { }
};

} // namespace testenv
