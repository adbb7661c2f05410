// The report shelf: building its panels, filling them from t_magzine, and the read and download buttons.
#include "reports/report_shelf.h"

#include "data/app_error.h"
#include "data/dm_Main.h"
#include "platform/system_browser.h"
#include "reports/frm_FTP.h"
#include "ui/error_report.h"
#include "ui/gui_common.h"
#include "ui/modal_window.h"
#include "ui/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A report title of fixed width: a title longer than the panel ends in "…" (the whole title in
// its tool tip) instead of being cut off on both sides.
class TTitleLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

constexpr auto kPlaceholderFile = "none.png";

struct PanelPlace
{
    const char *name;
    int left, top, width, height;
};
constexpr PanelPlace kPlaces[TShelf::kPanels] = {
    { "spnl0", 3, 4, 172, 273 },     { "spnl4", 179, 4, 115, 165 },   { "spnl5", 300, 4, 115, 165 },
    { "spnl6", 421, 4, 115, 165 },   { "spnl7", 179, 174, 115, 165 }, { "spnl8", 300, 174, 115, 165 },
    { "spnl9", 421, 174, 115, 165 },
};

// The built-in picture of the design state.
QPixmap builtInPlaceholder(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(236, 243, 246));
    QPainter painter(&pixmap);
    painter.setPen(QColor(43, 53, 77));
    painter.drawRect(0, 0, width - 1, height - 1);
    return pixmap;
}

QString N(int n)
{
    return QString::number(n);
}

} // namespace

TShelf TReportShelf::createShelf(QWidget *sheet)
{
    TShelf made;
    made.spnlShenyan = new QFrame(sheet);
    QWidget *shelf = made.spnlShenyan;
    shelf->setObjectName(QStringLiteral("spnlShenyan"));
    shelf->setGeometry(0, 0, 542, 344);
    if (!sheet->layout()) {
        auto *fill = new QVBoxLayout(sheet);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(shelf);
    }
    for (int n = 0; n < TShelf::kPanels; ++n) {
        const PanelPlace &place = kPlaces[n];
        TShelfPanel &record = made.panels[n];
        const bool large = n == 0;
        auto *panel = new QFrame(shelf);
        record.spnl = panel;
        panel->setObjectName(QLatin1String(place.name));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setGeometry(place.left, place.top, place.width, place.height);
        // Picture at the top, the title under it, the two buttons side by side at the bottom.
        const int pictureW = large ? 160 : 94;
        const int pictureH = large ? 216 : 118;
        const int pictureX = (place.width - pictureW) / 2;
        const int pictureY = large ? 7 : 5;
        const int buttonW = large ? 79 : 51;
        const int buttonH = large ? 22 : 20;
        const int buttonY = place.height - buttonH - (large ? 5 : 3);
        const int titleY = pictureY + pictureH + 2;

        auto *image = record.imge = new QLabel(panel);
        image->setObjectName(QStringLiteral("imge") + N(n));
        image->setGeometry(pictureX, pictureY, pictureW, pictureH);
        image->setScaledContents(true);
        image->setPixmap(builtInPlaceholder(pictureW, pictureH));

        auto *title = record.lble = new TTitleLabel(QStringLiteral("未发布"), panel);
        title->setObjectName(QStringLiteral("lble") + N(n));
        title->setTextFormat(Qt::PlainText); // the report's title as the database holds it
        title->setAlignment(Qt::AlignCenter);
        title->setGeometry(4, titleY, place.width - 8, buttonY - titleY - 1);
        title->setFixedWidth(place.width - 8);
        title->setStyleSheet(QStringLiteral("QLabel { color: rgb(43,53,77); } QLabel:disabled { color: gray; }"));
        title->setEnabled(false);

        auto *read = record.btnRead
            = new QPushButton(large ? QStringLiteral("在线阅读") : QStringLiteral("阅读"), panel);
        read->setObjectName(QStringLiteral("btne") + N(n) + u'1');
        read->setFlat(true);
        read->setGeometry(place.width / 2 - 2 - buttonW, buttonY, buttonW, buttonH);
        read->setEnabled(false);

        auto *download = record.btnDownload
            = new QPushButton(large ? QStringLiteral("本期下载") : QStringLiteral("下载"), panel);
        download->setObjectName(QStringLiteral("btne") + N(n) + u'2');
        download->setFlat(true);
        download->setGeometry(place.width / 2 + 2, buttonY, buttonW, buttonH);
        download->setEnabled(false);
    }
    return made;
}

