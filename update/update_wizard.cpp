// TUpdateWizard: three pages on a stacked widget, each with its own buttons.
#include "update/update_wizard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Plain-text format keeps version numbers and release notes from being read as rich text. Word
// wrap keeps long messages inside the 440-pixel-wide dialog.
QLabel *plainLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setText(text);
    return l;
}

// With auto-default off, Enter does not click whichever button has focus, so neither install nor
// restart starts by accident.
QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

// The leading stretch pushes the buttons to the right. The row has no parent until the caller adds
// it with addLayout.
QHBoxLayout *buttonRow(std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton *b : buttons)
        row->addWidget(b);
    return row;
}

// Rounds up, so any nonzero amount shows at least 1 KB: 1 byte gives "1 KB", 1025 bytes give "2
// KB".
QString kilobytes(qint64 bytes)
{
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

} // namespace

// The pages are added in the order Offer, Download, Done. This must match the Page enum, because
// page(), showDownload and showDone use the enum value as the stack index. WA_DeleteOnClose makes
// the dialog delete itself once closed. ApplicationModal blocks the program's other windows while
// it is open.
TUpdateWizard::TUpdateWizard(const QString &currentVersion, const QString &newVersion, const QString &notes,
                             QWidget *parent)
    : QDialog(parent)
    , m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("frmUpdate"));
    setWindowTitle(QStringLiteral("澜岳投顾 - 软件更新"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    resize(440, 320);
    m_pages->setObjectName(QStringLiteral("stkPages"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);

    // Offer: the new version and its release notes, as plain text.
    auto *offer = new QWidget(m_pages);
    offer->setObjectName(QStringLiteral("pageOffer"));
    auto *offerLayout = new QVBoxLayout(offer);
    offerLayout->addWidget(plainLabel(QStringLiteral("发现新版本 %1（当前版本 %2）。").arg(newVersion, currentVersion),
                                      "lblVersion", offer));
    offerLayout->addWidget(plainLabel(QStringLiteral("更新说明："), "lblNotes", offer));
    m_notes = new QPlainTextEdit(offer);
    m_notes->setObjectName(QStringLiteral("mmoNotes"));
    m_notes->setReadOnly(true);
    m_notes->setPlainText(notes);
    offerLayout->addWidget(m_notes);
    QPushButton *install = button(QStringLiteral("下载并安装"), "btnInstall", offer);
    QPushButton *cancel = button(QStringLiteral("取消"), "btnCancel", offer);
    offerLayout->addLayout(buttonRow({ install, cancel }));
    // Offer is the first page added, so it is the one shown when the dialog opens.
    m_pages->addWidget(offer);

    // Download: progress and a way out.
    auto *download = new QWidget(m_pages);
    download->setObjectName(QStringLiteral("pageDownload"));
    auto *downloadLayout = new QVBoxLayout(download);
    m_status = plainLabel(QStringLiteral("正在下载新版本 %1...").arg(newVersion), "lblStatus", download);
    downloadLayout->addWidget(m_status);
    m_progress = new QProgressBar(download);
    m_progress->setObjectName(QStringLiteral("prgDownload"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    downloadLayout->addWidget(m_progress);
    m_amount = plainLabel(QString(), "lblAmount", download);
    downloadLayout->addWidget(m_amount);
    downloadLayout->addStretch();
    m_stop = button(QStringLiteral("取消"), "btnStop", download);
    downloadLayout->addLayout(buttonRow({ m_stop }));
    m_pages->addWidget(download);

    // Done: the new version is in place; a restart starts it.
    auto *done = new QWidget(m_pages);
    done->setObjectName(QStringLiteral("pageDone"));
    auto *doneLayout = new QVBoxLayout(done);
    doneLayout->addWidget(plainLabel(QStringLiteral("新版本已安装，重启程序后生效。"), "lblDone", done));
    doneLayout->addWidget(
        plainLabel(QStringLiteral("版本 %1，是否现在重新启动？").arg(newVersion), "lblRestart", done));
    doneLayout->addStretch();
    QPushButton *restart = button(QStringLiteral("立即重启"), "btnRestart", done);
    QPushButton *later = button(QStringLiteral("稍后重启"), "btnLater", done);
    doneLayout->addLayout(buttonRow({ restart, later }));
    m_pages->addWidget(done);

    // Both cancel buttons go through reject, as do Esc and the window's close button, so the guard
    // in reject covers every way out.
    connect(install, &QPushButton::clicked, this, &TUpdateWizard::installRequested);
    connect(cancel, &QPushButton::clicked, this, &TUpdateWizard::reject);
    connect(m_stop, &QPushButton::clicked, this, &TUpdateWizard::reject);
    connect(restart, &QPushButton::clicked, this, &TUpdateWizard::restartRequested);
    connect(later, &QPushButton::clicked, this, &TUpdateWizard::closeQuietly);
}

// Valid only because the stack's indices follow the Page enum.
TUpdateWizard::Page TUpdateWizard::page() const
{
    return static_cast<Page>(m_pages->currentIndex());
}

void TUpdateWizard::showDownload()
{
    m_pages->setCurrentIndex(Download);
}

// Clamped to 100, and 0 when the total is unknown or zero. Example: received 1536 of total 2048
// gives 75 % and the text "2 KB / 2 KB", since both round up.
void TUpdateWizard::setProgress(qint64 received, qint64 total)
{
    m_progress->setValue(total > 0 ? int(qMin<qint64>(100, received * 100 / total)) : 0);
    m_amount->setText(QStringLiteral("%1 / %2").arg(kilobytes(received), kilobytes(total)));
}

// The disabled stop button marks the verifying state: reject reads it and refuses to close while
// the package is checked and installed.
void TUpdateWizard::showVerifying()
{
    m_status->setText(QStringLiteral("正在校验并安装新版本..."));
    m_stop->setEnabled(false);
}

void TUpdateWizard::showDone()
{
    m_pages->setCurrentIndex(Done);
}

// m_quiet is set before close so the reject that follows neither emits cancelRequested nor is held
// back by the verifying guard.
void TUpdateWizard::closeQuietly()
{
    m_quiet = true;
    close();
}

// abandon is worked out before m_quiet is set, so only the first reject can emit cancelRequested.
// Any later call finds m_quiet set and stays silent.
void TUpdateWizard::reject()
{
    // While verifying and installing nothing may interrupt; the last page has nothing to abandon.
    if (!m_quiet && page() == Download && !m_stop->isEnabled())
        return;
    const bool abandon = !m_quiet && page() != Done;
    m_quiet = true;
    QDialog::reject();
    if (abandon)
        Q_EMIT cancelRequested();
}
