// TfrmMain: the main window shell. It owns the controls and hands each subsystem's work to that
// subsystem's classes.
#pragma once

#include "settings.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWebEngineView;
class TAccountSession;
class TdmMain;
class TfrmRegist;
class THttpClient;
class TLoginPanel;
class TGroupedListView;
class TVideoLibrary;
class TReportShelf;
class TQaController;
class AskMemo;
class TTrayCommands;
class TNewsWatch;
class TNewsAnnouncer;
class TPageRest;

class TfrmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    explicit TfrmMain(TdmMain &dm, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // The start-up steps after the controls exist; errors escape to the caller's guard.
    void FormCreate();

    // The sheets of spgcntrl1, in their order: three public ones, the hidden blog, three for members.
    enum Sheet : int { SheetDaily, SheetMag, SheetFreeVideo, SheetBoke, SheetVideo, SheetShelf, SheetQa };

    QString ProgramFolder;
    TAccountSession *account; // CurrentUser and the signals of logging in and out
    TClientSettings Settings; // PageSettings and ServerSettings

    void LoadPageSettings();
    void LoadServerSettings();
    void ShowMainWindow(bool show);
    void LoadBanner();
    void ApplyAccountState(int t);
    void NavigateDaily();
    void NavigateMag();
    void NavigateFreeVideo();

    // Handlers of the window.
    void btnExitClick();
    void pmMainClick();
    void pmExitClick();
    void trycnMainDblClick();
    void tmr1Timer();
    void img3Click();

    // Test seam: whether a system tray exists, instead of asking the desktop.
    static std::optional<bool> trayOverrideForTests;

    // The rights notice, created hidden at start-up.
    TfrmRegist *frmRegist = nullptr;

    // Controls, named as in the window's design.
    QFrame *spnl2;
    QLabel *img1;
    QTabWidget *spgcntrl1;
    QWidget *stbsht1;
    QWidget *stbsht4;
    QWidget *stbsht2;
    QWidget *stbsht3;
    QWidget *stbsht5;
    QWidget *shtShenyan;
    QWidget *stbsht6;
    QWebEngineView *wbrwsrDaily;
    QWebEngineView *wbrwsrMag;
    QWebEngineView *wbrwsrFreeVideo;
    QWebEngineView *wbrwsrBoke;
    QLabel *lbl2;
    TGroupedListView *lstVideo;
    TVideoLibrary *videos; // the video list and the player
    QWebEngineView *wbrwsrBBS;
    QPushButton *btnSearch;
    AskMemo *mmoAsk;
    QPushButton *btnAsk;
    TQaController *qa; // questions and the answer page
    TReportShelf *shelf; // the report shelf and the cover buttons
    QFrame *spnl3;
    QLabel *img2;
    QPushButton *btn2;
    QPushButton *btn3;
    QFrame *spnl10;
    QLabel *img3;
    TLoginPanel *login;
    QSystemTrayIcon *trycnMain;
    QMenu *pmSystem;
    QAction *pmMain;
    QAction *pmMsg;
    QAction *pmAuto;
    QAction *tmConfig;
    QAction *N5;
    QAction *tmVer;
    QAction *tmVersion;
    QAction *tmN1;
    QAction *pmExit;
    QList<QIcon> ilMain; // by MenuImage
    THttpClient *idhtpIMage;
    TTrayCommands *tray; // the tray menu's commands and the updater updV
    TNewsWatch *news; // replies and reports announced while a customer is logged in
    QTimer *tmr1;

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void buildTray();
    QWidget *addSheet(const char *name, const QString &caption);
    QWebEngineView *addBrowser(QWidget *sheet, const char *name);
    bool trayAvailable() const;

    TdmMain &m_dm;
    bool m_quitting = false;
    bool m_loadingForConnection = false; // the loading window shown while waiting for a connection
    TNewsAnnouncer *m_announcer = nullptr;
    TPageRest *m_pageRest = nullptr; // the web pages at rest while the window is in the tray
    QDateTime m_coverStamp;
    qint64 m_coverSize = -1;
};
