// The trading classroom: fills lstVideo with the videos of a customer type and plays one.
#pragma once

#include "videos/video_store.h"

#include <QList>
#include <QCoroTask>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;
class TdmMain;
#include "videos/frm_Player.h"
class TGroupedListView;
class TVideoListModel;

// The controls of the sheet " 交易课堂" (stbsht5).
struct TVideoSheet
{
    QLabel *lbl2 = nullptr;
    TGroupedListView *lstVideo = nullptr;
};

class TVideoLibrary final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVideoLibrary)

public:
    // mainWindow parents the message boxes; the player window is placed over sheets, the window's
    // page control. Double clicks of lstVideo run lstVideoDblClick (errors go to the general error box).
    TVideoLibrary(TdmMain &dm, QWidget *mainWindow, QWidget *sheets, TGroupedListView *lstVideo,
                  QObject *parent = nullptr);
    ~TVideoLibrary() override;

    // Creates lbl2 and lstVideo inside the sheet (542 x 344): the label along the top, the list
    // filling the rest.
    static TVideoSheet createVideoSheet(QWidget *stbsht5);
    // The pictures of imFile: 0 is the clapperboard.
    static QList<QPixmap> imFile();

    // Fills lstVideo with the videos of the customer type, grouped by category. Throws AppError
    // when the categories cannot be read; the list draws itself again by then.
    QCoro::Task<> LoadVideoList(int type);
    // Fills the list with videos and categories read elsewhere (as LoadVideoList reads them).
    void ShowVideoList(const QList<VideoData> &videos, const QList<TVideoCategory> &categories);
    // Plays the selected item's video; a double click with no item selected does nothing.
    void lstVideoDblClick();
    // Shows the player window over the tabs, modal, playing url at once; returns at once.
    void PlayVideo(const QString &url);

    // Ends the video playing, if any: its player window closes.
    void StopVideo();

    TfrmPlayer *frmPlayer() const { return m_frmPlayer; }
    // The items of lstVideo: the videos of the last fill, kept after it.
    const TVideoListModel *model() const { return m_model; }

private:
    TdmMain &m_dm;
    TVideoStore m_store;
    QPointer<QWidget> m_mainWindow;
    QPointer<QWidget> m_sheets;
    TGroupedListView *m_lstVideo;
    TVideoListModel *m_model; // shown by m_lstVideo
    QPointer<TfrmPlayer> m_frmPlayer;
};
