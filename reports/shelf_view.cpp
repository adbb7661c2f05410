// TShelfView: the panels of the report shelf, their design state and the reports they show.
#include "reports/shelf_view.h"

#include "ui/gui_common.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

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

struct PanelPlace
{
    const char *name;
    int left, top, width, height;
};
constexpr PanelPlace kPlaces[TShelfView::kPanels] = {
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

TShelfView::TShelfView(QWidget *sheet)
    : QFrame(sheet)
{
    setObjectName(QStringLiteral("spnlShenyan"));
    setGeometry(0, 0, 542, 344);
    if (!sheet->layout()) {
        auto *fill = new QVBoxLayout(sheet);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(this);
    }
    for (int n = 0; n < kPanels; ++n) {
        const PanelPlace &place = kPlaces[n];
        Panel &record = m_panels[n];
        const bool large = n == 0;
        auto *panel = new QFrame(this);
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

        connect(read, &QPushButton::clicked, this, [this, n] { Q_EMIT readRequested(n); });
        connect(download, &QPushButton::clicked, this, [this, n] { Q_EMIT downloadRequested(n); });
    }
}

void TShelfView::showReports(const QList<TReport> &reports, const QPixmap &picture)
{
    for (int n = 0; n < kPanels; ++n)
        showReport(m_panels[n], picture, n < reports.size() ? &reports.at(n) : nullptr);
}

void TShelfView::showReport(Panel &panel, const QPixmap &picture, const TReport *report)
{
    panel.imge->setPixmap(picture);
    // A reset leaves the title enabled or not as it was: only a report enables it.
    if (report)
        panel.lble->setEnabled(true);
    panel.lble->setText(report ? report->title : QStringLiteral("暂未发布"));
    panel.lble->setToolTip(report ? ui::plainToolTip(report->title) : QString());
    panel.lble->setAccessibleDescription(report ? report->title : QString()); // not the tool tip's markup
    panel.filled = report != nullptr;
    updateButtons(panel);
    // Every panel's buttons read alike: a screen reader says which report each one is for. The
    // texts shown stay the design's; without a report the buttons are named by them.
    panel.btnRead->setAccessibleName(report ? panel.btnRead->text() + u' ' + report->title : QString());
    panel.btnDownload->setAccessibleName(report ? panel.btnDownload->text() + u' ' + report->title : QString());
}

void TShelfView::setPanelBusy(int panel, Action action, bool busy)
{
    Panel &p = m_panels.at(panel);
    (action == Action::Read ? p.readBusy : p.downloadBusy) = busy;
    updateButtons(p);
}

void TShelfView::updateButtons(Panel &panel)
{
    panel.btnRead->setEnabled(panel.filled && !panel.readBusy);
    panel.btnDownload->setEnabled(panel.filled && !panel.downloadBusy);
}
