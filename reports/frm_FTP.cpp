// The download window: its controls, the start and stop buttons, and the transfer events.
#include "reports/frm_FTP.h"

#include "platform/flow_scope.h"
#include "ui/error_report.h"
#include "ui/message_box.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

// Two decimals in the system locale without group separators, so 1234.5 gives "1234.50" and never
// "1,234.50"; the decimal mark still follows the locale.
QString fixed2(double value)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

// A label at its designed place, wide enough for what the transfer writes into it later
// ("速度1234.56 KB/s", "已下载1024.00/2048.00MB", "百分比100.00%") up to the next control.
QLabel *label(QWidget *parent, const char *name, const QString &text, int left, int top, int width)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(left, top);
    // The width comes from the caller; the height is the size hint of the starting text.
    l->resize(width, l->sizeHint().height());
    return l;
}

} // namespace

TfrmFTP::TfrmFTP(const TClientSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("frmFTP"));
    setWindowTitle(QStringLiteral("文件下载"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(425, 162);

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlFTP"));
    panel->setGeometry(0, 0, 425, 162);
    // Each width runs to the next label's left edge less a 4-pixel gap (134 − 12 − 4 = 118);
    // lblSize runs to the panel's right margin at 413 with no gap.
    lblSpeed = label(panel, "lblSpeed", QString(), 12, 12, 134 - 12 - 4);
    lblTime = label(panel, "lblTime", QString(), 134, 12, 274 - 134 - 4);
    lblSize = label(panel, "lblSize", QString(), 274, 12, 413 - 274);
    pgrsFile = new QProgressBar(panel);
    pgrsFile->setObjectName(QStringLiteral("pgrsFile"));
    pgrsFile->setGeometry(12, 36, 401, 17);
    pgrsFile->setTextVisible(false);
    // ClearFigures writes into the three labels and the bar, so it must come after all four are
    // created.
    ClearFigures();
    lblFile = label(panel, "lblFile", QStringLiteral("下载文件"), 12, 68, 401);
    edtFile = new QLineEdit(panel);
    edtFile->setObjectName(QStringLiteral("edtFile"));
    edtFile->setGeometry(12, 86, 401, 20);
    // Disabled, the field only shows the remote path that setTransfer puts there.
    edtFile->setEnabled(false);
    btnStart = new QPushButton(QStringLiteral("开始下载"), panel);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setGeometry(201, 124, 103, 24);
    btnStart->setFlat(true);
    // Without auto-default, pressing Enter in the dialog neither starts nor stops a download.
    btnStart->setAutoDefault(false);
    btnStop = new QPushButton(QStringLiteral("终止下载"), panel);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setGeometry(310, 124, 103, 24);
    btnStop->setFlat(true);
    btnStop->setAutoDefault(false);

    // btnStartClick is a coroutine, so it runs through guardedFlow with m_flows; btnStopClick is
    // synchronous and only needs guarded.
    connect(btnStart, &QPushButton::clicked, this,
            [this] { guardedFlow(m_flows, [this] { return btnStartClick(); }); });
    connect(btnStop, &QPushButton::clicked, this, [this] { guarded([&] { btnStopClick(); }); });
}

TfrmFTP::~TfrmFTP()
{
    // The program is ending with a download under way: it stops, and nobody is told.
    if (m_transferring)
        m_session.abandon();
}

void TfrmFTP::ClearFigures()
{
    lblSpeed->setText(QStringLiteral("下载速度"));
    lblTime->setText(QStringLiteral("已下载"));
    lblSize->setText(QStringLiteral("百分比"));
    // Resetting the range to 0..100 clears a maximum scaled for an earlier file; TransferSize sets
    // the real one.
    pgrsFile->setRange(0, 100);
    pgrsFile->setValue(0);
}

void TfrmFTP::showEvent(QShowEvent *event)
{
    // The window is kept between downloads and opened again for each.
    if (!m_transferring)
        ClearFigures();
    QDialog::showEvent(event);
}

QString TfrmFTP::SpeedText(double kilobytesPerSecond)
{
    return QStringLiteral("速度") + fixed2(kilobytesPerSecond) + QStringLiteral(" KB/s");
}

QString TfrmFTP::DownloadedText(qint64 bytes, qint64 size)
{
    // Dividing by 1048576 (1024 × 1024) gives MB: 1572864 of 3145728 bytes reads "已下载1.50/3.00MB".
    return QStringLiteral("已下载") + fixed2(double(bytes) / 1048576.0) + u'/' + fixed2(double(size) / 1048576.0)
        + QStringLiteral("MB");
}

QString TfrmFTP::PercentText(qint64 bytes, qint64 size)
{
    // A size of 0 would divide by zero; TransferProgress calls this only when RemoteFileSize is
    // above 0. 512 of 2048 bytes reads "百分比25.00%".
    return QStringLiteral("百分比") + fixed2(double(bytes) * 100.0 / double(size)) + u'%';
}

void TfrmFTP::setTransfer(const QString &remotePath, const QString &localPath)
{
    // Only stored for the next btnStartClick; nothing starts here.
    m_remotePath = remotePath;
    m_localPath = localPath;
    edtFile->setText(remotePath);
}

QCoro::Task<> TfrmFTP::btnStartClick()
{
    if (m_transferring)
        co_return; // the running download's handler closes the window
    const bool ok = co_await DownloadFile(m_remotePath, m_localPath);
    if (!ok) {
        const QString refusal = m_session.lastRefusal();
        showMessage(this, refusal.isEmpty() ? u"文件下载失败"_s : u"文件下载失败\n"_s + refusal, QMessageBox::Warning);
    }
    // Reached after success and failure alike; m_transferring is already false, so closeEvent lets
    // the window close.
    close();
}

void TfrmFTP::btnStopClick()
{
    // This only asks the session to stop; the window stays until transferFinished resumes
    // DownloadFile and btnStartClick closes it.
    m_session.stop();
}

QCoro::Task<bool> TfrmFTP::DownloadFile(QString remotePath, QString localPath)
{
    const TServerSettings settings = m_settings.ServerSettings();
    TFtpSession::Server server;
    server.host = settings.host;
    server.port = portNumber(settings.port2, u"loader.ini 中的 FTP 端口"_s);
    server.username = settings.username;
    server.password = settings.password;
    server.trust = serviceTrust(m_settings.programFolder());

    // The session reports from its transfer thread through queued calls, so every handler runs
    // here, on the window's thread.
    QPointer<TfrmFTP> self(this);
    // Each handler is queued onto this window; the QPointer is checked when the call runs, so a
    // report arriving after the window is gone does nothing.
    auto post = [self](auto &&handler) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, handler] {
                if (self)
                    handler(*self);
            },
            Qt::QueuedConnection);
    };
    TFtpSession::Observer observer;
    // The arguments are captured by value because the posted handler runs later, on the window's
    // thread.
    observer.sizeKnown = [post](qint64 size) { post([size](TfrmFTP &w) { w.TransferSize(size); }); };
    observer.transferBegin = [post] { post([](TfrmFTP &w) { w.TransferBegin(); }); };
    observer.progress
        = [post](qint64 bytes, qint64 ms) { post([bytes, ms](TfrmFTP &w) { w.TransferProgress(bytes, ms); }); };
    observer.transferEnd = [post] { post([](TfrmFTP &w) { w.TransferEnd(); }); };

    ClearFigures();
    // Set before the start, so reject and closeEvent refuse to close the window until the result
    // arrives.
    m_transferring = true;
    m_session.clearStop(); // a stop pressed before the start has no effect
    m_session.start(server, remotePath, localPath, observer, [self](bool result) {
        if (self)
            Q_EMIT self->transferFinished(result);
    });
    auto finished = flow::signal(this, &TfrmFTP::transferFinished);
    // The bool carried by transferFinished is the download's result.
    const bool ok = co_await finished;
    m_transferring = false;
    co_return ok;
}

