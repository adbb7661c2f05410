// TReportStore: the reports of t_magzine as the shelf and the cover buttons read them.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class TdmMain;
struct QueryResult;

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
    QCoro::Task<QList<TReport>> newest(int customerType, int count);
    // The report with this id, whatever its type; none when there is no such row.
    QCoro::Task<std::optional<TReport>> byId(qlonglong id);

    // The statement of newest() and the reports of its rows, for a job that asks it with others.
    static QString newestSql(int count);
    static QList<TReport> reportsOf(const QueryResult &rows);
    // newest() as one part of a statement that reads several contents in one round trip (the
    // member's content): "select part as f_part, f_seq (newest()'s order), then newest()'s
    // columns, padded with nulls to six". Bound: the type, then the count. reportsOf reads the
    // part's rows once f_part and f_seq are taken off.
    static QString newestPart(int part);

private:
    TdmMain &m_dm;
};
