// Reading videos and video categories into plain records.
#include "videos/video_store.h"

#include "data/dm_Main.h"

using namespace Qt::StringLiterals;

QCoro::Task<QList<VideoData>> TVideoStore::videos(int customerType)
{
    const QueryResult r = co_await m_dm.exec(u"select f_id, f_type, f_note, f_index, f_file, f_url from t_video "
                                             "where f_type in(select f_id from t_vidtype where f_custype=?) "
                                             "order by f_time desc"_s,
                                             QVariantList() << customerType, TdmMain::Kind::Read);
    QList<VideoData> videos;
    videos.reserve(r.size());
    for (qsizetype row = 0; row < r.size(); ++row) {
        videos << VideoData { r.value(row, 0).toInt(),          r.value(row, 1).toInt(),
                              TdmMain::asText(r.value(row, 2)), TdmMain::asText(r.value(row, 3)),
                              TdmMain::asText(r.value(row, 4)), TdmMain::asText(r.value(row, 5)) };
    }
    co_return videos;
}

QCoro::Task<QList<TVideoCategory>> TVideoStore::categories(int customerType)
{
    const QueryResult r = co_await m_dm.exec(u"select f_id, f_name from t_vidtype where f_custype=? order by f_id"_s,
                                             QVariantList() << customerType, TdmMain::Kind::Read);
    QList<TVideoCategory> categories;
    categories.reserve(r.size());
    for (qsizetype row = 0; row < r.size(); ++row)
        categories << TVideoCategory { r.value(row, 0).toInt(), TdmMain::asText(r.value(row, 1)) };
    co_return categories;
}
