// The member's content in one statement: the parts side by side in a union, told apart by f_part.
#include "app/member_content.h"

#include "data/dm_Main.h"
#include "qa/qa_controller.h"
#include "reports/report_shelf.h"
#include "videos/video_library.h"

using namespace Qt::StringLiterals;

static_assert(TReportShelf::kPanels == service::kLoginReportCount, "the login brings the shelf's reports");

namespace {

enum Part { Reports, Categories, Videos };

// The stores' statements as the parts of one union, each in its own order (f_seq).
QString memberContentSql()
{
    return TReportStore::newestPart(Reports) + u" union all "_s + TVideoStore::categoriesPart(Categories)
        + u" union all "_s + TVideoStore::videosPart(Videos) + u" order by 1, 2"_s;
}

// The rows of one part, without f_part and f_seq: as the part's own statement gives them.
QueryResult partOf(const QueryResult &r, Part part)
{
    QueryResult rows;
    rows.columns = r.columns.mid(2);
    for (const QVariantList &row : r.rows)
        if (row.value(0).toInt() == part)
            rows.rows << row.mid(2);
    return rows;
}

TMemberContent contentOf(const QueryResult &reports, const QueryResult &categories, const QueryResult &videos)
{
    return { TReportStore::reportsOf(reports), TVideoStore::categoriesOf(categories), TVideoStore::videosOf(videos) };
}

} // namespace

QCoro::Task<TMemberContent> readMemberContent(TdmMain &dm, int customerType, int reportCount)
{
    // What the procedure login brought already: no exchange at all.
    const std::optional<QueryResult> reports = dm.take(TdmMain::Given::Reports);
    const std::optional<QueryResult> categories = dm.take(TdmMain::Given::Categories);
    const std::optional<QueryResult> videos = dm.take(TdmMain::Given::Videos);
    if (reports && categories && videos && reportCount == service::kLoginReportCount)
        co_return contentOf(*reports, *categories, *videos);
    const QVariantList values { customerType, reportCount, customerType, customerType };
    const std::optional<QueryResult> r = co_await dm.readTables(memberContentSql(), values);
    if (!r) {
        const QVariantList count { reportCount };
        const QList<QueryResult> sets
            = co_await dm.callWithToken(u"lanyue_member_content"_s, count, TdmMain::Kind::Read);
        co_return contentOf(sets.value(0), sets.value(1), sets.value(2));
    }
    co_return contentOf(partOf(*r, Reports), partOf(*r, Categories), partOf(*r, Videos));
}

QCoro::Task<> TMemberContentLoader::load(int customerType, qlonglong customerId)
{
    std::optional<TMemberContent> content;
    try {
        content = co_await readMemberContent(m_dm, customerType, TReportShelf::kPanels);
    } catch (const DatabaseError &) {
        // each part is read on its own below, and reports its own failure
    }
    if (content) {
        m_shelf.ShowReportShelf(content->reports);
        m_videos.ShowVideoList(content->videos, content->categories);
    } else {
        co_await m_shelf.LoadReportShelf(customerType);
        co_await m_videos.LoadVideoList(customerType);
    }
    co_await m_qa.RefreshQaPage(customerId);
}
