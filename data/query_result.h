// QueryResult: the rows of one statement as plain values, handed from the database thread to its caller.
#pragma once

#include <QList>
#include <QStringList>
#include <QVariant>

struct QueryResult
{
    QStringList columns; // in the order of the statement's result
    QList<QVariantList> rows; // the whole result, every row as long as columns

    qsizetype size() const { return rows.size(); }
    bool isEmpty() const { return rows.isEmpty(); }
    // The position of a column, or -1.
    int indexOf(const QString &column) const { return int(columns.indexOf(column)); }
    // A null QVariant for a row or column that is not there.
    QVariant value(qsizetype row, int column) const
    {
        if (row < 0 || row >= rows.size() || column < 0 || column >= rows.at(row).size())
            return {};
        return rows.at(row).at(column);
    }
    QVariant value(qsizetype row, const QString &column) const { return value(row, indexOf(column)); }
};
