// Reading reports from t_magzine into plain records.
#include "reports/report_store.h"

#include "data/dm_Main.h"

namespace {

// The columns in the order reportAt reads them.
const QString kColumns = QStringLiteral("select f_id, f_note, f_file, f_url from t_magzine");

TReport reportAt(const QueryResult &r, qsizetype row)
{
    return { r.value(row, 0).toLongLong(), TdmMain::asText(r.value(row, 1)), TdmMain::asText(r.value(row, 2)),
             TdmMain::asText(r.value(row, 3)) };
}

} // namespace

QList<TReport> TReportStore::newest(int customerType, int count)
{
    // count is the program's own number, never outside input.
    const QueryResult r
        = m_dm.exec(kColumns + QStringLiteral(" where f_type=? order by f_id desc limit 0,") + QString::number(count),
                    { customerType }, TdmMain::Kind::Read);
    QList<TReport> reports;
    reports.reserve(r.size());
    for (qsizetype row = 0; row < r.size(); ++row)
        reports << reportAt(r, row);
    return reports;
}

std::optional<TReport> TReportStore::byId(qlonglong id)
{
    const QueryResult r = m_dm.exec(kColumns + QStringLiteral(" where f_id=?"), { id }, TdmMain::Kind::Read);
    if (r.isEmpty())
        return std::nullopt;
    return reportAt(r, 0);
}
