// "查看页面源代码" in a web tab's menu: the page's source in a window of the client, read-only and closable.
#include "content_browser.h"
#include "test_env.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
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
    explicit ShownWindow(const QString &name)
        : m_name(name)
    {
        qApp->installEventFilter(this);
    }
    // The window, once shown within ms; null otherwise.
    QWidget *wait(int ms)
    {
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
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->objectName() == m_name && !m_window) {
            m_window = static_cast<QWidget *>(watched);
            Q_EMIT shown();
        }
        return false;
    }

private:
    QString m_name;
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
        const auto removeDir = qScopeGuard([dir] { QDir(dir).removeRecursively(); });
        QFile page(dir + QStringLiteral("/page.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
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
        QSignalSpy loaded(view->contentPage(), &QWebEnginePage::loadFinished);
        const QUrl address(testenv::need("LANYUE_HTTP_URL") + u'/' + folder + QStringLiteral("/page.html"));
        view->navigate(address);
        QVERIFY(loaded.wait(20000));
        QVERIFY(loaded.first().first().toBool());

        // The item the page's context menu shows.
        ShownWindow shown(QStringLiteral("frmPageSource"));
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

        QPointer<QWidget> closed = source;
        QVERIFY(source->close());
        QTRY_VERIFY(closed.isNull()); // gone, not only hidden
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(TestPageSource)
#include "test_page_source.moc"
