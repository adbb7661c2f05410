// The report shelf: building its panels, filling them from t_magzine, and the read and download buttons.
#include "report_shelf.h"

#include "app_error.h"
#include "dm_Main.h"
#include "error_report.h"
#include "frm_FTP.h"
#include "save_dialog.h"
#include "system_browser.h"
#include "tables.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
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

} // namespace

namespace {

constexpr int kPanels = 7;
constexpr auto kPlaceholderFile = "none.png";

struct PanelPlace
{
    const char *name;
    int left, top, width, height;
};
constexpr PanelPlace kPlaces[kPanels] = {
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

template<typename T> T *control(QWidget *window, const QString &name)
{
    return window->findChild<T *>(name);
}

QString N(int n)
{
    return QString::number(n);
}

} // namespace

QWidget *TReportShelf::createShelf(QWidget *sheet)
{
    auto *shelf = new QFrame(sheet);
    shelf->setObjectName(QStringLiteral("spnlShenyan"));
    shelf->setGeometry(0, 0, 542, 344);
    if (!sheet->layout()) {
        auto *fill = new QVBoxLayout(sheet);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(shelf);
    }
    for (int n = 0; n < kPanels; ++n) {
        const PanelPlace &place = kPlaces[n];
        const bool large = n == 0;
        auto *panel = new QFrame(shelf);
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

        auto *image = new QLabel(panel);
        image->setObjectName(QStringLiteral("imge") + N(n));
        image->setGeometry(pictureX, pictureY, pictureW, pictureH);
        image->setScaledContents(true);
        image->setPixmap(builtInPlaceholder(pictureW, pictureH));

        auto *title = new TTitleLabel(QStringLiteral("未发布"), panel);
        title->setObjectName(QStringLiteral("lble") + N(n));
        title->setAlignment(Qt::AlignCenter);
        title->setGeometry(4, titleY, place.width - 8, buttonY - titleY - 1);
        title->setFixedWidth(place.width - 8);
        title->setStyleSheet(QStringLiteral("QLabel { color: rgb(43,53,77); } QLabel:disabled { color: gray; }"));
        title->setEnabled(false);

        auto *id = new QLabel(QStringLiteral("lblid"), panel);
        id->setObjectName(QStringLiteral("lblid") + N(n));
        id->setVisible(false);

        auto *read = new QPushButton(large ? QStringLiteral("在线阅读") : QStringLiteral("阅读"), panel);
        read->setObjectName(QStringLiteral("btne") + N(n) + u'1');
        read->setFlat(true);
        read->setGeometry(place.width / 2 - 2 - buttonW, buttonY, buttonW, buttonH);
        read->setEnabled(false);

        auto *download = new QPushButton(large ? QStringLiteral("本期下载") : QStringLiteral("下载"), panel);
        download->setObjectName(QStringLiteral("btne") + N(n) + u'2');
        download->setFlat(true);
        download->setGeometry(place.width / 2 + 2, buttonY, buttonW, buttonH);
        download->setEnabled(false);
    }
    return shelf;
}

TReportShelf::TReportShelf(QWidget *mainWindow, TdmMain &dm, const TCurrentUser &user, TClientSettings &settings,
                           QPushButton *btn2, QPushButton *btn3, QObject *parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_dm(dm)
    , m_user(user)
    , m_settings(settings)
{
    // Qt's own dialog: it carries the program's skin, and tests can fill it.
    dlgDown = ui::makeSaveDialog(mainWindow, QString());
    dlgDown->setObjectName(QStringLiteral("dlgDown"));
    dlgDown->setOption(QFileDialog::DontConfirmOverwrite);

    for (int n = 0; n < kPanels; ++n) {
        if (auto *read = control<QPushButton>(mainWindow, QStringLiteral("btne") + N(n) + u'1'))
            connect(read, &QPushButton::clicked, this, [this, read] { guarded([&] { btne01Click(read); }); });
        if (auto *download = control<QPushButton>(mainWindow, QStringLiteral("btne") + N(n) + u'2'))
            connect(download, &QPushButton::clicked, this,
                    [this, download] { guarded([&] { btne02Click(download); }); });
    }
    if (btn2)
        connect(btn2, &QPushButton::clicked, this, [this] { guarded([&] { btn2Click(); }); });
    if (btn3)
        connect(btn3, &QPushButton::clicked, this, [this] { guarded([&] { btn3Click(); }); });
}

TReportShelf::~TReportShelf() = default;

void TReportShelf::ClearReportShelf()
{
    const QString placeholder = m_dm.ProgramFolder + QLatin1String(kPlaceholderFile);
    for (int n = 0; n < kPanels; ++n) {
        if (auto *image = control<QLabel>(m_mainWindow, QStringLiteral("imge") + N(n))) {
            QPixmap picture;
            if (!picture.load(placeholder))
                throw AppError(QStringLiteral("无法读取图片 %1").arg(placeholder));
            image->setPixmap(picture);
        }
        if (auto *title = control<QLabel>(m_mainWindow, QStringLiteral("lble") + N(n))) {
            title->setText(QStringLiteral("暂未发布"));
            title->setToolTip(QString());
        }
        if (auto *read = control<QPushButton>(m_mainWindow, QStringLiteral("btne") + N(n) + u'1'))
            read->setEnabled(false);
        if (auto *download = control<QPushButton>(m_mainWindow, QStringLiteral("btne") + N(n) + u'2'))
            download->setEnabled(false);
    }
}

void TReportShelf::LoadReportShelf(const QString &customerType)
{
    if (!m_dm.EnsureConnected())
        return;
    ClearReportShelf();
    const QString placeholder = m_dm.ProgramFolder + QLatin1String(kPlaceholderFile);
    try {
        const qlonglong type = TdmMain::toInteger(customerType, QStringLiteral("客户类型"));
        qryShenyan = m_dm.exec(QStringLiteral("select * from t_magzine where f_type=? order by f_id desc limit 0,7"),
                               { type });
        for (int n = 0; n < kPanels && n < qryShenyan.size(); ++n) {
            if (auto *image = control<QLabel>(m_mainWindow, QStringLiteral("imge") + N(n))) {
                QPixmap picture;
                if (!picture.load(placeholder))
                    throw AppError(QStringLiteral("无法读取图片 %1").arg(placeholder));
                image->setPixmap(picture);
            }
            if (auto *title = control<QLabel>(m_mainWindow, QStringLiteral("lble") + N(n))) {
                title->setEnabled(true);
                title->setText(TdmMain::asText(qryShenyan.value(n, QStringLiteral("f_note"))));
                title->setToolTip(title->text());
            }
            if (auto *id = control<QLabel>(m_mainWindow, QStringLiteral("lblid") + N(n)))
                id->setText(TdmMain::asText(qryShenyan.value(n, QStringLiteral("f_id"))));
            if (auto *read = control<QPushButton>(m_mainWindow, QStringLiteral("btne") + N(n) + u'1'))
                read->setEnabled(true);
            if (auto *download = control<QPushButton>(m_mainWindow, QStringLiteral("btne") + N(n) + u'2'))
                download->setEnabled(true);
        }
    } catch (const std::exception &) {
        // The fill ends quietly; the panels filled so far stay filled.
    }
}

QueryResult TReportShelf::itemQuery(int source, const QString &customerType, const QString &itemId)
{
    if (source != ReportSource)
        throw AppError(QStringLiteral("未知的内容来源 %1").arg(source));
    const QString table = QLatin1String(tables::Magzine);
    if (!itemId.isEmpty()) {
        return m_dm.exec(QStringLiteral("select * from ") + table + QStringLiteral(" where f_id=?"),
                         { TdmMain::toInteger(itemId, QStringLiteral("报告编号")) });
    }
    return m_dm.exec(QStringLiteral("select * from ") + table
                         + QStringLiteral(" where f_type=? order by f_id desc limit 0,1"),
                     { TdmMain::toInteger(customerType, QStringLiteral("客户类型")) });
}

void TReportShelf::ReadItemOnline(int source, const QString &customerType, const QString &itemId)
{
    if (!m_dm.EnsureConnected())
        return;
    const QueryResult query = itemQuery(source, customerType, itemId);
    if (query.isEmpty())
        return;
    const QString address = TdmMain::asText(query.value(0, QStringLiteral("f_url")));
    if (!address.isEmpty())
        OpenInInternetExplorer(address);
}

void TReportShelf::DownloadItem(int source, const QString &customerType, const QString &itemId)
{
    if (!m_dm.EnsureConnected())
        return;
    QString remote;
    QString title;
    {
        const QueryResult query = itemQuery(source, customerType, itemId);
        if (query.isEmpty())
            return;
        remote = TdmMain::asText(query.value(0, QStringLiteral("f_file")));
        title = TdmMain::asText(query.value(0, QStringLiteral("f_note")));
    }
    if (remote.isEmpty())
        return;
    const QString suffix = LastFourChars(remote);
    dlgDown->setNameFilter(QStringLiteral("*") + suffix);
    // The folder the customer saved into last, at first the downloads folder (or the home folder).
    if (m_lastFolder.isEmpty() || !QDir(m_lastFolder).exists()) {
        m_lastFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!QDir(m_lastFolder).exists())
            m_lastFolder = QDir::homePath();
    }
    dlgDown->setDirectory(m_lastFolder);
    dlgDown->selectFile(ProposedFileName(title, suffix));
    if (dlgDown->exec() != QDialog::Accepted)
        return;
    const QString local = dlgDown->selectedFiles().value(0);
    if (local.isEmpty())
        return;
    m_lastFolder = QFileInfo(local).absolutePath();
    if (!m_frmFTP)
        m_frmFTP = std::make_unique<TfrmFTP>(m_settings);
    m_frmFTP->edtFile->setText(remote);
    m_frmFTP->edtFTP->setText(local);
    m_frmFTP->exec();
}

QString TReportShelf::PanelIndexOf(const QObject *button)
{
    return button ? button->objectName().mid(4, 1) : QString();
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

QString TReportShelf::panelItemId(const QObject *button, bool *found) const
{
    const auto *id = control<QLabel>(m_mainWindow, QStringLiteral("lblid") + PanelIndexOf(button));
    *found = id != nullptr;
    return id ? id->text() : QString();
}

void TReportShelf::btne01Click(const QObject *button)
{
    bool found = false;
    const QString itemId = panelItemId(button, &found);
    if (!found || !m_dm.EnsureConnected())
        return;
    ReadItemOnline(ReportSource, m_user.Type, itemId);
}

void TReportShelf::btne02Click(const QObject *button)
{
    bool found = false;
    const QString itemId = panelItemId(button, &found);
    if (!found || !m_dm.EnsureConnected())
        return;
    DownloadItem(ReportSource, m_user.Type, itemId);
}

void TReportShelf::btn2Click()
{
    if (m_dm.EnsureConnected())
        ReadItemOnline(ReportSource, QStringLiteral("0"), QString());
}

void TReportShelf::btn3Click()
{
    if (m_dm.EnsureConnected())
        DownloadItem(ReportSource, QStringLiteral("0"), QString());
}