void TfrmFTP::TransferSize(qint64 size)
{
    RemoteFileSize = size;
    // QProgressBar takes int, so the size is shifted right until it fits: 5368709120 bytes needs
    // shift 2, giving a maximum of 1342177280. TransferProgress shifts the byte count by the same
    // amount.
    m_barShift = 0;
    while ((size >> m_barShift) > INT_MAX)
        ++m_barShift;
    pgrsFile->setMaximum(int(size >> m_barShift));
}

void TfrmFTP::TransferBegin()
{
    TransferSpeed = 0;
}

void TfrmFTP::TransferProgress(qint64 bytes, qint64 elapsedMs)
{
    // At 0 ms the previous speed is kept (0 after TransferBegin), avoiding a division by zero;
    // 2048000 bytes in 2000 ms gives 1000.00 KB/s.
    if (elapsedMs > 0)
        TransferSpeed = double(bytes) / 1024.0 / (double(elapsedMs) / 1000.0);
    lblSpeed->setText(SpeedText(TransferSpeed));
    pgrsFile->setValue(int(bytes >> m_barShift));
    // While the size is unknown or 0, the downloaded label keeps its last text.
    if (RemoteFileSize > 0)
        lblTime->setText(DownloadedText(bytes, RemoteFileSize));
    // A zero-length file leaves the bar's maximum at 0, and the percentage is then not written.
    if (pgrsFile->maximum() > 0 && RemoteFileSize > 0)
        lblSize->setText(PercentText(bytes, RemoteFileSize));
}

void TfrmFTP::TransferEnd()
{
    pgrsFile->setValue(0);
    TransferSpeed = 0;
}

void TfrmFTP::reject()
{
    if (m_transferring)
        return; // the transfer ends first; its handler closes the window
    QDialog::reject();
}

void TfrmFTP::closeEvent(QCloseEvent *event)
{
    if (m_transferring) {
        // Ignored, the title bar's close button does nothing while the transfer runs.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
