// The advisor-online tab in a real QApplication: its widgets, the browser and posting by clicks.
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "data/gbk.h"
#include "platform/network_check.h"
#include "platform/system_browser.h"
#include "qa/ask_memo.h"
#include "qa/qa_controller.h"
#include "qa/qa_sheet_view.h"
#include "tests/support/modal.h"
#include "tests/support/qa_support.h"
#include "tests/support/test_env.h"
#include "ui/error_report.h"
#include "ui/frm_Load.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <functional>
#include <optional>

using testenv::ProgramFolder;
using testenv::TestDatabase;

namespace {

// The tab sheet of the main window with the controller on it.
struct Tab
{
    explicit Tab(TdmMain &dm)
    {
        sheet.resize(542, 346);
        controller = std::make_unique<TQaController>(dm, TQaStoreCalls::of(dm), sheet, user);
        controller->setClockForTests([] { return QDateTime(QDate(2013, 1, 30), QTime(14, 5, 9)); });
        sheet.show();
    }
    // The sheet's controls by name, as the customer finds them by sight.
    template<class T> T *control(const char *name) const
    {
        T *found = sheet.findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("the sheet has no %s", name);
        return found;
    }
    QWebEngineView *wbrwsrBBS() const { return control<QWebEngineView>("wbrwsrBBS"); }
    QPushButton *btnSearch() const { return control<QPushButton>("btnSearch"); }
    AskMemo *mmoAsk() const { return control<AskMemo>("mmoAsk"); }
    QPushButton *btnAsk() const { return control<QPushButton>("btnAsk"); }

    TQaSheetView sheet;
    TCurrentUser user;
    std::unique_ptr<TQaController> controller;
};

// Types text as key presses carrying it, Chinese included (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

QVariant runScript(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    // the application's own world runs while the page's scripts are off
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qWarning("script did not answer");
    return result;
}

// Clicks the element of the page with this id, as the customer would.
void clickElement(QWebEngineView *view, const QString &id)
{
    const QJsonObject r = QJsonDocument::fromJson(
                              runScript(view,
                                        QStringLiteral("(e => { e.scrollIntoView(); return JSON.stringify("
                                                       "e.getBoundingClientRect()); })(document.getElementById('%1'))")
                                            .arg(id))
                                  .toString()
                                  .toUtf8())
                              .object();
    const QPoint at(int(r.value(QStringLiteral("x")).toDouble() + 3), int(r.value(QStringLiteral("y")).toDouble() + 3));
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
}

// The loads of a view's page, each once it has ended (succeeded, failed or stopped), with its
// address. A load is known by its address: a link or a form the page refuses starts a load of its
// own in the main frame, which ends, stopped, at a time of the engine's choosing.
class PageLoads
{
public:
    explicit PageLoads(QWebEngineView *view)
    {
        QObject::connect(view->page(), &QWebEnginePage::loadingChanged, &m_context,
                         [this](const QWebEngineLoadingInfo &info) {
                             if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                                 ended << info;
                         });
    }
    // Waits until a load whose address matches has ended, after the first `after` loads that ended.
    std::optional<QWebEngineLoadingInfo> waitEnded(const std::function<bool(const QUrl &)> &matches,
                                                   qsizetype after = 0)
    {
        std::optional<QWebEngineLoadingInfo> found;
        QTest::qWaitFor(
            [&] {
                for (qsizetype i = after; i < ended.size() && !found; ++i) {
                    if (matches(ended.at(i).url()))
                        found = ended.at(i);
                }
                return found.has_value();
            },
            30000);
        return found;
    }
    // Waits until the load of url has ended, after the first `after` loads that ended: whether it
    // succeeded.
    bool waitLoaded(const QUrl &url, qsizetype after = 0)
    {
        const auto load = waitEnded([&](const QUrl &address) { return address == url; }, after);
        return load && load->status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    }

    QList<QWebEngineLoadingInfo> ended;

private:
    QObject m_context;
};

} // namespace

