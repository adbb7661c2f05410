// The member's content in one statement: the parts side by side in a union, told apart by f_part.
#include "app/member_content.h"

#include "data/dm_Main.h"
#include "reports/report_shelf.h"

using namespace Qt::StringLiterals;

static_assert(TReportShelf::kPanels == service::kLoginReportCount, "the login brings the shelf's reports");

namespace {

// Each part keeps its own order through f_seq; columns a part lacks are null. Texts of GBK and
// utf8mb4 tables meet in utf8mb4.
const char kMemberContentSql[]
    = "select 0 as f_part, row_number() over (order by f_id desc) as f_seq, f_id, null as f_type, "
      "f_note as f_text, null as f_index, f_file, f_url from "
      "(select f_id, f_note, f_file, f_url from t_magzine where f_type=? order by f_id desc limit 0, ?) m "
      "union all "
      "select 1, row_number() over (order by f_id), f_id, null, f_name, null, null, null "
      "from t_vidtype where f_custype=? "
      "union all "
      "select 2, row_number() over (order by f_time desc), f_id, f_type, f_note, f_index, f_file, f_url "
      "from t_video where f_type in(select f_id from t_vidtype where f_custype=?) "
      "order by f_part, f_seq";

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
    bool viaProcedure = dm.mode() == TdmMain::Mode::Procedures;
    QueryResult r;
    if (!viaProcedure) {
        const QVariantList values { customerType, reportCount, customerType, customerType };
        try {
            r = co_await dm.exec(QString::fromLatin1(kMemberContentSql), values, TdmMain::Kind::Read);
        } catch (const DatabaseError &e) {
            if (!dm.switchToProcedures(e))
                throw;
            viaProcedure = true;
        }
    }
    if (viaProcedure) {
        const QVariantList values { reportCount };
        const QList<QueryResult> sets
            = co_await dm.callWithToken(u"lanyue_member_content"_s, values, TdmMain::Kind::Read);
        co_return contentOf(sets.value(0), sets.value(1), sets.value(2));
    }
    TMemberContent content;
    const auto text = [&](qsizetype row, int column) { return TdmMain::asText(r.value(row, column)); };
    for (qsizetype row = 0; row < r.size(); ++row) {
        switch (r.value(row, 0).toInt()) {
        case 0:
            content.reports << TReport { r.value(row, 2).toLongLong(), text(row, 4), text(row, 6), text(row, 7) };
            break;
        case 1:
            content.categories << TVideoCategory { r.value(row, 2).toInt(), text(row, 4) };
            break;
        default:
            content.videos << VideoData {
                r.value(row, 2).toInt(), r.value(row, 3).toInt(), text(row, 4), text(row, 5), text(row, 6), text(row, 7)
            };
            break;
        }
    }
    co_return content;
}
