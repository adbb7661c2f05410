// What a screen reader is told of the main window, read over AT-SPI on a desktop of the test's own
// (a private D-Bus session with AT-SPI's bus and a screen reader switched on).
#include "accounts/frm_Regist.h"
#include "app/sheets.h"
#include "data/current_user.h"
#include "tests/support/accessible_tree.h"
#include "tests/support/client.h"
#include "tests/support/desktop_session.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "ui/frm_Load.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

using namespace testenv;

namespace {

QString g_accessibilityBus; // of the session made in main()

// Waits for Qt's accessibility to be switched on by the session's screen reader, as it is at the
// start of a program on a desktop where one runs.
bool accessibilityActive()
{
    if (QAccessible::isActive())
        return true;
    struct Observer : QAccessible::ActivationObserver
    {
        QEventLoop loop;
        void accessibilityActiveChanged(bool active) override
        {
            if (active)
                loop.quit();
        }
    } observer;
    QAccessible::installActivationObserver(&observer);
    QTimer::singleShot(60000, &observer.loop, &QEventLoop::quit); // a guard, not a pace
    observer.loop.exec();
    QAccessible::removeActivationObserver(&observer);
    return QAccessible::isActive();
}

bool holdsText(QAccessibleInterface *iface, const QString &text, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 80)
        return false;
    if (iface->text(QAccessible::Name).contains(text))
        return true;
    if (QAccessibleTextInterface *t = iface->textInterface(); t && t->text(0, t->characterCount()).contains(text))
        return true;
    for (int i = 0; i < iface->childCount(); ++i)
        if (holdsText(iface->child(i), text, depth + 1))
            return true;
    return false;
}

QStringList namesOf(const QList<const AccessibleNode *> &nodes)
{
    QStringList names;
    for (const AccessibleNode *n : nodes)
        names << n->name;
    return names;
}

// The tabs of the page control a reader announces: those showing. A hidden tab may be there, but
// neither showing nor enabled.
QStringList tabNames(const AccessibleNode &tree)
{
    const QList<const AccessibleNode *> lists = tree.byRole(QStringLiteral("page tab list"));
    if (lists.size() != 1)
        return { QStringLiteral("%1 tab strips").arg(lists.size()) };
    QStringList names;
    for (const AccessibleNode &tab : lists.first()->children) {
        if (tab.role != QLatin1String("page tab"))
            continue;
        if (tab.has("showing"))
            names << tab.name;
        else if (tab.has("visible") || tab.has("enabled") || tab.has("sensitive"))
            names << tab.name + QStringLiteral(" (hidden, but visible or enabled)");
    }
    return names;
}

const AccessibleNode *named(const AccessibleNode &tree, const char *role, const QString &name)
{
    const QList<const AccessibleNode *> found
        = tree.find([&](const AccessibleNode &n) { return n.role == QLatin1String(role) && n.name == name; });
    return found.size() == 1 ? found.first() : nullptr;
}

struct Client : StartedClient
{
    using StartedClient::StartedClient;

