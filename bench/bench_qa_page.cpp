// One answer page refresh (10 questions, 50 replies each: now one statement) against the 21 statements
// it used to ask run bare through Qt SQL, and against those statements with a hand-off each; all of
// them over TLS to the same server, as the client reaches it.
#include "data/dm_Main.h"
#include "qa/qa_page.h"
#include "qa/qa_store.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

namespace {

// Ten questions matches the statements' "limit 0, 10", so the page shows every seeded question.
constexpr int kQuestions = 10;
constexpr int kReplies = 50;
// Measured rounds only. Main runs three more rounds before these to warm up, so each path runs 43
// times and its median comes from 40 samples.
constexpr int kRounds = 40;

// Ids run on without gaps, each question followed by its replies. Question 0 takes id 1 and its
// replies 2..51, and question 1 takes 52, giving 510 rows in all. Question q is dated day q+1 at
// 10:00, and reply r is dated 11:r on the same day, so for question 0 reply 49 sorts first at
// 11:49.
void seed(testenv::TestDatabase &db)
{
    testenv::seedCustomer7(db);
    int id = 1;
    for (int q = 0; q < kQuestions; ++q) {
        const int qid = id++;
        // Odd replies get a padded title and even ones an empty QString, so both kinds of title
        // pass through the reading code.
        db.exec(QStringLiteral("insert into t_bbs values (?,0,2,'标题','',?,'张三',7,?,0)"),
                { qid, QStringLiteral("请问 今天的大盘\r\n怎么看？第%1个问题").arg(q),
                  QStringLiteral("2013-01-%1 10:00:00").arg(q + 1, 2, 10, QLatin1Char('0')) });
        for (int r = 0; r < kReplies; ++r) {
            db.exec(QStringLiteral("insert into t_bbs values (?,?,2,?,'',?,'分析师',0,?,1)"),
                    { id++, qid, r % 2 ? QStringLiteral(" 回复标题 ") : QString(),
                      QStringLiteral("<b>观点</b> 短期震荡，关注成交量变化。\r\n第%1条回复").arg(r),
                      QStringLiteral("2013-01-%1 11:%2:00")
                          .arg(q + 1, 2, 10, QLatin1Char('0'))
                          .arg(r, 2, 10, QLatin1Char('0')) });
        }
    }
}

// Prepares one statement with a single positional value. The query is forward-only, so the driver
// need not keep rows for going back. Any failure ends the process, so no timing ever covers a
// failed statement.
QSqlQuery run(QSqlDatabase db, const QString &sql, const QVariant &value)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    q.addBindValue(value);
    if (!q.exec())
        qFatal("bare statement failed");
    return q;
}

// The refresh's statements in the same order, reading the same columns, writing nothing.
qint64 bare(QSqlDatabase db)
{
    // Lengths and seconds are summed so the reads have an effect. The sum is printed as the
    // checksum.
    qint64 sink = 0;
    QList<qlonglong> ids;
    {
        QSqlQuery q = run(db,
                          QStringLiteral("select * from t_bbs where f_cusid=? and f_msgtype=0 "
                                         "order by f_custime desc limit 0, 10"),
                          7);
        // Column indexes are looked up once per result, not once per row.
        const QSqlRecord rec = q.record();
        const int id = rec.indexOf(QStringLiteral("f_id"));
        const int info = rec.indexOf(QStringLiteral("f_info"));
        const int time = rec.indexOf(QStringLiteral("f_custime"));
        while (q.next()) {
            ids << q.value(id).toLongLong();
            sink += q.value(info).toString().size();
            sink += q.value(time).toDateTime().time().second();
        }
    }
    // Each question costs a probe and, if it has rows, the ordered reply statement. With the
    // seeded data that is 1 + 10 × 2 = 21 statements.
    for (qlonglong id : std::as_const(ids)) {
        bool has = false;
        {
            QSqlQuery t = run(db, QStringLiteral("select * from t_bbs where f_pid=?"), id);
            // Only whether a row exists matters. The enclosing scope closes the probe before the
            // next statement runs.
            has = t.next();
        }
        if (!has)
            continue;
        QSqlQuery q = run(db, QStringLiteral("select * from t_bbs where f_pid=? order by f_custime desc"), id);
        const QSqlRecord rec = q.record();
        const int title = rec.indexOf(QStringLiteral("f_title"));
        const int info = rec.indexOf(QStringLiteral("f_info"));
        const int time = rec.indexOf(QStringLiteral("f_custime"));
        while (q.next()) {
            sink += q.value(title).toString().size();
            sink += q.value(info).toString().size();
            sink += q.value(time).toDateTime().time().second();
        }
    }
    return sink;
}

