// The server's procedures as the client account's only door: what it gets, what it is refused.
// Both scripts are applied with the mariadb client, as an operator would, to a database of the
// test's own; the "client" is an account of its own that holds what loader.ini holds.
#include "data/news_statements.h"
#include "tests/support/procedures.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <dlfcn.h>
#include <mariadb/mysql.h>

#include <algorithm>
#include <functional>
#include <memory>

using testenv::TestDatabase;

namespace {

// The client's own statements today, for the same data the procedures must give the same rows.
const char kClientQaRows[]
    = "select q.f_id, q.f_info, q.f_custime, r.f_id as r_id, r.f_title as r_title, r.f_info as r_info, "
      "r.f_custime as r_custime "
      "from (select f_id, f_info, f_custime from t_bbs where f_cusid=%1 and f_msgtype=0 "
      "order by f_custime desc, f_id desc limit 0, 10) q "
      "left join t_bbs r on r.f_pid=q.f_id "
      "order by q.f_custime desc, q.f_id desc, r.f_custime desc, r.f_id";
const char kClientReports[]
    = "select f_id, f_note, f_file, f_url from t_magzine where f_type=%1 order by f_id desc limit 0,%2";
const char kClientCategories[] = "select f_id, f_name from t_vidtype where f_custype=%1 order by f_id";
const char kClientVideos[] = "select f_id, f_type, f_note, f_index, f_file, f_url from t_video "
                             "where f_type in(select f_id from t_vidtype where f_custype=%1) order by f_time desc";

const QString kSessionGone = QStringLiteral("45101");
const QString kLocked = QStringLiteral("45102");
const QString kRefused = QStringLiteral("45103");

// One result set: column names and rows of values as text ("<null>" for null), so that rows read
// through a procedure and through a plain statement compare exactly.
struct Rows
{
    QStringList columns;
    QList<QStringList> rows;
    bool operator==(const Rows &) const = default;
};

struct Outcome
{
    QList<Rows> sets;
    QString code; // native error code, empty on success
    QString message;
    bool ok() const { return code.isEmpty(); }
};

char *toString(const Rows &r)
{
    QStringList lines { r.columns.join(u'|') };
    for (const QStringList &row : r.rows)
        lines << row.join(u'|');
    return qstrdup(lines.join(u'\n').toUtf8().constData());
}

QString literal(const QSqlDatabase &db, const QVariant &v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
        return v.toString();
    QSqlField f(QString(), QMetaType(QMetaType::QString));
    f.setValue(v.toString());
    return db.driver()->formatValue(f);
}

// A statement through the text protocol with every result set it gives.
Outcome run(const QSqlDatabase &db, const QString &sql)
{
    Outcome out;
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        out.code = q.lastError().nativeErrorCode();
        out.message = q.lastError().databaseText();
        return out;
    }
    do {
        if (!q.isSelect())
            continue;
        Rows set;
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i)
            set.columns << rec.fieldName(i);
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < rec.count(); ++i)
                row << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
            set.rows << row;
        }
        out.sets << set;
    } while (q.nextResult());
    if (q.lastError().isValid()) {
        out.code = q.lastError().nativeErrorCode();
        out.message = q.lastError().databaseText();
    }
    return out;
}

QString callText(const QSqlDatabase &db, const QString &procedure, const QVariantList &args)
{
    QStringList values;
    for (const QVariant &v : args)
        values << literal(db, v);
    return QStringLiteral("call %1(%2)").arg(procedure, values.join(u','));
}

Outcome call(const QSqlDatabase &db, const QString &procedure, const QVariantList &args = {})
{
    return run(db, callText(db, procedure, args));
}

// A connection of the client's account from another address of this machine (127.0.0.2 ...):
// the server tells hosts apart by the address a connection comes from, which QSqlDatabase cannot
// choose. The MariaDB C library the Qt driver is built on can (MYSQL_OPT_BIND); it is loaded
// here at run time, as the driver loads it.
class AddressedClient
{
public:
    AddressedClient(const QString &address, const QString &user, const QString &password, const QString &database)
    {
        static void *const lib = dlopen("libmariadb.so.3", RTLD_NOW | RTLD_LOCAL);
        testenv::require(lib != nullptr, "libmariadb.so.3 loads");
        m_lib = lib;
        m_mysql = fn<decltype(mysql_init)>("mysql_init")(nullptr);
        const auto options = fn<decltype(mysql_options)>("mysql_options");
        const QByteArray bind = address.toLatin1();
        options(m_mysql, MYSQL_OPT_BIND, bind.constData());
        options(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const bool open = fn<decltype(mysql_real_connect)>("mysql_real_connect")(
                              m_mysql, "127.0.0.1", user.toUtf8().constData(), password.toUtf8().constData(),
                              database.toUtf8().constData(), testenv::need("LANYUE_DB_PORT").toUInt(), nullptr,
                              CLIENT_MULTI_RESULTS)
            != nullptr;
        if (!open)
            qFatal("the client account cannot connect from %s: %s", bind.constData(), error().constData());
    }
    ~AddressedClient() { fn<decltype(mysql_close)>("mysql_close")(m_mysql); }
    AddressedClient(const AddressedClient &) = delete;
    AddressedClient &operator=(const AddressedClient &) = delete;

    // As run(): every result set as text, or the error.
    Outcome run(const QString &sql)
    {
        Outcome out;
        const QByteArray text = sql.toUtf8();
        if (fn<decltype(mysql_real_query)>("mysql_real_query")(m_mysql, text.constData(), text.size()) != 0)
            return failed(out);
        for (;;) {
            if (MYSQL_RES *res = fn<decltype(mysql_store_result)>("mysql_store_result")(m_mysql)) {
                Rows set;
                const unsigned n = fn<decltype(mysql_num_fields)>("mysql_num_fields")(res);
                const MYSQL_FIELD *fields = fn<decltype(mysql_fetch_fields)>("mysql_fetch_fields")(res);
                for (unsigned i = 0; i < n; ++i)
                    set.columns << QString::fromUtf8(fields[i].name);
                while (MYSQL_ROW row = fn<decltype(mysql_fetch_row)>("mysql_fetch_row")(res)) {
                    const unsigned long *lengths = fn<decltype(mysql_fetch_lengths)>("mysql_fetch_lengths")(res);
                    QStringList values;
                    for (unsigned i = 0; i < n; ++i)
                        values << (row[i] ? QString::fromUtf8(row[i], qsizetype(lengths[i]))
                                          : QStringLiteral("<null>"));
                    set.rows << values;
                }
                fn<decltype(mysql_free_result)>("mysql_free_result")(res);
                out.sets << set;
            } else if (fn<decltype(mysql_errno)>("mysql_errno")(m_mysql) != 0) {
                return failed(out);
            }
            const int next = fn<decltype(mysql_next_result)>("mysql_next_result")(m_mysql);
            if (next > 0)
                return failed(out);
            if (next < 0)
                return out;
        }
    }

private:
    template<typename F> F *fn(const char *name) const
    {
        void *symbol = dlsym(m_lib, name);
        testenv::require(symbol != nullptr, name);
        return reinterpret_cast<F *>(symbol);
    }
    QByteArray error() const { return fn<decltype(mysql_error)>("mysql_error")(m_mysql); }
    Outcome &failed(Outcome &out) const
    {
        out.code = QString::number(fn<decltype(mysql_errno)>("mysql_errno")(m_mysql));
        out.message = QString::fromUtf8(error());
        return out;
    }

    void *m_lib = nullptr;
    MYSQL *m_mysql = nullptr;
};

QString source(const QString &rel)
{
    return testenv::sourceDir() + u'/' + rel;
}

// A service database with the procedures installed and an account locked down to them; with a
// character set, the database's default is that one (the tables keep theirs, gbk and utf8mb4).
struct Service
{
    TestDatabase db;
    QString user = QStringLiteral("cli_") + db.name().mid(2);
    QString password = QUuid::createUuid().toString(QUuid::Id128);
    QStringList connections;
    QStringList hosts { QStringLiteral("127.0.0.1") };

    explicit Service(bool install = true, const QString &charset = {})
    {
        if (!charset.isEmpty())
            db.exec(QStringLiteral("ALTER DATABASE %1 CHARACTER SET %2").arg(db.name(), charset));
        seed();
        db.exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(user, password));
        // What the client's account holds without the procedures.
        for (const char *table : { "t_customer", "t_customtype", "t_magzine", "t_vidtype", "t_video", "t_bbs" })
            db.exec(
                QStringLiteral("GRANT SELECT ON %1.%2 TO '%3'@'127.0.0.1'").arg(db.name(), QLatin1String(table), user));
        db.exec(QStringLiteral("GRANT INSERT ON %1.t_bbs TO '%2'@'127.0.0.1'").arg(db.name(), user));
        db.exec(
            QStringLiteral("GRANT UPDATE (f_name, f_pwd) ON %1.t_customer TO '%2'@'127.0.0.1'").arg(db.name(), user));
        if (install) {
            QCOMPARE_EQ(installAccess(), QString());
            QCOMPARE_EQ(lockDown(), QString());
        }
    }
    ~Service()
    {
        for (const QString &c : std::as_const(connections)) {
            QSqlDatabase::database(c, false).close();
            QSqlDatabase::removeDatabase(c);
        }
        for (const QString &host : std::as_const(hosts))
            db.exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%2'").arg(user, host));
    }

    // A script of the source folder piped to the mariadb client, after the statements in before.
    QString install(const QString &rel, const QByteArray &before = {})
    {
        QFile f(source(rel));
        if (!f.open(QIODevice::ReadOnly))
            return rel + QStringLiteral(" missing");
        return testenv::runMariadb(db.name(), {}, before + f.readAll());
    }
    QString installAccess() { return install(QStringLiteral("service/access.sql")); }
    // Sourced with "\.", or piped after the settings as lockdown.sql's usage line has it.
    QString lockDown(const QString &host = QStringLiteral("127.0.0.1"), bool piped = false)
    {
        if (piped)
            return install(QStringLiteral("service/lockdown.sql"),
                           QStringLiteral("set @lanyue_user='%1', @lanyue_host='%2';\n").arg(user, host).toUtf8());
        return testenv::runMariadb(db.name(),
                                   { QStringLiteral("-e"),
                                     QStringLiteral("set @lanyue_user='%1', @lanyue_host='%2'; \\. %3")
                                         .arg(user, host, source(QStringLiteral("service/lockdown.sql"))) });
    }

