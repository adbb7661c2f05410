// The banner: fetched from the service's web server, the program's own picture when that fails.
#include "web/banner.h"

#include "platform/flow_scope.h"
#include "platform/http_get.h"
#include "ui/frm_Load.h"

#include <QPixmap>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
// How long a status shown with mode 1 stays on the loading window.
constexpr int kLoadingPauseMs = 200;
} // namespace

TBanner::TBanner(THttpClient &http, QWidget *parent)
    : QLabel(parent)
    , m_http(http)
{
    setObjectName(QStringLiteral("img1"));
    setGeometry(1, 1, 742, 131);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAccessibleName(QStringLiteral("首页广告图片"));
}

QCoro::Task<> TBanner::load(QString serviceUrl, QString programFolder)
{
    ShowLoadingStatus(u"正在加载中..."_s, 0);
    // A banner is a picture of a few hundred KiB: anything much larger is not one.
    const THttpLimits limits { .maxBodyBytes = 4 * 1024 * 1024, .deadlineMs = 60000 };
    const THttpClient::Result r = co_await httpGet(m_http, serviceUrl + u"/zhongduan/banner.jpg"_s, limits);
    QPixmap banner;
    if (!r.ok || !banner.loadFromData(r.body, "JPEG")) {
        ShowLoadingStatus(u"首页广告图片加载失败"_s, 1);
        // The failure stays readable for its moment before the next status takes its place.
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(kLoadingPauseMs);
        auto paused = flow::signal(&pause, &QTimer::timeout);
        co_await paused;
        banner = QPixmap(); // an unreadable local file leaves the banner empty, quietly
        banner.load(programFolder + u"banner.jpg"_s);
    }
    setPixmap(banner);
    ShowLoadingStatus(u"加载完成"_s, 1);
}
