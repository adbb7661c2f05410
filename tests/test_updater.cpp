// The updater against the test web server: the check's outcomes, the wizard, verification,
// install with rollback, refusals and cancelling. Releases are made with lanyue-release.
#include "platform/network_check.h"
#include "tests/support/commands_support.h"
#include "ui/error_report.h"
#include "update/update_install.h"
#include "update/update_package.h"
#include "update/update_wizard.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace update;

namespace {

// The old and new program bytes; each test tells whether an install happened, was undone or was
// left alone by comparing the folder's lanyue file with one of these two.
const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
const QByteArray kNewProgram = "#!/bin/sh\necho new\n";

// A payload with the information file that offers it, made and signed in the test.
struct Offer
{
    // The bytes the test server serves at the address; a null array makes publish write only the
    // information file, so the download then finds nothing to fetch.
    QByteArray payload;
    // Filled by signedOffer from the payload itself: version, size, SHA-256, signature and notes.
    UpdateInfo info;
    // A relative address, which publish places under /zhongduan/ next to the information file;
    // tests that need another server put a full URL here instead, and the client fetches from
    // there.
    QString address = QStringLiteral("lanyue-1.1.tar");
};

Offer signedOffer(const QByteArray &payload, const QByteArray &seed, const QString &version = QStringLiteral("1.1"))
{
    Offer o;
    o.payload = payload;
    // sha256 and signPayload both read the payload through this one read-only buffer over
    // o.payload.
    QBuffer b(&o.payload);
    b.open(QIODevice::ReadOnly);
    o.info.version = version;
    o.info.size = payload.size();
    o.info.sha256 = sha256(b);
    o.info.signature = signPayload(b, version, seed);
    o.info.notes = QStringLiteral("修正了若干问题");
    return o;
}

// A tar with the program as lanyue and a skin file, the payload most tests publish; a finished
// install is then recognised by lanyue holding kNewProgram.
QByteArray newProgramPayload()
{
    return makeTar(
        { { QStringLiteral("lanyue"), kNewProgram, true }, { QStringLiteral("WLM.qss"), "new skin", false } });
}

// Finds a named child; a null widget or a missing name ends the whole run through qFatal, so a
// renamed control stops every later test instead of failing only one.
template<typename T> T *child(QWidget *w, const char *name)
{
    T *c = w ? w->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!c)
        qFatal("no %s", name);
    return c;
}

// A web server that sends half of a payload and then waits.
class StallingServer : public QTcpServer
{
public:
    // Listens on a loopback port the system picks. The answer announces size bytes but sends only
    // size / 2 and keeps the connection open, so a download stalls at half: with size 200000 it
    // sends 100000 bytes of 'x' and the progress bar stops at 50.
    explicit StallingServer(qint64 size)
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this, size] {
            // One newConnection signal may stand for several waiting sockets, so all of them are
            // taken in turn.
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, size] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return; // the request is not complete yet
                    // The header promises the full size, so the client keeps waiting for the rest,
                    // which never comes.
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n"
                             + QByteArray(size / 2, 'x'));
                });
            }
        });
    }
    // The path matters only to the client; the server answers any request in the same way.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/payload.tar").arg(serverPort()); }
};

} // namespace

// Each test gets fresh state from init: a cleared error list, a new served folder and a new
// downloads folder. cleanup fails the test if anything reached the error sink, while messages
// meant for the user are watched separately with MessageWatcher, so a refusal may show a message
// and still pass.
class TestUpdater : public QObject
{
    Q_OBJECT

    QStringList m_errors;
    // Made once per run; signedOffer signs with it and start derives the client's public key from
    // it, so offers made here verify unless a test signs with another seed or hands the client
    // another key.
    QByteArray m_seed;
    std::unique_ptr<testenv::ServedFolder> m_web;
    std::unique_ptr<QTemporaryDir> m_downloads;
    // The window under test; start or the test itself builds it, and cleanup frees it before
    // checking for errors, so errors raised while it closes are caught as well.
    std::unique_ptr<Window> m_w;