    // The same account name from another address of this machine, locked down as the first.
    void addHost(const QString &address)
    {
        db.exec(QStringLiteral("CREATE OR REPLACE USER '%1'@'%2' IDENTIFIED BY '%3'").arg(user, address, password));
        hosts << address;
        QCOMPARE_EQ(lockDown(address), QString());
    }
    std::unique_ptr<AddressedClient> clientFrom(const QString &address)
    {
        return std::make_unique<AddressedClient>(address, user, password, db.name());
    }

    // A connection as the client's account; opened on the calling thread.
    QSqlDatabase client()
    {
        const QString name = db.name() + QStringLiteral("-client-") + QString::number(connections.size());
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
        connections << name;
        c.setHostName(QStringLiteral("127.0.0.1"));
        c.setPort(testenv::need("LANYUE_DB_PORT").toInt());
        c.setUserName(user);
        c.setPassword(password);
        c.setDatabaseName(db.name());
        if (!c.open())
            qFatal("client account cannot connect: %s", qPrintable(c.lastError().text()));
        return c;
    }

    Outcome admin(const QString &sql) { return run(db.admin(), sql); }

    void seed()
    {
        db.exec(QStringLiteral("insert into t_customtype values (2, '黄金会员'), (3, '白金会员')"));
        db.exec(
            QStringLiteral("insert into t_customer values (7, 'zhang', 'pw', '张三', 2), (8, 'li', 'pw8', '李四', 3)"));
        // type 2 has eight reports (the shelf shows seven), type 3 one, the cover two
        db.exec(QStringLiteral("insert into t_magzine values (1,2,'早报一','a/1.pdf','http://r/1'),"
                               "(2,3,'白金专享','a/2.pdf','http://r/2'),(3,2,'早报三','a/3.pdf','http://r/3'),"
                               "(4,2,'早报四','a/4.pdf','http://r/4'),(5,2,'早报五','a/5.pdf','http://r/5'),"
                               "(6,2,'早报六','a/6.pdf','http://r/6'),(7,2,'早报七','a/7.pdf','http://r/7'),"
                               "(8,2,'早报八','a/8.pdf','http://r/8'),(9,2,'早报九','a/9.pdf','http://r/9'),"
                               "(10,0,'封面旧','c/10.pdf','http://c/10'),(11,0,'封面','c/11.pdf','http://c/11')"));
        db.exec(QStringLiteral("insert into t_vidtype values (1,'入门',2),(2,'进阶',2),(3,'私享',3)"));
        db.exec(QStringLiteral("insert into t_video values (1,1,'均线','v/1','1.mp4','a','2013-01-01 10:00:00'),"
                               "(2,2,'量价','v/2','2.mp4','b','2013-02-01 10:00:00'),"
                               "(3,3,'私享课','v/3','3.mp4','c','2013-03-01 10:00:00'),"
                               "(4,1,'K线',NULL,'4.mp4',NULL,'2013-04-01 10:00:00')"));
        // Customer 7: eleven questions (the page shows ten), replies of the same time, one of them
        // beyond the ten; customer 8: a question with a reply.
        QStringList rows;
        for (int i = 1; i <= 11; ++i)
            rows << QStringLiteral("(%1,0,2,'','','问题%1','张三',7,'2013-01-%2 09:00:00',0)")
                        .arg(100 + i)
                        .arg(i, 2, 10, QChar(u'0'));
        rows << QStringLiteral("(120,102,2,'答复甲','','回答甲','分析师',0,'2013-01-20 09:00:00',1)")
             << QStringLiteral("(121,102,2,'  ','','回答乙','分析师',0,'2013-01-20 09:00:00',1)")
             << QStringLiteral("(122,111,2,'答复丙','','回答丙','分析师',0,'2013-01-21 09:00:00',1)")
             << QStringLiteral("(123,101,2,'旧答复','','太旧','分析师',0,'2013-01-22 09:00:00',1)")
             << QStringLiteral("(130,0,3,'','','李四的问题','李四',8,'2013-01-05 09:00:00',0)")
             << QStringLiteral("(131,130,3,'给李四','','李四的回答','分析师',0,'2013-01-06 09:00:00',1)");
        db.exec(QStringLiteral("insert into t_bbs (f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,"
                               "f_custime,f_msgtype) values ")
                + rows.join(u','));
    }
};

// Logs in; the token, or the empty text with the outcome in out.
QString login(const QSqlDatabase &c, const QString &code, const QString &pwd, Outcome *out = nullptr)
{
    const Outcome o = call(c, QStringLiteral("lanyue_login"), { code, pwd, 7 });
    if (out)
        *out = o;
    if (!o.ok() || o.sets.isEmpty() || o.sets.first().rows.isEmpty())
        return {};
    return o.sets.first().rows.first().first();
}

bool hasColumn(const Outcome &o, const QString &name)
{
    for (const Rows &r : o.sets)
        if (r.columns.contains(name, Qt::CaseInsensitive))
            return true;
    return false;
}

// What a refused attempt gives: the account's columns and no row, nothing else.
bool refusedLogin(const Outcome &o)
{
    return o.ok() && o.sets.size() == 1 && o.sets[0].rows.isEmpty()
        && o.sets[0].columns == QStringList({ "f_token", "f_id", "f_code", "f_name", "f_type", "f_type_name" });
}

// The lock's message: the end of the window of the count (scope, code, host), its first wrong
// password and ten minutes, in UTC.
QString lockMessage(Service &s, int scope, const QString &code, const QString &host)
{
    const QString until
        = s.db.scalar(QStringLiteral("select date_format(f_window_utc + interval 10 minute, "
                                     "'%Y-%m-%d %H:%i:%s') from lanyue_login_failure "
                                     "where f_scope=? and f_code=? and f_host=?"),
                      { scope, code.isNull() ? QStringLiteral("") : code, host.isNull() ? QStringLiteral("") : host })
              .toString();
    if (until.isEmpty())
        return QStringLiteral("no count %1 of '%2' from '%3'").arg(scope).arg(code, host);
    return QStringLiteral("登录失败次数过多，请于 %1 UTC 之后再试").arg(until);
}

