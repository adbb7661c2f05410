// Shared pieces of the question-and-answer tests: the rows of a customer and the expected pages.
#pragma once

#include "data/dm_Main.h"
#include "data/gbk.h"
#include "qa/qa_store.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <memory>

namespace qatest {

// One row of t_bbs; a null QVariant stands for NULL. Database: anything with exec(sql, values)
// (a TestDatabase, a GaleraCluster).
template<typename Database>
void bbs(Database &db, int id, int pid, const QVariant &title, const QVariant &info, int cusid, const QString &time,
         int msgtype)
{
    db.exec(QStringLiteral("insert into t_bbs (f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,f_custime,"
                           "f_msgtype) values (?,?,2,?,'',?,'N',?,?,?)"),
            { id, pid, title, info, cusid, time, msgtype });
}

inline QVariant null()
{
    return QVariant(QMetaType::fromType<QString>());
}

// Customer 7 with the questions and the analysts' replies behind tests/fixtures/qa_page_full.html:
// 12 questions of which the 10 newest show, the text preparation cases, replies with and without
// titles, and rows that must not show (other customers, other message types, foreign replies).
template<typename Database> void seedQuestionRows7(Database &db);
inline void seedQuestions7(testenv::TestDatabase &db)
{
    testenv::seedCustomer7(db);
    seedQuestionRows7(db);
}
// The rows of seedQuestions7 alone, for a database that holds customer 7 already.
template<typename Database> void seedQuestionRows7(Database &db)
{
    bbs(db, 1, 0, QStringLiteral("q"), QStringLiteral("问题一"), 7, QStringLiteral("2013-01-01 10:00:00"), 0);
    bbs(db, 201, 1, null(), QStringLiteral("隐藏问题的回复"), 0, QStringLiteral("2013-01-01 11:00:00"), 1);
    bbs(db, 2, 0, QStringLiteral("q"), QStringLiteral("问题二"), 7, QStringLiteral("2013-01-02 10:00:00"), 0);
    bbs(db, 3, 0, QStringLiteral("q"), QStringLiteral("问题三"), 7, QStringLiteral("2013-01-03 10:00:00"), 0);
    bbs(db, 202, 3, QStringLiteral(""), QStringLiteral("最后一个问题的回复"), 0, QStringLiteral("2013-01-03 11:00:00"),
        1);
    bbs(db, 4, 0, QStringLiteral("q"), QStringLiteral("问题四"), 7, QStringLiteral("2013-01-04 10:00:00"), 0);
    bbs(db, 5, 0, QStringLiteral("q"), QStringLiteral("a\r\r\nb\r\n\r\n"), 7, QStringLiteral("2013-01-05 10:00:00"), 0);
    bbs(db, 6, 0, QStringLiteral("q"), QStringLiteral(" 前后空格 "), 7, QStringLiteral("2013-01-06 10:00:00"), 0);
    bbs(db, 7, 0, QStringLiteral("q"), QStringLiteral("俓媆\\'反斜杠与引号"), 7, QStringLiteral("2013-01-07 10:00:00"),
        0);
    bbs(db, 8, 0, QStringLiteral("q"), null(), 7, QStringLiteral("2013-01-08 00:00:00"), 0);
    bbs(db, 9, 0, QStringLiteral("q"), QStringLiteral("<b>粗体</b> & \"引号\" &lt;"), 7,
        QStringLiteral("2013-01-09 23:59:59"), 0);
    bbs(db, 203, 9, QStringLiteral("<u>标</u>"), null(), 0, QStringLiteral("2013-01-09 23:59:59"), 1);
    bbs(db, 10, 0, QStringLiteral("q"), QStringLiteral("孤立\r回车与\n换行"), 7, QStringLiteral("2013-01-10 08:05:09"),
        0);
    bbs(db, 204, 10, null(), QStringLiteral("<i>斜体</i>"), 0, QStringLiteral("2013-01-10 09:00:00"), 1);
    bbs(db, 11, 0, QStringLiteral("q"), QStringLiteral("两个  空格"), 7, QStringLiteral("2013-01-11 10:00:00"), 0);
    bbs(db, 12, 0, QStringLiteral("q"), QStringLiteral("abc def\r\nghi"), 7, QStringLiteral("2013-01-12 10:00:00"), 0);
    bbs(db, 205, 12, QStringLiteral("  标题  "), QStringLiteral("第一条回复"), 0, QStringLiteral("2013-01-12 11:00:00"),
        1);
    bbs(db, 206, 12, null(), QStringLiteral("别的客户写的回复， 类型也不同"), 99, QStringLiteral("2013-01-12 12:00:00"),
        2);
    bbs(db, 207, 12, QStringLiteral("   "), QStringLiteral("空白标题"), 0, QStringLiteral("2013-01-12 13:00:00"), 1);
    bbs(db, 208, 12, QStringLiteral("\t标题二\r\n"), QStringLiteral("最新的回复"), 0,
        QStringLiteral("2013-01-12 14:00:00"), 1);
    // not on the page: another customer's question with a reply, a message of another type
    bbs(db, 101, 0, QStringLiteral("q"), QStringLiteral("别人的问题"), 8, QStringLiteral("2013-02-01 10:00:00"), 0);
    bbs(db, 209, 101, QStringLiteral("t"), QStringLiteral("给别人的回复"), 7, QStringLiteral("2013-02-01 11:00:00"), 1);
    bbs(db, 102, 0, QStringLiteral("q"), QStringLiteral("不是提问"), 7, QStringLiteral("2013-02-02 10:00:00"), 1);
}

// An expected page from tests/fixtures with the program folder put in.
inline QByteArray expectedPage(const QString &fixture, const QString &programFolder)
{
    QFile f(testenv::fixturePath(fixture));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", qPrintable(fixture));
    return f.readAll().replace("@FOLDER@", gbk::encode(programFolder));
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The server's id of the data module's connection, to end it from the outside.
inline QString connectionId(TdmMain &dm)
{
    return testenv::settle(dm.exec(QStringLiteral("select connection_id()"))).value(0, 0).toString();
}

// Runs an administrative statement from whatever thread calls it (a refresh's statement hook runs
// on the database thread, where the test's own connections cannot be used): a connection of its own.
inline void adminStatement(const QString &sql)
{
    const QString name = QStringLiteral("kill-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(testenv::need("LANYUE_DB_PORT").toInt());
        db.setUserName(testenv::need("LANYUE_DB_USER"));
        db.setPassword(testenv::need("LANYUE_DB_PASSWORD"));
        if (!db.open() || !QSqlQuery(db).exec(sql))
            qFatal("cannot run %s", qPrintable(sql));
    }
    QSqlDatabase::removeDatabase(name);
}

// Ends the client's connection from whatever thread calls it.
inline void killConnection(const QString &connectionId)
{
    adminStatement(QStringLiteral("kill ") + connectionId);
}

// A refresh's hook under which the page's statement fails twice: the connection ends as the
// statement first goes out (a read, so it is sent once more on a new connection), and t_bbs of
// database is gone (renamed t_bbs_gone) when it goes out again.
inline QaQueryHook failingTwice(const QString &connectionId, const QString &database)
{
    auto calls = std::make_shared<int>(0);
    return [=](int n, const QString &) {
        if (n != 1)
            return;
        if (++*calls == 1)
            killConnection(connectionId);
        else
            adminStatement(QStringLiteral("rename table %1.t_bbs to %1.t_bbs_gone").arg(database));
    };
}

} // namespace qatest
