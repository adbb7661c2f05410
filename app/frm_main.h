// TfrmMain: the main window shell. It owns the controls and hands each subsystem's work to that
// subsystem's classes.
#pragma once

#include "app/sheets.h"
#include "data/settings.h"
#include "platform/flow_scope.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QWebEngineView;
class TAccountSession;
class TdmMain;
class TfrmRegist;
class THttpClient;
class TLoginPanel;
class TLoginController;
class TVideoLibrary;
class TReportShelf;
class TBanner;
class TMemberContentLoader;
class TCoverPanel;
class TQaController;
class TTrayCommands;
class TNewsWatch;
class TNewsAnnouncer;
class TDesktopIntegration;
struct TCurrentUser;
class TPageRest;
class TPageControl;
class TPictureButton;

class TfrmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    explicit TfrmMain(TdmMain &dm, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // The start-up steps after the controls exist: the page settings the data module read are
    // applied at once; the banner and the public pages follow in startUp().
    void FormCreate();

    // The settings of the run, as their owner (the data module) holds them.
    const TClientSettings &settings() const;

    // The customer logged in at this window, or the last one (LoggedIn false).
    const TCurrentUser &CurrentUser() const;
    // The rights notice, created hidden at start-up; img3 shows it.
    void setRightsNotice(TfrmRegist *notice) { frmRegist = notice; }

    // The message indicator and the news watch follow page.ini's getMsg and msgInterval.
    void ApplyPageSettings();
    void ShowMainWindow(bool show);
    QCoro::Task<> LoadBanner();
    // The tabs of the customer type first, then their content; a failure to load content never
    // leaves the tabs or the placeholder as they were.
    QCoro::Task<> ApplyAccountState(int t);
    void NavigateDaily();
    void NavigateMag();
    void NavigateFreeVideo();

    // Handlers of the window.
    void btnExitClick();
    void pmExitClick();
    void img3Click();

Q_SIGNALS:
    // The start's waiting steps are done: banner shown, public pages asked for.
    void startedUp();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void buildWindow();
    void buildTray();
    // A page of spgcntrl1: sheet, or a plain one when none is given.
    QWidget *addSheet(const char *name, const QString &caption, QWidget *sheet = nullptr);
    QWebEngineView *addBrowser(QWidget *sheet, const char *name);
    // The sheet's news shown: quiet for a refresh nobody asked for, else with the loading feedback.
    QCoro::Task<> refreshSheet(Sheet sheet, bool quiet);
    // The start's steps that wait: the banner, then the public pages.
    QCoro::Task<> startUp();

    TdmMain &m_dm;
    TAccountSession *account; // CurrentUser and the signals of logging in and out
    TfrmRegist *frmRegist = nullptr;

    // Controls, named as in the window's design.
    QFrame *spnl2;
    TBanner *img1; // the banner across the top
    TPageControl *spgcntrl1;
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
    TVideoLibrary *videos; // the video list and the player
    TQaController *qa; // questions and the answer page
    TReportShelf *shelf; // the report shelf and the cover buttons
    TCoverPanel *spnl3; // the cover img2 with btn2 and btn3, and its timer tmr1
    QFrame *spnl10;
    TPictureButton *img3;
    TLoginPanel *login;
    TLoginController *m_loginController;
    TDesktopIntegration *m_desktop; // the tray icon trycnMain, its menu pmSystem and the balloons
    THttpClient *idhtpIMage;
    TTrayCommands *tray; // the tray menu's commands and the updater updV
    TNewsWatch *news; // replies and reports announced while a customer is logged in

    bool m_quitting = false;
    bool m_loadingForConnection = false; // the loading window shown while waiting for a connection
    TNewsAnnouncer *m_announcer = nullptr;
    TPageRest *m_pageRest = nullptr; // the web pages at rest while the window is in the tray

    std::unique_ptr<TMemberContentLoader> m_memberContent; // the shelf, the videos, the answer page

    // Ends the flows of the logged-in account, here and in the subsystems (a login, a logout).
    void endAccountFlows();
    // Last, so that they end first: the account's flows (its content, its refreshes) and the
    // window's own (the start).
    TFlowScope m_accountFlows;
    TFlowScope m_flows;
};
