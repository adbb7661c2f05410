// TVideoSheetView: the controls of the trading-classroom sheet and the grouping of the videos shown.
#include "videos/video_sheet_view.h"

#include "videos/video_list.h"
#include "videos/video_list_accessible.h"
#include "videos/video_model.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QFont songti12()
{
    QFont f;
    f.setFamilies({ QStringLiteral("宋体"), QStringLiteral("SimSun") });
    f.setPixelSize(12);
    return f;
}

// Redraws the list once the fill has ended, however it ended.
class DrawWhenDone
{
public:
    explicit DrawWhenDone(TGroupedListView *list)
        : m_list(list)
    {
        m_list->setUpdatesEnabled(false);
    }
    ~DrawWhenDone() { m_list->setUpdatesEnabled(true); }
    DrawWhenDone(const DrawWhenDone &) = delete;
    DrawWhenDone &operator=(const DrawWhenDone &) = delete;

private:
    TGroupedListView *m_list;
};

} // namespace

TVideoSheetView::TVideoSheetView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("stbsht5"));
    lbl2 = new QLabel(QStringLiteral("双击视频文件即可播放视频"), this);
    lbl2->setObjectName(QStringLiteral("lbl2"));
    lbl2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbl2->setFont(songti12());
    QPalette labelColours = lbl2->palette();
    labelColours.setColor(QPalette::WindowText, QColor(0x2B, 0x35, 0x4D));
    lbl2->setPalette(labelColours);
    // 12 pixels as designed, or the line height of the font in use when that is taller, so that
    // the text is never cut.
    lbl2->setFixedHeight(std::max(12, lbl2->fontMetrics().height()));

    installVideoListAccessibility(); // before the list is made
    lstVideo = new TGroupedListView(this);
    lstVideo->setObjectName(QStringLiteral("lstVideo"));
    lstVideo->setAccessibleName(QStringLiteral("视频列表"));
    lstVideo->setFont(songti12());
    lstVideo->setProperty("skinSection", QStringLiteral("COMBOBOX"));
    lstVideo->setLargeImages(imFile());
    lstVideo->resize(542, 332);
    m_model = new TVideoListModel(this);
    lstVideo->setModel(m_model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lbl2);
    layout->addWidget(lstVideo, 1);

    connect(lstVideo, &TGroupedListView::dblClick, this, &TVideoSheetView::selectedActivated);
    // Return on a video, or a screen reader's press of it, plays it as a double click does.
    connect(lstVideo, &TGroupedListView::itemActivated, this, &TVideoSheetView::selectedActivated);
}

QList<QPixmap> TVideoSheetView::imFile()
{
    return { clapperboardPicture() };
}

void TVideoSheetView::selectedActivated()
{
    const int row = lstVideo->selectedRow();
    if (row >= 0) // a double click with no video selected asks for nothing
        Q_EMIT playRequested(m_model->video(row));
}

void TVideoSheetView::showVideos(const QList<VideoData> &videos, const QList<TVideoCategory> &categories)
{
    DrawWhenDone draw(lstVideo);
    // Every fill builds its groups anew: the groups of an earlier customer type must not stay.
    lstVideo->removeAllGroups();
    lstVideo->setGroupViewEnabled(false);
    m_model->setVideos(videos);
    if (!videos.isEmpty())
        lstVideo->setGroupViewEnabled(true);

    for (int position = 0; position < categories.size(); ++position) {
        ListGroup group;
        group.header = categories.at(position).name;
        group.id = position;
        group.align = Qt::AlignLeft;
        lstVideo->insertGroup(group, 0); // in front: the newest category heads the list
    }

    // A video's group: the position of the last category with its type, else 0.
    QList<int> groupIds;
    groupIds.reserve(videos.size());
    for (const VideoData &video : std::as_const(videos)) {
        int groupId = 0;
        for (int i = 0; i < categories.size(); ++i)
            if (categories.at(i).id == video.type)
                groupId = i;
        groupIds << groupId;
    }
    m_model->setGroupIds(groupIds);
}
