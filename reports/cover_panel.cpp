// The cover panel: its controls, and the cover picture followed from zhanbao.png.
#include "reports/cover_panel.h"

#include "data/dm_Main.h"
#include "ui/error_report.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace {

// The program's own cover until the service's zhanbao.png is there.
QPixmap builtinCover()
{
    QPixmap pm(QStringLiteral(":/lanyue/cover.png"));
    if (pm.isNull()) {
        pm = QPixmap(160, 216);
        pm.fill(QColor(236, 243, 246));
    }
    return pm;
}

} // namespace

TCoverPanel::TCoverPanel(TdmMain &dm, QWidget *parent)
    : QFrame(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("spnl3"));
    setGeometry(8, 138, 172, 265);
    setFrameShape(QFrame::StyledPanel);
    img2 = new QLabel(this);
    img2->setObjectName(QStringLiteral("img2"));
    img2->setGeometry(6, 7, 160, 216);
    img2->setAlignment(Qt::AlignCenter);
    img2->setAccessibleName(QStringLiteral("本期封面"));
    img2->setPixmap(builtinCover().scaled(img2->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    btn2 = new QPushButton(QStringLiteral("在线阅读"), this);
    btn2->setObjectName(QStringLiteral("btn2"));
    btn2->setGeometry(6, 231, 79, 22);
    btn3 = new QPushButton(QStringLiteral("本期下载"), this);
    btn3->setObjectName(QStringLiteral("btn3"));
    btn3->setGeometry(87, 231, 79, 22);
    connect(btn2, &QPushButton::clicked, this, &TCoverPanel::readRequested);
    connect(btn3, &QPushButton::clicked, this, &TCoverPanel::downloadRequested);

    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(2000);
    connect(tmr1, &QTimer::timeout, this, [this] { guarded([&] { tmr1Timer(); }); });
    tmr1->start();
}

void TCoverPanel::setReadBusy(bool busy)
{
    btn2->setDisabled(busy);
}

void TCoverPanel::setDownloadBusy(bool busy)
{
    btn3->setDisabled(busy);
}

void TCoverPanel::tmr1Timer()
{
    if (!m_dm.EnsureConnected(TdmMain::Attempt::Throttled))
        return;
    // Reload only a file whose bytes changed (a replacement of the same size and time included);
    // a missing or unreadable one keeps the picture shown, quietly, and so does one that does not
    // decode, until it is replaced again.
    const QString path = m_dm.programFolder() + QStringLiteral("zhanbao.png");
    if (!m_cover || m_cover->path() != path)
        m_cover.emplace(path);
    const std::optional<QByteArray> bytes = m_cover->fresh();
    if (!bytes)
        return;
    QPixmap cover;
    if (!cover.loadFromData(*bytes))
        return;
    img2->setPixmap(cover.scaled(img2->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
