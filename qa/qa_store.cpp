// Reads questions and replies for the answer page and inserts the customer's questions.
#include "qa_store.h"

#include "file_replace.h"

#include "app_error.h"
#include "current_user.h"
#include "dm_Main.h"
#include "qa_page.h"
#include "tables.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryFile>

namespace {

// Attempts at one question while other clients keep taking the same next id.
constexpr int kPostAttempts = 5;

std::function<void(int)> g_beforeInsert;

QString writeError(const QFile &file)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(file.fileName(), file.errorString());
}

QDateTime timeOf(const QVariant &value)
{
    return value.isNull() ? QDateTime() : value.toDateTime();
}

// What one refresh read: the questions (newest first) and, for the first `complete` of them, their
// replies; error: what ended the reading early. Filled on the database thread.
struct QaRows
{
    bool questionsRead = false;
    QList<QaQuestion> questions;
    qsizetype complete = 0;
    QString error;
};

// On the database thread, as one job: the statements in the order the page needs them.
QaRows readQaRows(const TdmMain::Statement &statement, qlonglong customer, const QaQueryHook &hook)
{
    QaRows rows;
    int number = 0;
    // Each statement reads only the columns the page shows.
    auto run = [&](const QString &sql, const QVariantList &values, const QStringList &columns) {
        if (hook)
            hook(++number, sql);
        return statement(sql, values, columns);
    };
    const QString id = QStringLiteral("f_id"), info = QStringLiteral("f_info"), time = QStringLiteral("f_custime"),
                  title = QStringLiteral("f_title");
    try {
        QList<qlonglong> ids;
        {
            const QueryResult q = run(QStringLiteral("select * from t_bbs where f_cusid=? and f_msgtype=0 "
                                                     "order by f_custime desc limit 0, 10"),
                                      { customer }, { id, info, time });
            for (qsizetype row = 0; row < q.size(); ++row) {
                ids.append(q.value(row, 0).toLongLong());
                rows.questions.append({ TdmMain::asText(q.value(row, 1)), timeOf(q.value(row, 2)), {} });
            }
        }
        rows.questionsRead = true;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const qlonglong pid = ids.at(i);
            if (!run(QStringLiteral("select * from t_bbs where f_pid=?"), { pid }, { id }).isEmpty()) {
                const QueryResult q = run(QStringLiteral("select * from t_bbs where f_pid=? order by f_custime desc"),
                                          { pid }, { title, info, time });
                QList<QaReply> &replies = rows.questions[i].replies;
                replies.reserve(q.size());
                for (qsizetype row = 0; row < q.size(); ++row)
                    replies.append({ TdmMain::asText(q.value(row, 0)), TdmMain::asText(q.value(row, 1)),
                                     timeOf(q.value(row, 2)) });
            }
            rows.complete = i + 1;
        }
    } catch (const AppError &e) {
        rows.error = e.text();
    }
    return rows;
}

// The blocks of what was read, as they stood when the reading ended: after an error, up to the
// question whose replies could not be read.
void writeBlocks(QaPageWriter &writer, const QaRows &rows)
{
    if (!rows.questionsRead)
        return;
    if (rows.questions.isEmpty())
        writer.writeNotice();
    for (qsizetype i = 0; i < rows.questions.size(); ++i) {
        const QaQuestion &question = rows.questions.at(i);
        writer.writeQuestion(question.info, question.time);
        if (i >= rows.complete)
            return;
        for (const QaReply &reply : question.replies)
            writer.writeReply(reply.title, reply.info, reply.time);
    }
    if (rows.error.isEmpty())
        writer.writeFoot();
}

// A bound text is NULL when the QString is null; the row holds empty texts, never NULL.
QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

QString qaPagePath(const QString &programFolder)
{
    return programFolder + QStringLiteral("bbsinfo.html");
}

QString WriteQaPage(TdmMain &dm, qlonglong customerId, const QaQueryHook &hook)
{
    // The page is written into a new file beside the old one and put in its place in one step: the
    // browser, which may still be reading the previous page, never sees a mixture, and a crash
    // leaves the previous page whole. Nothing is synced to disk; the page is made again anyway.
    const QString target = qaPagePath(dm.ProgramFolder);
    const QFileInfo existing(target);
    if (existing.exists() && (!existing.isFile() || !existing.isWritable()))
        throw AppError(QStringLiteral("无法写入文件 %1").arg(target));
    QTemporaryFile file(target + QStringLiteral(".XXXXXX"));
    if (!file.open())
        throw AppError(QStringLiteral("无法写入文件 %1：%2").arg(target, file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    QaPageWriter writer(file, dm.ProgramFolder);
    writer.writeHead();
    writer.flush();
    if (!writer.ok() || !file.flush())
        throw AppError(writeError(file));

    QString error;
    try {
        const qlonglong customer = customerId;
        const QaRows rows = dm.execJob<QaRows>(
            [customer, hook](const TdmMain::Statement &statement) { return readQaRows(statement, customer, hook); });
        writeBlocks(writer, rows);
        error = rows.error;
    } catch (const AppError &e) {
        error = e.text();
    }
    writer.flush();
    // The lines written so far take the old page's place, also after a database error.
    const bool written = writer.ok() && file.flush();
    file.close();
    QString replaceError;
    if (written && replaceFile(file.fileName(), target, &replaceError))
        file.setAutoRemove(false);
    else if (error.isEmpty())
        error = written ? replaceError : writeError(file);
    return error;
}

QString questionStamp(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int PostQuestion(TdmMain &dm, const TCurrentUser &user, const QString &text, const QDateTime &now)
{
    const QString stamp = questionStamp(now);
    const QString title = user.Name + stamp + QStringLiteral("提问");
    const QString info = trimSpacesAndControls(text);

    QString last;
    for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
        const int id = dm.NextId(QLatin1String(tables::Bbs));
        if (g_beforeInsert)
            g_beforeInsert(id);
        try {
            dm.exec(QStringLiteral("insert into t_bbs(f_id,f_pid,f_type,f_title,f_note, f_info,f_customer,"
                                   "f_cusid,f_custime,f_msgtype) values (?, 0,?,?,?,?,?,?,?,0)"),
                    { id, user.Type, notNull(title), QStringLiteral(""), notNull(info), notNull(user.Name), user.Id,
                      stamp });
            return id;
        } catch (const DatabaseError &e) {
            // a duplicate key: another client took the same id meanwhile
            if (e.nativeCode() != QLatin1String("1062"))
                throw;
            last = e.text();
        }
    }
    throw AppError(last);
}

void setBeforeQuestionInsertForTests(std::function<void(int id)> hook)
{
    g_beforeInsert = std::move(hook);
}
