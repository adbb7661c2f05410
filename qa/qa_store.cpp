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

struct QuestionRow
{
    qlonglong id = 0;
    QString info;
    QDateTime time;
};

QString writeError(const QFile &file)
{
    return QStringLiteral("无法写入文件 %1：%2").arg(file.fileName(), file.errorString());
}

QDateTime timeOf(const QVariant &value)
{
    return value.isNull() ? QDateTime() : value.toDateTime();
}

// The statements in the order the page needs them; each is released once its rows are written.
void writeBlocks(QaPageWriter &writer, const QFile &file, TdmMain &dm, qlonglong customerId, const QaQueryHook &hook)
{
    int number = 0;
    auto run = [&](const QString &sql, const QVariantList &values) {
        writer.flush(); // the lines so far reach the file before a statement can fail
        if (!writer.ok())
            throw AppError(writeError(file));
        if (hook)
            hook(++number, sql);
        return dm.exec(sql, values);
    };

    QList<QuestionRow> questions;
    {
        const QueryResult q = run(QStringLiteral("select * from t_bbs where f_cusid=? and f_msgtype=0 "
                                                 "order by f_custime desc limit 0, 10"),
                                  { customerId });
        const int id = q.indexOf(QStringLiteral("f_id"));
        const int info = q.indexOf(QStringLiteral("f_info"));
        const int time = q.indexOf(QStringLiteral("f_custime"));
        for (qsizetype row = 0; row < q.size(); ++row)
            questions.append(
                { q.value(row, id).toLongLong(), TdmMain::asText(q.value(row, info)), timeOf(q.value(row, time)) });
    }
    if (questions.isEmpty())
        writer.writeNotice();

    for (const QuestionRow &question : std::as_const(questions)) {
        writer.writeQuestion(question.info, question.time);
        const qlonglong pid = question.id;
        const bool hasReplies = !run(QStringLiteral("select * from t_bbs where f_pid=?"), { pid }).isEmpty();
        if (!hasReplies)
            continue;
        const QueryResult q = run(QStringLiteral("select * from t_bbs where f_pid=? order by f_custime desc"), { pid });
        const int title = q.indexOf(QStringLiteral("f_title"));
        const int info = q.indexOf(QStringLiteral("f_info"));
        const int time = q.indexOf(QStringLiteral("f_custime"));
        for (qsizetype row = 0; row < q.size(); ++row)
            writer.writeReply(TdmMain::asText(q.value(row, title)), TdmMain::asText(q.value(row, info)),
                              timeOf(q.value(row, time)));
    }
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
        writeBlocks(writer, file, dm, customerId, hook);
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
