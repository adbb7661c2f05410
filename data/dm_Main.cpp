// The data module: connection handling and the three lookups of the service tables.
#include "dm_Main.h"

#include "app_error.h"
#include "build_config.h"
#include "network_check.h"
#include "tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

namespace {

// While the server cannot be reached, the cover timer may try again only this often.
constexpr qint64 kThrottledRetryMs = 30000;
// An attempt that failed this recently is not repeated by the next check.
constexpr qint64 kFailedOpenQuietMs = 2000;

QString folderOfProgram()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

bool isConnectionLost(const QSqlError &err)
{
    const QString code = err.nativeErrorCode();
    return code == QLatin1String("2006") || code == QLatin1String("2013") || code == QLatin1String("2055");
}

} // namespace

TdmMain::TdmMain(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("conMain-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    ProgramFolder = programFolder.isEmpty() ? folderOfProgram() : programFolder;
    if (!ProgramFolder.endsWith(u'/'))
        ProgramFolder += u'/';
    // The created values never reach a server: ApplyConnectionSettings replaces every one of them.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);
    Q_UNUSED(db);
}

TdmMain::~TdmMain()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TdmMain::DataModuleCreate()
{
    LoadDatabaseSettings(ProgramFolder, DatabaseSettings);
    if (EnsureConnected())
        ApplyConnectionSettings();
}

QSqlDatabase TdmMain::conMain() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool TdmMain::ApplyConnectionSettings()
{
    QSqlDatabase db = conMain();
    const int port = portNumber(DatabaseSettings.port, QStringLiteral("loader.ini 中的数据库端口"));
    if (db.isOpen())
        return true;
    db.setDatabaseName(DatabaseSettings.dbName);
    db.setHostName(DatabaseSettings.server);
    db.setPort(port);
    db.setUserName(DatabaseSettings.uName);
    db.setPassword(DatabaseSettings.password);
    db.setConnectOptions(
        QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;MYSQL_OPT_WRITE_TIMEOUT=%2")
            .arg(LANYUE_DB_CONNECT_TIMEOUT)
            .arg(LANYUE_DB_RW_TIMEOUT));
    // A failure is silent: the next statement reports the server's error. An attempt that failed
    // moments ago is not repeated at once, so that one action (or the start-up, which checks
    // before each of its steps) waits for an unreachable server once, not once per step.
    if (m_lastFailedOpen.isValid() && m_lastFailedOpen.elapsed() < kFailedOpenQuietMs)
        return true;
    if (db.open())
        m_lastFailedOpen.invalidate();
    else
        m_lastFailedOpen.start();
    return true;
}

bool TdmMain::EnsureConnected(Attempt attempt)
{
    if (!NetworkCheck::isOnline())
        return false;
    if (attempt == Attempt::Always)
        return ApplyConnectionSettings();
    if (conMain().isOpen())
        return true;
    if (m_lastThrottledAttempt.isValid() && m_lastThrottledAttempt.elapsed() < kThrottledRetryMs)
        return true;
    m_lastThrottledAttempt.start();
    try {
        return ApplyConnectionSettings();
    } catch (const AppError &) {
        return true; // reported where a customer acted; the timer stays quiet
    }
}

void TdmMain::dropConnection()
{
    QSqlDatabase db = conMain();
    if (db.isOpen())
        db.close();
}

QSqlQuery TdmMain::exec(const QString &sql, const QVariantList &values)
{
    QSqlDatabase db = conMain();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    if (ok) {
        for (const QVariant &v : values)
            q.addBindValue(v);
        ok = q.exec();
    }
    if (!ok) {
        const QSqlError err = q.lastError();
        if (isConnectionLost(err))
            dropConnection();
        QString text = err.text().trimmed();
        if (text.isEmpty())
            text = QStringLiteral("数据库未连接");
        throw AppError(text);
    }
    return q;
}

qlonglong TdmMain::toInteger(const QString &text, const QString &what)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        throw AppError(QStringLiteral("%1 \"%2\" 不是有效的整数").arg(what, text));
    return v;
}

bool TdmMain::CheckLogin(const QString &code, const QString &password, QString &id, QString &name, QString &outCode,
                         QString &pwd, QString &type, QString &typeName)
{
    QSqlQuery q = exec(QStringLiteral("select * from t_customer where f_code=? and f_pwd=?"), { code, password });
    if (!q.next())
        return false;
    name = asText(q.value(QStringLiteral("f_name")));
    outCode = asText(q.value(QStringLiteral("f_code")));
    id = asText(q.value(QStringLiteral("f_id")));
    pwd = asText(q.value(QStringLiteral("f_pwd")));
    type = asText(q.value(QStringLiteral("f_type")));
    q.finish();
    typeName = CustomerTypeName(type);
    return true;
}

int TdmMain::NextId(const QString &table)
{
    // A table name cannot be bound; only the service's own tables are accepted.
    static const QStringList known
        = { QLatin1String(tables::Customer), QLatin1String(tables::CustomType), QLatin1String(tables::Magzine),
            QLatin1String(tables::VidType),  QLatin1String(tables::Video),      QLatin1String(tables::Bbs) };
    if (!known.contains(table))
        throw AppError(QStringLiteral("未知的数据表 %1").arg(table));
    QSqlQuery q = exec(QStringLiteral("select max(f_id) as f_max from ") + table);
    if (!q.next())
        return 1;
    return q.value(QStringLiteral("f_max")).toInt() + 1;
}

QString TdmMain::CustomerTypeName(const QString &typeId)
{
    const qlonglong t = toInteger(typeId, QStringLiteral("客户类型"));
    QSqlQuery q = exec(QStringLiteral("select * from t_customtype where f_id=?"), { t });
    if (!q.next())
        return {};
    return asText(q.value(QStringLiteral("f_name")));
}
