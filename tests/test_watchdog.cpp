// service/watchdog.sql: the client account's password, changed by someone who holds loader.ini,
// is put back by the server within seconds, and the change is recorded without the password.
#include "tests/support/procedures.h"
#include "tests/support/test_env.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using testenv::TestDatabase;

namespace {

// Whether the account logs in with password, on a connection of its own that is closed again.
bool logsIn(const QString &database, const QString &user, const QString &password)
{
    const QString name = QUuid::createUuid().toString();
    bool open = false;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        c.setHostName(QStringLiteral("127.0.0.1"));
        c.setPort(testenv::need("LANYUE_DB_PORT").toInt());
        c.setUserName(user);
        c.setPassword(password);
        c.setDatabaseName(database);
        open = c.open();
        c.close();
    }
    QSqlDatabase::removeDatabase(name);
    return open;
}

} // namespace

class TestWatchdog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void passwordPutBack()
    {
        TestDatabase db;
        testenv::ServiceAccount account(db, testenv::ServiceAccount::LockedDown);
        const QString password = account.settings({}).password;
        db.exec(QStringLiteral("SET GLOBAL event_scheduler = ON"));
        const QString installed = testenv::runMariadb(
            db.name(), {},
            QStringLiteral("set @lanyue_user='%1', @lanyue_host='127.0.0.1';\n").arg(account.user()).toUtf8()
                + testenv::readAll(testenv::sourceDir() + QStringLiteral("/service/watchdog.sql")));
        QCOMPARE(installed, QString());

        // The account itself may change its own password: nothing in its grants prevents it.
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("hijack"));
            c.setHostName(QStringLiteral("127.0.0.1"));
            c.setPort(testenv::need("LANYUE_DB_PORT").toInt());
            c.setUserName(account.user());
            c.setPassword(password);
            c.setDatabaseName(db.name());
            QVERIFY(c.open());
            QSqlQuery q(c);
            QVERIFY2(q.exec(QStringLiteral("SET PASSWORD = PASSWORD('taken')")), qPrintable(q.lastError().text()));
            c.close();
        }
        // The event runs every two seconds; what it must bring about is waited for, not a time.
        QTRY_VERIFY_WITH_TIMEOUT(db.scalar(QStringLiteral("select count(*) from lanyue_watchdog_log")).toInt() > 0,
                                 60000);
        QVERIFY(logsIn(db.name(), account.user(), password));
        QVERIFY(!logsIn(db.name(), account.user(), QStringLiteral("taken")));
        QCOMPARE(db.scalar(QStringLiteral("select concat(f_user, '@', f_host) from lanyue_watchdog_log")).toString(),
                 account.user() + QStringLiteral("@127.0.0.1"));
        db.exec(QStringLiteral("DROP EVENT lanyue_watchdog"));
    }
};

QTEST_GUILESS_MAIN(TestWatchdog)
#include "test_watchdog.moc"
