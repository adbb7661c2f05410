// TReportShelf: the shelf of the newest reports on sheet shtShenyan and the cover buttons, with
// reading online and downloading through the download window.
#pragma once

#include "current_user.h"
#include "settings.h"

#include "query_result.h"

#include <QObject>
#include <QString>

#include <memory>

class QFileDialog;
class QPushButton;
class QWidget;
class TdmMain;
class TfrmFTP;

class TReportShelf final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TReportShelf)

public:
    // The source argument of ReadItemOnline and DownloadItem that names t_magzine.
    static constexpr int ReportSource = 0;

    // Builds spnlShenyan (542 x 344, filling sheet) with its seven report panels in their design
    // state: placeholder pictures, titles "未发布" disabled, buttons disabled. Returns the panel.
    static QWidget *createShelf(QWidget *sheet);

    // mainWindow holds the shelf (createShelf called before) and is where the panels' controls are
    // found by name. user is the customer of the account session; settings are handed to the
    // download window. btn2 and btn3 are the cover buttons "在线阅读" and "本期下载".
    TReportShelf(QWidget *mainWindow, TdmMain &dm, const TCurrentUser &user, TClientSettings &settings,
                 QPushButton *btn2, QPushButton *btn3, QObject *parent = nullptr);
    ~TReportShelf() override;

    // Fills the shelf with the newest seven reports of the customer type (decimal text). Does
    // nothing without a connection; a database error ends the fill silently. Throws AppError when
    // the placeholder picture none.png cannot be read.
    void LoadReportShelf(const QString &customerType);
    void ClearReportShelf();

    // itemId empty: the newest item of customerType; otherwise that item, whatever its type.
    void ReadItemOnline(int source, const QString &customerType, const QString &itemId);
    void DownloadItem(int source, const QString &customerType, const QString &itemId);

    static QString PanelIndexOf(const QObject *button);
    static QString LastFourChars(const QString &text);
    // title + suffix as a bare file name: path separators become "_".
    static QString ProposedFileName(const QString &title, const QString &suffix);

    // Handlers: every read button, every download button, the two cover buttons.
    void btne01Click(const QObject *button);
    void btne02Click(const QObject *button);
    void btn2Click();
    void btn3Click();

    QueryResult qryShenyan; // the shelf rows of the last load
    QFileDialog *dlgDown; // the save dialog; its file name and filter stay set after use
    TfrmFTP *frmFTP() const { return m_frmFTP.get(); } // null until the first download

private:
    QueryResult itemQuery(int source, const QString &customerType, const QString &itemId);

    QWidget *m_mainWindow;
    TdmMain &m_dm;
    const TCurrentUser &m_user;
    TClientSettings &m_settings;
    std::unique_ptr<TfrmFTP> m_frmFTP;
    // The id held by the panel of a shelf button; *found false when the panel has none.
    QString panelItemId(const QObject *button, bool *found) const;

    QString m_lastFolder; // where the save dialog opens
};
