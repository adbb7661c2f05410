// TdmMain: the one database connection, ProgramFolder, DatabaseSettings and the lookups.
#pragma once

#include "settings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

class NetworkCheck;

class TdmMain final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TdmMain)

public:
    // programFolder: with a trailing separator; empty means the folder of the program file.
    explicit TdmMain(const QString &programFolder = {}, QObject *parent = nullptr);
    ~TdmMain() override;

    // The creation steps: read loader.ini and, with network, connect. Throws AppError (a malformed
    // loader.ini, a port that is no number), which the caller reports once.
    void DataModuleCreate();

    QString ProgramFolder;
    TDatabaseSettings DatabaseSettings;

    QSqlDatabase conMain() const;

    // Applies DatabaseSettings and opens the connection when closed; a failed open is silent.
    // Throws AppError when the port is not a number.
    bool ApplyConnectionSettings();

    // False when the system reports no network (nothing is attempted); otherwise the result of
    // ApplyConnectionSettings. Throttled calls (the cover timer) attempt a connection at most every
    // few seconds while the server is unreachable and never throw.
    enum class Attempt { Always, Throttled };
    bool EnsureConnected(Attempt attempt = Attempt::Always);

    bool CheckLogin(const QString &code, const QString &password, QString &id, QString &name, QString &outCode,
                    QString &pwd, QString &type, QString &typeName);
    int NextId(const QString &table);
    QString CustomerTypeName(const QString &typeId);

    // A query on conMain for one statement. exec() prepares, binds in order and runs; a failure
    // throws AppError with the server's text, and a lost connection is closed so that the next
    // EnsureConnected reopens it.
    QSqlQuery exec(const QString &sql, const QVariantList &values = {});

    // A column read as text: a null value is the empty text (not "0").
    static QString asText(const QVariant &value) { return value.isNull() ? QString() : value.toString(); }

    // Throws AppError when text is not a whole number; what names the value in the message.
    static qlonglong toInteger(const QString &text, const QString &what);

    // Ends a connection found dead (after a time-out isOpen() still says true).
    void dropConnection();

private:
    QString m_connectionName;
    QElapsedTimer m_lastThrottledAttempt;
    QElapsedTimer m_lastFailedOpen;
};
