// The content browser: lazy page, silent script dialogs, Ctrl+N ignored, new windows in the
// system browser, downloads saved where the customer chooses with a progress window, the page's
// source in a window of its own.
#include "web/content_browser.h"

#include "platform/system_browser.h"
#include "ui/error_report.h"
#include "ui/modal_window.h"
#include "ui/save_dialog.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <memory>

namespace {

QString megabytes(qint64 bytes)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(bytes) / 1048576.0, 'f', 2);
}

// Progress of one download started by a page; closes itself when the file is complete.
class DownloadWindow final : public QDialog
{
public:
    DownloadWindow(QWebEngineDownloadRequest *download, QWidget *parent)
        : QDialog(parent)
        , m_download(download)
    {
        setObjectName(QStringLiteral("frmWebDownload"));
        setWindowTitle(QStringLiteral("文件下载"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto *name = new QLabel(this);
        name->setObjectName(QStringLiteral("lblFile"));
        name->setTextFormat(Qt::PlainText); // a name the web server chose
        name->setText(download->downloadFileName());
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("pgrsDownload"));
        m_bar->setRange(0, 0);
        m_status = new QLabel(this);
        m_status->setObjectName(QStringLiteral("lblDownload"));
        m_status->setTextFormat(Qt::PlainText);
        m_button = new QPushButton(QStringLiteral("取消"), this);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(m_button);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(name);
        layout->addWidget(m_bar);
        layout->addWidget(m_status);
        layout->addLayout(buttons);
        resize(360, sizeHint().height());

        connect(m_button, &QPushButton::clicked, this, [this] {
            if (m_download && !m_download->isFinished())
                m_download->cancel();
            close();
        });
        connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, &DownloadWindow::update);
        connect(download, &QWebEngineDownloadRequest::totalBytesChanged, this, &DownloadWindow::update);
        connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, &DownloadWindow::finished);
        update();
    }

private:
    void update()
    {
        if (!m_download)
            return;
        const qint64 received = m_download->receivedBytes();
        const qint64 total = m_download->totalBytes();
        if (total > 0) {
            // per mille: the bar counts in int, a file may be larger
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(received * 1000 / total));
            m_status->setText(QStringLiteral("已下载%1/%2MB").arg(megabytes(received), megabytes(total)));
        } else {
            m_status->setText(QStringLiteral("已下载%1MB").arg(megabytes(received)));
        }
    }

    void finished()
    {
        if (!m_download)
            return;
        if (m_download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            close();
            return;
        }
        m_bar->setRange(0, 1);
        m_bar->setValue(0);
        m_status->setText(QStringLiteral("下载失败：%1").arg(m_download->interruptReasonString()));
        m_button->setText(QStringLiteral("关闭"));
    }

    QPointer<QWebEngineDownloadRequest> m_download;
    QProgressBar *m_bar;
    QLabel *m_status;
    QPushButton *m_button;
};

// Bytes of text as UTF-8 would hold it, to say how large a source is in the customer's terms.
qint64 utf8Bytes(QStringView text)
{
    qint64 n = 0;
    for (const QChar c : text)
        n += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    return n;
}

// The source of a page as the engine holds it, to read and copy; closes like any window.
class PageSourceWindow final : public QWidget
{
public:
    PageSourceWindow(const QUrl &address, const QString &html, QWidget *owner)
        : QWidget(owner, Qt::Window)
    {
        setObjectName(QStringLiteral("frmPageSource"));
        setWindowTitle(QStringLiteral("页面源代码 - %1").arg(address.toDisplayString()));
        setAttribute(Qt::WA_DeleteOnClose);
        bool cut = false;
        const QString shown = pageSourceExcerpt(html, kPageSourceLimit, &cut);
        auto *note = new QLabel(this);
        note->setObjectName(QStringLiteral("lblSourceCut"));
        note->setTextFormat(Qt::PlainText);
        note->setContentsMargins(6, 4, 6, 4);
        note->setText(QStringLiteral("源代码共 %1 MB，过长，只显示了前 %2 MB")
                          .arg(megabytes(utf8Bytes(html)), megabytes(utf8Bytes(shown))));
        note->setVisible(cut);
        auto *text = new QPlainTextEdit(this);
        text->setObjectName(QStringLiteral("mmoSource"));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->setPlainText(shown);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(note);
        layout->addWidget(text);
        resize(800, 600);
    }
};

QString chooseSaveFile(QWidget *parent, const QString &proposed)
{
    std::unique_ptr<QFileDialog> dialog(ui::makeSaveDialog(parent, QStringLiteral("保存文件")));
    dialog->setObjectName(QStringLiteral("dlgSave"));
    dialog->setDirectory(QFileInfo(proposed).absolutePath());
    dialog->selectFile(QFileInfo(proposed).fileName());
    return ui::execModal(*dialog) == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
}