TReportShelf::TReportShelf(const TShelf &shelf, QWidget *mainWindow, TdmMain &dm, const TCurrentUser &user,
                           TClientSettings &settings, QPushButton *btn2, QPushButton *btn3, QObject *parent)
    : QObject(parent)
    , m_shelf(shelf)
    , m_dm(dm)
    , m_store(dm)
    , m_user(user)
    , m_settings(settings)
{
    // Qt's own dialog: it carries the program's skin, and tests can fill it.
    dlgDown = ui::makeSaveDialog(mainWindow, QString());
    dlgDown->setObjectName(QStringLiteral("dlgDown"));
    dlgDown->setOption(QFileDialog::DontConfirmOverwrite);

    for (int n = 0; n < TShelf::kPanels; ++n) {
        const TShelfPanel &p = m_shelf.panels[n];
        connect(p.btnRead, &QPushButton::clicked, this,
                [this, n, b = p.btnRead] { runDisabled(b, [this, n] { return btne01Click(n); }); });
        connect(p.btnDownload, &QPushButton::clicked, this,
                [this, n, b = p.btnDownload] { runDisabled(b, [this, n] { return btne02Click(n); }); });
    }
    if (btn2)
        connect(btn2, &QPushButton::clicked, this, [this, btn2] { runDisabled(btn2, [this] { return btn2Click(); }); });
    if (btn3)
        connect(btn3, &QPushButton::clicked, this, [this, btn3] { runDisabled(btn3, [this] { return btn3Click(); }); });
}

TReportShelf::~TReportShelf() = default;

void TReportShelf::runDisabled(QPushButton *button, std::function<QCoro::Task<>()> flow)
{
    button->setEnabled(false);
    guardedFlow(this, [button = QPointer<QPushButton>(button), flow = std::move(flow)]() -> QCoro::Task<> {
        const auto enable = qScopeGuard([button] {
            if (button)
                button->setEnabled(true);
        });
        co_await flow();
    });
}

// The built-in pictures live in this static library; make sure the linker keeps them.
static void initBuiltinPictures()
{
    Q_INIT_RESOURCE(reports);
}

