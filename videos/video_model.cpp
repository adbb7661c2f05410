// The video list's model: rows of VideoData and their group ids.
#include "videos/video_model.h"

#include "ui/gui_common.h"
#include "videos/video_list.h"

// Replaces all rows in one reset; every row's group id starts at 0 until setGroupIds is called.
void TVideoListModel::setVideos(const QList<VideoData> &videos)
{
    beginResetModel();
    m_videos = videos;
    m_groupIds = QList<int>(videos.size(), 0);
    endResetModel();
}

void TVideoListModel::setGroupIds(const QList<int> &groupIds)
{
    // With no rows there is no range to report, so nothing is signalled.
    if (m_videos.isEmpty())
        return;
    // Copies only as many ids as both lists hold: with 3 rows and 2 ids, row 2 keeps its earlier
    // id.
    for (int row = 0; row < m_groupIds.size() && row < groupIds.size(); ++row)
        m_groupIds[row] = groupIds.at(row);
    // One signal covers every row but names only GroupIdRole, so views regroup without refetching
    // titles.
    emit dataChanged(index(0), index(int(m_videos.size()) - 1), { TGroupedListView::GroupIdRole });
}

int TVideoListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_videos.size());
}

QVariant TVideoListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_videos.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_videos.at(index.row()).title;
    case Qt::ToolTipRole:
        return ui::plainToolTip(m_videos.at(index.row()).title);
    case TGroupedListView::ImageIndexRole:
        return 0; // the clapperboard
    case TGroupedListView::GroupIdRole:
        return m_groupIds.at(index.row());
    default:
        return {};
    }
}
