// TVideoListModel: the videos of lstVideo with the group each one is shown under.
#pragma once

#include "videos/video_store.h"

#include <QAbstractListModel>
#include <QList>

class TVideoListModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TVideoListModel)

public:
    using QAbstractListModel::QAbstractListModel;

    // The items anew, in this order, each with picture 0 of the image list and group id 0.
    void setVideos(const QList<VideoData> &videos);
    // The group id of each row, in row order.
    void setGroupIds(const QList<int> &groupIds);
    const VideoData &video(int row) const { return m_videos.at(row); }

    // Qt::DisplayRole: the title; Qt::ToolTipRole: the title shown as it is (ui::plainToolTip);
    // TGroupedListView's ImageIndexRole and GroupIdRole.
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<VideoData> m_videos;
    QList<int> m_groupIds;
};
