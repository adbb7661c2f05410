// Periodic news check: the newest reply and the newest report, each compared with what was already seen.
#include "news_watch.h"

#include "dm_Main.h"
#include "news_statements.h"

#include <QScopeGuard>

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

void TNewsWatch::watch(const QString &customerId, const QString &customerType)
{
    forget();
    m_customerId = customerId;
    m_customerType = customerType;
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
    ++m_generation;
    m_customerId.clear();
    m_customerType.clear();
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
    if (!isWatching() || m_dm.isBusy() || !m_dm.EnsureConnected(TdmMain::Attempt::Throttled))
        return false;
    const quint64 generation = m_generation;
    bool customerOk = false, typeOk = false;
    const qlonglong customer = m_customerId.toLongLong(&customerOk);
    const qlonglong type = m_customerType.toLongLong(&typeOk);
    if (!customerOk || !typeOk)
        return false;

    m_dm.post(QString::fromLatin1(news::kNewestReplySql), { customer }, this,
              [this, generation](const QueryResult &r, const QString &error) {
                  if (generation != m_generation || !error.isEmpty() || r.isEmpty())
                      return;
                  const qlonglong newest = r.value(0, 0).toLongLong(); // null: no reply yet
                  const bool known = m_newestReply >= 0;
                  if (newest <= m_newestReply)
                      return;
                  m_newestReply = newest;
                  if (known)
                      emit newReply();
              });
    m_dm.post(QString::fromLatin1(news::kNewestReportSql), { type }, this,
              [this, generation](const QueryResult &r, const QString &error) {
                  // Answers come back in the order asked: this one is the check's last.
                  const auto done = qScopeGuard([this] { emit checkDone(); });
                  if (generation != m_generation || !error.isEmpty())
                      return;
                  const qlonglong newest = r.isEmpty() ? 0 : r.value(0, QStringLiteral("f_id")).toLongLong();
                  const bool known = m_newestReport >= 0;
                  if (newest <= m_newestReport)
                      return;
                  m_newestReport = newest;
                  if (known)
                      emit newReport(TdmMain::asText(r.value(0, QStringLiteral("f_note"))));
              });
    return true;
}
