// Reads questions and replies for the answer page and inserts the customer's questions.
#include "qa/qa_store.h"

#include "platform/file_replace.h"

#include "data/app_error.h"
#include "data/current_user.h"
#include "data/db_connection.h"
#include "data/dm_Main.h"
#include "data/gbk.h"
#include "data/tables.h"
#include "qa/qa_page.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QTemporaryFile>

#include <algorithm>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Attempts at one question while other clients keep taking the same next id.
constexpr int kPostAttempts = 5;
// ER_DUP_ENTRY
constexpr int kDuplicateKey = 1062;

std::function<void(qlonglong)> g_beforeInsert;

QString writeError(const QFile &file)
{
    return u"无法写入文件 %1：%2"_s.arg(file.fileName(), file.errorString());
}

QDateTime timeOf(const QVariant &value)
{
    return value.isNull() ? QDateTime() : value.toDateTime();
}

// What one refresh read: the questions (newest first) with their replies; error: what ended the
// reading. Filled on the database thread.
struct QaRows
{
    bool questionsRead = false;
    QList<QaQuestion> questions;
    QString error;
    int errorCode = 0; // the server's or the client library's number for error
};

// The customer's ten newest questions and all their replies in one statement, one round trip to
// the server: the questions (f_reply 0), then every row whose f_pid is one of their ids (f_reply 1).
// f_key is the id a reply names: a question's own id, a reply's f_pid. The server sorts only the ten
// questions; the replies are put in order on this side (see below), as sorting the joined rows with
// their texts cost the server more than everything else the statement does.
// f_id is neither unique nor required: questions sharing an id each come with the replies of that
// id, a reply without an id of its own still shows (it is known by its f_pid), and a question
// without an id has none. A question's id is above 0 (or missing, which no reply can name): a row at
// id 0 would take every question (f_pid 0) for its replies. Both halves pick the same ten questions
// (one statement reads one snapshot), the ids of questions of the same time breaking the tie.
const char kQaRowsSql[]
    = "(select 0 as f_reply, f_id as f_key, f_id, null as f_title, f_info, f_custime from t_bbs "
      "where f_cusid=? and f_msgtype=0 and (f_id>0 or f_id is null) "
      "order by f_custime desc, f_id desc limit 0, 10) "
      "union all "
      "(select 1, f_pid, f_id, f_title, f_info, f_custime from t_bbs where f_pid in "
      "(select f_id from (select f_id from t_bbs where f_cusid=? and f_msgtype=0 and (f_id>0 or f_id is null) "
      "order by f_custime desc, f_id desc limit 0, 10) q))";

// Where a row stands on the page: newest first, then by id (questions the newer id first, replies
// the older). Null sorts below every value, as it does on the server.
struct PageOrder
{
    QDateTime time; // invalid: null
    std::optional<qlonglong> id;

    static bool before(const std::optional<qlonglong> &a, const std::optional<qlonglong> &b)
    {
        return b.has_value() && (!a.has_value() || *a < *b);
    }
    // Newest first; then the newer id first (idAscending false) or the older (true).
    bool precedes(const PageOrder &other, bool idAscending) const
    {
        if (time.isValid() != other.time.isValid())
            return time.isValid();
        if (time.isValid() && time != other.time)
            return time > other.time;
        return idAscending ? before(id, other.id) : before(other.id, id);
    }
};

std::optional<qlonglong> idOf(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<qlonglong>(value.toLongLong());
}

// On the database thread, as one job.
QaRows readQaRows(const TdmMain::Statement &statement, qlonglong customer, const QaQueryHook &hook)
{
    QaRows rows;
    const QString sql = QString::fromLatin1(kQaRowsSql);
    try {
        if (hook)
            hook(1, sql);
        const QueryResult q = statement(sql, { customer, customer }, {});
        struct Entry
        {
            PageOrder order;
            std::optional<qlonglong> key;
            QaQuestion question;
        };
        QList<Entry> questions;
        QHash<qlonglong, QList<std::pair<PageOrder, QaReply>>> replies;
        for (qsizetype row = 0; row < q.size(); ++row) {
            const std::optional<qlonglong> key = idOf(q.value(row, 1));
            const PageOrder order { timeOf(q.value(row, 5)), idOf(q.value(row, 2)) };
            if (q.value(row, 0).toInt() == 0)
                questions.append({ order, key, { TdmMain::asText(q.value(row, 4)), order.time, {} } });
            else if (key)
                replies[*key].append(
                    { order, { TdmMain::asText(q.value(row, 3)), TdmMain::asText(q.value(row, 4)), order.time } });
        }
        std::stable_sort(questions.begin(), questions.end(),
                         [](const Entry &a, const Entry &b) { return a.order.precedes(b.order, false); });
        for (auto &list : replies)
            std::stable_sort(list.begin(), list.end(),
                             [](const auto &a, const auto &b) { return a.first.precedes(b.first, true); });
        for (Entry &entry : questions) {
            if (entry.key) {
                for (const auto &reply : replies.value(*entry.key))
                    entry.question.replies.append(reply.second);
            }
            rows.questions.append(std::move(entry.question));
        }
        rows.questionsRead = true;
    } catch (const DatabaseError &e) {
        rows.error = e.text();
        rows.errorCode = e.nativeCode();
    } catch (const AppError &e) {
        rows.error = e.text();
    }
    return rows;
}

