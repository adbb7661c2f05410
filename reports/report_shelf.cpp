// The report shelf: filling its view from t_magzine, and the read and download buttons of the shelf and the cover.
#include "reports/report_shelf.h"

#include "data/app_error.h"
#include "data/dm_Main.h"
#include "platform/system_browser.h"
#include "reports/frm_FTP.h"
#include "ui/error_report.h"
#include "ui/modal_window.h"
#include "ui/save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

constexpr auto kPlaceholderFile = "none.png";

} // namespace

TReportShelf::TReportShelf(TdmMain &dm, TReportStore store, TShelfView &view, const TCurrentUser &user,
                           const TClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_store(store)
    , m_view(view)
    , m_user(user)
    , m_settings(settings)
{
    // Qt's own dialog: it carries the program's skin, and tests can fill it. It opens over the
    // window the view already sits in, whether or not the shelf's tab is shown.
    dlgDown = ui::makeSaveDialog(view.window(), QString());
    dlgDown->setObjectName(QStringLiteral("dlgDown"));
    dlgDown->setOption(QFileDialog::DontConfirmOverwrite);

    using Action = TShelfView::Action;
    const auto panelBusy = [this](int n, Action action) {
        return [view = QPointer<TShelfView>(&m_view), n, action](bool busy) {
            if (view)
                view->setPanelBusy(n, action, busy);
        };
    };
    connect(&m_view, &TShelfView::readRequested, this, [this, panelBusy](int n) {
        runBusy(m_flows, panelBusy(n, Action::Read), [this, n] { return btne01Click(n); });
    });
    connect(&m_view, &TShelfView::downloadRequested, this, [this, panelBusy](int n) {
        runBusy(m_flows, panelBusy(n, Action::Download), [this, n] { return btne02Click(n); });
    });
}

TReportShelf::~TReportShelf() = default;

void TReportShelf::coverReadRequested()
{
    runBusy(
        m_coverFlows, [this](bool busy) { Q_EMIT coverReadBusy(busy); }, [this] { return btn2Click(); });
}

void TReportShelf::coverDownloadRequested()
{
    runBusy(
        m_coverFlows, [this](bool busy) { Q_EMIT coverDownloadBusy(busy); }, [this] { return btn3Click(); });
}

void TReportShelf::runBusy(TFlowScope &scope, std::function<void(bool)> busy, std::function<QCoro::Task<>()> flow)
{
    busy(true);
    guardedFlow(scope, [busy = std::move(busy), flow = std::move(flow)]() -> QCoro::Task<> {
        const auto idle = qScopeGuard([&busy] { busy(false); });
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

void TReportShelf::ClearReportShelf()
{
    ShowReportShelf({});
}

QCoro::Task<> TReportShelf::LoadReportShelf(int customerType)
{
    if (!m_dm.EnsureConnected())
        co_return;
    ShowReportShelf({}); // reset while the statement runs
    QList<TReport> reports;
    try {
        reports = co_await m_store.newest(customerType, kPanels);
    } catch (const DatabaseError &) {
        co_return; // the shelf stays reset, without a word
    }
    ShowReportShelf(reports);
}

void TReportShelf::ShowReportShelf(const QList<TReport> &reports)
{
    m_view.showReports(reports, placeholder());
    for (int n = 0; n < kPanels; ++n)
        m_reportIds[n] = n < reports.size() ? std::optional(reports.at(n).id) : std::nullopt;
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
    const std::optional<TReport> report = co_await item(customerType, itemId);
    if (!report || report->file.isEmpty())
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
    // Each download takes the FTP server from the owner's values as they are then (a sync may
    // have replaced them since the last one).
    if (!m_frmFTP)
        m_frmFTP = std::make_unique<TfrmFTP>(m_settings);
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
    const std::optional<qlonglong> itemId = reportId(n);
    if (!itemId || !m_dm.EnsureConnected())
        co_return; // a reset panel shows no report
    co_await ReadItemOnline(m_user.Type, itemId);
}

QCoro::Task<> TReportShelf::btne02Click(int n)
{
    const std::optional<qlonglong> itemId = reportId(n);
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
