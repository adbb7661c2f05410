// The tray's "同步参数" puts a new loader.ini in use for the run: the next login reads the new
// database, the next download comes from the new FTP server, with no restart and nothing read by hand.
#include "accounts/account_session.h"
#include "accounts/login_controller.h"
#include "accounts/login_panel.h"
#include "app/desktop_integration.h"
#include "app/tray_commands.h"
#include "data/dm_Main.h"
#include "platform/http_client.h"
#include "platform/network_check.h"
#include "reports/frm_FTP.h"
#include "reports/report_shelf.h"
#include "reports/shelf_view.h"
#include "tests/support/commands_support.h"
#include "tests/support/download_steps.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"
#include "update/update_package.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace testenv;

namespace {

// A client started as the program starts, from a folder whose loader.ini names the old database
// and an FTP account the server no longer knows; the service publishes, signed, a loader.ini
// naming the new database and the FTP account it knows. Wired as the main window wires them: the
// tray's commands, the login panel with its session, and the report shelf with the cover's
// "本期下载" (btn3), all on the data module's settings.
struct Client
{
    TestDatabase oldDb;
    TestDatabase newDb;
    ServedFolder web;
    ServedFolder ftp { ServedFolder::Ftp };
    ProgramFolder pf;
    const QByteArray seed = update::generateSecretSeed(); // the operator's release key
    std::unique_ptr<TdmMain> dm;
    QWidget window;
    THttpClient http;
    TDesktopIntegration desktop { window };
    std::unique_ptr<TTrayCommands> commands;
    std::unique_ptr<TAccountSession> session;
    TLoginPanel *panel;
    std::unique_ptr<TLoginController> login;
    TCurrentUser shelfUser; // the cover's download is for everybody: nobody logged in
    TShelfView *view;
    std::unique_ptr<TReportShelf> shelf;
    QPushButton *btn3;
    QStringList errors;

    Client()
    {
        seedCustomer7(oldDb, QStringLiteral("pw1"));
        oldDb.exec(QStringLiteral("update t_customer set f_name='旧库客户' where f_id=7"));
        seedCustomer7(newDb, QStringLiteral("pw1"));
        TServerSettings oldFtp = ftpSettings();
        oldFtp.password += QStringLiteral("-old");
        pf.copyProgramFiles();
        pf.writeLoaderIni(databaseSettingsFor(oldDb), oldFtp);
        pf.writePageIni({ QStringLiteral("url=") + web.url() });
        publishSigned(web, loaderIniText(databaseSettingsFor(newDb), ftpSettings()), seed);

        setErrorSinkForTests([this](const QString &text) { errors << text; });
        NetworkCheck::setOverride(true);
        dm = std::make_unique<TdmMain>(pf.path());
        dm->DataModuleCreate();
        window.resize(744, 528);
        commands
            = std::make_unique<TTrayCommands>(*dm, dm->settings(), http, desktop, &window, nullptr, trusting(seed));
        session = std::make_unique<TAccountSession>(*dm);
        panel = new TLoginPanel(&window);
        login = std::make_unique<TLoginController>(*dm, *session, *panel);
        auto *sheet = new QWidget(&window);
        sheet->setGeometry(186, 166, 542, 344);
        view = new TShelfView(sheet);
        shelf = std::make_unique<TReportShelf>(*dm, TReportStore(*dm), *view, shelfUser, dm->settings());
        btn3 = new QPushButton(QStringLiteral("本期下载"), &window);
        btn3->setObjectName(QStringLiteral("btn3"));
        QObject::connect(btn3, &QPushButton::clicked, shelf.get(), &TReportShelf::coverDownloadRequested);
        window.show();
        require(QTest::qWaitForWindowExposed(&window), "the window is shown");
    }
    ~Client()
    {
        setErrorSinkForTests({});
        NetworkCheck::setOverride(std::nullopt);
    }

    template<typename T> T *control(const char *name) const
    {
        T *found = window.findChild<T *>(QLatin1String(name));
        require(found != nullptr, name);
        return found;
    }
    // The customer picks "同步参数" in the tray menu; returns once the sync has ended.
    void sync() const
    {
        control<QAction>("tmConfig")->trigger();
        settleFlows();
    }
    // Customer 7 logs in at the panel; returns the name the panel shows once the login has ended.
    QString logIn() const
    {
        control<QLineEdit>("edtName")->setText(QStringLiteral("zhang"));
        control<QLineEdit>("edtPwd")->setText(QStringLiteral("pw1"));
        QTest::mouseClick(control<QPushButton>("btnLogin"), Qt::LeftButton);
        settleFlows();
        return control<QLabel>("lblName")->text();
    }
    void logOut() const { QTest::mouseClick(control<QToolButton>("btnLogout"), Qt::LeftButton); }
    // The cover's "本期下载", saved as path: the save dialog's proposal, with the download window's
    // start pressed.
    QString downloadNewest(const QString &path) const
    {
        Proposal seen;
        ModalWindows windows({ saveDialog(seen, path), pressStart() });
        QTest::mouseClick(btn3, Qt::LeftButton);
        settleFlows();
        require(windows.done(), "the save dialog and the download window were shown");
        return seen.name;
    }
};

} // namespace

class TestSettingsSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A login before the sync reads the old database on the connection open to it; after the
    // sync that connection gives way, and the same login reads the new database.
    void nextLoginUsesTheSyncedDatabase()
    {
        Client c;
        QCOMPARE(c.logIn(), QStringLiteral("账号: 旧库客户"));
        c.logOut();
        MessageBoxes messages;
        c.sync();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("参数同步成功") }));
        QCOMPARE(c.logIn(), QStringLiteral("账号: 张三"));
        QVERIFY(c.session->CurrentUser.LoggedIn);
        QCOMPARE(c.errors, QStringList());
    }

    // The download window made before the sync, with the old FTP account, fails; after the sync
    // the same window fetches the newest report of the new database with the new account.
    void nextDownloadUsesTheSyncedFtpServer()
    {
        Client c;
        const QByteArray report(70000, 'n');
        c.oldDb.exec(QStringLiteral("insert into t_magzine values (1, 0, '旧期', ?, 'http://r.example/1')"),
                     { c.ftp.put(QStringLiteral("old.pdf"), "old") });
        c.newDb.exec(QStringLiteral("insert into t_magzine values (2, 0, '新期', ?, 'http://r.example/2')"),
                     { c.ftp.put(QStringLiteral("new.pdf"), report) });
        QTemporaryDir local;
        const QString before = local.filePath(QStringLiteral("before.pdf"));
        const QString after = local.filePath(QStringLiteral("after.pdf"));

        MessageBoxes messages;
        QCOMPARE(c.downloadNewest(before), QStringLiteral("旧期.pdf"));
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("文件下载失败") }));
        QVERIFY(!QFileInfo::exists(before));
        const QPointer<TfrmFTP> window = c.shelf->frmFTP();
        QVERIFY(window);

        c.sync();
        QCOMPARE(messages.texts, QStringList({ QStringLiteral("文件下载失败"), QStringLiteral("参数同步成功") }));
        QCOMPARE(c.downloadNewest(after), QStringLiteral("新期.pdf"));
        QCOMPARE(readAll(after), report);
        QCOMPARE(c.shelf->frmFTP(), window.data());
        QCOMPARE(messages.texts.size(), 2);
        QCOMPARE(c.errors, QStringList());
    }
};

QTEST_MAIN(TestSettingsSync)
#include "test_settings_sync.moc"
