// TVideoSheetView: the trading-classroom sheet stbsht5, the line lbl2 over the video list lstVideo.
// A view: it shows the videos it is given, grouped, and says in a signal which one to play.
#pragma once

#include "videos/video_store.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

class QLabel;
class TGroupedListView;
class TVideoListModel;

class TVideoSheetView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVideoSheetView)

public:
    // The sheet (a page of the window's page control, 542 x 344) with lbl2 along the top and
    // lstVideo filling the rest.
    explicit TVideoSheetView(QWidget *parent = nullptr);

    // The pictures of imFile: 0 is the clapperboard.
    static QList<QPixmap> imFile();

    // The videos in this order, newest first, each in the group of its category; the groups are
    // shown newest category first. An earlier fill's items and groups go.
    void showVideos(const QList<VideoData> &videos, const QList<TVideoCategory> &categories);

Q_SIGNALS:
    // A double click on a video, Return on it, or a screen reader's press of it.
    void playRequested(const VideoData &video);

private:
    void selectedActivated();

    QLabel *lbl2;
    TGroupedListView *lstVideo;
    TVideoListModel *m_model; // the videos of the last fill, kept after it
};