class TestQaTab : public QObject
{
    Q_OBJECT

    QStringList m_errors;
    QStringList m_opened;

private Q_SLOTS:
    void initTestCase()
    {
        // the loading window takes its animation from the build's program folder
        setLoadingStatusOwner(nullptr, QStringLiteral(LANYUE_TEST_PROGRAM_DIR "/"));
    }
    void init()
    {
        m_errors.clear();
        m_opened.clear();
        setErrorSinkForTests([this](const QString &text) { m_errors << text; });
        setBrowserOpenerForTests([this](const QString &address) { m_opened << address; });
    }
    void cleanup()
    {
        setErrorSinkForTests({});
        setBrowserOpenerForTests({});
        NetworkCheck::setOverride(std::nullopt);
    }

    void sheetLayout()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        Tab tab(*dm);
        QVERIFY(QTest::qWaitForWindowExposed(&tab.sheet));

        auto *spnl1 = tab.sheet.findChild<QWidget *>(QStringLiteral("spnl1"));
        auto *view = tab.sheet.findChild<QWebEngineView *>(QStringLiteral("wbrwsrBBS"));
        auto *search = tab.sheet.findChild<QPushButton *>(QStringLiteral("btnSearch"));
        auto *memo = tab.sheet.findChild<AskMemo *>(QStringLiteral("mmoAsk"));
        auto *ask = tab.sheet.findChild<QPushButton *>(QStringLiteral("btnAsk"));
        QVERIFY(spnl1 && view && search && memo && ask);
        QCOMPARE(spnl1->geometry(), QRect(0, 0, 542, 289));
        QCOMPARE(view->parentWidget(), spnl1);
        QCOMPARE(view->geometry(), QRect(1, 1, 540, 287));
        QCOMPARE(search->parentWidget(), spnl1);
        QCOMPARE(search->geometry(), QRect(464, 1, 37, 23));
        QCOMPARE(search->text(), QStringLiteral("刷新"));
        QCOMPARE(memo->geometry(), QRect(1, 295, 462, 46));
        QCOMPARE(memo->maxBytes(), 300);
        QCOMPARE(memo->palette().color(QPalette::Base), QColor(0xEC, 0xF3, 0xF6));
        QCOMPARE(memo->palette().color(QPalette::Text), QColor(0x2B, 0x35, 0x4D));
        QCOMPARE(memo->toPlainText(), QString());
        QCOMPARE(ask->geometry(), QRect(469, 295, 73, 46));
        QCOMPARE(ask->text(), QStringLiteral("提问"));
        // the panel follows the sheet's width along the top
        tab.sheet.resize(600, 346);
        QCOMPARE(spnl1->geometry(), QRect(0, 0, 600, 289));

        // scripts off, local pictures on
        QVERIFY(!view->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
        QVERIFY(view->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));

