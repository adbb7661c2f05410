// Reading reports from t_magzine into plain records.
#include "reports/report_store.h"

#include "data/dm_Main.h"

using namespace Qt::StringLiterals;

namespace {

// The columns in the order reportAt reads them.
const QString kColumns = u"select f_id, f_note, f_file, f_url from t_magzine"_s;

// Reads one row as a TReport: column 0 is the id and columns 1 to 3 become title, file and url,
// the order kColumns selects them in; row must be below r.size().
TReport reportAt(const QueryResult &r, qsizetype row)
{
    return { r.value(row, 0).toLongLong(), TdmMain::asText(r.value(row, 1)), TdmMain::asText(r.value(row, 2)),
             TdmMain::asText(r.value(row, 3)) };
}

} // namespace

// Wraps the newest-reports query as a subquery m: f_part is the literal part number (part 2 gives
// "select 2 as f_part"), f_seq numbers the rows by id descending, and two nulls pad the columns.
// The two "?" are bound as the type, then the count.
QString TReportStore::newestPart(int part)
{
    return u"select %1 as f_part, row_number() over (order by f_id desc) as f_seq, f_id, f_note, f_file, f_url, "
           "null, null from (%2 where f_type=? order by f_id desc limit 0, ?) m"_s.arg(part)
               .arg(kColumns);
}

// Appends count as a number, so count 7 ends the statement in "limit 0,7"; only the type stays a
// bound value.
QString TReportStore::newestSql(int count)
{
    // count is the program's own number, never outside input.
    return kColumns + u" where f_type=? order by f_id desc limit 0,"_s + QString::number(count);
}

QList<TReport> TReportStore::reportsOf(const QueryResult &r)
{
    QList<TReport> reports;
    reports.reserve(r.size());
    for (qsizetype row = 0; row < r.size(); ++row)
        reports << reportAt(r, row);
    return reports;
}

// The table itself is read first. Only when readTables gives no result do the stored procedures
// answer, and only their first result set is used; a call that returns no sets yields an empty
// QueryResult and so an empty list.
QCoro::Task<QList<TReport>> TReportStore::newest(int customerType, int count)
{
    const QVariantList type { customerType };
    const std::optional<QueryResult> r = co_await m_dm.readTables(newestSql(count), type);
    if (r)
        co_return reportsOf(*r);
    // The cover's report is public; a member's come with the token, which names the type.
    if (customerType == 0) {
        const QVariantList none;
        // This call is passed no count, so mid(0, count) trims its rows to count.
        const QList<QueryResult> cover = co_await m_dm.call(u"lanyue_cover_report"_s, none, TdmMain::Kind::Read);
        co_return reportsOf(cover.value(0)).mid(0, count);
    }
    const QVariantList values { count };
    const QList<QueryResult> sets
        = co_await m_dm.callWithToken(u"lanyue_member_content"_s, values, TdmMain::Kind::Read);
    co_return reportsOf(sets.value(0));
}

// Same fallback as newest(), through lanyue_report with the id, and only the first row is read.
QCoro::Task<std::optional<TReport>> TReportStore::byId(qlonglong id)
{
    const QVariantList values { id };
    const std::optional<QueryResult> rows = co_await m_dm.readTables(kColumns + u" where f_id=?"_s, values);
    QueryResult r;
    if (rows) {
        r = *rows;
    } else {
        const QList<QueryResult> sets = co_await m_dm.callWithToken(u"lanyue_report"_s, values, TdmMain::Kind::Read);
        r = sets.value(0);
    }
    if (r.isEmpty())
        co_return std::nullopt;
    co_return reportAt(r, 0);
}
