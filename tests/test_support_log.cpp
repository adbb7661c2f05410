// The client run through a login, a question, a new password, a sync, a download, the version box
// and the diagnostics file with every log category on: no secret in any file it wrote, and the
// facts support needs in its log.
#include "accounts/frm_Fenxi.h"
#include "app/run_log.h"
#include "data/build_config.h"
#include "data/config_codec.h"
#include "data/gbk.h"
#include "platform/log.h"
#include "reports/frm_FTP.h"
#include "tests/support/client.h"
#include "tests/support/modal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

using namespace testenv;

namespace {

// Every box the program shows: its text kept; "复制调试信息" pressed where the box has it, and
// what it put on the clipboard kept; then closed with OK.
struct Boxes
{
    // Text of each box, in the order the boxes were shown.
    QStringList texts;
    // Clipboard text after the last press of the copy button; a later box with that button
    // overwrites it.
    QString copied;
    Boxes()
    {
        // The handler captures this, so it is cleared in the destructor before the Boxes goes out
        // of scope.
        setMessageBoxHandlerForTests([this](QMessageBox &box) {
            texts << box.text();
            if (auto *copy = box.findChild<QPushButton *>(QStringLiteral("btnCopyDebug"))) {
                QTest::mouseClick(copy, Qt::LeftButton);
                copied = QApplication::clipboard()->text();
                // Checked before OK is clicked, so it proves the copy button alone did not close
                // the box.
                QCOMPARE(box.isVisible(), true); // copying leaves the box open
            }
            box.button(QMessageBox::Ok)->click();
        });
    }
    // Restores the default handling so that boxes shown after this scope are not answered by a
    // dead object.
    ~Boxes() { setMessageBoxHandlerForTests({}); }
};

// Every file under folder, by path.
QStringList filesUnder(const QString &folder)
{
    QStringList out;
    // Hidden files are included, so dot-files the program writes are scanned for secrets as well.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Step for a modal save dialog: it selects the target folder, types the file name into the name
// field and accepts the dialog through its slot.
ModalWindows::Step saveTo(const QString &path)
{
    return [path](QDialog &w) {
        auto *dialog = qobject_cast<QFileDialog *>(&w);
        QVERIFY(dialog);
        dialog->setDirectory(QFileInfo(path).absolutePath());
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(path).fileName());
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// Step for the download dialog: it must be a TfrmFTP, and its start button is clicked.
ModalWindows::Step pressStart()
{
    return [](QDialog &w) {
        QVERIFY(qobject_cast<TfrmFTP *>(&w));
        QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("btnStart")), Qt::LeftButton);
    };
}

} // namespace