static QString builtinPlaceholder()
{
    static const bool registered = (initBuiltinPictures(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/lanyue/reports/none.png");
}

QPixmap TReportShelf::placeholder() const
{
    // The program's own none.png; should it be missing or unreadable, the built-in copy serves
    // and the shelf goes on.
    QPixmap picture;
    if (!picture.load(m_dm.programFolder() + QLatin1String(kPlaceholderFile)))
        picture.load(builtinPlaceholder());
    return picture;
}

void TReportShelf::fillPanel(TShelfPanel &panel, const QPixmap &placeholder, const TReport *report)
{
    panel.imge->setPixmap(placeholder);
    // A reset leaves the title enabled or not as it was: only a report enables it.
    if (report)
        panel.lble->setEnabled(true);
    panel.lble->setText(report ? report->title : QStringLiteral("暂未发布"));
    panel.lble->setToolTip(report ? ui::plainToolTip(report->title) : QString());
    panel.lble->setAccessibleDescription(report ? report->title : QString()); // not the tool tip's markup
    panel.reportId = report ? std::optional(report->id) : std::nullopt;
    panel.btnRead->setEnabled(report != nullptr);
    panel.btnDownload->setEnabled(report != nullptr);
    // Every panel's buttons read alike: a screen reader says which report each one is for. The
    // texts shown stay the design's; without a report the buttons are named by them.
    panel.btnRead->setAccessibleName(report ? panel.btnRead->text() + u' ' + report->title : QString());
    panel.btnDownload->setAccessibleName(report ? panel.btnDownload->text() + u' ' + report->title : QString());
}

void TReportShelf::ClearReportShelf()
{
    const QPixmap picture = placeholder();
    for (TShelfPanel &p : m_shelf.panels)
        fillPanel(p, picture, nullptr);
}

QCoro::Task<> TReportShelf::LoadReportShelf(int customerType)
{
    if (!m_dm.EnsureConnected())
        co_return;
    ShowReportShelf({}); // reset while the statement runs
    QList<TReport> reports;
    try {
        reports = co_await m_store.newest(customerType, TShelf::kPanels);
    } catch (const DatabaseError &) {
        co_return; // the shelf stays reset, without a word
    }
    ShowReportShelf(reports);
}

void TReportShelf::ShowReportShelf(const QList<TReport> &reports)
{
    const QPixmap picture = placeholder();
    for (int n = 0; n < TShelf::kPanels; ++n)
        fillPanel(m_shelf.panels[n], picture, n < reports.size() ? &reports.at(n) : nullptr);
}

QCoro::Task<std::optional<TReport>> TReportShelf::item(int customerType, std::optional<qlonglong> itemId)
{
    if (itemId) {
        std::optional<TReport> report = co_await m_store.byId(*itemId);
        co_return report;
    }
    const QList<TReport> newest = co_await m_store.newest(customerType, 1);
    co_return newest.isEmpty() ? std::nullopt : std::optional(newest.first());
}

QCoro::Task<> TReportShelf::ReadItemOnline(int customerType, std::optional<qlonglong> itemId)
{
    if (!m_dm.EnsureConnected())
        co_return;
    const std::optional<TReport> report = co_await item(customerType, itemId);
    if (report && !report->url.isEmpty())
        OpenInInternetExplorer(report->url);
}

QCoro::Task<> TReportShelf::DownloadItem(int customerType, std::optional<qlonglong> itemId)
{
    if (!m_dm.EnsureConnected())
        co_return;
    const QPointer<TReportShelf> self(this);
    const std::optional<TReport> report = co_await item(customerType, itemId);
    if (!self || !report || report->file.isEmpty())
        co_return;
    const QString remote = report->file;
    const QString title = report->title;
    const QString suffix = LastFourChars(remote);
    dlgDown->setNameFilter(u"*"_s + suffix);
    // The folder the customer saved into last, at first the downloads folder (or the home folder).
    if (m_lastFolder.isEmpty() || !QDir(m_lastFolder).exists()) {
        m_lastFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!QDir(m_lastFolder).exists())
            m_lastFolder = QDir::homePath();
    }
    dlgDown->setDirectory(m_lastFolder);
    dlgDown->selectFile(ProposedFileName(title, suffix));
    if (ui::execModal(*dlgDown) != QDialog::Accepted)
        co_return;
    const QString local = dlgDown->selectedFiles().value(0);
    if (local.isEmpty())
        co_return;
    m_lastFolder = QFileInfo(local).absolutePath();
    if (!m_frmFTP) {
        // The download window's creation reads loader.ini's FTP section again (an error goes to
        // the general error box); every download reads it from the owner from then on.
        guarded([&] { m_settings.LoadServerSettings(); });
        m_frmFTP = std::make_unique<TfrmFTP>(m_settings);
    }
    m_frmFTP->setTransfer(remote, local);
    ui::execModal(*m_frmFTP);
}

QString TReportShelf::LastFourChars(const QString &text)
{
    return text.right(4);
}

QString TReportShelf::ProposedFileName(const QString &title, const QString &suffix)
{
    QString name = title + suffix;
    name.replace(u'/', u'_');
    name.replace(u'\\', u'_');
    return name;
}

QCoro::Task<> TReportShelf::btne01Click(int n)
{
    const std::optional<qlonglong> itemId = panel(n).reportId;
    if (!itemId || !m_dm.EnsureConnected())
        co_return; // a reset panel shows no report
    co_await ReadItemOnline(m_user.Type, itemId);
}

QCoro::Task<> TReportShelf::btne02Click(int n)
{
    const std::optional<qlonglong> itemId = panel(n).reportId;
    if (!itemId || !m_dm.EnsureConnected())
        co_return;
    co_await DownloadItem(m_user.Type, itemId);
}

QCoro::Task<> TReportShelf::btn2Click()
{
    if (m_dm.EnsureConnected())
        co_await ReadItemOnline(0, std::nullopt);
}

QCoro::Task<> TReportShelf::btn3Click()
{
    if (m_dm.EnsureConnected())
        co_await DownloadItem(0, std::nullopt);
}