    // The client, with the program file of the old version in its folder.
    void start(QByteArray publicKey = {})
    {
        // An empty argument means the key of m_seed; a client with no key at all cannot be asked
        // for through this parameter, so that case in payloadRefused builds its Window itself.
        TUpdater::Options options;
        options.publicKey = publicKey.isEmpty() ? publicKeyForSeed(m_seed) : publicKey;
        options.downloadFolder = m_downloads->path();
        // The page's url= points at the test server and update= names the information file's path
        // on it; checkOutcome shows the client joins the two.
        m_w = std::make_unique<Window>(
            QStringList { QStringLiteral("url=") + m_web->url(), QStringLiteral("update=/zhongduan/update.json") },
            options);
        // Written after the Window exists, since the program folder's path comes from the Window.
        writeFileBytes(m_w->file(QStringLiteral("lanyue")), kOldProgram);
    }
    // The information file is always replaced; a null payload leaves the payload's address
    // unserved, which is how the download failure in payloadRefused is made.
    void publish(const Offer &o)
    {
        m_web->put(QStringLiteral("/zhongduan/update.json"), writeUpdateInfo(o.info, o.address));
        if (!o.payload.isNull())
            m_web->put(QStringLiteral("/zhongduan/") + o.address, o.payload);
    }
    // Null while no wizard is open; tests rely on this to see that the wizard was closed and
    // freed.
    TUpdateWizard *wizard() const { return m_w->cmd->updV->wizard(); }
    // Starts the check and waits for the wizard.
    bool offered()
    {
        // Waits with qWaitFor's default timeout and then returns the state it ends in, so a check
        // that never offers fails the caller's QVERIFY instead of hanging.
        m_w->tmVersion->trigger();
        QTest::qWaitFor([this] { return wizard() && wizard()->isVisible(); });
        return wizard() && wizard()->isVisible();
    }
    // Goes through child, so clicking while no wizard is open ends the run.
    void click(const char *button) { QTest::mouseClick(child<QPushButton>(wizard(), button), Qt::LeftButton); }
    // The program folder as the old version left it, and no download left behind.
    void verifyNothingChanged()
    {
        // The folder must list exactly the old program plus page.ini and service-ca.pem, so any
        // other file left behind fails here; the downloads folder must be empty, so a cancelled or
        // refused download has to be deleted.
        QCOMPARE(fileBytes(m_w->file(QStringLiteral("lanyue"))), kOldProgram);
        QCOMPARE(
            m_w->folderEntries(),
            QStringList({ QStringLiteral("lanyue"), QStringLiteral("page.ini"), QStringLiteral("service-ca.pem") }));
        QVERIFY(QDir(m_downloads->path()).isEmpty());
    }

private Q_SLOTS:
    void initTestCase() { m_seed = generateSecretSeed(); }
    void init()
    {
        m_errors.clear();
        setErrorSinkForTests([this](const QString &text) { m_errors << text; });
        // The network counts as up in every test, whatever the machine's real state; cleanup puts
        // the real check back with nullopt.
        NetworkCheck::setOverride(true);
        m_web = std::make_unique<testenv::ServedFolder>();
        m_downloads = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        m_w.reset();
        // Any error reported during the test, including while the window was freed just above,
        // fails it here.
        QCOMPARE(m_errors, QStringList());
        setErrorSinkForTests({});
        NetworkCheck::setOverride(std::nullopt);
    }

