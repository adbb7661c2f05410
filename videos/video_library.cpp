// The video list of the customer type, grouped by category, and the player window it opens.
#include "videos/video_library.h"

#include "data/app_error.h"
#include "data/dm_Main.h"
#include "platform/web_address.h"
#include "ui/error_report.h"
#include "ui/message_box.h"
#include "videos/frm_Player.h"
#include "videos/video_list.h"
#include "videos/video_list_accessible.h"
#include "videos/video_model.h"

#include <QLabel>
#include <QPointer>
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

TVideoLibrary::TVideoLibrary(TdmMain &dm, QWidget *mainWindow, QWidget *sheets, TGroupedListView *lstVideo,
                             QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_store(dm)
    , m_mainWindow(mainWindow)
    , m_sheets(sheets)
    , m_lstVideo(lstVideo)
    , m_model(new TVideoListModel(this))
{
    m_lstVideo->setModel(m_model);
    connect(m_lstVideo, &TGroupedListView::dblClick, this, [this] { guarded([&] { lstVideoDblClick(); }); });
    // Return on a video, or a screen reader's press of it, plays it as a double click does.
    connect(m_lstVideo, &TGroupedListView::itemActivated, this, [this] { guarded([&] { lstVideoDblClick(); }); });
}

TVideoLibrary::~TVideoLibrary()
{
    delete m_frmPlayer.data(); // only when the program ends while a video plays
}

TVideoSheet TVideoLibrary::createVideoSheet(QWidget *stbsht5)
{
    TVideoSheet sheet;
    sheet.lbl2 = new QLabel(QStringLiteral("双击视频文件即可播放视频"), stbsht5);
    sheet.lbl2->setObjectName(QStringLiteral("lbl2"));
    sheet.lbl2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    sheet.lbl2->setFont(songti12());
    QPalette labelColours = sheet.lbl2->palette();
    labelColours.setColor(QPalette::WindowText, QColor(0x2B, 0x35, 0x4D));
    sheet.lbl2->setPalette(labelColours);
    // 12 pixels as designed, or the line height of the font in use when that is taller, so that
    // the text is never cut.
    sheet.lbl2->setFixedHeight(std::max(12, sheet.lbl2->fontMetrics().height()));

    installVideoListAccessibility(); // before the list is made
    sheet.lstVideo = new TGroupedListView(stbsht5);
    sheet.lstVideo->setObjectName(QStringLiteral("lstVideo"));
    sheet.lstVideo->setAccessibleName(QStringLiteral("视频列表"));
    sheet.lstVideo->setFont(songti12());
    sheet.lstVideo->setProperty("skinSection", QStringLiteral("COMBOBOX"));
    sheet.lstVideo->setLargeImages(imFile());
    sheet.lstVideo->resize(542, 332);

    auto *layout = new QVBoxLayout(stbsht5);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sheet.lbl2);
    layout->addWidget(sheet.lstVideo, 1);
    return sheet;
}

QList<QPixmap> TVideoLibrary::imFile()
{
    return { clapperboardPicture() };
}

QCoro::Task<> TVideoLibrary::LoadVideoList(int type)
{
    if (!m_dm.EnsureConnected())
        co_return;
    const QPointer<TVideoLibrary> self(this);

    // The videos: a failure leaves the list empty and is not reported.
    QList<VideoData> videos;
    try {
        videos = co_await m_store.videos(type);
    } catch (const DatabaseError &) {
        // ignored: the categories are still read and shown
    }
    // A failure here is reported; the list shows the videos without their groups meanwhile.
    QList<TVideoCategory> categories;
    try {
        categories = co_await m_store.categories(type);
    } catch (...) {
        if (self)
            ShowVideoList(videos, {});
        throw;
    }
    if (self)
        ShowVideoList(videos, categories);
}

void TVideoLibrary::ShowVideoList(const QList<VideoData> &videos, const QList<TVideoCategory> &categories)
{
    DrawWhenDone draw(m_lstVideo);
    // Every fill builds its groups anew: the groups of an earlier customer type must not stay.
    m_lstVideo->removeAllGroups();
    m_lstVideo->setGroupViewEnabled(false);
    m_model->setVideos(videos);
    if (!videos.isEmpty())
        m_lstVideo->setGroupViewEnabled(true);

    for (int position = 0; position < categories.size(); ++position) {
        ListGroup group;
        group.header = categories.at(position).name;
        group.id = position;
        group.align = Qt::AlignLeft;
        m_lstVideo->insertGroup(group, 0); // in front: the newest category heads the list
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

void TVideoLibrary::lstVideoDblClick()
{
    const int row = m_lstVideo->selectedRow();
    if (row < 0)
        return;
    // Only a web address reaches the media stack; a local file or another scheme is no video of
    // the service's, so the customer reads what a video without an address shows.
    const QUrl address = webAddress(m_model->video(row).url);
    if (!address.isEmpty()) {
        PlayVideo(address.toString(QUrl::FullyEncoded));
        return;
    }
    showMessage(m_mainWindow, QStringLiteral("没有发现服务器端的视频文件"));
}

void TVideoLibrary::PlayVideo(const QString &url)
{
    if (!m_dm.EnsureConnected())
        return;
    if (!m_frmPlayer) {
        m_frmPlayer = new TfrmPlayer(); // no owner: a window of its own, freed when closed
        connect(m_frmPlayer, &TfrmPlayer::closed, this, [this] { m_frmPlayer = nullptr; });
    }
    QPointer<TfrmPlayer> player = m_frmPlayer;

    // Over the tab area: the window's top-left corner on the page control's, with its size.
    if (m_sheets) {
        player->move(m_sheets->mapToGlobal(QPoint(0, 0)));
        player->resize(m_sheets->size());
    }

    player->plyUrl->setURL(url);
    player->plyUrl->play();

    // Modal: the other windows take no input until the player window has been closed and freed.
    // Nothing waits for it: the player goes on by itself.
    player->setWindowModality(Qt::ApplicationModal);
    player->show();
    player->raise();
    player->activateWindow();
}

void TVideoLibrary::StopVideo()
{
    if (m_frmPlayer)
        m_frmPlayer->close(); // freed once closed
}
