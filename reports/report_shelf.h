// TReportShelf: the shelf of the newest reports on sheet shtShenyan and the cover buttons, with
// reading online and downloading through the download window.
#pragma once

#include "data/current_user.h"
#include "data/settings.h"
#include "reports/report_store.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QLabel;
class QPixmap;
class QPushButton;
class QWidget;
class TdmMain;
class TfrmFTP;

// One panel of the shelf: its controls and the id of the report it shows (empty when none).
struct TShelfPanel
{
    QWidget *spnl; // "spnl" with the panel's number of the design
    QLabel *imge, *lble; // picture and title
    QPushButton *btnRead, *btnDownload; // "btne" N "1" and "btne" N "2"
    std::optional<qlonglong> reportId;
};

// The shelf as createShelf builds it: spnlShenyan and its seven panels, the large one first.
struct TShelf
{
    static constexpr int kPanels = 7;
    QWidget *spnlShenyan = nullptr;
    std::array<TShelfPanel, kPanels> panels {};
};

class TReportShelf final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TReportShelf)

public:
    // Builds spnlShenyan (542 x 344, filling sheet) with its seven report panels in their design
    // state: placeholder pictures, titles "未发布" disabled, buttons disabled.
    static TShelf createShelf(QWidget *sheet);

    // shelf comes from createShelf; mainWindow parents the save dialog. user is the customer of
    // the account session; settings are handed to the download window. btn2 and btn3 are the
    // cover buttons "在线阅读" and "本期下载".
    TReportShelf(const TShelf &shelf, QWidget *mainWindow, TdmMain &dm, const TCurrentUser &user,
                 TClientSettings &settings, QPushButton *btn2, QPushButton *btn3, QObject *parent = nullptr);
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

    // Handlers: the read and download buttons of panel n, the two cover buttons. While one looks
    // its report up, the button that started it is disabled.
    QCoro::Task<> btne01Click(int n);
    QCoro::Task<> btne02Click(int n);
    QCoro::Task<> btn2Click();
    QCoro::Task<> btn3Click();

    const TShelfPanel &panel(int n) const { return m_shelf.panels.at(n); }
    TfrmFTP *frmFTP() const { return m_frmFTP.get(); } // null until the first download

private:
    // Shows report on the panel, or without one puts the panel back to "暂未发布".
    static void fillPanel(TShelfPanel &panel, const QPixmap &placeholder, const TReport *report);
    QPixmap placeholder() const;
    QCoro::Task<std::optional<TReport>> item(int customerType, std::optional<qlonglong> itemId);
    // Runs a button's flow with the button disabled meanwhile.
    void runDisabled(QPushButton *button, std::function<QCoro::Task<>()> flow);

    TShelf m_shelf;
    QFileDialog *dlgDown; // the save dialog; its file name and filter stay set after use
    TdmMain &m_dm;
    TReportStore m_store;
    const TCurrentUser &m_user;
    TClientSettings &m_settings;
    std::unique_ptr<TfrmFTP> m_frmFTP;
    QString m_lastFolder; // where the save dialog opens
};