        // the look of an edit box while clicked, the page's look once the pointer leaves
        QCOMPARE(memo->property("skinSection").toString(), QStringLiteral("PAGECONTROL"));
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        QCOMPARE(memo->property("skinSection").toString(), QStringLiteral("EDIT"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(memo, &leave);
        QCOMPARE(memo->property("skinSection").toString(), QStringLiteral("PAGECONTROL"));
        // the skin re-polishes on the change: a rule on the section shows at once
        memo->setStyleSheet(QStringLiteral("AskMemo[skinSection=\"EDIT\"] { background: #010203; }"));
        QTest::mouseClick(memo->viewport(), Qt::LeftButton);
        QCOMPARE(memo->viewport()->grab().toImage().pixelColor(5, 5), QColor(1, 2, 3));
    }

    void memoHolds300BytesOfGbk()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        Tab tab(*dm);
        AskMemo *memo = tab.mmoAsk();
        memo->setFocus();

        // typing: 149 Chinese characters and one letter fill 299 bytes
        typeText(memo, QString(149, QChar(0x4E2D)) + u'a');
        QCOMPARE(gbk::byteLength(memo->text()), 299);
        typeText(memo, QStringLiteral("中")); // two bytes: refused
        QCOMPARE(gbk::byteLength(memo->text()), 299);
        QTest::keyClick(memo, Qt::Key_Return); // a line break is CR LF: refused
        QCOMPARE(gbk::byteLength(memo->text()), 299);
        typeText(memo, QStringLiteral("bc"));
        QCOMPARE(memo->text(), QString(149, QChar(0x4E2D)) + QStringLiteral("ab"));
        // replacing a selection frees its bytes: one letter is not room enough, two are
        QTest::keyClick(memo, Qt::Key_Left, Qt::ShiftModifier);
        typeText(memo, QStringLiteral("中"));
        QCOMPARE(memo->text(), QString(149, QChar(0x4E2D)) + QStringLiteral("ab"));
        QTest::keyClick(memo, Qt::Key_Left, Qt::ShiftModifier);
        typeText(memo, QStringLiteral("中"));
        QCOMPARE(memo->text(), QString(150, QChar(0x4E2D)));
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(memo->text(), QString(148, QChar(0x4E2D)) + QStringLiteral("\r\n"));

        // pasting: what fits of the clipboard goes in, line breaks counting two bytes
        memo->clear();
        typeText(memo, QString(145, QChar(0x4E2D)));
        QApplication::clipboard()->setText(QStringLiteral("一\r\n二三四五"));
        memo->paste();
        QCOMPARE(memo->text(), QString(145, QChar(0x4E2D)) + QStringLiteral("一\r\n二三四"));
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_Backspace);
        QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(memo->text(), QString(145, QChar(0x4E2D)) + QStringLiteral("一\r\n二一\r\n"));