    // The check returns at once; its outcome arrives later as a message.
    void checkOutcome_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<QString>("message");
        // noInfo covers every case where no usable information came back; latest covers a
        // published version that is not newer than the client's 1.0.
        const QString noInfo = QStringLiteral("服务器没有发布最新版本信息");
        const QString latest = QStringLiteral("现在已经是最新版本");
        // Nothing is put on the server, so the information file is simply absent.
        QTest::newRow("nothing published") << QString() << noInfo;
        QTest::newRow("not an information file") << QStringLiteral("<html>") << noInfo;
        // Version 1.1 is published, but the page url is cleared after start, so the client has no
        // server to ask.
        QTest::newRow("empty url") << QStringLiteral("1.1") << noInfo;
        QTest::newRow("same version") << QStringLiteral("1.0") << latest;
        // 1.0.0 and 1.0 compare as equal, so nothing is offered.
        QTest::newRow("same version, longer") << QStringLiteral("1.0.0") << latest;
        QTest::newRow("older version") << QStringLiteral("0.9") << latest;
    }
    void checkOutcome()
    {
        QFETCH(QString, published);
        QFETCH(QString, message);
        // Serves a web page that is not an information file at the information file's path.
        if (published == QLatin1String("<html>"))
            m_web->put(QStringLiteral("/zhongduan/update.json"), "<html>not here</html>");
        else if (!published.isEmpty())
            publish(signedOffer(newProgramPayload(), m_seed, published));
        start();
        // Cleared only after start, once the Window has read its page settings.
        if (QByteArray(QTest::currentDataTag()) == "empty url")
            m_w->settings.pageSettingsForTests().url.clear();
        MessageWatcher messages;
        m_w->tmVersion->trigger();
        // Nothing is said during trigger: the check runs in the background and its outcome needs
        // the event loop, which QTRY_COMPARE then spins.
        QCOMPARE(messages.texts, QStringList());
        QTRY_COMPARE(messages.texts, QStringList({ message }));
        QVERIFY(!wizard());
        // In every row, the cleared url included, the address asked for is the page url followed
        // by the update= path.
        QCOMPARE(m_w->cmd->updV->infoFileUrl(), m_w->page().url + QStringLiteral("/zhongduan/update.json"));
        // No outcome of the check may fetch the payload.
        QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/lanyue-1.1.tar"))), 0);
        verifyNothingChanged();
    }

    // Every number of the version counts, on our side as on the server's.
    void offeredOnlyWhenNewer_data()
    {
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("offered");
        // Each number is compared as a number and a missing one counts as zero: 1.10 is after 1.9
        // although "1.10" sorts before "1.9" as text, and 1.0.0 equals 1.0.
        QTest::newRow("1.0.1 after 1.0") << QStringLiteral("1.0") << QStringLiteral("1.0.1") << true;
        QTest::newRow("1.0.1 is ours") << QStringLiteral("1.0.1") << QStringLiteral("1.0.1") << false;
        QTest::newRow("1.0 is not after 1.0.1") << QStringLiteral("1.0.1") << QStringLiteral("1.0") << false;
        QTest::newRow("1.10 after 1.9") << QStringLiteral("1.9") << QStringLiteral("1.10") << true;
        QTest::newRow("1.0.0 is 1.0") << QStringLiteral("1.0") << QStringLiteral("1.0.0") << false;
    }
    void offeredOnlyWhenNewer()
    {
        QFETCH(QString, ours);
        QFETCH(QString, published);
        QFETCH(bool, offered);
        publish(signedOffer(newProgramPayload(), m_seed, published));
        // Built without start so that options.version can set the client's version; no program
        // file is written because nothing is installed.
        TUpdater::Options options;
        options.version = ours;
        options.publicKey = publicKeyForSeed(m_seed);
        options.downloadFolder = m_downloads->path();
        m_w = std::make_unique<Window>(
            QStringList { QStringLiteral("url=") + m_web->url(), QStringLiteral("update=/zhongduan/update.json") },
            options);
        MessageWatcher messages;
        m_w->tmVersion->trigger();
        if (offered) {
            QTRY_VERIFY(wizard() && wizard()->isVisible());
            QCOMPARE(wizard()->page(), TUpdateWizard::Offer);
            // Closing on the offer page counts as cancelling, which gives the cancel message.
            wizard()->close();
            QTRY_COMPARE(messages.texts, QStringList({ QStringLiteral("取消更新最新版本...") }));
        } else {
            QTRY_COMPARE(messages.texts, QStringList({ QStringLiteral("现在已经是最新版本") }));
            QVERIFY(!wizard());
        }
    }

    // The version the program reports is the one it was built as.
    void reportedVersion()
    {
        start();
        // Default Options leave the version the program was built as, 1.0, below the 1.1 that
        // signedOffer publishes by default.
        QCOMPARE(m_w->cmd->updV->version(), QStringLiteral("1.0"));
    }

    // After "稍后重启", a new check offers the restart again and installs nothing over the previous
    // files, which are those of the version that runs.
    void installedVersionWaitsForRestart()
    {
        publish(signedOffer(newProgramPayload(), m_seed));
        start();
        MessageWatcher messages;
        QVERIFY(offered());
        // Installs, then leaves with Later: the installed version becomes 1.1 while the running
        // one stays 1.0.
        click("btnInstall");
        QTRY_COMPARE(wizard()->page(), TUpdateWizard::Done);
        click("btnLater");
        QTRY_VERIFY(!wizard());
        QCOMPARE(m_w->cmd->updV->installedVersion(), QStringLiteral("1.1"));

        // The first pass leaves with Later and the second closes the window; both must bring back
        // the Done page with its restart button, and neither shows a message.
        for (int i = 0; i < 2; ++i) {
            m_w->tmVersion->trigger();
            QTRY_VERIFY(wizard() && wizard()->isVisible());
            QCOMPARE(wizard()->page(), TUpdateWizard::Done);
            QCOMPARE(child<QLabel>(wizard(), "lblDone")->text(), QStringLiteral("新版本已安装，重启程序后生效。"));
            QVERIFY(child<QPushButton>(wizard(), "btnRestart")->isVisible());
            if (i == 0)
                click("btnLater");
            else
                wizard()->close();
            QTRY_VERIFY(!wizard());
        }
        QCOMPARE(messages.texts, QStringList());
        // One request each for the information file and the payload over the whole test, so the
        // repeated checks ask the server nothing and download nothing again.
        QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/update.json"))), 1);
        QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/lanyue-1.1.tar"))), 1);
        // The backup still holds the old program and the folder the new one, so no later install
        // ran over them.
        QCOMPARE(fileBytes(workFolder(m_w->folder.path()) + QStringLiteral("previous/lanyue")), kOldProgram);
        QCOMPARE(fileBytes(m_w->file(QStringLiteral("lanyue"))), kNewProgram);
    }

    // At start-up an interrupted install is undone and told once; the next start says nothing.
    void interruptedInstallUndoneAtStart()
    {
        testenv::ProgramFolder folder;
        writeFileBytes(folder.file(QStringLiteral("lanyue")), kOldProgram);
        // Hidden entries are listed too, so anything the install or its undo leaves behind shows
        // up in the final comparison.
        const QStringList before
            = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QByteArray tar = newProgramPayload();
        QBuffer b(&tar);
        b.open(QIODevice::ReadOnly);
        // A crash as the last file is put in place: the exception leaves the installer like a kill.
        struct Crash
        {
        };
        int steps = 0;
        InstallOptions options;
        // Called by installPayload between its steps. It throws at the first step where the
        // journal exists and the new program is already in place; ++steps runs only when both
        // hold, so no later step throws again.
        options.step = [&] {
            if (QFileInfo::exists(journalFile(folder.path()))
                && fileBytes(folder.file(QStringLiteral("lanyue"))) == kNewProgram && ++steps == 1)
                throw Crash();
        };
        QVERIFY_THROWS_EXCEPTION(Crash, installPayload(b, listTar(b), folder.path(), options));
        // The crash left the new program in place; only the undo below may bring the old one back.
        QCOMPARE(fileBytes(folder.file(QStringLiteral("lanyue"))), kNewProgram);

        MessageWatcher messages;
        undoInterruptedUpdate(folder.path());
        // Exactly one message, saying the update was undone, and a listing equal to the one before
        // the install, so the journal and any work files are gone.
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts.first().contains(QStringLiteral("已经撤销")), qPrintable(messages.texts.first()));
        QCOMPARE(fileBytes(folder.file(QStringLiteral("lanyue"))), kOldProgram);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);

        // With the journal gone, a second start finds nothing to undo and says nothing.
        undoInterruptedUpdate(folder.path());
        QCOMPARE(messages.texts.size(), 1);
    }

    // A release made with the operator's command goes through the wizard to a verified install.
    void newerVersionInstalls()
    {
        QTemporaryDir work;
        const QString secret = work.filePath(QStringLiteral("update.key"));
        // keygen writes the secret into the file and prints the public key as hex, which the
        // client is then given; it must be 32 bytes.
        const QByteArray publicKey = QByteArray::fromHex(release({ QStringLiteral("keygen"), secret }).trimmed());
        QCOMPARE(publicKey.size(), 32);
        // The secret file must not be readable by the group or by others.
        QCOMPARE(QFile::permissions(secret) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        writeFileBytes(work.filePath(QStringLiteral("src/lanyue")), kNewProgram);
        // The program's execute bit is set in the source, and the installed file is later checked
        // to be executable.
        QFile::setPermissions(work.filePath(QStringLiteral("src/lanyue")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFileBytes(work.filePath(QStringLiteral("src/skin/WLM.qss")), "new skin");
        // The notes carry markup and a script, which the wizard must show exactly as typed.
        const QString notes = QStringLiteral("修正了登录问题\n<b>粗体</b><script>alert(1)</script>");
        writeFileBytes(work.filePath(QStringLiteral("notes.txt")), notes.toUtf8());
        // sign writes the information file straight into the served folder rather than through
        // put, so its folder is made first.
        QDir().mkpath(m_web->dir() + QStringLiteral("/zhongduan"));
        release({ QStringLiteral("pack"), work.filePath(QStringLiteral("payload.tar")),
                  work.filePath(QStringLiteral("src")) });
        // Signs payload.tar as version 1.1 with the relative address files/lanyue-1.1.tar; the
        // payload is then served at that address under /zhongduan/, next to the information file,
        // which is how the client must resolve it.
        release({ QStringLiteral("sign"), secret, work.filePath(QStringLiteral("payload.tar")), QStringLiteral("1.1"),
                  QStringLiteral("files/lanyue-1.1.tar"), work.filePath(QStringLiteral("notes.txt")),
                  m_web->dir() + QStringLiteral("/zhongduan/update.json") });
        m_web->put(QStringLiteral("/zhongduan/files/lanyue-1.1.tar"),
                   fileBytes(work.filePath(QStringLiteral("payload.tar"))));

        start(publicKey);
        MessageWatcher messages;
        QVERIFY(offered());
        // The new version and its notes as plain text; where the file lies is not shown.
        auto *version = child<QLabel>(wizard(), "lblVersion");
        // The version label names both the new 1.1 and the running 1.0.
        QVERIFY(version->text().contains(QStringLiteral("1.1")));
        QVERIFY(version->text().contains(QStringLiteral("1.0")));
        QCOMPARE(version->textFormat(), Qt::PlainText);
        QCOMPARE(child<QPlainTextEdit>(wizard(), "mmoNotes")->toPlainText(), notes);
        // No label may show the payload's file name or the server's address.
        const auto labels = wizard()->findChildren<QLabel *>();
        for (const QLabel *l : labels)
            QVERIFY2(!l->text().contains(QStringLiteral("lanyue-1.1.tar")) && !l->text().contains(m_web->url()),
                     qPrintable(l->text()));
        // A second check while the wizard is open starts nothing.
        m_w->tmVersion->trigger();
        // Still one request for the information file: a check while the wizard is open starts
        // nothing.
        QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/update.json"))), 1);

        click("btnInstall");
        QTRY_COMPARE(wizard()->page(), TUpdateWizard::Done);
        // After the install: progress at 100, no message, the new program executable, the skin in
        // its subfolder, the old program kept under previous/ and the download deleted.
        QCOMPARE(child<QProgressBar>(wizard(), "prgDownload")->value(), 100);
        QCOMPARE(messages.texts, QStringList());
        QCOMPARE(fileBytes(m_w->file(QStringLiteral("lanyue"))), kNewProgram);
        QVERIFY(QFileInfo(m_w->file(QStringLiteral("lanyue"))).isExecutable());
        QCOMPARE(fileBytes(m_w->file(QStringLiteral("skin/WLM.qss"))), QByteArray("new skin"));
        QCOMPARE(fileBytes(workFolder(m_w->folder.path()) + QStringLiteral("previous/lanyue")), kOldProgram);
        QVERIFY(QDir(m_downloads->path()).isEmpty());

        // Later closes the wizard without a message.
        click("btnLater");
        QTRY_VERIFY(!wizard());
        QCOMPARE(messages.texts, QStringList());
    }

    // A file of the update that cannot be put in place stops the install before anything changes.
    void failedInstallChangesNothing()
    {
        // The payload holds a plain file named docs, while after start the program folder gets a
        // docs folder with a file in it, so that entry cannot be put in place.
        publish(signedOffer(makeTar({ { QStringLiteral("lanyue"), kNewProgram, true },
                                      { QStringLiteral("docs"), "a file where a folder is", false } }),
                            m_seed));
        start();
        writeFileBytes(m_w->file(QStringLiteral("docs/readme.txt")), "kept");
        MessageWatcher messages;
        QVERIFY(offered());
        click("btnInstall");
        // One message, saying both that the install failed and that the program was not changed.
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts.first().contains(QStringLiteral("安装失败"))
                     && messages.texts.first().contains(QStringLiteral("程序没有任何改动")),
                 qPrintable(messages.texts.first()));
        QVERIFY(!wizard());
        QCOMPARE(fileBytes(m_w->file(QStringLiteral("lanyue"))), kOldProgram);
        QCOMPARE(fileBytes(m_w->file(QStringLiteral("docs/readme.txt"))), QByteArray("kept"));
        // The usual listing plus docs, which still holds readme.txt.
        QCOMPARE(m_w->folderEntries(),
                 QStringList({ QStringLiteral("docs"), QStringLiteral("lanyue"), QStringLiteral("page.ini"),
                               QStringLiteral("service-ca.pem") }));
        QVERIFY(QDir(m_downloads->path()).isEmpty());
    }

    // A payload that fails a check is refused with a message and deleted; nothing is installed.
    void payloadRefused_data()
    {
        QTest::addColumn<QString>("why");
        // Each row spoils one part of an otherwise valid offer; why is a piece of the message that
        // names the reason for the refusal.
        QTest::newRow("flipped byte") << QStringLiteral("校验值不符");
        QTest::newRow("flipped byte with its own hash") << QStringLiteral("签名无效");
        QTest::newRow("signed with another key") << QStringLiteral("签名无效");
        QTest::newRow("truncated download") << QStringLiteral("不完整");
        QTest::newRow("longer than announced") << QStringLiteral("大");
        QTest::newRow("older payload offered as newer") << QStringLiteral("签名无效");
        QTest::newRow("unsigned") << QStringLiteral("没有签名");
        QTest::newRow("no key in the program") << QStringLiteral("没有配置更新公钥");
        QTest::newRow("path out of the program folder") << QStringLiteral("路径不安全");
        QTest::newRow("payload not published") << QStringLiteral("下载失败");
    }
    void payloadRefused()
    {
        QFETCH(QString, why);
        const QByteArray tag = QTest::currentDataTag();
        QByteArray clientKey;
        // A random name, so a file left by an earlier run can neither make nor break the check at
        // the end.
        const QString evil = QStringLiteral("evil-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        Offer o = signedOffer(newProgramPayload(), m_seed);
        if (tag == "flipped byte" || tag == "flipped byte with its own hash") {
            // Flips the lowest bit of byte 700. In the first row the announced SHA-256 no longer
            // matches; in the second a recomputed hash leaves only the signature to catch it.
            o.payload[700] = char(o.payload[700] ^ 0x01);
            if (tag == "flipped byte with its own hash")
                o.info.sha256 = QCryptographicHash::hash(o.payload, QCryptographicHash::Sha256);
        } else if (tag == "signed with another key") {
            // Signed with a fresh seed, while the client holds the key for m_seed.
            o = signedOffer(newProgramPayload(), generateSecretSeed());
        } else if (tag == "truncated download") {
            // 512 bytes shorter than the size the information announces.
            o.payload.chop(512);
        } else if (tag == "longer than announced") {
            // 512 zero bytes past the announced size.
            o.payload += QByteArray(512, '\0');
        } else if (tag == "older payload offered as newer") {
            // The signature made for 0.9 over the same payload, put under version 1.1.
            const Offer old = signedOffer(newProgramPayload(), m_seed, QStringLiteral("0.9"));
            o.info.signature = old.info.signature;
        } else if (tag == "unsigned") {
            // No signature at all; the payload is then never fetched.
            o.info.signature.clear();
        } else if (tag == "no key in the program") {
            // The row means something only when the build carries no key of its own.
            if (!builtInPublicKey().isEmpty())
                QSKIP("this build has an update key");
            clientKey = QByteArray(); // the program's own (none)
        } else if (tag == "path out of the program folder") {
            // Made by the system's tar, which keeps "../" with -P.
            QTemporaryDir src;
            writeFileBytes(src.filePath(evil), "outside");
            QDir().mkpath(src.filePath(QStringLiteral("sub")));
            // tar runs in sub, so ../ plus the random name points beside sub; the offer is signed
            // properly, so only the path check can refuse it.
            QProcess tar;
            tar.setWorkingDirectory(src.filePath(QStringLiteral("sub")));
            tar.start(QStringLiteral("tar"),
                      { QStringLiteral("--format=ustar"), QStringLiteral("-P"), QStringLiteral("-cf"),
                        src.filePath(QStringLiteral("p.tar")), QStringLiteral("../") + evil });
            QVERIFY(tar.waitForFinished());
            QCOMPARE(tar.exitCode(), 0);
            o = signedOffer(fileBytes(src.filePath(QStringLiteral("p.tar"))), m_seed);
        } else if (tag == "payload not published") {
            // A null payload, which publish does not serve.
            o.payload = QByteArray();
        }
        publish(o);
        // Built without a publicKey, so the client has only its built-in key, which is empty here.
        if (tag == "no key in the program") {
            TUpdater::Options options;
            options.downloadFolder = m_downloads->path();
            m_w = std::make_unique<Window>(
                QStringList { QStringLiteral("url=") + m_web->url(), QStringLiteral("update=/zhongduan/update.json") },
                options);
            writeFileBytes(m_w->file(QStringLiteral("lanyue")), kOldProgram);
        } else {
            start();
        }
        MessageWatcher messages;
        QVERIFY(offered());
        click("btnInstall");
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts.first().contains(why), qPrintable(messages.texts.first()));
        // A refusal must not be reported as a cancel.
        QVERIFY(!messages.texts.first().contains(QStringLiteral("取消更新")));
        QTRY_VERIFY(!wizard());
        verifyNothingChanged();
        // Nothing was written into the folder above the program folder.
        QVERIFY(!QFileInfo::exists(QDir(m_w->folder.path()).filePath(QStringLiteral("../") + evil)));
        // Without a signature, or without a key, the client refuses before downloading.
        if (tag == "unsigned" || tag == "no key in the program")
            QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/lanyue-1.1.tar"))), 0);
    }

    // An answer cut short or with broken chunked encoding is a failure even when every byte that
    // came makes a valid information file or payload: the message, and nothing installed.
    void brokenAnswerFails_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        const QString noInfo = QStringLiteral("服务器没有发布最新版本信息");
        const QString failed = QStringLiteral("新版本下载失败");
        QTest::newRow("information file cut short") << QStringLiteral("info") << QStringLiteral("cut") << noInfo;
        QTest::newRow("information file with a broken chunk")
            << QStringLiteral("info") << QStringLiteral("chunks") << noInfo;
        QTest::newRow("payload cut short") << QStringLiteral("payload") << QStringLiteral("cut") << failed;
        QTest::newRow("payload with a broken chunk") << QStringLiteral("payload") << QStringLiteral("chunks") << failed;
    }
    void brokenAnswerFails()
    {
        QFETCH(QString, broken);
        QFETCH(QString, how);
        QFETCH(QString, message);
        // cut asks for an answer that ends early; otherwise the answer has broken chunked
        // encoding.
        const bool cut = how == QLatin1String("cut");
        Offer o = signedOffer(newProgramPayload(), m_seed);
        const QByteArray info = writeUpdateInfo(o.info, o.address);
        QString base = m_web->url();
        // Information rows: the page url points at the broken server, so only the information file
        // comes through it, while the payload stays at its relative address on the working one.
        if (broken == QLatin1String("info")) {
            // Cut where trailing blank lines start.
            base = cut ? m_web->cutShortUrl(int(info.size())) : m_web->badChunksUrl();
            // The bytes that do arrive parse as a valid information file on their own, so only the
            // broken transport can make the check fail.
            QVERIFY(parseUpdateInfo(info, QUrl(base)));
            // For cut, 64 newlines follow the information, and the answer stops where they begin.
            m_web->put(QStringLiteral("/zhongduan/update.json"), cut ? info + QByteArray(64, '\n') : info);
            m_web->put(QStringLiteral("/zhongduan/") + o.address, o.payload);
        } else {
            // Cut where trailing padding starts.
            o.address = (cut ? m_web->cutShortUrl(int(o.payload.size())) : m_web->badChunksUrl())
                + QStringLiteral("/zhongduan/lanyue-1.1.tar");
            // Payload rows: the payload's address is absolute and goes through the broken server;
            // for cut, 512 zero bytes follow the payload, so the bytes that arrive are exactly the
            // signed payload.
            m_web->put(QStringLiteral("/zhongduan/update.json"), writeUpdateInfo(o.info, o.address));
            m_web->put(QStringLiteral("/zhongduan/lanyue-1.1.tar"),
                       cut ? o.payload + QByteArray(512, '\0') : o.payload);
        }
        start();
        // Set after start, so in the information rows the check asks the broken server.
        m_w->settings.pageSettingsForTests().url = base;
        MessageWatcher messages;
        if (broken == QLatin1String("payload")) {
            QVERIFY(offered());
            click("btnInstall");
        } else {
            m_w->tmVersion->trigger();
        }
        QTRY_COMPARE(messages.texts.size(), 1);
        // The message starts with noInfo or failed, depending on the row.
        QVERIFY2(messages.texts.first().startsWith(message), qPrintable(messages.texts.first()));
        QTRY_VERIFY(!wizard());
        verifyNothingChanged();
        // Payload rows fetched the payload once and still failed; information rows never got that
        // far.
        QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/lanyue-1.1.tar"))),
                 broken == QLatin1String("payload") ? 1 : 0);
    }

    // Leaving the wizard before the download abandons the update.
    void cancelOnOffer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << QStringLiteral("button");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("Esc") << QStringLiteral("esc");
    }
    void cancelOnOffer()
    {
        QFETCH(QString, how);
        publish(signedOffer(newProgramPayload(), m_seed));
        start();
        MessageWatcher messages;
        QVERIFY(offered());
        // The three ways of leaving the offer page must give the same message and fetch no
        // payload.
        if (how == QLatin1String("button"))
            click("btnCancel");
        else if (how == QLatin1String("close"))
            wizard()->close();
        else
            QTest::keyClick(wizard(), Qt::Key_Escape);
        QTRY_COMPARE(messages.texts, QStringList({ QStringLiteral("取消更新最新版本...") }));
        QTRY_VERIFY(!wizard());
        QCOMPARE(testenv::httpRequests(m_web->path(QStringLiteral("/zhongduan/lanyue-1.1.tar"))), 0);
        verifyNothingChanged();
    }

    // The download shows its progress and can be stopped; the part fetched is deleted.
    void cancelDuringDownload()
    {
        const qint64 size = 200000;
        StallingServer server(size);
        // The offer's size and hash match the 200000 bytes the server announces, though it never
        // sends them all.
        Offer o = signedOffer(QByteArray(size, 'x'), m_seed);
        o.address = server.url();
        // Null, so that publish writes only the information file; the payload comes from the
        // stalling server.
        o.payload = QByteArray();
        publish(o);
        start();
        MessageWatcher messages;
        QVERIFY(offered());
        click("btnInstall");
        // The click turns the page to Download at once.
        QCOMPARE(wizard()->page(), TUpdateWizard::Download);
        auto *progress = child<QProgressBar>(wizard(), "prgDownload");
        // 100000 of 200000 bytes arrived, which is 50.
        QTRY_COMPARE(progress->value(), 50);
        click("btnStop");
        QTRY_COMPARE(messages.texts, QStringList({ QStringLiteral("取消更新最新版本...") }));
        QTRY_VERIFY(!wizard());
        // The part fetched is deleted, and the program is untouched.
        verifyNothingChanged();
    }
};

QTEST_MAIN(TestUpdater)
#include "test_updater.moc"