    // Reports of type 2, newest first on the shelf, and two video categories with their videos.
    void seedContent()
    {
        for (int id = 1; id <= 3; ++id)
            db.exec(QStringLiteral("insert into t_magzine values (?, 2, ?, ?, ?)"),
                    { id, QStringLiteral("内参第%1期").arg(id), QStringLiteral("/r%1.pdf").arg(id),
                      QStringLiteral("http://127.0.0.1:9/r%1").arg(id) });
        db.exec(QStringLiteral("insert into t_vidtype values (3, '入门课程', 2), (5, '实战课程', 2)"));
        db.exec(QStringLiteral("insert into t_video values (1, 3, 'K线基础', '', 'f1', 'i1', '2024-01-01 00:00:00'),"
                               " (2, 5, '分批建仓', '', 'f2', 'i2', '2024-01-02 00:00:00'),"
                               " (3, 5, '止损纪律', '', 'f3', 'i3', '2024-01-03 00:00:00')"));
    }
    void choose(Sheet sheet) const { tabs()->setCurrentIndex(sheet); }
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(accessibilityActive(), "the session's screen reader did not switch Qt's accessibility on");
    }

    void cleanup()
    {
        destroyLoadingWindowForTests();
        NetworkCheck::setOverride(std::nullopt);
        setErrorSinkForTests({});
    }

    // Logged out: only the public tabs, every control named, no secret in anything told.
    void loggedOutWindow()
    {
        Client c;
        c.create();
        const QString password = QStringLiteral("geheim-密码-42");
        c.control<QLineEdit>("edtName")->setText(QStringLiteral("zhang"));
        c.control<QLineEdit>("edtPwd")->setText(password);
        const std::optional<AccessibleNode> tree = readAccessibleTree(g_accessibilityBus);
        QVERIFY(tree);

        QCOMPARE(tabNames(*tree),
                 QStringList({ QStringLiteral("日策略"), QStringLiteral("周战报"), QStringLiteral("股民学堂") }));

        struct Expected
        {
            const char *role;
            QString name;
            QStringList actions;
        };
        const QList<Expected> expected = {
            { "text", QStringLiteral("账号"), {} },
            { "password text", QStringLiteral("密码"), {} },
            { "push button", QStringLiteral("用户登录"), { QStringLiteral("Press") } },
            { "push button", QStringLiteral("退出系统"), { QStringLiteral("Press") } },
            { "push button", QStringLiteral("会员栏目：交易课堂、交易内参、投顾在线"), { QStringLiteral("Press") } },
            { "image", QStringLiteral("首页广告图片"), {} },
            { "image", QStringLiteral("本期封面"), {} },
        };
        for (const Expected &e : expected) {
            const AccessibleNode *n = named(*tree, e.role, e.name);
            QVERIFY2(n, qPrintable(QLatin1String(e.role) + u' ' + e.name));
            for (const QString &a : e.actions)
                QVERIFY2(n->actions.contains(a, Qt::CaseInsensitive),
                         qPrintable(e.name + u' ' + n->actions.join(u',')));
        }
        // the logout button is there only for a customer logged in
        QVERIFY(!tree->byName(QStringLiteral("注销登录")));
        // every button a customer can reach says what it does
        for (const AccessibleNode *b : tree->byRole(QStringLiteral("push button")))
            QVERIFY2(!b->name.trimmed().isEmpty(), "a button without a name");
        for (const QString &told : tree->allTexts())
            QVERIFY2(!told.contains(password), "the password is told to the screen reader");
    }

    // Logged in: the member tabs and never the blog's; shelf buttons that name their report; the
    // videos in groups named by their categories.
    void loggedInWindow()
    {
        Client c;
        c.seedContent();
        c.create();
        c.login();
        QVERIFY(c.w->CurrentUser().LoggedIn);

        c.choose(SheetShelf);
        std::optional<AccessibleNode> tree = readAccessibleTree(g_accessibilityBus);
        QVERIFY(tree);
        QCOMPARE(tabNames(*tree),
                 QStringList({ QStringLiteral("日策略"), QStringLiteral("周战报"), QStringLiteral("股民学堂"),
                               QStringLiteral("交易课堂"), QStringLiteral("交易内参"), QStringLiteral("投顾在线") }));
        QVERIFY(tree->byName(QStringLiteral("注销登录")));
        QVERIFY(!tree->byName(QStringLiteral("会员栏目：交易课堂、交易内参、投顾在线")));
        const QStringList buttons = namesOf(tree->find([](const AccessibleNode &n) {
            return n.role == QLatin1String("push button") && n.name.contains(QStringLiteral("内参"));
        }));
        QCOMPARE(buttons,
                 QStringList({ QStringLiteral("在线阅读 内参第3期"), QStringLiteral("本期下载 内参第3期"),
                               QStringLiteral("阅读 内参第2期"), QStringLiteral("下载 内参第2期"),
                               QStringLiteral("阅读 内参第1期"), QStringLiteral("下载 内参第1期") }));
        // the texts on the shelf stay the design's
        QCOMPARE(c.control<QPushButton>("btne11")->text(), QStringLiteral("阅读"));

        c.choose(SheetVideo);
        tree = readAccessibleTree(g_accessibilityBus);
        QVERIFY(tree);
        const AccessibleNode *list = tree->byName(QStringLiteral("视频列表"));
        QVERIFY(list);
        QCOMPARE(list->role, QStringLiteral("list"));
        QStringList shown;
        for (const AccessibleNode &group : list->children) {
            shown << group.name + u':';
            for (const AccessibleNode &video : group.children) {
                QCOMPARE(video.role, QStringLiteral("list item"));
                QVERIFY2(video.actions.contains(QStringLiteral("Press"), Qt::CaseInsensitive), qPrintable(video.name));
                shown << video.name;
            }
        }
        QCOMPARE(shown,
                 QStringList({ QStringLiteral("实战课程:"), QStringLiteral("止损纪律"), QStringLiteral("分批建仓"),
                               QStringLiteral("入门课程:"), QStringLiteral("K线基础") }));

        // logged out again: the member tabs are gone from what is told, not only from sight
        QTest::mouseClick(c.control<QWidget>("btnLogout"), Qt::LeftButton);
        tree = readAccessibleTree(g_accessibilityBus);
        QVERIFY(tree);
        QCOMPARE(tabNames(*tree),
                 QStringList({ QStringLiteral("日策略"), QStringLiteral("周战报"), QStringLiteral("股民学堂") }));
    }

    // A web page is read, not an empty box: the engine gives its tree while the screen reader runs.
    void webPageIsRead()
    {
        Client c;
        writeAll(c.web.dir() + QStringLiteral("/daily.html"),
                 QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>日策略</title></head>"
                                "<body><h1>今日要点：控制仓位</h1><p>大盘震荡，宜轻仓观望。</p></body></html>")
                     .toUtf8());
        c.create();
        // The engine sends a page's tree some time after the page has loaded, and tells nobody:
        // it is looked for until it is there.
        auto *daily = c.control<QWebEngineView>("wbrwsrDaily");
        QTRY_VERIFY_WITH_TIMEOUT(
            holdsText(QAccessible::queryAccessibleInterface(daily), QStringLiteral("今日要点：控制仓位")), 60000);

        const std::optional<AccessibleNode> tree = readAccessibleTree(g_accessibilityBus);
        QVERIFY(tree);
        const QList<const AccessibleNode *> pages = tree->find([](const AccessibleNode &n) {
            return n.name == QStringLiteral("日策略") && n.role != QLatin1String("page tab");
        });
        QVERIFY(!pages.isEmpty());
        const QStringList read = pages.first()->allTexts();
        QVERIFY2(read.join(u'\n').contains(QStringLiteral("今日要点：控制仓位")), qPrintable(read.join(u'|')));
        QVERIFY2(read.join(u'\n').contains(QStringLiteral("大盘震荡，宜轻仓观望。")), qPrintable(read.join(u'|')));
    }

    // What the reader's actions do: a hidden tab cannot be pressed, the placeholder opens the
    // rights notice, a video plays as on a double click.
    void actionsOfTheReader()
    {
        Client c;
        c.seedContent();
        c.create();
        TfrmRegist notice(c.w.get());
        c.w->setRightsNotice(&notice);

        // a hidden tab is invisible and stays unchosen when pressed
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(c.tabs()->tabBar());
        for (const Sheet hidden : { SheetBoke, SheetVideo, SheetQa }) {
            QVERIFY(bar->child(hidden)->state().invisible && bar->child(hidden)->state().disabled);
            bar->child(hidden)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QCOMPARE(c.tabs()->currentIndex(), int(SheetDaily));
        }
        bar->child(SheetFreeVideo)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(c.tabs()->currentIndex(), int(SheetFreeVideo));
        QVERIFY(bar->child(SheetFreeVideo)->state().selected && !bar->child(SheetFreeVideo)->state().invisible);

        ModalWindows modal({ ModalWindows::as<TfrmRegist>([](TfrmRegist *d) { d->reject(); }) });
        QAccessibleInterface *img3 = QAccessible::queryAccessibleInterface(c.control<QWidget>("img3"));
        QCOMPARE(img3->role(), QAccessible::Button);
        img3->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(modal.done()); // a button's press action clicks it from the event loop

        c.login();
        QCOMPARE(bar->child(SheetVideo)->text(QAccessible::Name), QStringLiteral("交易课堂"));
        QVERIFY(!bar->child(SheetVideo)->state().invisible && bar->child(SheetBoke)->state().invisible);
        c.choose(SheetVideo);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(c.control<QWidget>("lstVideo"));
        QAccessibleInterface *video = list->child(1)->child(0); // 入门课程: K线基础, without an address
        QCOMPARE(video->text(QAccessible::Name), QStringLiteral("K线基础"));
        QCOMPARE(video->parent(), list->child(1));
        QCOMPARE(list->child(1)->indexOfChild(video), 0);
        MessageBoxes boxes;
        QEventLoop shown;
        setMessageBoxHandlerForTests([&](QMessageBox &box) {
            boxes.texts << box.text();
            box.button(QMessageBox::Ok)->click();
            shown.quit();
        });
        video->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTimer::singleShot(30000, &shown, &QEventLoop::quit); // a guard, not a pace
        shown.exec();
        QCOMPARE(boxes.texts, QStringList { QStringLiteral("没有发现服务器端的视频文件") });
    }
};

int main(int argc, char *argv[])
{
    // The desktop first: Qt looks for the accessibility bus and a screen reader as it starts.
    PrivateSessionBus session(PrivateSessionBus::ScreenReader);
    g_accessibilityBus = session.accessibilityBus();
    if (!session.started()) {
        qCritical("no desktop with AT-SPI for the test: %s", qPrintable(session.problem()));
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_accessibility.moc"