// The answer page procedure's rows (f_id, f_info, f_custime, r_id, r_title, r_info, r_custime):
// a question's rows follow each other, a question without a reply comes once with null r_*.
QaRows answerRowsOf(const QueryResult &q)
{
    QaRows rows;
    for (qsizetype row = 0; row < q.size(); ++row) {
        const bool sameQuestion = row > 0 && q.value(row, 0) == q.value(row - 1, 0)
            && q.value(row, 1) == q.value(row - 1, 1) && q.value(row, 2) == q.value(row - 1, 2);
        if (!sameQuestion)
            rows.questions.append({ TdmMain::asText(q.value(row, 1)), timeOf(q.value(row, 2)), {} });
        bool reply = false;
        for (int column = 3; column <= 6; ++column)
            reply = reply || !q.value(row, column).isNull();
        if (reply)
            rows.questions.last().replies.append(
                { TdmMain::asText(q.value(row, 4)), TdmMain::asText(q.value(row, 5)), timeOf(q.value(row, 6)) });
    }
    rows.questionsRead = true;
    return rows;
}

// The blocks of what was read; nothing after the head when the reading failed.
void writeBlocks(QaPageWriter &writer, const QaRows &rows)
{
    if (!rows.questionsRead)
        return;
    if (rows.questions.isEmpty())
        writer.writeNotice();
    for (const QaQuestion &question : rows.questions) {
        writer.writeQuestion(question.info, question.time);
        for (const QaReply &reply : question.replies)
            writer.writeReply(reply.title, reply.info, reply.time);
    }
    writer.writeFoot();
}

// The largest value an integer column of this type holds (a signed BIGINT for anything else).
qlonglong largestOf(const QString &dataType, bool isUnsigned)
{
    static const QHash<QString, std::pair<qlonglong, qlonglong>> kinds = {
        { u"tinyint"_s, { 127, 255 } },
        { u"smallint"_s, { 32767, 65535 } },
        { u"mediumint"_s, { 8388607, 16777215 } },
        { u"int"_s, { 2147483647, 4294967295LL } },
    };
    const auto it = kinds.constFind(dataType.toLower());
    if (it == kinds.constEnd())
        return std::numeric_limits<qlonglong>::max();
    return isUnsigned ? it->second : it->first;
}

// An id beyond the 32 bits most tables give f_id: whether t_bbs.f_id holds it, asked of the
// server only then. Throws AppError when it does not: the insert would fail, or a lenient server
// would store the column's largest value in its place.
QCoro::Task<> checkIdFits(TdmMain &dm, qlonglong id)
{
    const QVariantList table { QString::fromLatin1(tables::Bbs) };
    const QueryResult r = co_await dm.exec(u"select data_type, column_type from information_schema.columns "
                                           "where table_schema=database() and table_name=? and column_name='f_id'"_s,
                                           table, TdmMain::Kind::Read);
    if (r.isEmpty())
        co_return; // not told: the server decides
    const qlonglong largest
        = largestOf(TdmMain::asText(r.value(0, 0)), TdmMain::asText(r.value(0, 1)).contains(QLatin1String("unsigned")));
    if (id > largest)
        throw AppError(
            u"问题无法保存：数据表 t_bbs 的编号已到 %1，f_id 列放不下更大的编号。请联系客服。"_s.arg(largest));
}

// A bound text is NULL when the QString is null; the row holds empty texts, never NULL.
QString notNull(const QString &text)
{
    return text.isNull() ? u""_s : text;
}

} // namespace

QString qaPagePath(const QString &programFolder)
{
    return programFolder + u"bbsinfo.html"_s;
}

