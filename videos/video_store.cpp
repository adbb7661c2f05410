// Reading videos and video categories into plain records, from the tables or the member procedure.
#include "videos/video_store.h"

#include "data/dm_Main.h"

using namespace Qt::StringLiterals;

namespace {

// The statements of videos() and categories(), in the columns their readers read.
const QString kVideoColumns = u"f_id, f_type, f_note, f_index, f_file, f_url"_s;
const QString kVideosOfType = u"from t_video where f_type in(select f_id from t_vidtype where f_custype=?)"_s;
const QString kCategoryColumns = u"f_id, f_name"_s;
const QString kCategoriesOfType = u"from t_vidtype where f_custype=?"_s;

} // namespace

QString TVideoStore::videosPart(int part)
{
    return u"select %1, row_number() over (order by f_time desc), %2 %3"_s.arg(part).arg(kVideoColumns, kVideosOfType);
}

QString TVideoStore::categoriesPart(int part)
{
    return u"select %1, row_number() over (order by f_id), %2, null, null, null, null %3"_s.arg(part).arg(
        kCategoryColumns, kCategoriesOfType);
}

QList<VideoData> TVideoStore::videosOf(const QueryResult &r)
{
    QList<VideoData> videos;
    videos.reserve(r.size());
    for (qsizetype row = 0; row < r.size(); ++row) {
        videos << VideoData { r.value(row, 0).toInt(),          r.value(row, 1).toInt(),
                              TdmMain::asText(r.value(row, 2)), TdmMain::asText(r.value(row, 3)),
                              TdmMain::asText(r.value(row, 4)), TdmMain::asText(r.value(row, 5)) };
    }
    return videos;
}

QList<TVideoCategory> TVideoStore::categoriesOf(const QueryResult &r)
{
    QList<TVideoCategory> categories;
    categories.reserve(r.size());
    for (qsizetype row = 0; row < r.size(); ++row)
        categories << TVideoCategory { r.value(row, 0).toInt(), TdmMain::asText(r.value(row, 1)) };
    return categories;
}

namespace {

// Rows of the customer type as one of the store's statements reads them from the tables; where the
// tables are closed to the account, the member procedure's result set of that content (reports,
// categories, videos: the token names the type).
template<typename Row>
QCoro::Task<QList<Row>> rowsOfType(TdmMain &dm, QString sql, int customerType, qsizetype procedureSet,
                                   QList<Row> (*read)(const QueryResult &))
{
    const QVariantList type { customerType };
    const std::optional<QueryResult> r = co_await dm.readTables(sql, type);
    if (r)
        co_return read(*r);
    const QVariantList values { 0 };
    const QList<QueryResult> sets = co_await dm.callWithToken(u"lanyue_member_content"_s, values, TdmMain::Kind::Read);
    co_return read(sets.value(procedureSet));
}

} // namespace

QCoro::Task<QList<VideoData>> TVideoStore::videos(int customerType)
{
    return rowsOfType(m_dm, u"select "_s + kVideoColumns + u' ' + kVideosOfType + u" order by f_time desc"_s,
                      customerType, 2, &videosOf);
}

QCoro::Task<QList<TVideoCategory>> TVideoStore::categories(int customerType)
{
    return rowsOfType(m_dm, u"select "_s + kCategoryColumns + u' ' + kCategoriesOfType + u" order by f_id"_s,
                      customerType, 1, &categoriesOf);
}