        // an input method's committed text is cut to what fits
        memo->clear();
        typeText(memo, QString(147, QChar(0x4E2D)));
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("甲乙丙丁"));
        QApplication::sendEvent(memo, &commit);
        QCOMPARE(memo->text(), QString(147, QChar(0x4E2D)) + QStringLiteral("甲乙丙"));
    }

    void refreshShowsThePage()
    {
        TestDatabase db;
        testenv::seedCustomer7(db);
        qatest::bbs(db, 1, 0, QStringLiteral("q"),
                    // a space in a tag turns into entities, so the markup separates attributes by tabs
                    QStringLiteral("<script>document.title='ran'</script><a\tid=out\thref=\"http://127.0.0.1:9/x\">外部"
                                   "链接</a><a\tid=blank\ttarget=_blank\thref=\"https://127.0.0.1:9/y\">新窗口</a>"
                                   "<a\tid=ftp\thref=\"ftp://127.0.0.1:9/z\">ftp</a>"),
                    7, QStringLiteral("2013-01-02 10:00:00"), 0);
        qatest::bbs(db, 2, 1, QStringLiteral("t"), QStringLiteral("<b\tid=bold>回复</b>"), 0,
                    QStringLiteral("2013-01-02 11:00:00"), 1);
        ProgramFolder pf;
        pf.copyProgramFiles();
        for (const char *picture : { "wen.png", "da.png", "jinggao.png" })
            QVERIFY2(QFile::exists(pf.file(QLatin1String(picture))), picture);
        pf.writeLoaderIni(db);
        auto dm = testenv::connectedDataModule(pf);
        Tab tab(*dm);
        QWebEngineView *view = tab.wbrwsrBBS();
        PageLoads loads(view);
        const QString page = pf.file(QStringLiteral("bbsinfo.html"));

        // logged out: the refresh button does nothing
        QTest::mouseClick(tab.btnSearch(), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(!QFile::exists(page));

        // no network: nothing either
        tab.user.LoggedIn = true;
        tab.user.Id = 7;
        NetworkCheck::setOverride(false);
        QTest::mouseClick(tab.btnSearch(), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(!QFile::exists(page));
        NetworkCheck::setOverride(true);

        QTest::mouseClick(tab.btnSearch(), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'|')));
        QVERIFY(loads.waitLoaded(QUrl::fromLocalFile(page)));
        QCOMPARE(view->url(), QUrl::fromLocalFile(page));
        // markup takes effect, scripts do not run, the three pictures show
        QCOMPARE(view->title(), QStringLiteral("BBS信息列表"));
        QCOMPARE(runScript(view, QStringLiteral("document.getElementById('bold').tagName")).toString(),
                 QStringLiteral("B"));
        QCOMPARE(
            runScript(view, QStringLiteral("Array.from(document.images).map(i => i.naturalWidth).join()")).toString(),
            QStringLiteral("20,20"));

        // links go to the system's browser and the view keeps the page
        auto click = [&](const QString &id) {
            const QJsonObject r
                = QJsonDocument::fromJson(runScript(view,
                                                    QStringLiteral("JSON.stringify(document.getElementById('%1')"
                                                                   ".getBoundingClientRect())")
                                                        .arg(id))
                                              .toString()
                                              .toUtf8())
                      .object();
            const QPoint at(int(r.value(QStringLiteral("x")).toDouble() + 3),
                            int(r.value(QStringLiteral("y")).toDouble() + 3));
            QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
        };
        click(QStringLiteral("out"));
        QVERIFY(QTest::qWaitFor([&] { return m_opened.size() == 1; }, 10000));
        QCOMPARE(m_opened.at(0), QStringLiteral("http://127.0.0.1:9/x"));
        click(QStringLiteral("blank"));
        QVERIFY(QTest::qWaitFor([&] { return m_opened.size() == 2; }, 10000));
        QCOMPARE(m_opened.at(1), QStringLiteral("https://127.0.0.1:9/y"));
        // only web addresses leave; another is named in the error box, not dropped in silence
        click(QStringLiteral("ftp"));
        QVERIFY(QTest::qWaitFor([&] { return !m_errors.isEmpty(); }, 10000));
        QCOMPARE(m_errors, QStringList { QStringLiteral("无法在浏览器中打开地址 ftp://127.0.0.1:9/z") });
        m_errors.clear();
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(view->url(), QUrl::fromLocalFile(page));
        QCOMPARE(view->title(), QStringLiteral("BBS信息列表"));

        // no question any more: the notice with its picture
        // A refused link starts a load in the main frame that ends, stopped, only after its answer
        // above. The engine reports one load of the frame at a time: a refresh begun before that
        // end would be taken for the link's load, and its own end dropped with it.
        for (const char *link : { "http://127.0.0.1:9/x", "ftp://127.0.0.1:9/z" }) {
            const auto load = loads.waitEnded([&](const QUrl &url) { return url == QUrl(QLatin1String(link)); });
            QVERIFY2(load && load->status() == QWebEngineLoadingInfo::LoadStoppedStatus, link);
        }
        db.exec(QStringLiteral("delete from t_bbs"));
        const qsizetype before = loads.ended.size();
        testenv::settle(tab.controller->RefreshQaPage(7));
        QVERIFY(loads.waitLoaded(QUrl::fromLocalFile(page), before));
        QCOMPARE(qatest::fileBytes(page), qatest::expectedPage(QStringLiteral("qa_page_empty.html"), pf.path()));
        QCOMPARE(
            runScript(view, QStringLiteral("Array.from(document.images).map(i => i.naturalWidth).join()")).toString(),
            QStringLiteral("20"));
    }

    // A reply's markup may hold forms and frames: a form sends nothing, wherever it is aimed (the
    // typed fields would travel in the address), and a frame loads nothing. Links still go out.
    void formsAndFramesGoNowhere()
    {
        TestDatabase db;
        testenv::seedCustomer7(db);
        // paths of this run alone, found in the web server's log if anything reached it
        const QString tag = QStringLiteral("qa-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString to = testenv::need("LANYUE_HTTP_URL") + u'/' + tag + u'/';
        // a space in a tag turns into entities, so the markup separates attributes by tabs
        const QString fields = QStringLiteral("<input\tname=a\tvalue=secret>");
        qatest::bbs(db, 1, 0, QStringLiteral("q"), QStringLiteral("问题"), 7, QStringLiteral("2013-01-02 10:00:00"), 0);
        qatest::bbs(db, 2, 1, QStringLiteral("t"),
                    QStringLiteral("<form\ttarget=_blank\taction=\"%1blank\">%2<input\ttype=submit\tid=blank></form>"
                                   "<form\tmethod=post\ttarget=_blank\taction=\"%1post\">%2"
                                   "<input\ttype=submit\tid=post></form>"
                                   "<form\taction=\"%1here\">%2<input\ttype=submit\tid=here></form>"
                                   "<form\ttarget=inner\taction=\"%1framed\">%2<input\ttype=submit\tid=framed></form>"
                                   "<a\tid=marker\thref=\"http://127.0.0.1:9/marker\">链接</a>"
                                   "<iframe\tname=inner\twidth=20\theight=20\tsrc=\"%1frame\"></iframe>")
                        .arg(to, fields),
                    0, QStringLiteral("2013-01-02 11:00:00"), 1);
        ProgramFolder pf;
        pf.copyProgramFiles();
        pf.writeLoaderIni(db);
        auto dm = testenv::connectedDataModule(pf);
        Tab tab(*dm);
        tab.user.LoggedIn = true;
        tab.user.Id = 7;
        QWebEngineView *view = tab.wbrwsrBBS();
        PageLoads loads(view);
        QTest::mouseClick(tab.btnSearch(), Qt::LeftButton);
        testenv::settleFlows();
        // the frame's own load, if any, is part of the page's
        QVERIFY(loads.waitLoaded(QUrl::fromLocalFile(pf.file(QStringLiteral("bbsinfo.html")))));
        const QUrl page = view->url();

        for (const char *id : { "blank", "post", "framed" })
            clickElement(view, QLatin1String(id));
        // The form aimed at the page's own frame starts a load there, which ends stopped when the
        // page refuses to go, and would have shown the server's answer had it gone. It is waited
        // for: a click before its end would cancel a submission still on its way.
        clickElement(view, QStringLiteral("here"));
        const auto submitted = loads.waitEnded([&](const QUrl &address) { return address.path().endsWith(u"/here"); });
        QVERIFY(submitted);
        QCOMPARE(submitted->status(), QWebEngineLoadingInfo::LoadStoppedStatus);
        QCOMPARE(view->url(), page);
        // The link after them goes out; what the forms asked for was answered before it.
        clickElement(view, QStringLiteral("marker"));
        QVERIFY(QTest::qWaitFor([&] { return !m_opened.isEmpty(); }, 10000));
        QCOMPARE(m_opened, QStringList { QStringLiteral("http://127.0.0.1:9/marker") });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'|')));
        QCOMPARE(view->url(), page);
        QCOMPARE(view->title(), QStringLiteral("BBS信息列表"));
        QCOMPARE(
            runScript(view, QStringLiteral("document.getElementsByName('inner')[0].contentDocument.URL")).toString(),
            QStringLiteral("about:blank"));
        const QByteArray log = testenv::readAll(testenv::need("LANYUE_HTTP_LOG"));
        QVERIFY2(!log.contains(tag.toLatin1()), log.constData());
    }

    void databaseErrorLoadsThePartThenReports()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        Tab tab(*dm);
        tab.user.LoggedIn = true;
        tab.user.Id = 7;
        QWebEngineView *view = tab.wbrwsrBBS();
        PageLoads loads(view);
        const QString myId = qatest::connectionId(*dm);
        tab.controller->setQueryHookForTests(qatest::failingTwice(myId, db.name()));
        const QString page = pf.file(QStringLiteral("bbsinfo.html"));
        QUrl urlWhenReported;
        setErrorSinkForTests([&](const QString &text) {
            m_errors << text;
            urlWhenReported = view->page()->requestedUrl();
        });
        QTest::mouseClick(tab.btnSearch(), Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(m_errors.size(), 1);
        // the browser was told to load the page before the error was shown
        QCOMPARE(urlWhenReported, QUrl::fromLocalFile(page));
        QVERIFY(loads.waitLoaded(QUrl::fromLocalFile(page)));
        QCOMPARE(qatest::fileBytes(page), qatest::expectedPage(QStringLiteral("qa_page_head.html"), pf.path()));
        QCOMPARE(view->title(), QStringLiteral("BBS信息列表"));
    }

    void postingAQuestion()
    {
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        qatest::seedQuestions7(db);
        Tab tab(*dm);
        tab.user.LoggedIn = true;
        tab.user.Id = 7;
        tab.user.Name = QStringLiteral("张三");
        tab.user.Type = 2;
        PageLoads loads(tab.wbrwsrBBS());
        AskMemo *memo = tab.mmoAsk();
        memo->setFocus();
        typeText(memo, QStringLiteral("  新的 问题"));
        QTest::keyClick(memo, Qt::Key_Return);
        typeText(memo, QStringLiteral("第二行  "));

        testenv::MessageBoxes boxes;
        QTest::mouseClick(tab.btnAsk(), Qt::LeftButton);
        testenv::settleFlows();
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("感谢您的留言，分析师将会在稍后时间内对您的问题进行解答") });
        QCOMPARE(boxes.titles, QStringList { QStringLiteral("澜岳投顾") });
        QCOMPARE(memo->toPlainText(), QString());

        QCOMPARE(db.scalar(QStringLiteral("select f_info from t_bbs where f_id=210")).toString(),
                 QStringLiteral("新的 问题\r\n第二行"));
        QCOMPARE(db.scalar(QStringLiteral("select f_title from t_bbs where f_id=210")).toString(),
                 QStringLiteral("张三2013-01-30 14:05:09提问"));
        // the page is written again with the new question first
        QVERIFY(loads.waitLoaded(QUrl::fromLocalFile(pf.file(QStringLiteral("bbsinfo.html")))));
        const QByteArray page = qatest::fileBytes(pf.file(QStringLiteral("bbsinfo.html")));
        const QByteArray first = gbk::encode(
            QStringLiteral("<font size=2px color=008000>新的&nbsp;&nbsp;问题<br>第二行[2013-01-30 14:05:09]</font>"));
        QVERIFY(page.contains(first));
        QVERIFY(page.indexOf(first) < page.indexOf("color=008000>abc"));
        QCOMPARE(page.count("wen.png"), 10);

        // an empty memo posts an empty question
        QTest::mouseClick(tab.btnAsk(), Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(db.scalar(QStringLiteral("select f_info from t_bbs where f_id=211")).toString(), QString());
    }

    // A question that cannot be stored: the error box says why, the memo keeps the text, no
    // thanks, nothing stored and no page written.
    void postingErrorKeepsTheMemo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // a part of the error box's text
        QTest::newRow("the server refuses the row") << QStringLiteral("我的问题") << QString();
        QTest::newRow("a character GBK lacks") << QStringLiteral("我的问题😀") << QStringLiteral("😀");
    }
    void postingErrorKeepsTheMemo()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        testenv::ConnectedProgram fixture;
        auto &[db, pf, dm] = fixture;
        Tab tab(*dm);
        tab.user.Id = 7;
        tab.user.Name = QStringLiteral("张三");
        tab.user.Type = 2;
        tab.mmoAsk()->setPlainText(text);
        if (error.isEmpty()) // too long for the column: a refusal, not a lost connection, which costs nothing
            db.exec(QStringLiteral("alter table t_bbs modify f_info varchar(2)"));

        testenv::MessageBoxes boxes;
        QTest::mouseClick(tab.btnAsk(), Qt::LeftButton);
        testenv::settleFlows();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(error), qPrintable(m_errors.first()));
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(tab.mmoAsk()->toPlainText(), text);
        QVERIFY(!QFile::exists(pf.file(QStringLiteral("bbsinfo.html"))));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), 0);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestQaTab test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_qa_tab.moc"