QCoro::Task<QString> WriteQaPage(TdmMain &dm, qlonglong customerId, QaQueryHook hook)
{
    // The page is written into a new file beside the old one and put in its place in one step: the
    // browser, which may still be reading the previous page, never sees a mixture, and a crash
    // leaves the previous page whole. Nothing is synced to disk; the page is made again anyway.
    const QString target = qaPagePath(dm.programFolder());
    const QFileInfo existing(target);
    if (existing.exists() && (!existing.isFile() || !existing.isWritable()))
        throw AppError(u"无法写入文件 %1"_s.arg(target));
    QTemporaryFile file(target + u".XXXXXX"_s);
    if (!file.open())
        throw AppError(u"无法写入文件 %1：%2"_s.arg(target, file.errorString()));
    // The customer's questions and replies: for the customer alone, whatever an older page allowed.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw AppError(u"无法写入文件 %1：%2"_s.arg(target, file.errorString()));
    QaPageWriter writer(file, dm.programFolder());
    writer.writeHead();
    writer.flush();
    if (!writer.ok() || !file.flush())
        throw AppError(writeError(file));

    QString error;
    try {
        QaRows rows;
        // Rows a procedure already brought (the login, a post) cost no exchange.
        const std::optional<QueryResult> given = dm.take(TdmMain::Given::AnswerRows);
        bool viaProcedure = dm.mode() == TdmMain::Mode::Procedures;
        if (given) {
            rows = answerRowsOf(*given);
        } else {
            if (!viaProcedure) {
                const qlonglong customer = customerId;
                // A named function, not a lambda converted in the awaited call's arguments (GCC 12).
                const std::function<QaRows(const TdmMain::Statement &)> job
                    = [customer, hook](const TdmMain::Statement &statement) {
                          return readQaRows(statement, customer, hook);
                      };
                rows = co_await dm.execJob<QaRows>(job);
                // The tables refused: the procedures, when the routines list now says they are the door.
                viaProcedure = dm.switchToProcedures(DatabaseError(rows.error, rows.errorCode));
            }
            if (viaProcedure) {
                const QVariantList none;
                const QList<QueryResult> sets
                    = co_await dm.callWithToken(u"lanyue_qa_page"_s, none, TdmMain::Kind::Read);
                rows = answerRowsOf(sets.value(0));
            }
        }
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
    co_return error;
}

QString questionStamp(const QDateTime &now)
{
    return now.toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

namespace {

// Posting through the tables: the next id, the insert, a fresh id when another client took it.
QCoro::Task<qlonglong> postPlain(TdmMain &dm, TCurrentUser user, QString stamp, QString info)
{
    const QString title = user.Name + stamp + u"提问"_s;
    QString last;
    for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
        const qlonglong id = co_await dm.NextId(QString::fromLatin1(tables::Bbs));
        if (id > std::numeric_limits<qint32>::max())
            co_await checkIdFits(dm, id);
        if (g_beforeInsert)
            g_beforeInsert(id);
        const QVariantList values { id,      user.Type, notNull(title), u""_s, notNull(info), notNull(user.Name),
                                    user.Id, stamp };
        bool lost = false;
        try {
            co_await dm.exec(u"insert into t_bbs(f_id,f_pid,f_type,f_title,f_note, f_info,f_customer,"
                             "f_cusid,f_custime,f_msgtype) values (?, 0,?,?,?,?,?,?,?,0)"_s,
                             values);
            co_return id;
        } catch (const DatabaseError &e) {
            // a duplicate key: another client took the same id meanwhile
            lost = TDbConnection::isLostConnection(unsigned(e.nativeCode()));
            if (e.nativeCode() != kDuplicateKey && !lost)
                throw;
            last = e.text();
        }
        if (lost) {
            // The connection went before the server answered: the row may be stored or not. It
            // is looked for (on a new connection) before the question is sent again, never
            // stored twice.
            dm.EnsureConnected();
            const QVariantList key { id, user.Id, stamp };
            const QueryResult r = co_await dm.exec(
                u"select count(*) from t_bbs where f_id=? and f_pid=0 and f_cusid=? and f_custime=?"_s, key,
                TdmMain::Kind::Read);
            if (r.value(0, 0).toLongLong() > 0)
                co_return id;
        }
    }
    throw AppError(last);
}

} // namespace

QCoro::Task<qlonglong> PostQuestion(TdmMain &dm, TCurrentUser user, QString text, QDateTime now)
{
    const QString stamp = questionStamp(now);
    const QString info = trimSpacesAndControls(text);
    // The question's columns hold GBK: a character GBK lacks would reach the table as "?" (or be
    // refused by a strict server), so the customer is told before anything is sent.
    const QStringList lost = gbk::unencodable(info);
    if (!lost.isEmpty())
        throw AppError(u"问题中有无法保存的字符：%1。请删去这些字符后再提问。"_s.arg(lost.join(u"、"_s)));
    if (dm.mode() != TdmMain::Mode::Procedures) {
        bool refused = false;
        qlonglong id = 0;
        try {
            id = co_await postPlain(dm, user, stamp, info);
        } catch (const DatabaseError &e) {
            if (!dm.switchToProcedures(e))
                throw;
            refused = true; // nothing was stored
        }
        if (!refused)
            co_return id;
    }
    // One exchange: the server picks the id, stores the question and gives the new page's rows,
    // which the page shown next takes. Never sent twice: its outcome is unknown after a lost answer.
    const QVariantList values { info, stamp };
    const QList<QueryResult> sets = co_await dm.callWithToken(u"lanyue_post_question"_s, values, TdmMain::Kind::Write);
    dm.give(TdmMain::Given::AnswerRows, sets.value(1));
    co_return sets.value(0).value(0, 0).toLongLong();
}

void setBeforeQuestionInsertForTests(std::function<void(qlonglong id)> hook)
{
    g_beforeInsert = std::move(hook);
}
