// "查看页面源代码" in a web tab's menu: the page's source in a window of the client, read-only and closable.
#include "tests/support/test_env.h"
#include "web/content_browser.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEnginePage>

namespace {

// Catches the window named name as it is shown: the source window opens when the engine hands
// over the page's source, on its own time.
class ShownWindow final : public QObject
{
    Q_OBJECT

public:
    // The filter is installed on the whole application at construction, so the object must exist
    // before the action that opens the window is triggered.
    explicit ShownWindow(const QString &name)
        : m_name(name)
    {
        qApp->installEventFilter(this);
    }
    // The window, once shown within ms; null otherwise.
    QWidget *wait(int ms)
    {
        // A window already seen returns at once; otherwise the spy waits up to ms for shown, and
        // on a timeout m_window stays null.
        if (!m_window) {
            QSignalSpy spy(this, &ShownWindow::shown);
            spy.wait(ms);
        }
        return m_window;
    }

Q_SIGNALS:
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first Show of a widget with the given object name is kept; later shows are
        // ignored.
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->objectName() == m_name && !m_window) {
            m_window = static_cast<QWidget *>(watched);
            Q_EMIT shown();
        }
        // Returning false passes every event on to its target unchanged.
        return false;
    }

private:
    QString m_name;
    // QPointer turns null if the window is destroyed, so wait never hands back a dangling pointer.
    QPointer<QWidget> m_window;
};

} // namespace

class TestPageSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void viewSourceShowsThePageInAWindow()
    {
        // A page of its own on the test web server.
        const QString folder = QStringLiteral("source-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString dir = testenv::need("LANYUE_HTTP_DIR") + u'/' + folder;
        QVERIFY(QDir().mkpath(dir));
        // The scope guard removes the folder whenever the test returns, including early returns
        // from a failed QVERIFY.
        const auto removeDir = qScopeGuard([dir] { QDir(dir).removeRecursively(); });
        QFile page(dir + QStringLiteral("/page.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        // The meta charset tells the engine how to read the raw bytes of the marked paragraph; the
        // source check further on expects that paragraph back as characters.
        page.write("<html><head><meta charset=\"utf-8\"><title>t</title></head>"
                   "<body><p id=\"mark\">\xe6\xba\x90\xe4\xbb\xa3\xe7\xa0\x81 4711</p></body></html>");
        page.close();

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new TContentBrowser(&window);
        view->setMinimumSize(542, 200);
        layout->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The spy is made before navigate, so loadFinished cannot fire unseen; its argument is
        // true only for a successful load.
        QSignalSpy loaded(view->contentPage(), &QWebEnginePage::loadFinished);
        const QUrl address(testenv::need("LANYUE_HTTP_URL") + u'/' + folder + QStringLiteral("/page.html"));
        view->navigate(address);
        QVERIFY(loaded.wait(20000));
        QVERIFY(loaded.first().first().toBool());

        // The item the page's context menu shows.
        ShownWindow shown(QStringLiteral("frmPageSource"));
        // Triggering the ViewSource action directly does what choosing the item in the page's
        // context menu does.
        view->contentPage()->action(QWebEnginePage::ViewSource)->trigger();
        QWidget *source = shown.wait(20000);
        QVERIFY(source);
        QVERIFY2(source->windowTitle().startsWith(QStringLiteral("页面源代码")), qPrintable(source->windowTitle()));
        QVERIFY(source->windowTitle().contains(address.toDisplayString()));
        auto *text = source->findChild<QPlainTextEdit *>(QStringLiteral("mmoSource"));
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        QVERIFY2(text->toPlainText().contains(QStringLiteral("<p id=\"mark\">源代码 4711</p>")),
                 qPrintable(text->toPlainText()));
        QVERIFY(source->windowFlags() & Qt::WindowCloseButtonHint);
        auto *note = source->findChild<QLabel *>(QStringLiteral("lblSourceCut"));
        // For a small page the note exists but stays hidden; isVisibleTo judges it against the
        // source window.
        QVERIFY(note && !note->isVisibleTo(source)); // nothing left out

        // The QPointer turns null only when the window is destroyed, which the QTRY loop waits for
        // after close.
        QPointer<QWidget> closed = source;
        QVERIFY(source->close());
        QTRY_VERIFY(closed.isNull()); // gone, not only hidden
        QVERIFY(window.isVisible());
    }

    void excerpt_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("cut");
        // limit 10
        QTest::newRow("short") << QStringLiteral("abc") << QStringLiteral("abc") << false;
        QTest::newRow("exactly the limit") << QStringLiteral("0123456789") << QStringLiteral("0123456789") << false;
        // The first 10 characters end in "9" after a break at index 8, so the cut goes back to
        // that break: 9 characters shown.
        QTest::newRow("whole lines") << QStringLiteral("0123\n567\n9ab\n") << QStringLiteral("0123\n567\n") << true;
        // The break is the tenth character itself, so all 10 characters are kept.
        QTest::newRow("a break just before the limit")
            << QStringLiteral("012345678\nab") << QStringLiteral("012345678\n") << true;
        QTest::newRow("one long line") << QStringLiteral("0123456789abcdef") << QStringLiteral("0123456789") << true;
        // A break as early as the third character does not pull the cut back; all 10 characters
        // are kept.
        QTest::newRow("a short line, then a long one")
            << QStringLiteral("01\n3456789abcdef") << QStringLiteral("01\n3456789") << true;
        // The emoji is two UTF-16 units at indices 9 and 10; the limit falls between them, so the
        // cut stops at 9 characters.
        QTest::newRow("not half a character")
            << (QStringLiteral("012345678") + QString::fromUtf8("😀") + QStringLiteral("x"))
            << QStringLiteral("012345678") << true;
    }
    void excerpt()
    {
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QFETCH(bool, cut);
        // wasCut starts as the opposite of the expected value, so the check fails unless
        // pageSourceExcerpt writes it.
        bool wasCut = !cut;
        QCOMPARE(pageSourceExcerpt(source, 10, &wasCut), shown);
        QCOMPARE(wasCut, cut);
    }

    // A page far larger than anyone reads by eye: the window shows its beginning and says it was cut.
    void hugePageIsCut()
    {
        const QString folder = QStringLiteral("source-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString dir = testenv::need("LANYUE_HTTP_DIR") + u'/' + folder;
        QVERIFY(QDir().mkpath(dir));
        const auto removeDir = qScopeGuard([dir] { QDir(dir).removeRecursively(); });
        QFile page(dir + QStringLiteral("/big.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><head><meta charset=\"utf-8\"><title>big</title></head><body>\n");
        // Each line is 3 + 120 + 5 = 128 bytes, so reaching 16 MiB takes 131072 lines when every
        // write is whole.
        const QByteArray line = QByteArray("<p>") + QByteArray(120, 'x') + "</p>\n";
        qint64 written = 0;
        while (written < 16 * 1024 * 1024)
            written += page.write(line);
        // The marker sits at the very end; its absence from the window shows the tail was dropped.
        page.write("<p id=\"end\">the end</p></body></html>\n");
        page.close();

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new TContentBrowser(&window);
        view->setMinimumSize(542, 200);
        layout->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy loaded(view->contentPage(), &QWebEnginePage::loadFinished);
        view->navigate(QUrl(testenv::need("LANYUE_HTTP_URL") + u'/' + folder + QStringLiteral("/big.html")));
        // Longer waits than in the small test allow for loading and handing over a page of over 16
        // MiB.
        QVERIFY(loaded.wait(60000));
        QVERIFY(loaded.first().first().toBool());

        ShownWindow shown(QStringLiteral("frmPageSource"));
        view->contentPage()->action(QWebEnginePage::ViewSource)->trigger();
        QWidget *source = shown.wait(60000);
        QVERIFY(source);
        auto *text = source->findChild<QPlainTextEdit *>(QStringLiteral("mmoSource"));
        auto *note = source->findChild<QLabel *>(QStringLiteral("lblSourceCut"));
        QVERIFY(text && note);
        const QString shownText = text->toPlainText();
        // The shown text must fit kPageSourceLimit yet exceed half of it, so the cut does not fall
        // far short of the limit.
        QVERIFY2(shownText.size() <= kPageSourceLimit, qPrintable(QString::number(shownText.size())));
        QVERIFY(shownText.size() > kPageSourceLimit / 2);
        QVERIFY(shownText.startsWith(QStringLiteral("<html>")));
        QVERIFY2(shownText.endsWith(QStringLiteral("</p>\n")), qPrintable(shownText.right(20))); // whole lines
        QVERIFY(!shownText.contains(QStringLiteral("the end")));
        QVERIFY(note->isVisibleTo(source));
        QVERIFY2(note->text().contains(QStringLiteral("只显示了前")), qPrintable(note->text()));
        // The note must name what was left out; "16." is looked for against a page of just over 16
        // MiB.
        QVERIFY2(note->text().contains(QStringLiteral("16.")), qPrintable(note->text()));
        source->close();
    }
};

QTEST_MAIN(TestPageSource)
#include "test_page_source.moc"