class TestSupportLog : public QObject
{
    Q_OBJECT

private slots:
    // The test runs twice, once with direct table access and once with stored procedures.
    void secretsStayOutFactsGoIn_data()
    {
        QTest::addColumn<bool>("procedures");
        QTest::newRow("tables") << false;
        QTest::newRow("procedures") << true;
    }
    void secretsStayOutFactsGoIn()
    {
        QFETCH(bool, procedures);
        QTemporaryDir home;
        const QString logFolder = home.filePath(QStringLiteral("state/lanyue"));
        const QString downloads = home.filePath(QStringLiteral("Downloads"));
        QDir().mkpath(downloads);
        // The customer's download folder, as the desktop names it.
        QDir().mkpath(home.filePath(QStringLiteral("config")));
        // The desktop's user-dirs file names the download folder, and XDG_CONFIG_HOME points at
        // it, so the diagnostics archive is expected in downloads.
        QFile dirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
        dirs.close();
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        // Turns every lanyue category on, debug included, which the log check further down
        // confirms.
        QLoggingCategory::setFilterRules(QStringLiteral("lanyue.*=true")); // as QT_LOGGING_RULES would
        // The run log is begun before the client starts, so its start and version lines are in the
        // log.
        runlog::begin(logFolder);

        // The passwords and the question contain Chinese characters, so their UTF-8 and GBK bytes
        // differ and both encodings are searched later.
        const QString oldPassword = QStringLiteral("Old-Passw0rd-老");
        const QString newPassword = QStringLiteral("New-Passw0rd-新");
        const QString question = QStringLiteral("请问这只股票的止损位在哪里-Q17");
        ClientOptions options;
        options.password = oldPassword;
        options.procedures = procedures;
        ServedFolder remote(ServedFolder::Ftp);
        // 120000 bytes, the count the log must report when the download finishes.
        const QByteArray report(120000, 'r');
        Boxes boxes;
        QString token;
        QString dbPassword;
        QStringList programFiles; // copies of the program folder's files, read before it goes
        const QString programCopy = home.filePath(QStringLiteral("program"));
        QString downloaded = home.filePath(QStringLiteral("saved/本期.pdf"));
        QDir().mkpath(QFileInfo(downloaded).path());
        {
            StartedClient s(options);
            // Kept for the secret scan, which runs after the client is gone.
            dbPassword = s.loaderSettings.password;
            s.db.exec(QStringLiteral("insert into t_magzine values (1, 0, '本期', ?, 'http://r.example/1.html')"),
                      { remote.put(QStringLiteral("1.pdf"), report) });
            s.create();
            s.login(QStringLiteral("zhang"));
            QCOMPARE(s.control<QLabel>("lblName")->text(), QStringLiteral("账号: 张三"));
            // A session token exists only in procedures mode, so only then is it added to the
            // secrets.
            token = s.dm->sessionTokenForTests();
            QCOMPARE(token.isEmpty(), !procedures);

            // a question
            s.tabs()->setCurrentIndex(s.tabs()->indexOf(s.control<QWidget>("stbsht6")));
            s.control<QPlainTextEdit>("mmoAsk")->setPlainText(question);
            QTest::mouseClick(s.control<QPushButton>("btnAsk"), Qt::LeftButton);
            s.settle();
            // The question reached the database exactly once, so the scan below looks for text the
            // program really handled.
            QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from t_bbs where f_info=?"), { question }).toInt(), 1);

            // a new password, saved in the account dialog
            ModalWindows account({ ModalWindows::as<TfrmFenxi>([&](TfrmFenxi *d) {
                d->findChild<QLineEdit *>(QStringLiteral("edtPwd"))->setText(newPassword);
                QTest::mouseClick(d->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
            }) });
            QTest::mouseClick(s.control<QPushButton>("btnPwd"), Qt::LeftButton);
            s.settle();
            QVERIFY(account.done());
            // The account dialog's save changed customer 7's password to the new one.
            QCOMPARE(s.db.scalar(QStringLiteral("select f_pwd from t_customer where f_id=7")).toString(), newPassword);

            // a sync, refused here (plain http and no key): its words are what the customer sees
            s.control<QAction>("tmConfig")->trigger();
            // The sync action is disabled while it runs; once it is enabled again the sync is over
            // and its refusal box has been answered by Boxes.
            QTRY_VERIFY_WITH_TIMEOUT(s.control<QAction>("tmConfig")->isEnabled(), 60000);

            // the weekly report, downloaded over FTP
            ModalWindows download({ saveTo(downloaded), pressStart() });
            QTest::mouseClick(s.control<QPushButton>("btn3"), Qt::LeftButton);
            settleFlows();
            QVERIFY(download.done());
            QCOMPARE(readAll(downloaded), report);

            // the version box's debug information, and the diagnostics file
            s.control<QAction>("tmVer")->trigger();
            s.control<QAction>("tmDiag")->trigger();
            for (const QString &path : filesUnder(s.pf.path())) {
                const QString copy = programCopy + u'/' + QDir(s.pf.path()).relativeFilePath(path);
                QDir().mkpath(QFileInfo(copy).path());
                QVERIFY(QFile::copy(path, copy));
            }
        }
        // Ends the log with exit code 0, one of the facts checked below, then turns the categories
        // back off.
        runlog::end(0);
        QLoggingCategory::setFilterRules(QString());

        QVERIFY2(boxes.copied.contains(QStringLiteral("Program: ") + QLatin1String(LANYUE_VERSION)),
                 qPrintable(boxes.copied));
        for (const char *row :
             { "Qt (running): ", "MariaDB Connector/C: ", "libcurl: libcurl/", "QCoro: ", "OS: ", "Display server: xcb",
               "Tray host: ", "Notification host: ", "TLS trust: service-ca.pem beside the program, TLS required" })
            QVERIFY2(boxes.copied.contains(QLatin1String(row)), row);
        QVERIFY(
            boxes.copied.contains(QStringLiteral("Database access: ")
                                  + (procedures ? QStringLiteral("procedures, contract") : QStringLiteral("tables"))));
        QVERIFY(boxes.copied.contains(QStringLiteral("Log folder: ") + QDir::cleanPath(logFolder)));

        // the diagnostics file, named in a box, complete, in the download folder
        const QStringList named = boxes.texts.filter(QStringLiteral("诊断文件已生成"));
        // Exactly one box names the diagnostics file, and exactly one file was written to the
        // download folder.
        QCOMPARE(named.size(), 1);
        const QStringList archives = QDir(downloads).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(archives.size(), 1);
        QVERIFY(archives.first().startsWith(QLatin1String("lanyue-diagnostics-")));
        const QString archive = downloads + u'/' + archives.first();
        QVERIFY(named.first().contains(archive));
        const QString extracted = home.filePath(QStringLiteral("extracted"));
        QDir().mkpath(extracted);
        QProcess tar;
        tar.start(QStringLiteral("tar"), { QStringLiteral("-xzf"), archive, QStringLiteral("-C"), extracted });
        // tar must finish within a minute and exit 0, or the archive is not a complete gzip
        // tarball.
        QVERIFY(tar.waitForFinished(60000) && tar.exitCode() == 0);
        const QString inside = extracted + QStringLiteral("/lanyue-diagnostics/");
        for (const char *name : { "log/lanyue.log", "debug.txt", "page.ini", "loader.ini" })
            QVERIFY2(QFile::exists(inside + QLatin1String(name)), name);
        const QByteArray loaderIni = readAll(inside + QStringLiteral("loader.ini"));
        // The archive's loader.ini keeps both sections and the server but shows each of the two
        // passwords as ***.
        QVERIFY2(loaderIni.contains("[ODBC]\n") && loaderIni.contains("[FTP]\n")
                     && loaderIni.count("password=***\n") == 2 && loaderIni.contains("server=127.0.0.1\n"),
                 loaderIni.constData());

        // no secret in any file the program wrote, in UTF-8 or GBK, nor the key of loader.ini
        QList<std::pair<QString, QString>> secrets {
            { QStringLiteral("the database's password"), dbPassword },
            { QStringLiteral("the FTP password"), ftpSettings().password },
            { QStringLiteral("the old password"), oldPassword },
            { QStringLiteral("the new password"), newPassword },
            { QStringLiteral("the question"), question },
            { QStringLiteral("the key of loader.ini"), QStringLiteral(LANYUE_CONFIG_KEY_HEX) },
        };
        // The token joins the secrets only in procedures mode, the only mode in which one exists.
        if (procedures)
            secrets.append({ QStringLiteral("the session token"), token });
        // Makes sure the scan looks for a real database password.
        QVERIFY(!dbPassword.isEmpty());
        // Every place the program wrote: the log folder, the unpacked archive, the downloads and
        // the copy of the program folder.
        const QStringList written
            = filesUnder(logFolder) + filesUnder(extracted) + filesUnder(downloads) + filesUnder(programCopy);
        QVERIFY(written.contains(programCopy + QStringLiteral("/page.ini")));
        QVERIFY(!filesUnder(logFolder).isEmpty());
        // The log must contain a debug line from a lanyue category, proof the filter rules took
        // effect.
        const QByteArray log = readAll(logFolder + QStringLiteral("/lanyue.log"));
        QVERIFY2(log.contains(" debug lanyue."), "the rules turned every category on");
        for (const QString &path : std::as_const(written)) {
            const QByteArray bytes = readAll(path);
            for (const auto &[what, value] : std::as_const(secrets)) {
                // The answer page shows the customer's own questions: written there by design.
                if (value == question && path == programCopy + QStringLiteral("/bbsinfo.html"))
                    continue;
                // Each secret is searched for in both its UTF-8 and its GBK bytes, the two
                // encodings the program writes.
                QVERIFY2(!bytes.contains(value.toUtf8()) && !bytes.contains(gbk::encode(value)),
                         qPrintable(what + QStringLiteral(" in ") + path));
            }
            // The raw bytes of the configuration key must appear nowhere either, besides its hex
            // form in the list.
            QVERIFY2(!bytes.contains(ConfigKey()), qPrintable(path));
        }

        // what support needs, in the log
        const QList<QByteArray> facts {
            "info lanyue.app start: lanyue " LANYUE_VERSION,
            "| Qt " QT_VERSION_STR,
            "| Connector/C 3.",
            "| libcurl/",
            "| QCoro ",
            "info lanyue.db connected to 127.0.0.1:",
            "info lanyue.tls database connection: TLSv1.",
            "| trust: service-ca.pem beside the program, TLS required",
            procedures ? "info lanyue.db access mode: procedures" : "info lanyue.db access mode: tables",
            "info lanyue.account login attempt: customer zhang",
            "info lanyue.ftp download started: 127.0.0.1:",
            "info lanyue.ftp download finished: 120000 bytes",
            "info lanyue.ui message shown: 本程序没有配置更新公钥",
            "info lanyue.app diagnostics file written: ",
            "info lanyue.app exit: code 0",
        };
        // Each fact only has to occur somewhere in the log, so a line may carry more text after
        // the expected part.
        for (const QByteArray &fact : facts)
            QVERIFY2(log.contains(fact), fact.constData());
    }
};

QTEST_MAIN(TestSupportLog)
#include "test_support_log.moc"
