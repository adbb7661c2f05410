// The video list of the customer type, grouped by category, and the player window it opens.
#include "videos/video_library.h"

#include "data/app_error.h"
#include "data/dm_Main.h"
#include "platform/web_address.h"
#include "ui/error_report.h"
#include "ui/message_box.h"
#include "videos/frm_Player.h"
#include "videos/video_sheet_view.h"

#include <QPointer>

TVideoLibrary::TVideoLibrary(TdmMain &dm, TVideoStore store, TVideoSheetView &view, QWidget *sheets, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_store(store)
    , m_view(view)
    , m_sheets(sheets)
{
    connect(&m_view, &TVideoSheetView::playRequested, this,
            [this](const VideoData &video) { guarded([&] { lstVideoDblClick(video); }); });
}

TVideoLibrary::~TVideoLibrary()
{
    delete m_frmPlayer.data(); // only when the program ends while a video plays
}

QCoro::Task<> TVideoLibrary::LoadVideoList(int type)
{
    if (!m_dm.EnsureConnected())
        co_return;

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
    } catch (const AppError &) {
        ShowVideoList(videos, {});
        throw;
    }
    ShowVideoList(videos, categories);
}

void TVideoLibrary::ShowVideoList(const QList<VideoData> &videos, const QList<TVideoCategory> &categories)
{
    m_view.showVideos(videos, categories);
}

void TVideoLibrary::lstVideoDblClick(const VideoData &video)
{
    // Only a web address reaches the media stack; a local file or another scheme is no video of
    // the service's, so the customer reads what a video without an address shows.
    const QUrl address = webAddress(video.url);
    if (!address.isEmpty()) {
        PlayVideo(address.toString(QUrl::FullyEncoded));
        return;
    }
    showMessage(m_view.window(), QStringLiteral("没有发现服务器端的视频文件"));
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
