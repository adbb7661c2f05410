// The service's procedures installed in a test database, with an account locked down to them.
#pragma once

#include "data/settings.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QUuid>

namespace testenv {

// Where the mariadb client connects and as whom.
struct MariadbLogin
{
    QStringList args; // the client's connection options (-h, -P or --socket, -u)
    QString password; // given as MYSQL_PWD; none for root over a unix socket

    // The test server's administrator over TCP (LANYUE_DB_*).
    static MariadbLogin testServer()
    {
        return { { QStringLiteral("-h127.0.0.1"), QStringLiteral("-P") + need("LANYUE_DB_PORT"),
                   QStringLiteral("-u") + need("LANYUE_DB_USER") },
                 need("LANYUE_DB_PASSWORD") };
    }
    // root over a server's unix socket, as an administrator on the server's machine.
    static MariadbLogin rootSocket(const QString &socket)
    {
        return { { QStringLiteral("--socket=") + socket, QStringLiteral("-uroot") }, {} };
    }
};

// The mariadb client as the operator runs it: the empty text, or what went wrong.
inline QString runMariadb(const MariadbLogin &login, const QString &database, const QStringList &extra,
                          const QByteArray &input = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MYSQL_PWD"));
    if (!login.password.isEmpty())
        env.insert(QStringLiteral("MYSQL_PWD"), login.password);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("mariadb"),
            QStringList { QStringLiteral("--no-defaults") } + login.args
                + QStringList { QStringLiteral("--default-character-set=utf8mb4"), database } + extra);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("mariadb did not finish");
    // An error inside a sourced file is printed, but leaves the exit code 0.
    const QString output = QString::fromUtf8(p.readAll());
    return p.exitCode() == 0 && !output.contains(QLatin1String("ERROR")) ? QString() : output + u' ';
}

// The same as the test server's administrator.
inline QString runMariadb(const QString &database, const QStringList &extra, const QByteArray &input = {})
{
    return runMariadb(MariadbLogin::testServer(), database, extra, input);
}

// service/access.sql installed into database as the operator does it.
inline QString installAccess(const MariadbLogin &login, const QString &database)
{
    QFile access(sourceDir() + QStringLiteral("/service/access.sql"));
    if (!access.open(QIODevice::ReadOnly))
        return QStringLiteral("service/access.sql is not readable");
    return runMariadb(login, database, {}, access.readAll());
}

// service/lockdown.sql run for the account user@host, as the operator's instructions say.
inline QString lockDown(const MariadbLogin &login, const QString &database, const QString &user, const QString &host)
{
    return runMariadb(login, database,
                      { QStringLiteral("-e"),
                        QStringLiteral("set @lanyue_user='%1', @lanyue_host='%2'; \\. %3")
                            .arg(user, host, sourceDir() + QStringLiteral("/service/lockdown.sql")) });
}

// The statements that give user@host of database the grants the client's own statements need
// (what the shared account holds without the procedures).
inline QStringList clientGrants(const QString &database, const QString &user, const QString &host)
{
    QStringList grants;
    for (const char *table : { "t_customer", "t_customtype", "t_magzine", "t_vidtype", "t_video", "t_bbs" })
        grants << QStringLiteral("GRANT SELECT ON %1.%2 TO '%3'@'%4'").arg(database, QLatin1String(table), user, host);
    grants << QStringLiteral("GRANT INSERT ON %1.t_bbs TO '%2'@'%3'").arg(database, user, host);
    grants << QStringLiteral("GRANT UPDATE (f_name, f_pwd) ON %1.t_customer TO '%2'@'%3'").arg(database, user, host);
    return grants;
}

// An account of the database's own with the grants the client's statements need; with
// procedures, service/access.sql installed and the account locked down to the procedures, as
// the operator's instructions say. Dropped with the fixture.
class ServiceAccount
{
public:
    // What the operator has done: nothing of service/, the procedures installed, or installed and
    // the account locked down to them.
    enum Step { TablesOnly, Installed, LockedDown };
    ServiceAccount(TestDatabase &db, bool procedures)
        : ServiceAccount(db, procedures ? LockedDown : TablesOnly)
    { }
    ServiceAccount(TestDatabase &db, Step step)
        : m_db(db)
        , m_user(QStringLiteral("cli_") + db.name().mid(2))
        , m_password(QUuid::createUuid().toString(QUuid::Id128))
    {
        db.exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(m_user, m_password));
        for (const QString &grant : clientGrants(db.name(), m_user, QStringLiteral("127.0.0.1")))
            db.exec(grant);
        if (step == TablesOnly)
            return;
        const QString installed = installAccess(MariadbLogin::testServer(), db.name());
        require(installed.isEmpty(), qPrintable(QStringLiteral("access.sql installs: ") + installed));
        if (step == LockedDown)
            lockDown();
    }
    // service/lockdown.sql applied to the account, as the operator's instructions say.
    void lockDown()
    {
        const QString locked
            = testenv::lockDown(MariadbLogin::testServer(), m_db.name(), m_user, QStringLiteral("127.0.0.1"));
        require(locked.isEmpty(), qPrintable(QStringLiteral("lockdown.sql locks down: ") + locked));
    }
    ~ServiceAccount() { m_db.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'127.0.0.1'").arg(m_user)); }
    ServiceAccount(const ServiceAccount &) = delete;
    ServiceAccount &operator=(const ServiceAccount &) = delete;

    const QString &user() const { return m_user; }
    // settings with this account in place of the shared one.
    TDatabaseSettings settings(TDatabaseSettings settings) const
    {
        settings.uName = m_user;
        settings.password = m_password;
        return settings;
    }

private:
    TestDatabase &m_db;
    QString m_user;
    QString m_password;
};

} // namespace testenv