// Starts fn(connection, i) for i below n on threads of their own, each with a connection of the
// client's account, all at once when every connection is open; gives what failed to open.
QStringList together(Service &s, int n, const std::function<void(QSqlDatabase &, int)> &fn)
{
    QSemaphore ready, go;
    QStringList errors(n);
    QList<QThread *> threads;
    for (int i = 0; i < n; ++i) {
        const QString name = s.db.name() + QStringLiteral("-together-") + QString::number(i);
        threads << QThread::create([&, i, name] {
            {
                QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
                c.setHostName(QStringLiteral("127.0.0.1"));
                c.setPort(testenv::need("LANYUE_DB_PORT").toInt());
                c.setUserName(s.user);
                c.setPassword(s.password);
                c.setDatabaseName(s.db.name());
                const bool open = c.open();
                ready.release();
                go.acquire();
                if (open)
                    fn(c, i);
                else
                    errors[i] = c.lastError().text();
                c.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        threads.last()->start();
    }
    ready.acquire(n); // every connection open: the calls go out together
    go.release(n);
    for (QThread *t : std::as_const(threads)) {
        t->wait();
        delete t;
    }
    errors.removeAll(QString());
    return errors;
}

} // namespace

class TestServiceAccess : public QObject
{
    Q_OBJECT

    std::unique_ptr<Service> m_locked;
    QSqlDatabase m_lockedClient;
    std::unique_ptr<Service> m_tokens;
    QSqlDatabase m_tokensClient;

private Q_SLOTS:
    void cleanupTestCase()
    {
        m_lockedClient = QSqlDatabase();
        m_locked.reset();
        m_tokensClient = QSqlDatabase();
        m_tokens.reset();
    }

    // The login gives the account and everything a member's tabs show, in one exchange, the
    // same rows as the client's statements; the procedures with a token give the same again.
    void loginGivesOwnRowAndContent()
    {
        Service s;
        QSqlDatabase c = s.client();
        Outcome o;
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"), &o);
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.sets.size(), 6);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());
        QCOMPARE(o.sets[0].columns, QStringList({ "f_token", "f_id", "f_code", "f_name", "f_type", "f_type_name" }));
        QCOMPARE(o.sets[0].rows, QList<QStringList>({ { token, "7", "zhang", "张三", "2", "黄金会员" } }));
        QVERIFY(!hasColumn(o, QStringLiteral("f_pwd")));

        const QSqlDatabase a = s.db.admin();
        const Rows reports = run(a, QString::fromLatin1(kClientReports).arg(2).arg(7)).sets.value(0);
        const Rows categories = run(a, QString::fromLatin1(kClientCategories).arg(2)).sets.value(0);
        const Rows videos = run(a, QString::fromLatin1(kClientVideos).arg(2)).sets.value(0);
        const Rows page = run(a, QString::fromLatin1(kClientQaRows).arg(7)).sets.value(0);
        QString news = QString::fromLatin1(news::kNewsCheckSql);
        news.replace(news.indexOf(u'?'), 1, QStringLiteral("7")).replace(news.indexOf(u'?'), 1, QStringLiteral("2"));
        const Rows baseline = run(a, news).sets.value(0);
        QCOMPARE(reports.rows.size(), 7);
        QCOMPARE(page.rows.size(), 11); // ten questions, one of them with two replies
        QCOMPARE(o.sets[1], reports);
        QCOMPARE(o.sets[2], categories);
        QCOMPARE(o.sets[3], videos);
        QCOMPARE(o.sets[4], page);
        QCOMPARE(o.sets[5], baseline);

        const Outcome content = call(c, QStringLiteral("lanyue_member_content"), { token, 7 });
        QCOMPARE(content.sets, QList<Rows>({ reports, categories, videos }));
        QCOMPARE(call(c, QStringLiteral("lanyue_qa_page"), { token }).sets, QList<Rows>({ page }));
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { token }).sets, QList<Rows>({ baseline }));
        const Outcome cover = call(c, QStringLiteral("lanyue_cover_report"));
        QCOMPARE(cover.sets.value(0).rows, QList<QStringList>({ { "11", "封面", "c/11.pdf", "http://c/11" } }));

        // Only a hash of the token is kept.
        QCOMPARE(
            s.admin(QStringLiteral("select count(*) from lanyue_session where f_hash=unhex(sha2('%1',256))").arg(token))
                .sets[0]
                .rows[0][0],
            QStringLiteral("1"));
        QCOMPARE(s.admin(QStringLiteral("select count(*) from lanyue_session where locate('%1', hex(f_hash))>0 "
                                        "or locate('%1', lower(hex(f_hash)))>0")
                             .arg(token))
                     .sets[0]
                     .rows[0][0],
                 QStringLiteral("0"));
    }

    // A login is accepted exactly when the client's own statement finds the row.
    void loginComparesAsTheClient_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("pwd");
        QTest::newRow("right") << "zhang"
                               << "pw";
        QTest::newRow("code in capitals") << "ZHANG"
                                          << "pw";
        QTest::newRow("trailing space") << "zhang "
                                        << "pw ";
        QTest::newRow("wrong password") << "zhang"
                                        << "pw8";
        QTest::newRow("other's password") << "li"
                                          << "pw";
        QTest::newRow("quote") << "zhang' or '1'='1"
                               << "x' or '1'='1";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("not in GBK") << "zhang😀"
                                    << "pw";
    }
    void loginComparesAsTheClient()
    {
        QFETCH(QString, code);
        QFETCH(QString, pwd);
        Service s;
        QSqlQuery q(s.db.admin());
        q.prepare(QStringLiteral("select f_id from t_customer where f_code=? and f_pwd=?"));
        q.addBindValue(code);
        q.addBindValue(pwd);
        const bool statementOk = q.exec();
        const QString expected = statementOk && q.next() ? q.value(0).toString() : QString();
        Outcome o;
        login(s.client(), code, pwd, &o);
        // a code the column's character set cannot hold fails the same way
        QCOMPARE(o.ok(), statementOk);
        if (!statementOk) {
            QCOMPARE(o.code, q.lastError().nativeErrorCode());
        } else if (expected.isEmpty()) {
            // refused: the account's columns and no row, nothing else
            QCOMPARE(o.sets.size(), 1);
            QVERIFY(o.sets[0].rows.isEmpty());
        } else {
            QCOMPARE(o.sets.value(0).rows.value(0).value(1), expected);
        }
    }

    // With nothing but the account, no table can be read or written, nor a helper called.
    void tablesClosed_data()
    {
        QTest::addColumn<QString>("sql");
        for (const char *t : { "t_customer", "t_customtype", "t_magzine", "t_vidtype", "t_video", "t_bbs",
                               "lanyue_session", "lanyue_login_failure", "lanyue_counter" })
            QTest::addRow("select %s", t) << QStringLiteral("select * from %1").arg(QLatin1String(t));
        QTest::newRow("passwords") << "select f_code, f_pwd from t_customer";
        QTest::newRow("insert t_bbs")
            << "insert into t_bbs(f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,f_custime,f_msgtype) "
               "values (2147483647,0,2,'','','x','x',7,now(),0)";
        QTest::newRow("reply to another's question")
            << "insert into t_bbs(f_id,f_pid,f_info,f_cusid,f_custime) values (500,130,'x',7,now())";
        QTest::newRow("update t_customer") << "update t_customer set f_pwd='x' where f_id=8";
        QTest::newRow("update name") << "update t_customer set f_name='x'";
        QTest::newRow("delete t_bbs") << "delete from t_bbs";
        QTest::newRow("move the counter") << "update lanyue_counter set f_next=2147483647";
        QTest::newRow("forget the failures") << "delete from lanyue_login_failure";
        QTest::newRow("lock another's code")
            << "insert into lanyue_login_failure values (2,'li','',now(),50,now() + interval 10 minute)";
        QTest::newRow("make a session") << "insert into lanyue_session values (unhex(sha2('x',256)),8,now(),now())";
        QTest::newRow("internal procedure") << "call lanyue_i_qa_rows(8)";
        QTest::newRow("internal function") << "select lanyue_i_utc_now()";
        QTest::newRow("internal password check") << "call lanyue_i_check('li','pw8',null,@c,@l)";
        QTest::newRow("internal lock message") << "call lanyue_i_locked(now())";
        QTest::newRow("create table") << "create table x (a int)";
        QTest::newRow("create view") << "create view v as select 1";
        QTest::newRow("replace a procedure") << "create or replace procedure lanyue_cover_report() select 1";
    }
    void tablesClosed()
    {
        QFETCH(QString, sql);
        if (!m_locked) { // one account for the whole table
            m_locked = std::make_unique<Service>();
            m_lockedClient = m_locked->client();
        }
        const Outcome o = run(m_lockedClient, sql);
        QVERIFY2(!o.ok(), "the statement was allowed");
        // denied for the table, the command or the routine
        QVERIFY2(o.code == u"1142" || o.code == u"1370" || o.code == u"1044" || o.code == u"1143",
                 qPrintable(o.code + u' ' + o.message));
    }

    // A token that is not (or no longer) a session is refused by every procedure that takes one.
    void tokensRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QVariantList>("args");
        const QList<std::pair<QString, QVariantList>> procedures {
            { "lanyue_member_content", { 7 } },
            { "lanyue_qa_page", {} },
            { "lanyue_post_question", { "问题", "2013-02-01 10:00:00" } },
            { "lanyue_save_account", { "pw", "x", "x" } },
            { "lanyue_news", {} },
            { "lanyue_report", { 3 } },
        };
        for (const char *how : { "made up", "empty", "null", "expired", "a day old", "logged out", "five newer logins",
                                 "password saved elsewhere", "account deleted" })
            for (const auto &[procedure, args] : procedures)
                QTest::addRow("%s, %s", how, qPrintable(procedure)) << QString::fromLatin1(how) << procedure << args;
    }
    void tokensRefused()
    {
        QFETCH(QString, how);
        QFETCH(QString, procedure);
        QFETCH(QVariantList, args);
        if (!m_tokens) { // one service for the whole table, each case from the seeded accounts on
            m_tokens = std::make_unique<Service>();
            m_tokensClient = m_tokens->client();
        }
        Service &s = *m_tokens;
        QSqlDatabase &c = m_tokensClient;
        QVERIFY(s.admin(QStringLiteral("delete from lanyue_session")).ok());
        QVERIFY(s.admin(QStringLiteral("delete from lanyue_login_failure")).ok());
        QVERIFY(s.admin(QStringLiteral("replace into t_customer values (7, 'zhang', 'pw', '张三', 2)")).ok());
        QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        if (how == u"made up")
            token = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
        else if (how == u"empty")
            token = QStringLiteral("");
        else if (how == u"null")
            token = QString();
        else if (how == u"expired")
            s.admin(QStringLiteral(
                "update lanyue_session set f_used_utc = f_used_utc - interval 12 hour - interval 1 second"));
        else if (how == u"a day old") // used a moment ago, but logged in a day ago
            s.admin(QStringLiteral("update lanyue_session set f_created_utc = f_created_utc - interval 24 hour "
                                   "- interval 1 second"));
        else if (how == u"logged out")
            QVERIFY(call(c, QStringLiteral("lanyue_logout"), { token }).ok());
        else if (how == u"five newer logins") {
            s.admin(QStringLiteral("update lanyue_session set f_created_utc = f_created_utc - interval 1 minute"));
            for (int i = 0; i < 5; ++i)
                QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        } else if (how == u"password saved elsewhere") {
            const QString other = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
            QVERIFY(call(c, QStringLiteral("lanyue_save_account"), { other, "pw", "张三", "pw" }).ok());
        } else if (how == u"account deleted")
            s.admin(QStringLiteral("delete from t_customer where f_id=7"));
        const Rows before = s.admin(QStringLiteral("checksum table t_bbs, t_customer")).sets.value(0);
        const Outcome o = call(c, procedure, QVariantList { token } + args);
        QCOMPARE(o.code, kSessionGone);
        QCOMPARE(o.message, QStringLiteral("登录已失效，请重新登录"));
        QCOMPARE(s.admin(QStringLiteral("checksum table t_bbs, t_customer")).sets.value(0), before);
    }

    // Twelve hours count from the last use: a session used recently lives on.
    void sessionKeptWhileUsed()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        s.admin(QStringLiteral(
            "update lanyue_session set f_used_utc = f_used_utc - interval 11 hour - interval 59 minute"));
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { token }).ok());
        // the use was recorded: eleven more hours later it still works
        s.admin(QStringLiteral("update lanyue_session set f_used_utc = f_used_utc - interval 11 hour"));
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { token }).ok());
        // a second session of the same customer is not ended by the first one's logout
        const QString other = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        QVERIFY(call(c, QStringLiteral("lanyue_logout"), { token }).ok());
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { other }).ok());
        QVERIFY(call(c, QStringLiteral("lanyue_logout"), { token }).ok()); // twice: no error
    }

    // Whatever the client sends, it reads and writes only its own customer's rows.
    void onlyOwnRows()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));

        const Outcome page = call(c, QStringLiteral("lanyue_qa_page"), { token });
        for (const QStringList &row : page.sets.value(0).rows) {
            QVERIFY(row[0] != u"130");
            QVERIFY(row[3] != u"131");
        }
        // a report of another type is not given by id; one of the own type and the cover's are
        QVERIFY(call(c, QStringLiteral("lanyue_report"), { token, 2 }).sets.value(0).rows.isEmpty());
        QCOMPARE(call(c, QStringLiteral("lanyue_report"), { token, 3 }).sets.value(0).rows.size(), 1);
        QCOMPARE(call(c, QStringLiteral("lanyue_report"), { token, 10 }).sets.value(0).rows.size(), 1);

        const Outcome posted = call(c, QStringLiteral("lanyue_post_question"),
                                    { token, QStringLiteral("新问题"), "2013-02-01 10:00:00" });
        QVERIFY2(posted.ok(), qPrintable(posted.message));
        QCOMPARE(posted.sets.size(), 2);
        const QString id = posted.sets[0].rows.value(0).value(0);
        QCOMPARE(posted.sets[1], run(s.db.admin(), QString::fromLatin1(kClientQaRows).arg(7)).sets.value(0));
        QCOMPARE(posted.sets[1].rows.value(0).value(0), id); // the newest question first
        const Outcome row = s.admin(QStringLiteral("select f_pid, f_type, f_title, f_note, f_info, f_customer, "
                                                   "f_cusid, f_custime, f_msgtype from t_bbs where f_id=%1")
                                        .arg(id));
        QCOMPARE(row.sets[0].rows,
                 QList<QStringList>({ { "0", "2", "张三2013-02-01 10:00:00提问", "", "新问题", "张三", "7",
                                        "2013-02-01T10:00:00.000", "0" } }));

        QVERIFY(call(c, QStringLiteral("lanyue_save_account"),
                     { token, "pw", QStringLiteral("张三丰"), QStringLiteral("new") })
                    .ok());
        QCOMPARE(s.admin(QStringLiteral("select f_id, f_code, f_pwd, f_name, f_type from t_customer order by f_id"))
                     .sets[0]
                     .rows,
                 QList<QStringList>({ { "7", "zhang", "new", "张三丰", "2" }, { "8", "li", "pw8", "李四", "3" } }));
        // The new name is the one the next question carries.
        const Outcome next
            = call(c, QStringLiteral("lanyue_post_question"), { token, QStringLiteral("再问"), "2013-02-02 10:00:00" });
        QCOMPARE(s.admin(QStringLiteral("select f_customer from t_bbs where f_id=%1").arg(next.sets[0].rows[0][0]))
                     .sets[0]
                     .rows[0][0],
                 QStringLiteral("张三丰"));
    }

    // What a question may hold is checked by the server too; nothing is stored when refused.
    void postRefused_data()
    {
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<QVariant>("stamp");
        QTest::addColumn<QString>("code");
        QTest::newRow("300 bytes") << QVariant(QString(150, QChar(u'问'))) << QVariant("2013-02-01 10:00:00")
                                   << QString();
        QTest::newRow("301 bytes") << QVariant(QString(150, QChar(u'问')) + u'x') << QVariant("2013-02-01 10:00:00")
                                   << kRefused;
        QTest::newRow("no stamp") << QVariant("x") << QVariant() << kRefused;
    }
    void postRefused()
    {
        QFETCH(QVariant, text);
        QFETCH(QVariant, stamp);
        QFETCH(QString, code);
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        const int before = s.db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt();
        const Outcome o = call(c, QStringLiteral("lanyue_post_question"), { token, text, stamp });
        QCOMPARE(o.code, code);
        QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from t_bbs")).toInt(), before + (code.isEmpty() ? 1 : 0));
    }

    // Ten wrong passwords lock that account for the rest of its ten minutes, and only that one;
    // the message names the moment in UTC, and the caller's clock and time zone change nothing.
    void wrongPasswordsLockTheCode()
    {
        Service s;
        QSqlDatabase c = s.client();
        QVERIFY(run(c, QStringLiteral("set time_zone='+08:00'")).ok());
        for (int i = 0; i < 10; ++i) {
            Outcome o;
            QVERIFY(login(c, QStringLiteral("zhang"), QStringLiteral("wrong%1").arg(i), &o).isEmpty());
            QVERIFY2(refusedLogin(o), qPrintable(o.message)); // a wrong password, not yet the lock
        }
        const QString message = lockMessage(s, 1, QStringLiteral("zhang"), QStringLiteral("127.0.0.1"));
        const QRegularExpression text(
            QStringLiteral("^登录失败次数过多，请于 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC 之后再试$"));
        QVERIFY2(text.match(message).hasMatch(), qPrintable(message));
        // the window's end lies ahead, within ten minutes
        QCOMPARE(s.db.scalar(QStringLiteral("select f_window_utc <= utc_timestamp(6) and f_window_utc + interval 10 "
                                            "minute > utc_timestamp(6) from lanyue_login_failure where f_scope=1"))
                     .toInt(),
                 1);
        for (const QString &code : { QStringLiteral("zhang"), QStringLiteral("ZHANG"), QStringLiteral("zhang ") }) {
            Outcome o;
            QVERIFY(login(c, code, QStringLiteral("pw"), &o).isEmpty());
            QCOMPARE(o.code, kLocked);
            QCOMPARE(o.message, message);
        }
        // Another account is not affected.
        QVERIFY(!login(c, QStringLiteral("li"), QStringLiteral("pw8")).isEmpty());
        // A session clock of its own does not end the window early.
        QVERIFY(run(c, QStringLiteral("set timestamp=unix_timestamp()+3600, time_zone='-11:00'")).ok());
        Outcome o;
        login(c, QStringLiteral("zhang"), QStringLiteral("pw"), &o);
        QCOMPARE(o.code, kLocked);
        QCOMPARE(o.message, message);
        QVERIFY(run(c, QStringLiteral("set timestamp=default")).ok());
        // When the window is over, the right password logs in again; the code's count from this
        // host is gone, the others hold no failure.
        s.admin(QStringLiteral("update lanyue_login_failure set f_window_utc = f_window_utc - interval 10 minute, "
                               "f_locked_until = f_locked_until - interval 10 minute"));
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        QCOMPARE(s.admin(QStringLiteral("select f_scope, f_code, f_host, f_failures, f_locked_until "
                                        "from lanyue_login_failure order by f_scope"))
                     .sets.value(0)
                     .rows,
                 QList<QStringList>({ { "2", "zhang", "", "0", "<null>" }, { "3", "", "127.0.0.1", "0", "<null>" } }));
    }

    // Twenty clients posting at the same moment get twenty ids, none twice.
    void concurrentPostsGetDistinctIds()
    {
        Service s;
        constexpr int kClients = 20;
        // Four customers with five sessions each (a customer keeps at most five).
        s.db.exec(QStringLiteral("insert into t_customer values (9, 'wang', 'pw9', '王五', 2), (10, 'zhao', 'pw10', "
                                 "'赵六', 3)"));
        const QStringList codes { "zhang", "li", "wang", "zhao" }, passwords { "pw", "pw8", "pw9", "pw10" },
            owners { "7", "8", "9", "10" };
        QStringList tokens;
        {
            QSqlDatabase c = s.client();
            for (int i = 0; i < kClients; ++i)
                tokens << login(c, codes[i % 4], passwords[i % 4]);
        }
        QList<QString> ids(kClients), errors(kClients);
        QCOMPARE(together(s, kClients,
                          [&](QSqlDatabase &c, int i) {
                              const Outcome o
                                  = call(c, QStringLiteral("lanyue_post_question"),
                                         { tokens[i], QStringLiteral("同时%1").arg(i), "2013-03-01 10:00:00" });
                              errors[i] = o.message;
                              ids[i] = o.sets.value(0).rows.value(0).value(0);
                          }),
                 QStringList());
        QSet<QString> distinct;
        for (int i = 0; i < kClients; ++i) {
            QVERIFY2(errors[i].isEmpty(), qPrintable(errors[i]));
            QVERIFY(!ids[i].isEmpty());
            distinct << ids[i];
            const QString owner
                = s.db.scalar(QStringLiteral("select f_cusid from t_bbs where f_id=?"), { ids[i] }).toString();
            QCOMPARE(owner, owners[i % 4]);
        }
        QCOMPARE(distinct.size(), kClients);
    }

    // Rows others put into t_bbs, even at the largest id the column holds, never stop posting;
    // a new question never takes an id in use, as a row's f_id or as the f_pid a reply names
    // (also when its question was deleted), so no reply written before it attaches to it.
    void rowsOfOthersDoNotStopPosting_data()
    {
        using Ids = QList<qlonglong>;
        QTest::addColumn<bool>("beforeInstall");
        QTest::addColumn<QList<Ids>>("rows"); // f_id, f_pid
        QTest::addColumn<Ids>("deleted"); // f_id of rows deleted again
        // The first id posted (0: any): above every f_id and f_pid in use, those within a million of
        // the column's largest value aside.
        QTest::addColumn<qlonglong>("first");
        QTest::newRow("largest id, after install") << false << QList<Ids> { { 2147483647, 0 } } << Ids {} << 0LL;
        QTest::newRow("largest id, before install") << true << QList<Ids> { { 2147483647, 0 } } << Ids {} << 132LL;
        QTest::newRow("near the largest, before install")
            << true << QList<Ids> { { 2147483600, 0 }, { 2147483647, 0 } } << Ids {} << 132LL;
        QTest::newRow("ids the counter comes to next")
            << false << QList<Ids> { { 132, 0 }, { 133, 0 }, { 134, 0 } } << Ids {} << 0LL;
        QTest::newRow("far above the rest, before install")
            << true << QList<Ids> { { 5000000, 0 } } << Ids {} << 5000001LL;
        QTest::newRow("two far above the rest, before install")
            << true << QList<Ids> { { 5000000, 0 }, { 5000001, 0 } } << Ids {} << 5000002LL;
        QTest::newRow("replies waiting for the next ids")
            << false << QList<Ids> { { 500, 132 }, { 501, 133 }, { 502, 135 } } << Ids {} << 0LL;
        QTest::newRow("replies waiting for the next ids, before install")
            << true << QList<Ids> { { 90, 132 }, { 91, 133 } } << Ids {} << 134LL;
        QTest::newRow("deleted question, its reply kept")
            << false << QList<Ids> { { 132, 0 }, { 133, 132 } } << Ids { 132 } << 0LL;
        QTest::newRow("deleted question above its reply, before install")
            << true << QList<Ids> { { 150, 0 }, { 140, 150 } } << Ids { 150 } << 151LL;
        QTest::newRow("reply naming the largest id, before install")
            << true << QList<Ids> { { 2147483646, 2147483647 } } << Ids {} << 132LL;
        QTest::newRow("reply far above the rest, before install")
            << true << QList<Ids> { { 200, 5000000 } } << Ids {} << 5000001LL;
    }
    void rowsOfOthersDoNotStopPosting()
    {
        using Ids = QList<qlonglong>;
        QFETCH(bool, beforeInstall);
        QFETCH(QList<Ids>, rows);
        QFETCH(Ids, deleted);
        QFETCH(qlonglong, first);
        Service s(false);
        QSet<qlonglong> taken;
        const auto insert = [&] {
            for (const Ids &row : rows) {
                s.db.exec(QStringLiteral("insert into t_bbs (f_id,f_pid,f_info,f_cusid,f_custime,f_msgtype) "
                                         "values (?,?,'hostile',8,'2030-01-01 00:00:00',?)"),
                          { row[0], row[1], row[1] ? 1 : 0 });
                taken << row[0] << row[1];
            }
            for (qlonglong id : deleted)
                s.db.exec(QStringLiteral("delete from t_bbs where f_id=?"), { id });
        };
        if (beforeInstall)
            insert();
        QCOMPARE_EQ(s.installAccess(), QString());
        QCOMPARE_EQ(s.lockDown(), QString());
        if (!beforeInstall)
            insert();
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        for (int i = 0; i < 3; ++i) {
            const Outcome o = call(c, QStringLiteral("lanyue_post_question"),
                                   { token, QStringLiteral("问"), "2013-03-01 10:00:00" });
            QVERIFY2(o.ok(), qPrintable(o.message));
            const qlonglong id = o.sets.value(0).rows.value(0).value(0).toLongLong();
            QVERIFY(id > 131); // above the service's own rows
            if (i == 0 && first)
                QCOMPARE(id, first);
            QVERIFY2(!taken.contains(id), qPrintable(QString::number(id)));
            taken << id;
            // the new question comes without a reply
            int found = 0;
            for (const QStringList &row : o.sets.value(1).rows)
                if (row.value(0).toLongLong() == id) {
                    ++found;
                    QCOMPARE(row.value(3), QStringLiteral("<null>"));
                }
            QCOMPARE(found, 1);
        }
    }

    // Both scripts a second time: the same routines, tables, grants and data; sessions live on.
    void scriptsTwiceSameResult()
    {
        Service s(false);
        const QString tables
            = QStringLiteral("checksum table t_customer, t_customtype, t_magzine, t_vidtype, t_video, t_bbs");
        const auto schemaOfService = [&] {
            return s
                .admin(QStringLiteral("select table_name, column_name, column_type, is_nullable, column_default "
                                      "from information_schema.columns where table_schema=database() "
                                      "and table_name like 't\\_%' order by table_name, ordinal_position"))
                .sets;
        };
        const QList<Rows> dataBefore = s.admin(tables).sets;
        const QList<Rows> schemaBefore = schemaOfService();
        QCOMPARE_EQ(s.installAccess(), QString());
        QCOMPARE_EQ(s.lockDown(), QString());
        // nothing of the service's own changed
        QCOMPARE(s.admin(tables).sets, dataBefore);
        QCOMPARE(schemaOfService(), schemaBefore);

        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        QVERIFY(call(c, QStringLiteral("lanyue_post_question"), { token, QStringLiteral("问"), "2013-03-01 10:00:00" })
                    .ok());
        QVERIFY(login(c, QStringLiteral("li"), QStringLiteral("wrong")).isEmpty());
        const auto state = [&] {
            QList<Rows> all;
            // The grants as a set: the server lists them in an order of its own.
            Rows grants = s.admin(QStringLiteral("show grants for '%1'@'127.0.0.1'").arg(s.user)).sets.value(0);
            std::sort(grants.rows.begin(), grants.rows.end());
            all << grants;
            all << s.admin(QStringLiteral("select routine_name, routine_type, security_type, sql_mode, "
                                          "md5(routine_definition) from information_schema.routines "
                                          "where routine_schema=database() order by routine_name"))
                       .sets;
            for (const char *t : { "lanyue_session", "lanyue_login_failure", "lanyue_counter" })
                all << s.admin(QStringLiteral("show create table %1").arg(QLatin1String(t))).sets;
            all << s.admin(QStringLiteral("select hex(f_hash), f_customer from lanyue_session")).sets;
            all << s.admin(QStringLiteral("select * from lanyue_counter")).sets;
            all << s.admin(QStringLiteral("select f_scope, f_code, f_host, f_window_utc, f_failures, f_locked_until "
                                          "from lanyue_login_failure order by f_scope"))
                       .sets;
            all << s.admin(tables).sets;
            return all;
        };
        const QList<Rows> once = state();
        QCOMPARE_EQ(s.installAccess(), QString());
        QCOMPARE_EQ(s.lockDown(), QString());
        QCOMPARE(state(), once);
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { token }).ok());
        QVERIFY(!run(c, QStringLiteral("select * from t_customer")).ok());
    }

    // Every procedure leaves no transaction open, done or refused, also for a caller that has
    // switched autocommit off (a read left open would hold its snapshot into the next call).
    void noTransactionLeftOpen_data()
    {
        QTest::addColumn<QString>("before"); // run by the administrator first
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QVariantList>("args"); // "<token>": a session of customer 7
        QTest::addColumn<QString>("code");
        const QString token = QStringLiteral("<token>");
        QTest::newRow("login") << ""
                               << "lanyue_login" << QVariantList { "zhang", "pw", 7 } << "";
        QTest::newRow("login, wrong password") << ""
                                               << "lanyue_login" << QVariantList { "zhang", "x", 7 } << "";
        QTest::newRow("login, locked") << "update lanyue_login_failure set f_failures = 50, f_locked_until = "
                                          "f_window_utc + interval 10 minute where f_scope = 2"
                                       << "lanyue_login" << QVariantList { "zhang", "pw", 7 } << kLocked;
        QTest::newRow("logout") << ""
                                << "lanyue_logout" << QVariantList { token } << "";
        QTest::newRow("member content") << ""
                                        << "lanyue_member_content" << QVariantList { token, 7 } << "";
        QTest::newRow("answer page") << ""
                                     << "lanyue_qa_page" << QVariantList { token } << "";
        QTest::newRow("answer page, session gone") << ""
                                                   << "lanyue_qa_page" << QVariantList { "x" } << kSessionGone;
        QTest::newRow("news") << ""
                              << "lanyue_news" << QVariantList { token } << "";
        QTest::newRow("news, session gone") << ""
                                            << "lanyue_news" << QVariantList { "x" } << kSessionGone;
        QTest::newRow("report") << ""
                                << "lanyue_report" << QVariantList { token, 3 } << "";
        QTest::newRow("cover report") << ""
                                      << "lanyue_cover_report" << QVariantList {} << "";
        QTest::newRow("post") << ""
                              << "lanyue_post_question" << QVariantList { token, "问", "2013-02-01 10:00:00" } << "";
        QTest::newRow("post, no stamp") << ""
                                        << "lanyue_post_question" << QVariantList { token, "问", QVariant() }
                                        << kRefused;
        QTest::newRow("save") << ""
                              << "lanyue_save_account" << QVariantList { token, "pw", "张三", "pw" } << "";
        QTest::newRow("save, wrong password")
            << ""
            << "lanyue_save_account" << QVariantList { token, "x", "张三", "pw" } << kRefused;
    }
    void noTransactionLeftOpen()
    {
        QFETCH(QString, before);
        QFETCH(QString, procedure);
        QFETCH(QVariantList, args);
        QFETCH(QString, code);
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        for (QVariant &arg : args)
            if (arg == QStringLiteral("<token>"))
                arg = token;
        if (!before.isEmpty())
            QVERIFY(s.admin(before).ok());
        QVERIFY(run(c, QStringLiteral("set autocommit=0")).ok());
        const Outcome o = call(c, procedure, args);
        QCOMPARE(o.code, code);
        QCOMPARE(run(c, QStringLiteral("select @@in_transaction")).sets.value(0).rows, QList<QStringList>({ { "0" } }));
    }

    // The news check of a caller without autocommit sees a reply written since its last check.
    void newsWithoutAutocommitSeesNewReplies()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("li"), QStringLiteral("pw8"));
        QVERIFY(run(c, QStringLiteral("set autocommit=0")).ok());
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { token }).sets.value(0).rows.value(0).value(0),
                 QStringLiteral("131"));
        s.db.exec(QStringLiteral("insert into t_bbs (f_id,f_pid,f_type,f_title,f_note,f_info,f_customer,f_cusid,"
                                 "f_custime,f_msgtype) values (132,130,3,'再答','','又一个回答','分析师',0,"
                                 "'2013-01-07 09:00:00',1)"));
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { token }).sets.value(0).rows.value(0).value(0),
                 QStringLiteral("132"));
        QCOMPARE(call(c, QStringLiteral("lanyue_qa_page"), { token }).sets.value(0).rows.size(), 2);
    }

    // Twelve hours of disuse end a session, and so does its age: a day after the login it is over
    // however recently it was used.
    void sessionEndsADayAfterLogin()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        s.admin(QStringLiteral(
            "update lanyue_session set f_created_utc = f_created_utc - interval 23 hour - interval 59 minute"));
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { token }).ok());
        QVERIFY(call(c, QStringLiteral("lanyue_qa_page"), { token }).ok());
        s.admin(QStringLiteral("update lanyue_session set f_created_utc = f_created_utc - interval 2 minute"));
        const Outcome o = call(c, QStringLiteral("lanyue_news"), { token });
        QCOMPARE(o.code, kSessionGone);
        QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from lanyue_session")).toInt(), 0);
    }

    // A customer keeps five sessions: the sixth login ends the oldest one, no other, and no
    // session of another customer.
    void fiveSessionsACustomer()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString other = login(c, QStringLiteral("li"), QStringLiteral("pw8"));
        QStringList tokens;
        for (int i = 0; i < 6; ++i) {
            // each login a minute after the one before
            s.admin(QStringLiteral("update lanyue_session set f_created_utc = f_created_utc - interval 1 minute"));
            tokens << login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
            QVERIFY(!tokens.last().isEmpty());
        }
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { tokens[0] }).code, kSessionGone);
        for (int i = 1; i < 6; ++i)
            QVERIFY2(call(c, QStringLiteral("lanyue_news"), { tokens[i] }).ok(), qPrintable(QString::number(i)));
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { other }).ok());
        QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from lanyue_session where f_customer=7")).toInt(), 5);
        // The oldest is the one logged in first, not the one used least recently.
        s.admin(QStringLiteral("update lanyue_session set f_used_utc = f_used_utc - interval 1 hour "
                               "where f_hash <> unhex(sha2('%1',256))")
                    .arg(tokens[1]));
        s.admin(QStringLiteral("update lanyue_session set f_created_utc = f_created_utc - interval 1 minute"));
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { tokens[1] }).code, kSessionGone);
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { tokens[2] }).ok());
    }

    // Name and password are saved only with the current password; the other sessions of the
    // customer end then, the caller's own does not.
    void saveAccountAsksForTheCurrentPassword()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        const QString elsewhere = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        const QString other = login(c, QStringLiteral("li"), QStringLiteral("pw8"));
        const QString accounts
            = QStringLiteral("select f_id, f_code, f_pwd, f_name, f_type from t_customer order by f_id");
        const QList<Rows> before = s.admin(accounts).sets;

        for (const QVariant &current :
             { QVariant(QStringLiteral("wrong")), QVariant(QString()), QVariant(QStringLiteral("pw8")) }) {
            const Outcome o = call(c, QStringLiteral("lanyue_save_account"), { token, current, "张三丰", "new" });
            QCOMPARE(o.code, kRefused);
            QCOMPARE(o.message, QStringLiteral("当前密码不正确，账号资料没有保存。"));
        }
        QCOMPARE(s.admin(accounts).sets, before);
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { elsewhere }).ok());
        // each counted as a wrong password of the code from this host
        QCOMPARE(s.db.scalar(QStringLiteral("select f_failures from lanyue_login_failure where f_scope=1 and "
                                            "f_code='zhang' and f_host='127.0.0.1'"))
                     .toInt(),
                 3);

        const Outcome saved = call(c, QStringLiteral("lanyue_save_account"), { token, "pw", "张三丰", "new" });
        QVERIFY2(saved.ok(), qPrintable(saved.message));
        QVERIFY(saved.sets.isEmpty());
        QCOMPARE(s.admin(accounts).sets.value(0).rows,
                 QList<QStringList>({ { "7", "zhang", "new", "张三丰", "2" }, { "8", "li", "pw8", "李四", "3" } }));
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { token }).ok());
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { elsewhere }).code, kSessionGone);
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { other }).ok());
        // the right current password counts as a login's: this host's count of the code is gone
        QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from lanyue_login_failure where f_scope=1")).toInt(), 0);
        QVERIFY(login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("new")).isEmpty());
        // the current password is now the new one
        QCOMPARE(call(c, QStringLiteral("lanyue_save_account"), { token, "pw", "张三", "pw" }).code, kRefused);
        QVERIFY(call(c, QStringLiteral("lanyue_save_account"), { token, "new", "张三", "pw" }).ok());
    }

    // Wrong current passwords and wrong logins spend one budget: a token does not give more
    // guesses. Once it is spent, saving is refused as a login is.
    void wrongCurrentPasswordsCountTowardTheLock()
    {
        Service s;
        QSqlDatabase c = s.client();
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        for (int i = 0; i < 9; ++i)
            QVERIFY(
                refusedLogin(call(c, QStringLiteral("lanyue_login"), { "zhang", QStringLiteral("w%1").arg(i), 7 })));
        QCOMPARE(call(c, QStringLiteral("lanyue_save_account"), { token, "w9", "x", "x" }).code, kRefused);
        const QString message = lockMessage(s, 1, QStringLiteral("zhang"), QStringLiteral("127.0.0.1"));
        Outcome o;
        QVERIFY(login(c, QStringLiteral("zhang"), QStringLiteral("pw"), &o).isEmpty());
        QCOMPARE(o.code, kLocked);
        QCOMPARE(o.message, message);
        o = call(c, QStringLiteral("lanyue_save_account"), { token, "pw", "x", "x" });
        QCOMPARE(o.code, kLocked);
        QCOMPARE(o.message, message);
        QCOMPARE(s.db.scalar(QStringLiteral("select f_name from t_customer where f_id=7")).toString(),
                 QStringLiteral("张三"));
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { token }).ok()); // the session itself lives on
    }

    // Chinese codes, passwords, names and questions go in and come out whole whatever the
    // database's default character set, with the tables in gbk and utf8mb4.
    void chineseOnAnyDatabaseDefault_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::newRow("utf8mb4") << "utf8mb4";
        QTest::newRow("latin1") << "latin1";
        QTest::newRow("gbk") << "gbk";
    }
    void chineseOnAnyDatabaseDefault()
    {
        QFETCH(QString, charset);
        Service s(true, charset);
        QCOMPARE(s.db.scalar(QStringLiteral("select default_character_set_name from information_schema.schemata "
                                            "where schema_name=?"),
                             { s.db.name() })
                     .toString(),
                 charset);
        s.db.exec(QStringLiteral("insert into t_customer values (9, '王五', '密码五', '王五', 2)"));
        QSqlDatabase c = s.client();

        Outcome o;
        const QString token = login(c, QStringLiteral("王五"), QStringLiteral("密码五"), &o);
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.sets.value(0).rows, QList<QStringList>({ { token, "9", "王五", "王五", "2", "黄金会员" } }));

        const QString question = QStringLiteral("这只股票还能持有吗？《澜岳》");
        const Outcome posted
            = call(c, QStringLiteral("lanyue_post_question"), { token, question, "2013-02-01 10:00:00" });
        QVERIFY2(posted.ok(), qPrintable(posted.message));
        const QString id = posted.sets.value(0).rows.value(0).value(0);
        QCOMPARE(posted.sets.value(1).rows.value(0).mid(0, 2), QStringList({ id, question }));
        QCOMPARE(s.admin(QStringLiteral("select f_title, f_info, f_customer from t_bbs where f_id=%1").arg(id))
                     .sets.value(0)
                     .rows,
                 QList<QStringList>({ { "王五2013-02-01 10:00:00提问", question, "王五" } }));

        QVERIFY(call(c, QStringLiteral("lanyue_save_account"), { token, "密码五", "王五六", "新密码" }).ok());
        QCOMPARE(s.admin(QStringLiteral("select f_name, f_pwd from t_customer where f_id=9")).sets.value(0).rows,
                 QList<QStringList>({ { "王五六", "新密码" } }));
        QVERIFY(login(c, QStringLiteral("王五"), QStringLiteral("密码五")).isEmpty());
        QVERIFY(!login(c, QStringLiteral("王五"), QStringLiteral("新密码")).isEmpty());

        // the other messages to show come out whole too
        o = call(c, QStringLiteral("lanyue_news"), { QStringLiteral("made up") });
        QCOMPARE(o.code, kSessionGone);
        QCOMPARE(o.message, QStringLiteral("登录已失效，请重新登录"));
        o = call(c, QStringLiteral("lanyue_save_account"), { token, "错", "王五", "x" });
        QCOMPARE(o.code, kRefused);
        QCOMPARE(o.message, QStringLiteral("当前密码不正确，账号资料没有保存。"));
        o = call(c, QStringLiteral("lanyue_post_question"),
                 { token, QString(151, QChar(u'问')), "2013-02-01 10:00:00" });
        QCOMPARE(o.code, kRefused);
        QCOMPARE(o.message, QStringLiteral("问题无法保存：问题超过 300 字节"));
        for (int i = 0; i < 9; ++i) // with the wrong current password, ten
            QVERIFY(
                refusedLogin(call(c, QStringLiteral("lanyue_login"), { "王五", QStringLiteral("错%1").arg(i), 7 })));
        QVERIFY(login(c, QStringLiteral("王五"), QStringLiteral("新密码"), &o).isEmpty());
        QCOMPARE(o.code, kLocked);
        QCOMPARE(o.message, lockMessage(s, 1, QStringLiteral("王五"), QStringLiteral("127.0.0.1")));
        QVERIFY(o.message.startsWith(QStringLiteral("登录失败次数过多，请于 ")));
    }

    // On a server older than 10.10, or on MySQL, the script stops before it changes anything.
    void installNeedsMariaDb1010_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("refused");
        QTest::newRow("MariaDB 10.6") << "10.6.16-MariaDB" << true;
        QTest::newRow("MariaDB 10.9") << "10.9.8-MariaDB-1:10.9.8+maria~deb11" << true;
        QTest::newRow("MariaDB 5.5") << "5.5.68-MariaDB" << true;
        QTest::newRow("MySQL 8") << "8.0.36" << true;
        QTest::newRow("MariaDB 10.10") << "10.10.7-MariaDB" << false;
        QTest::newRow("MariaDB 11.4") << "11.4.3-MariaDB-log" << false;
    }
    void installNeedsMariaDb1010()
    {
        QFETCH(QString, version);
        QFETCH(bool, refused);
        Service s(false);
        const QString error = s.install(QStringLiteral("service/access.sql"),
                                        QStringLiteral("set @lanyue_server_version='%1';\n").arg(version).toUtf8());
        const int tables = s.db.scalar(QStringLiteral("select count(*) from information_schema.tables where "
                                                      "table_schema=database() and table_name like 'lanyue%'"))
                               .toInt();
        const int routines = s.db.scalar(QStringLiteral("select count(*) from information_schema.routines where "
                                                        "routine_schema=database()"))
                                 .toInt();
        if (refused) {
            QVERIFY2(error.contains(QLatin1String("10.10")), qPrintable(error));
            QCOMPARE(tables, 0);
            QCOMPARE(routines, 0);
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(tables, 3);
            QVERIFY(routines > 9);
        }
    }

    // The procedures of the first contract, a client logged in through them and failures counted
    // by them: the new script replaces them cleanly, the grants on the procedures stay, the
    // session lives on and the new contract is the one spoken.
    void upgradeFromContract1()
    {
        Service s(false);
        QCOMPARE_EQ(s.install(QStringLiteral("tests/fixtures/access_contract1.sql")), QString());
        QCOMPARE_EQ(s.lockDown(), QString());
        QSqlDatabase c = s.client();
        const QString old = login(c, QStringLiteral("zhang"), QStringLiteral("pw"));
        QVERIFY(!old.isEmpty());
        QVERIFY(login(c, QStringLiteral("li"), QStringLiteral("wrong")).isEmpty());

        QCOMPARE_EQ(s.installAccess(), QString());
        Outcome o;
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"), &o);
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.sets.size(), 6);
        QVERIFY(call(c, QStringLiteral("lanyue_news"), { old }).ok());
        QCOMPARE_EQ(s.lockDown(QStringLiteral("127.0.0.1"), true), QString());
        QVERIFY(call(c, QStringLiteral("lanyue_save_account"), { token, "pw", "张三", "pw" }).ok());
        QVERIFY(login(c, QStringLiteral("li"), QStringLiteral("wrong")).isEmpty());
        QCOMPARE(s.admin(QStringLiteral("select f_scope, f_code, f_host, f_failures from lanyue_login_failure "
                                        "where f_code='li' order by f_scope"))
                     .sets.value(0)
                     .rows,
                 QList<QStringList>({ { "1", "li", "127.0.0.1", "1" }, { "2", "li", "", "1" } }));
        const Rows comments = run(c,
                                  QStringLiteral("select distinct routine_comment from information_schema.routines "
                                                 "where routine_schema=database()"))
                                  .sets.value(0);
        QCOMPARE(comments.rows, QList<QStringList>({ { "lanyue contract 2" } }));
    }

    // A client learns the contract from the procedures' comment, as its locked-down account
    // sees them: the nine public procedures, each saying "lanyue contract 2".
    void everyProcedureSpeaksContract2()
    {
        Service s;
        QSqlDatabase c = s.client();
        const Outcome o = run(c,
                              QStringLiteral("select routine_name, routine_type, routine_comment "
                                             "from information_schema.routines where routine_schema=database()"));
        QVERIFY2(o.ok(), qPrintable(o.message));
        QList<QStringList> rows = o.sets.value(0).rows;
        std::sort(rows.begin(), rows.end());
        QList<QStringList> expected;
        for (const char *name :
             { "lanyue_cover_report", "lanyue_login", "lanyue_logout", "lanyue_member_content", "lanyue_news",
               "lanyue_post_question", "lanyue_qa_page", "lanyue_report", "lanyue_save_account" })
            expected << QStringList { QLatin1String(name), "PROCEDURE", "lanyue contract 2" };
        QCOMPARE(rows, expected);
    }

    // Rows the account wrote into t_bbs before it was locked down: a question at id 0 (or below)
    // and what names it are neither on the customer's page nor in the news, with any rows
    // written since.
    void plantedRowsStayHidden_data()
    {
        QTest::addColumn<QStringList>("rows"); // f_id, f_pid, f_cusid, f_custime, f_msgtype
        QTest::newRow("question at id 0") << QStringList { "0,0,7,'2030-01-01 00:00:00',0" };
        QTest::newRow("question at id 0, a reply naming it")
            << QStringList { "0,0,7,'2030-01-01 00:00:00',0", "140,0,0,'2030-01-02 00:00:00',1" };
        QTest::newRow("question below 0, its reply")
            << QStringList { "-5,0,7,'2030-01-01 00:00:00',0", "141,-5,0,'2030-01-02 00:00:00',1" };
    }
    void plantedRowsStayHidden()
    {
        QFETCH(QStringList, rows);
        Service s(false);
        const QString clientPage = QString::fromLatin1(kClientQaRows).arg(7);
        const Rows page = run(s.db.admin(), clientPage).sets.value(0);
        QCOMPARE(page.rows.size(), 11);
        QSqlDatabase c = s.client();
        for (const QString &row : rows) {
            const Outcome planted
                = run(c,
                      QStringLiteral("insert into t_bbs (f_id,f_pid,f_cusid,f_custime,f_msgtype,f_type,f_title,"
                                     "f_note,f_info,f_customer) values (%1,2,'planted','','planted','planted')")
                          .arg(row));
            QVERIFY2(planted.ok(), qPrintable(planted.message));
        }
        QVERIFY(run(s.db.admin(), clientPage).sets.value(0) != page); // the rows do reach a plain statement
        QCOMPARE_EQ(s.installAccess(), QString());
        QCOMPARE_EQ(s.lockDown(), QString());

        Outcome o;
        const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"), &o);
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.sets.value(4), page);
        QCOMPARE(o.sets.value(5).rows.value(0).value(0), QStringLiteral("123"));
        // another customer's new question (f_pid 0) is no reply to anything of this customer's
        const QString other = login(c, QStringLiteral("li"), QStringLiteral("pw8"));
        QVERIFY(call(c, QStringLiteral("lanyue_post_question"), { other, "问", "2031-01-01 00:00:00" }).ok());
        QCOMPARE(call(c, QStringLiteral("lanyue_qa_page"), { token }).sets.value(0), page);
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { token }).sets.value(0).rows.value(0).value(0),
                 QStringLiteral("123"));
        // the customer's own new question comes first, without a reply
        const Outcome posted = call(c, QStringLiteral("lanyue_post_question"), { token, "问", "2031-01-01 00:00:00" });
        QVERIFY2(posted.ok(), qPrintable(posted.message));
        const Rows after = posted.sets.value(1);
        QCOMPARE(after.rows.value(0).value(0), posted.sets.value(0).rows.value(0).value(0));
        QCOMPARE(after.rows.value(0).value(3), QStringLiteral("<null>"));
        QList<QStringList> kept; // the oldest of the ten, 102, drops off with its replies
        for (const QStringList &row : page.rows)
            if (row.value(0) != u"102")
                kept << row;
        QCOMPARE(after.rows.mid(1), kept);
        QCOMPARE(call(c, QStringLiteral("lanyue_news"), { token }).sets.value(0).rows.value(0).value(0),
                 QStringLiteral("123"));
    }

    // Many logins of one code at once (32 connections, five each: enough contention to have
    // shown a retry budget spent), with the right password: every one gets its session,
    // none sees a deadlock or a busy server; five sessions are left, all of them given out.
    void concurrentLoginsOfOneCode()
    {
        Service s;
        constexpr int kClients = 32, kLogins = 5;
        QList<QStringList> tokens(kClients), errors(kClients);
        QCOMPARE(together(s, kClients,
                          [&](QSqlDatabase &c, int i) {
                              for (int k = 0; k < kLogins; ++k) {
                                  Outcome o;
                                  const QString token = login(c, QStringLiteral("zhang"), QStringLiteral("pw"), &o);
                                  if (token.isEmpty())
                                      errors[i] << o.code + u' ' + o.message;
                                  else
                                      tokens[i] << token;
                              }
                          }),
                 QStringList());
        QSet<QString> all;
        for (int i = 0; i < kClients; ++i) {
            QVERIFY2(errors[i].isEmpty(), qPrintable(errors[i].join(u'\n')));
            all.unite(QSet<QString>(tokens[i].begin(), tokens[i].end()));
        }
        QCOMPARE(all.size(), kClients * kLogins);
        QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from lanyue_session where f_customer=7")).toInt(), 5);
        int alive = 0;
        for (const QString &token : std::as_const(all))
            alive += s.db.scalar(QStringLiteral("select count(*) from lanyue_session where f_hash=unhex(sha2(?,256))"),
                                 { token })
                         .toInt();
        QCOMPARE(alive, 5);
        QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from lanyue_login_failure where f_failures > 0")).toInt(),
                 0);
    }

    // Wrong passwords for one code at the same moment take turns: exactly ten are checked, every
    // other one is refused by the lock, and none sees a deadlock or a busy server.
    void concurrentWrongPasswordsSpendTheBudgetOnce()
    {
        Service s;
        constexpr int kClients = 16, kTries = 2;
        QList<QStringList> outcomes(kClients);
        QCOMPARE(together(s, kClients,
                          [&](QSqlDatabase &c, int i) {
                              for (int k = 0; k < kTries; ++k) {
                                  const Outcome o
                                      = call(c, QStringLiteral("lanyue_login"),
                                             { i % 2 ? "ZHANG" : "zhang", QStringLiteral("w%1-%2").arg(i).arg(k), 7 });
                                  outcomes[i]
                                      << (refusedLogin(o) ? QStringLiteral("wrong") : o.code + u' ' + o.message);
                              }
                          }),
                 QStringList());
        const QString locked = kLocked + u' ' + lockMessage(s, 1, QStringLiteral("zhang"), QStringLiteral("127.0.0.1"));
        int wrong = 0;
        for (const QStringList &list : std::as_const(outcomes))
            for (const QString &o : list) {
                if (o == u"wrong")
                    ++wrong;
                else
                    QCOMPARE(o, locked);
            }
        QCOMPARE(wrong, 10);
        QCOMPARE(s.admin(QStringLiteral("select f_scope, f_failures from lanyue_login_failure order by f_scope"))
                     .sets.value(0)
                     .rows,
                 QList<QStringList>({ { "1", "10" }, { "2", "10" }, { "3", "10" } }));
    }

    // A code is counted as the login compares it: its variants share one count, and a code
    // without an account is counted and locked exactly as one with an account.
    void variantsOfACodeShareOneCount_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("variants");
        QTest::newRow("account") << "li" << QStringList { "LI ", "li", "Li", "li  " };
        QTest::newRow("no account") << "nobody" << QStringList { "NOBODY ", "nobody", "NoBody", "nobody  " };
    }
    void variantsOfACodeShareOneCount()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, variants);
        Service s;
        QSqlDatabase c = s.client();
        for (int i = 0; i < 10; ++i) {
            const Outcome o = call(c, QStringLiteral("lanyue_login"),
                                   { variants[i % variants.size()], QStringLiteral("w%1").arg(i), 7 });
            QVERIFY2(refusedLogin(o), qPrintable(o.code + u' ' + o.message));
        }
        const QString message = lockMessage(s, 1, code, QStringLiteral("127.0.0.1"));
        for (const QString &variant : variants) {
            const Outcome o = call(c, QStringLiteral("lanyue_login"), { variant, "pw8", 7 });
            QCOMPARE(o.code, kLocked);
            QCOMPARE(o.message, message);
            QVERIFY(o.sets.isEmpty());
        }
        QCOMPARE(s.admin(QStringLiteral("select f_scope, f_failures, f_locked_until is not null from "
                                        "lanyue_login_failure where f_scope < 3 order by f_scope"))
                     .sets.value(0)
                     .rows,
                 QList<QStringList>({ { "1", "10", "1" }, { "2", "10", "0" } }));
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
    }

    // Ten wrong passwords from one host lock the code from that host only: a guesser elsewhere
    // does not lock the customer out. The customer's right password clears the count of the
    // code from the customer's host, nothing else.
    void guesserElsewhereDoesNotLockTheCustomerOut()
    {
        Service s;
        s.addHost(QStringLiteral("127.0.0.2"));
        QSqlDatabase c = s.client();
        const std::unique_ptr<AddressedClient> guesser = s.clientFrom(QStringLiteral("127.0.0.2"));
        QCOMPARE(guesser->run(QStringLiteral("select substring_index(user(), '@', -1)")).sets.value(0).rows,
                 QList<QStringList>({ { "127.0.0.2" } }));
        for (int i = 0; i < 10; ++i) {
            const Outcome o = guesser->run(
                callText(c, QStringLiteral("lanyue_login"), { "zhang", QStringLiteral("w%1").arg(i), 7 }));
            QVERIFY2(refusedLogin(o), qPrintable(o.code + u' ' + o.message));
        }
        Outcome o = guesser->run(callText(c, QStringLiteral("lanyue_login"), { "zhang", "pw", 7 }));
        QCOMPARE(o.code, kLocked);
        QCOMPARE(o.message, lockMessage(s, 1, QStringLiteral("zhang"), QStringLiteral("127.0.0.2")));

        for (int i = 0; i < 3; ++i)
            QVERIFY(
                refusedLogin(call(c, QStringLiteral("lanyue_login"), { "zhang", QStringLiteral("x%1").arg(i), 7 })));
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        const QString counts = QStringLiteral("select f_scope, f_code, f_host, f_failures, f_locked_until is not null "
                                              "from lanyue_login_failure order by f_scope, f_host");
        QCOMPARE(s.admin(counts).sets.value(0).rows,
                 QList<QStringList>({
                     { "1", "zhang", "127.0.0.2", "10", "1" },
                     { "2", "zhang", "", "13", "0" },
                     { "3", "", "127.0.0.1", "3", "0" },
                     { "3", "", "127.0.0.2", "10", "0" },
                 }));
        // this host has its ten again
        for (int i = 0; i < 9; ++i)
            QVERIFY(
                refusedLogin(call(c, QStringLiteral("lanyue_login"), { "zhang", QStringLiteral("y%1").arg(i), 7 })));
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        o = guesser->run(callText(c, QStringLiteral("lanyue_login"), { "zhang", "pw", 7 }));
        QCOMPARE(o.code, kLocked);
    }

    // Thirty wrong passwords from one host, on any codes, lock that host out of every code;
    // other hosts log in as before.
    void hostBudgetAcrossCodes()
    {
        Service s;
        s.addHost(QStringLiteral("127.0.0.2"));
        QSqlDatabase c = s.client();
        for (int i = 0; i < 29; ++i) {
            // nine codes without an account, three tries each, and two on an account's code
            const QString code = i < 27 ? QStringLiteral("guess%1").arg(i / 3) : QStringLiteral("zhang");
            QVERIFY(refusedLogin(call(c, QStringLiteral("lanyue_login"), { code, QStringLiteral("w%1").arg(i), 7 })));
        }
        // not spent yet: a right password goes through and gives its place back
        QVERIFY(!login(c, QStringLiteral("li"), QStringLiteral("pw8")).isEmpty());
        QVERIFY(refusedLogin(call(c, QStringLiteral("lanyue_login"), { "guess9", "w", 7 })));
        const QString message = lockMessage(s, 3, QString(), QStringLiteral("127.0.0.1"));
        for (const auto &[code, password] : { std::pair { "li", "pw8" }, { "zhang", "pw" }, { "guess10", "x" } }) {
            Outcome o;
            QVERIFY(login(c, QString::fromUtf8(code), QString::fromUtf8(password), &o).isEmpty());
            QCOMPARE(o.code, kLocked);
            QCOMPARE(o.message, message);
        }
        const std::unique_ptr<AddressedClient> elsewhere = s.clientFrom(QStringLiteral("127.0.0.2"));
        const Outcome o = elsewhere->run(callText(c, QStringLiteral("lanyue_login"), { "li", "pw8", 7 }));
        QVERIFY2(o.ok(), qPrintable(o.message));
        QCOMPARE(o.sets.value(0).rows.value(0).value(2), QStringLiteral("li"));
    }

    // Fifty wrong passwords for one code, from hosts that each stay below their own ten, lock
    // the code from every host, a new one too; other codes are not affected.
    void codeBudgetAcrossHosts()
    {
        Service s;
        std::vector<std::unique_ptr<AddressedClient>> hosts;
        for (int h = 2; h <= 7; ++h) {
            s.addHost(QStringLiteral("127.0.0.%1").arg(h));
            hosts.push_back(s.clientFrom(QStringLiteral("127.0.0.%1").arg(h)));
        }
        QSqlDatabase c = s.client();
        const auto attempt = [&](AddressedClient *from, const QString &code, const QString &password) {
            const QString sql = callText(c, QStringLiteral("lanyue_login"), { code, password, 7 });
            return from ? from->run(sql) : run(c, sql);
        };
        for (int h = 0; h < 5; ++h) // 127.0.0.2 to .6: nine each
            for (int i = 0; i < 9; ++i) {
                const Outcome o = attempt(hosts[h].get(), i % 2 ? QStringLiteral("ZHANG ") : QStringLiteral("zhang"),
                                          QStringLiteral("w%1").arg(i));
                QVERIFY2(refusedLogin(o), qPrintable(o.code + u' ' + o.message));
            }
        for (int i = 0; i < 4; ++i)
            QVERIFY(refusedLogin(attempt(nullptr, QStringLiteral("zhang"), QStringLiteral("v%1").arg(i))));
        // forty-nine: not spent yet
        QVERIFY(!login(c, QStringLiteral("zhang"), QStringLiteral("pw")).isEmpty());
        QVERIFY(refusedLogin(attempt(nullptr, QStringLiteral("zhang"), QStringLiteral("v"))));
        const QString message = lockMessage(s, 2, QStringLiteral("zhang"), QString());
        for (AddressedClient *from : { static_cast<AddressedClient *>(nullptr), hosts[0].get(), hosts[5].get() }) {
            const Outcome o = attempt(from, QStringLiteral("zhang"), QStringLiteral("pw"));
            QCOMPARE(o.code, kLocked);
            QCOMPARE(o.message, message);
        }
        QVERIFY(attempt(hosts[5].get(), QStringLiteral("li"), QStringLiteral("pw8")).sets.value(0).rows.size() == 1);
        QVERIFY(!login(c, QStringLiteral("li"), QStringLiteral("pw8")).isEmpty());
    }

    // An account that would keep other ways to the tables is not locked down halfway.
    void lockDownRefusesWhatItCannotClose_data()
    {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("piped");
        for (const bool piped : { false, true }) {
            const char *how = piped ? "piped" : "sourced";
            QTest::addRow("global privilege, %s", how) << "GRANT SELECT ON *.* TO '%1'@'127.0.0.1'"
                                                       << "global privileges" << piped;
            QTest::addRow("database pattern, %s", how) << "GRANT SELECT ON `t\\_%`.* TO '%1'@'127.0.0.1'"
                                                       << "pattern" << piped;
            QTest::addRow("no such account, %s", how) << ""
                                                      << "no such account" << piped;
        }
    }
    void lockDownRefusesWhatItCannotClose()
    {
        QFETCH(QString, grant);
        QFETCH(QString, message);
        QFETCH(bool, piped);
        Service s(false);
        QCOMPARE_EQ(s.installAccess(), QString());
        const QString user = s.user;
        if (grant.isEmpty())
            s.user += QStringLiteral("x");
        else
            s.db.exec(grant.arg(user));
        // The same grants; the server lists them in an order of its own, which reloading them may change.
        const auto grants = [&] {
            Rows r = s.admin(QStringLiteral("show grants for '%1'@'127.0.0.1'").arg(user)).sets.value(0);
            std::sort(r.rows.begin(), r.rows.end());
            return r;
        };
        const Rows grantsBefore = grants();
        const QString error = s.lockDown(QStringLiteral("127.0.0.1"), piped);
        QVERIFY2(error.contains(message), qPrintable(error));
        QCOMPARE(grants(), grantsBefore);
        // and nothing of the lock-down's own is left behind
        QCOMPARE(s.admin(QStringLiteral("select count(*) from information_schema.routines where "
                                        "routine_schema=database() and routine_name='lanyue_lockdown_apply'"))
                     .sets.value(0)
                     .rows.value(0)
                     .value(0),
                 QStringLiteral("0"));
        s.user = user;
    }
};

QTEST_GUILESS_MAIN(TestServiceAccess)
#include "test_service_access.moc"
