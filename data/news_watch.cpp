// Periodic news check: the newest reply and the newest report, each compared with what was already seen.
#include "data/news_watch.h"

#include "data/dm_Main.h"
#include "data/news_statements.h"
#include "platform/log.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;

TNewsWatch::TNewsWatch(TdmMain &dm, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
{
    connect(&m_timer, &QTimer::timeout, this, &TNewsWatch::check);
    m_baselineRetry.setSingleShot(true);
    m_baselineRetry.setInterval(1000);
    connect(&m_baselineRetry, &QTimer::timeout, this, &TNewsWatch::takeBaseline);
}

void TNewsWatch::configure(int intervalSeconds, bool enabled)
{
    m_intervalSeconds = qMax(0, intervalSeconds);
    m_enabled = enabled;
    updateTimer();
}

void TNewsWatch::watch(qlonglong customerId, int customerType)
{
    forget();
    m_customer = Customer { customerId, customerType };
    updateTimer();
    m_baselineTries = 0;
    takeBaseline();
}

void TNewsWatch::takeBaseline()
{
    constexpr int kTries = 30; // then the regular tick takes it
    if (!m_timer.isActive() || (m_newestReply >= 0 && m_newestReport >= 0))
        return;
    if (!check() && ++m_baselineTries < kTries)
        m_baselineRetry.start();
}

void TNewsWatch::forget()
{
    m_flows.cancel();
    ++m_generation;
    m_customer.reset();
    m_newestReply = -1;
    m_newestReport = -1;
    m_baselineRetry.stop();
    updateTimer();
}

void TNewsWatch::updateTimer()
{
    if (isWatching() && m_enabled && m_intervalSeconds > 0)
        m_timer.start(m_intervalSeconds * 1000);
    else
        m_timer.stop();
}

bool TNewsWatch::check()
{
    if (!isWatching())
        return false;
    const quint64 generation = m_generation;
    // The procedure login brought the baseline with it.
    if (std::optional<QueryResult> given = m_dm.take(TdmMain::Given::News)) {
        QMetaObject::invokeMethod(
            this, [this, generation, r = *given] { answer(generation, r, {}); }, Qt::QueuedConnection);
        return true;
    }
    if (m_dm.isBusy() || !m_dm.EnsureConnected(TdmMain::Attempt::Throttled))
        return false;
    const qlonglong customer = m_customer->id;
    const int type = m_customer->type;
    m_flows.start([this, generation, customer, type] { return checkFlow(generation, customer, type); });
    return true;
}

QCoro::Task<> TNewsWatch::checkFlow(quint64 generation, qlonglong customer, int type)
{
    QueryResult r;
    QString error;
    try {
        // The tables while they are the account's door; its procedure once they are closed, also
        // when that happens while the customer is logged in (the session is then made anew).
        const QVariantList values { customer, type };
        std::optional<QueryResult> plain = co_await m_dm.readTables(QString::fromLatin1(news::kNewsCheckSql), values);
        if (plain) {
            r = std::move(*plain);
        } else {
            const QVariantList none;
            const QList<QueryResult> sets = co_await m_dm.callWithToken(u"lanyue_news"_s, none, TdmMain::Kind::Read);
            r = sets.value(0);
        }
    } catch (const WaitCancelled &) {
        // Ended (a logout): the check is over all the same, and says so from the event loop.
        QMetaObject::invokeMethod(this, &TNewsWatch::checkDone, Qt::QueuedConnection);
        throw;
    } catch (const AppError &e) {
        error = e.text();
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = u"新消息检查出错"_s; // whatever it was, the check is over and says so
    }
    // Ended (a logout, the program quitting): WaitCancelled has left this flow before here.
    answer(generation, r, error);
}

void TNewsWatch::answer(quint64 generation, const QueryResult &r, const QString &error)
{
    const auto done = qScopeGuard([this] { emit checkDone(); });
    if (!error.isEmpty())
        qCWarning(lcNews).noquote() << "news check failed:" << error;
    if (generation != m_generation || !error.isEmpty() || r.isEmpty())
        return;
    // Null: no reply yet, no report of the type yet.
    const qlonglong reply = r.value(0, u"f_reply"_s).toLongLong();
    const qlonglong report = r.value(0, u"f_report_id"_s).toLongLong();
    const bool replyKnown = m_newestReply >= 0;
    if (reply > m_newestReply) {
        m_newestReply = reply;
        if (replyKnown)
            emit newReply();
    }
    const bool reportKnown = m_newestReport >= 0;
    if (report > m_newestReport) {
        m_newestReport = report;
        if (reportKnown)
            emit newReport(TdmMain::asText(r.value(0, u"f_note"_s)));
    }
}
