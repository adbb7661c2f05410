// TReportShelf: what the report shelf and the cover buttons do: filling the shelf's view with the
// newest reports, reading them online and downloading them through the download window.
#pragma once

#include "platform/flow_scope.h"

#include "data/current_user.h"
#include "data/settings.h"
#include "reports/report_store.h"
#include "reports/shelf_view.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QPixmap;
class TdmMain;
class TfrmFTP;

class TReportShelf final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TReportShelf)

public:
    static constexpr int kPanels = TShelfView::kPanels;

    // Answers the view's requests with the reports of store; the save dialog opens over the window
    // the view sits in. user is the customer of the account session; settings, the run's as their
    // owner holds them, are handed to the download window. dm, view, user and settings outlive the shelf.
    TReportShelf(TdmMain &dm, TReportStore store, TShelfView &view, const TCurrentUser &user,
                 const TClientSettings &settings, QObject *parent = nullptr);
    ~TReportShelf() override;

    // Fills the shelf with the newest seven reports of the customer type from t_magzine. Does
    // nothing without a connection; a database error ends the fill quietly with the panels reset.
    QCoro::Task<> LoadReportShelf(int customerType);
    // Fills the panels with reports read elsewhere, newest first; panels without one are reset.
    void ShowReportShelf(const QList<TReport> &reports);
    void ClearReportShelf();

    // No itemId: the newest report of customerType; otherwise that report, whatever its type.
    QCoro::Task<> ReadItemOnline(int customerType, std::optional<qlonglong> itemId);
    QCoro::Task<> DownloadItem(int customerType, std::optional<qlonglong> itemId);

    static QString LastFourChars(const QString &text);
    // title + suffix as a bare file name: path separators become "_".
    static QString ProposedFileName(const QString &title, const QString &suffix);

    // Handlers: the read and download buttons of panel n, the two cover buttons.
    QCoro::Task<> btne01Click(int n);
    QCoro::Task<> btne02Click(int n);
    QCoro::Task<> btn2Click();
    QCoro::Task<> btn3Click();

    // Ends the flows of the panels' buttons (a logout, a new login); the cover's go on.
    void endFlows() { m_flows.cancel(); }

    // The report panel n shows, none when it is reset.
    std::optional<qlonglong> reportId(int n) const { return m_reportIds.at(n); }
    TfrmFTP *frmFTP() const { return m_frmFTP.get(); } // null until the first download

public Q_SLOTS:
    // The cover's "在线阅读" (btn2) and "本期下载" (btn3): the newest report of type 0, for everybody.
    void coverReadRequested();
    void coverDownloadRequested();

Q_SIGNALS:
    // While a cover request looks its report up it cannot be made again: the window disables its
    // button meanwhile.
    void coverReadBusy(bool busy);
    void coverDownloadBusy(bool busy);

private:
    QPixmap placeholder() const;
    QCoro::Task<std::optional<TReport>> item(int customerType, std::optional<qlonglong> itemId);
    // Runs a request's flow in scope with busy(true) before and busy(false) after, however it ends.
    void runBusy(TFlowScope &scope, std::function<void(bool)> busy, std::function<QCoro::Task<>()> flow);

    TdmMain &m_dm;
    TReportStore m_store;
    TShelfView &m_view;
    std::array<std::optional<qlonglong>, kPanels> m_reportIds {};
    QFileDialog *dlgDown; // the save dialog; its file name and filter stay set after use
    const TCurrentUser &m_user;
    const TClientSettings &m_settings;
    std::unique_ptr<TfrmFTP> m_frmFTP;
    QString m_lastFolder; // where the save dialog opens

    // Last, so that they end first: the panels' requests (the account's) and the cover's (anyone's).
    TFlowScope m_flows;
    TFlowScope m_coverFlows;
};
