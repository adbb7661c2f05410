// TReportStore: the reports of t_magzine as the shelf and the cover buttons read them.
#pragma once

#include <QList>
#include <QString>

#include <optional>

class TdmMain;

// One row of t_magzine.
struct TReport
{
    qlonglong id = 0;
    QString title; // f_note: shown on the shelf, proposed as the local file name
    QString file; // f_file: the path on the FTP server
    QString url; // f_url: where the report is read online
};

class TReportStore final
{
public:
    explicit TReportStore(TdmMain &dm)
        : m_dm(dm)
    { }

    // The newest reports of the customer type (highest id first), at most count. Each throws
    // DatabaseError as TdmMain::exec does.
    QList<TReport> newest(int customerType, int count);
    // The report with this id, whatever its type; none when there is no such row.
    std::optional<TReport> byId(qlonglong id);

private:
    TdmMain &m_dm;
};
