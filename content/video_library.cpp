// The video list of the customer type, grouped by category, and the player window it opens.
#include "video_library.h"

#include "app_error.h"
#include "dm_Main.h"
#include "error_report.h"
#include "frm_Player.h"
#include "message_box.h"
#include "video_list.h"

#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kCustomerType = QStringLiteral("客户类型");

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

TVideoLibrary::TVideoLibrary(TdmMain &dm, QWidget *mainWindow, QWidget *spgcntrl1, TGroupedListView *lstVideo,
                             QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_mainWindow(mainWindow)
    , m_spgcntrl1(spgcntrl1)
    , m_lstVideo(lstVideo)
{
    connect(m_lstVideo, &TGroupedListView::dblClick, this, [this] { guarded([&] { lstVideoDblClick(); }); });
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

    sheet.lstVideo = new TGroupedListView(stbsht5);
    sheet.lstVideo->setObjectName(QStringLiteral("lstVideo"));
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

void TVideoLibrary::LoadVideoList(const QString &type)
{
    if (!m_dm.EnsureConnected())
        return;

    QStringList categoryIds;
    DrawWhenDone draw(m_lstVideo);
    m_lstVideo->clearItems();
    // Every fill builds its groups anew: the groups of an earlier customer type must not stay.
    m_lstVideo->removeAllGroups();
    m_lstVideo->setGroupViewEnabled(false);

    // The videos: a failure leaves the items read so far and is not reported.
    try {
        qryPayVideo = {};
        const qlonglong customerType = TdmMain::toInteger(type, kCustomerType);
        qryPayVideo = m_dm.exec(QStringLiteral("select * from t_video where f_type in(select f_id from t_vidtype "
                                               "where f_custype=?) order by f_time desc"),
                                { customerType });
        for (qsizetype row = 0; row < qryPayVideo.size(); ++row) {
            VideoData data;
            data.id = qryPayVideo.value(row, QStringLiteral("f_id")).toInt();
            data.type = qryPayVideo.value(row, QStringLiteral("f_type")).toInt();
            data.file = TdmMain::asText(qryPayVideo.value(row, QStringLiteral("f_file")));
            data.url = TdmMain::asText(qryPayVideo.value(row, QStringLiteral("f_url")));
            data.index = TdmMain::asText(qryPayVideo.value(row, QStringLiteral("f_index")));
            m_lstVideo->addItem(TdmMain::asText(qryPayVideo.value(row, QStringLiteral("f_note"))), 0,
                                QVariant::fromValue(data));
        }
        if (!qryPayVideo.isEmpty())
            m_lstVideo->setGroupViewEnabled(true);
    } catch (const std::exception &) {
        // ignored: the categories are still read and shown
    }

    LoadVideoGroups(type, categoryIds);

    for (int row = 0; row < m_lstVideo->itemCount(); ++row) {
        const qint32 videoType = m_lstVideo->itemData(row).value<VideoData>().type;
        int groupId = 0;
        for (int i = 0; i < categoryIds.size(); ++i)
            if (TdmMain::toInteger(categoryIds.at(i), QStringLiteral("视频分类")) == videoType)
                groupId = i;
        m_lstVideo->setItemGroupId(row, groupId);
    }
}

void TVideoLibrary::LoadVideoGroups(const QString &type, QStringList &categoryIds)
{
    categoryIds.clear();
    const qlonglong customerType = TdmMain::toInteger(type, kCustomerType);
    const QueryResult q
        = m_dm.exec(QStringLiteral("select * from t_vidtype where f_custype=? order by f_id"), { customerType });
    int groupId = 0;
    for (qsizetype row = 0; row < q.size(); ++row) {
        ListGroup group;
        group.header = TdmMain::asText(q.value(row, QStringLiteral("f_name")));
        group.id = groupId;
        group.align = Qt::AlignLeft;
        categoryIds << TdmMain::asText(q.value(row, QStringLiteral("f_id")));
        m_lstVideo->insertGroup(group, 0); // in front: the newest category heads the list
        ++groupId;
    }
}

void TVideoLibrary::lstVideoDblClick()
{
    const int row = m_lstVideo->selectedRow();
    if (row < 0)
        return;
    const QString url = m_lstVideo->itemData(row).value<VideoData>().url;
    if (!url.isEmpty()) {
        PlayVideo(url);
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
    if (m_spgcntrl1) {
        player->move(m_spgcntrl1->mapToGlobal(QPoint(0, 0)));
        player->resize(m_spgcntrl1->size());
    }

    player->plyUrl->setURL(url);
    player->plyUrl->play();

    // Modal: the other windows take no input until the player window has been closed and freed.
    QEventLoop loop;
    connect(player, &QObject::destroyed, &loop, &QEventLoop::quit);
    player->setWindowModality(Qt::ApplicationModal);
    player->show();
    player->raise();
    player->activateWindow();
    loop.exec();
}

void TVideoLibrary::StopVideo()
{
    if (m_frmPlayer)
        m_frmPlayer->close(); // freed once closed; PlayVideo's wait ends with it
}