// The refresh as it ran before: each statement handed to the database thread and waited for on
// its own, the page written between them (into a file of its own, not renamed into place).
qint64 statementByStatement(TdmMain &dm)
{
    // The temporary file is removed when it goes out of scope, so the page never replaces the real
    // one.
    QTemporaryFile file;
    if (!file.open())
        qFatal("cannot write the page");
    QaPageWriter writer(file, dm.programFolder());
    writer.writeHead();
    // The writer is flushed before every statement, so writing the page interleaves with the waits
    // on the database thread. Settle then blocks until that statement's result arrives.
    auto run = [&](const QString &sql, const QVariantList &values) {
        writer.flush();
        return testenv::settle(dm.exec(sql, values));
    };
    // A null value maps to an invalid QDateTime instead of going through toDateTime.
    auto timeOf = [](const QVariant &v) { return v.isNull() ? QDateTime() : v.toDateTime(); };
    const QueryResult questions = run(QStringLiteral("select * from t_bbs where f_cusid=? and f_msgtype=0 "
                                                     "order by f_custime desc limit 0, 10"),
                                      { 7 });
    for (qsizetype row = 0; row < questions.size(); ++row) {
        writer.writeQuestion(TdmMain::asText(questions.value(row, QStringLiteral("f_info"))),
                             timeOf(questions.value(row, QStringLiteral("f_custime"))));
        const qlonglong pid = questions.value(row, QStringLiteral("f_id")).toLongLong();
        // An empty probe skips the reply statement, just as bare() does.
        if (run(QStringLiteral("select * from t_bbs where f_pid=?"), { pid }).isEmpty())
            continue;
        const QueryResult q = run(QStringLiteral("select * from t_bbs where f_pid=? order by f_custime desc"), { pid });
        for (qsizetype r = 0; r < q.size(); ++r)
            writer.writeReply(TdmMain::asText(q.value(r, QStringLiteral("f_title"))),
                              TdmMain::asText(q.value(r, QStringLiteral("f_info"))),
                              timeOf(q.value(r, QStringLiteral("f_custime"))));
    }
    writer.writeFoot();
    writer.flush();
    // The page size goes into the checksum.
    return file.size();
}

// The cipher of the session a statement runs in; empty: the session is not encrypted.
QString cipherOf(const QueryResult &status)
{
    // Row 0, column 1 is the value column of the single row that "show session status like
    // 'Ssl_cipher'" returns.
    return status.value(0, 1).toString();
}

// Takes the upper middle element: with 40 samples that is index 20 after sorting. It turns
// microseconds into milliseconds.
double median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2) / 1000.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    testenv::TestDatabase db;
    seed(db);
    testenv::ProgramFolder pf;
    pf.writeLoaderIni(db);
    auto dm = testenv::connectedDataModule(pf);
    // The bare statements run on a connection of this thread, as the refresh's did before the
    // database got a thread of its own, over TLS as the client's connection is.
    QSqlDatabase plainDb = QSqlDatabase::cloneDatabase(db.admin(), QStringLiteral("bare"));
    // Points the clone of the admin connection at the program folder's CA file, so the bare
    // statements also run over TLS.
    plainDb.setConnectOptions(QStringLiteral("SSL_CA=") + pf.file(QStringLiteral("service-ca.pem")));
    if (!plainDb.open())
        qFatal("bare connection failed");
    const QString clientCipher
        = cipherOf(testenv::settle(dm->exec(QStringLiteral("show session status like 'Ssl_cipher'"))));
    QString bareCipher;
    {
        QSqlQuery q(plainDb);
        if (q.exec(QStringLiteral("show session status like 'Ssl_cipher'")) && q.next())
            bareCipher = q.value(1).toString();
    }
    // An empty cipher means an unencrypted session. Timing TLS against plain would skew the
    // ratios, so the run stops.
    if (clientCipher.isEmpty() || bareCipher.isEmpty())
        qFatal("both connections must be encrypted for the comparison to hold (client: %s, bare: %s)",
               qPrintable(clientCipher), qPrintable(bareCipher));

    QList<qint64> refresh, before, plain;
    QElapsedTimer t;
    qint64 sink = 0;
    // Rounds -3 to -1 run all three paths but record nothing. Every round runs refresh, then the
    // hand-off path, then bare, in that fixed order.
    for (int round = -3; round < kRounds; ++round) { // three rounds to warm up
        t.start();
        const QString error = testenv::settle(WriteQaPage(*dm, 7));
        const qint64 a = t.nsecsElapsed();
        if (!error.isEmpty())
            qFatal("refresh failed: %s", qPrintable(error));
        t.start();
        sink += statementByStatement(*dm);
        const qint64 b = t.nsecsElapsed();
        t.start();
        sink += bare(plainDb);
        const qint64 c = t.nsecsElapsed();
        if (round >= 0) {
            // Nanoseconds become microseconds here. Median divides by 1000 again to print
            // milliseconds.
            refresh << a / 1000;
            before << b / 1000;
            plain << c / 1000;
        }
    }
    std::printf("answer page, %d questions with %d replies each, %d rounds (median)\n", kQuestions, kReplies, kRounds);
    std::printf("every statement over TLS: the client's connection %s, the bare one %s\n", qPrintable(clientCipher),
                qPrintable(bareCipher));
    std::printf("refresh, one statement + bbsinfo.html:           %.2f ms\n", median(refresh));
    std::printf("refresh, a hand-off per statement (before):     %.2f ms\n", median(before));
    std::printf("same statements bare through Qt SQL:            %.2f ms (checksum %lld)\n", median(plain), sink);
    std::printf("ratio before / bare %.2f\n", median(before) / median(plain));
    // A value of 0.7 means the single-statement refresh takes 70% of the bare statements' time.
    std::printf("ratio refresh / bare (goal: at most 0.7) %.2f\n", median(refresh) / median(plain));
    return 0;
}