void downloadRequested(QWebEngineDownloadRequest *download)
{
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    QWidget *parent = QWebEngineView::forPage(download->page());
    const QString proposed = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    const QString chosen = chooseSaveFile(parent, proposed);
    if (chosen.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo target(chosen);
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
    auto *window = new DownloadWindow(download, parent ? parent->window() : nullptr);
    window->show();
}

class ContentPage final : public QWebEnginePage
{
public:
    ContentPage(bool silent, QObject *parent)
        : QWebEnginePage(parent)
        , m_silent(silent)
    {
        // A link or script that opens a new window shows the address in the system browser.
        connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest &request) {
            const QString address = request.requestedUrl().toString(QUrl::FullyEncoded);
            guardedLater([address] { OpenInInternetExplorer(address); });
        });
        // A certificate the engine does not trust is refused, never accepted silently.
        connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError &error) {
            QWebEngineCertificateError refused = error;
            refused.rejectCertificate();
        });
        QWebEngineProfile *profile = this->profile();
        if (!profile->property("lanyueDownloads").toBool()) {
            profile->setProperty("lanyueDownloads", true);
            QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &downloadRequested);
        }
    }

    // The engine would show the source in a new browser window, which the content tabs hand to the
    // system browser as a "view-source:" address it cannot open: the client shows it itself.
    void triggerAction(WebAction action, bool checked = false) override
    {
        if (action != ViewSource) {
            QWebEnginePage::triggerAction(action, checked);
            return;
        }
        QWidget *view = QWebEngineView::forPage(this);
        QPointer<QWidget> owner = view ? view->window() : nullptr;
        const QUrl address = url();
        toHtml([owner, address](const QString &html) { (new PageSourceWindow(address, html, owner))->show(); });
    }

protected:
    void javaScriptAlert(const QUrl &origin, const QString &msg) override
    {
        if (!m_silent)
            QWebEnginePage::javaScriptAlert(origin, msg);
    }
    bool javaScriptConfirm(const QUrl &origin, const QString &msg) override
    {
        return m_silent ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
    }
    bool javaScriptPrompt(const QUrl &origin, const QString &msg, const QString &defaultValue, QString *result) override
    {
        return m_silent ? false : QWebEnginePage::javaScriptPrompt(origin, msg, defaultValue, result);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override
    {
        if (!m_silent)
            QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
    }

private:
    bool m_silent;
};

} // namespace

QString pageSourceExcerpt(const QString &source, qsizetype limit, bool *cut)
{
    *cut = source.size() > limit;
    if (!*cut)
        return source;
    qsizetype end = limit;
    const qsizetype lineEnd = source.lastIndexOf(u'\n', limit - 1);
    if (lineEnd >= limit / 2)
        end = lineEnd + 1;
    else if (source.at(end - 1).isHighSurrogate())
        --end;
    return source.left(end);
}

TContentBrowser::TContentBrowser(QWidget *parent, Dialogs dialogs)
    : QWebEngineView(parent)
    , m_dialogs(dialogs)
{ }

static bool isCtrlN(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride
        && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_N && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

void TContentBrowser::childEvent(QChildEvent *event)
{
    QWebEngineView::childEvent(event);
    // The page's keys arrive at the engine's render widget, a child created with the page.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

bool TContentBrowser::eventFilter(QObject *watched, QEvent *event)
{
    // Ctrl+N would open a new browser window; inside the content tabs it does nothing. Claimed
    // as a shortcut override, then swallowed, it never reaches the page.
    if (isCtrlN(event)) {
        event->accept();
        return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

TContentBrowser::~TContentBrowser() = default;

QWebEnginePage *TContentBrowser::contentPage()
{
    if (!m_page) {
        m_page = new ContentPage(m_dialogs == Dialogs::Silent, this);
        setPage(m_page);
    }
    return m_page;
}

void TContentBrowser::navigate(const QUrl &address)
{
    contentPage()->load(address);
}

bool TContentBrowser::pageExists() const
{
    return m_page || findChild<QWebEnginePage *>(QString(), Qt::FindDirectChildrenOnly);
}

// The engine's own handlers create a page on first sight; until one exists the view is a plain widget.
void TContentBrowser::showEvent(QShowEvent *event)
{
    if (pageExists())
        QWebEngineView::showEvent(event);
    else
        QWidget::showEvent(event);
}

void TContentBrowser::hideEvent(QHideEvent *event)
{
    if (pageExists())
        QWebEngineView::hideEvent(event);
    else
        QWidget::hideEvent(event);
}

void TContentBrowser::closeEvent(QCloseEvent *event)
{
    if (pageExists())
        QWebEngineView::closeEvent(event);
    else
        QWidget::closeEvent(event);
}

void TContentBrowser::contextMenuEvent(QContextMenuEvent *event)
{
    if (pageExists())
        QWebEngineView::contextMenuEvent(event);
    else
        event->ignore();
}

void TContentBrowser::dragEnterEvent(QDragEnterEvent *event)
{
    if (pageExists())
        QWebEngineView::dragEnterEvent(event);
    else
        event->ignore();
}
