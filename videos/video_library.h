// The trading classroom: fills the video sheet with the videos of a customer type and plays one.
#pragma once

#include "videos/frm_Player.h"
#include "videos/video_store.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class TdmMain;
class TVideoSheetView;

class TVideoLibrary final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVideoLibrary)

public:
    // Answers the view's requests with the videos of store. The player window is placed over
    // sheets, the window's page control; message boxes open over the view's window. dm and view
    // outlive the library.
    TVideoLibrary(TdmMain &dm, TVideoStore store, TVideoSheetView &view, QWidget *sheets, QObject *parent = nullptr);
    ~TVideoLibrary() override;

    // Fills lstVideo with the videos of the customer type, grouped by category. Throws AppError
    // when the categories cannot be read; the list draws itself again by then.
    QCoro::Task<> LoadVideoList(int type);
    // Fills the list with videos and categories read elsewhere (as LoadVideoList reads them).
    void ShowVideoList(const QList<VideoData> &videos, const QList<TVideoCategory> &categories);
    // Plays the video the customer chose in the list (errors go to the general error box).
    void lstVideoDblClick(const VideoData &video);
    // Shows the player window over the tabs, modal, playing url at once; returns at once.
    void PlayVideo(const QString &url);

    // Ends the video playing, if any: its player window closes.
    void StopVideo();

    TfrmPlayer *frmPlayer() const { return m_frmPlayer; }

private:
    TdmMain &m_dm;
    TVideoStore m_store;
    TVideoSheetView &m_view;
    QPointer<QWidget> m_sheets;
    QPointer<TfrmPlayer> m_frmPlayer;
};
