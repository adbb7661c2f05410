// TDbConnection: the connection to the service's MariaDB through MariaDB Connector/C, with TLS.
#pragma once

#include "data/query_result.h"
#include "platform/service_trust.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>

class SocketWait;
typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;

// Qt's MySQL driver can neither require TLS nor check the server's name, and it lets the client
// library answer a server's request for a password in clear: the connection is made here with the
// client library itself. One thread uses a connection at a time.
class TDbConnection final
{
    Q_DISABLE_COPY_MOVE(TDbConnection)

public:
    struct Options
    {
        QString host;
        int port = 3306;
        QString user;
        QString password;
        QString database;
        // Required (the default): TLS, the chain must lead to trust's CA (or the system's
        // authorities) and the certificate must name host; otherwise the account is never sent.
        // Not required: TLS when the server offers it, unverified, so that a listener on the path
        // reads nothing.
        ServiceTrust trust;
        unsigned connectTimeout = 5; // seconds
        unsigned readWriteTimeout = 30; // seconds
    };

    // A failure of the client library or the server.
    struct Error
    {
        unsigned code = 0; // the client library's or the server's error number; 0: none
        QString text; // the library's own text
        bool serverOffersTls = false; // as the server's greeting said, when a connection failed
        bool isValid() const { return code != 0 || !text.isEmpty(); }
    };

    // Statements prepared by one job, kept for its later statements of the same text.
    class Prepared
    {
        Q_DISABLE_COPY_MOVE(Prepared)
    public:
        Prepared() = default;
        ~Prepared();

    private:
        friend class TDbConnection;
        QHash<QString, MYSQL_STMT *> m_statements;
    };

    TDbConnection();
    ~TDbConnection();

    // The connections this thread opens from now on wait for their socket through wait, so that
    // wait.interrupt() ends whatever they wait for at once (the connection is then lost).
    static void setSocketWaitOfThisThread(SocketWait *wait);

    // Opens the connection when it is closed. False on failure, with lastError() saying why.
    bool open(const Options &options);
    bool isOpen() const { return m_mysql != nullptr; }
    void close();
    // Whether the open connection is encrypted.
    bool usesTls() const;

    // Runs one statement as a prepared statement with values bound in order, and reads its whole
    // result: only the named columns when columns is not empty (a column the result lacks reads as
    // null). Values come back as Qt's MySQL driver gave them: whole numbers, doubles, QDate, QTime,
    // QDateTime (local), text, bytes for binary columns, and a null QVariant for NULL. With
    // prepared, a statement the job prepared before runs again without a new preparation. On
    // failure returns false with error set; a lost connection is closed.
    bool run(const QString &sql, const QVariantList &values, const QStringList &columns, Prepared *prepared,
             QueryResult &result, Error &error);

    // Runs "call procedure(?, ...)" with values bound in order and reads every result set it gives
    // (the call's own closing status is none), each as run() reads one. procedure is the program's
    // own name, never outside input. On failure returns false with error set; a lost connection
    // is closed.
    bool call(const QString &procedure, const QVariantList &values, QList<QueryResult> &results, Error &error);

    // Counts the connections opened: a new number whenever the connection is made anew.
    quint64 generation() const { return m_generation; }

    const Error &lastError() const { return m_lastError; }
    // Whether an error number means the connection is gone (closed, killed, timed out).
    static bool isLostConnection(unsigned code);
    // What the last open() was given (the errors name its server).
    const Options &options() const { return m_options; }

private:
    // Whether the connection is closed, with error saying why (the last attempt's reason, if any).
    bool notOpen(Error &error) const;
    Error statementError(MYSQL_STMT *stmt);
    // Reads the stored result set the statement stands at into result; false with error set.
    bool fetch(MYSQL_STMT *stmt, const QStringList &columns, QueryResult &result, Error &error);
    void closeIfLost(unsigned code);

    MYSQL *m_mysql = nullptr;
    Options m_options;
    Error m_lastError;
    quint64 m_generation = 0;
};

// The sentence the general error box shows for a failed connection or statement: what happened in
// words a customer can read, the library's own text after it for the operator. Never holds a
// password: password is taken out of the library's text, should it ever appear there.
QString describeDatabaseError(const TDbConnection::Error &error, const TDbConnection::Options &options);

// The lock of too many wrong passwords in the customer's words: the server names the end of the
// lock in UTC ("... YYYY-MM-DD HH:MM:SS UTC ..."), the customer reads the clock time of this
// computer. A text without that moment is shown as the server wrote it.
QString lockedText(const QString &serverText, const QTimeZone &local = QTimeZone::systemTimeZone());
