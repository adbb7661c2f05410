// TNewsWatch: notices replies to the customer's questions and new reports of the customer's type.
#pragma once

#include "platform/flow_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class TdmMain;
struct QueryResult;

class TNewsWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNewsWatch)

public:
    static constexpr int kDefaultIntervalSeconds = 180;

    explicit TNewsWatch(TdmMain &dm, QObject *parent = nullptr);

    // Seconds between checks; 0 switches them off. enabled: the message switch.
    void configure(int intervalSeconds, bool enabled);

    // Watches one logged-in customer. The first check only takes note of what is there, so that
    // what the customer sees at login is never announced.
    void watch(qlonglong customerId, int customerType);
    // Logout: nothing of this customer is announced any more, not even a check under way.
    void forget();
    // Ends the checks under way without forgetting the customer.
    void endFlows() { m_flows.cancel(); }

    // One check now (the timer's tick); false when skipped: nobody watched, no connection, or
    // another statement is asked for or waits. A failed statement is silent: the next tick tries again.
    bool check();

    bool isWatching() const { return m_customer.has_value(); }
    bool isScheduled() const { return m_timer.isActive(); }

signals:
    void newReply();
    void newReport(const QString &title);
    // The answers of a check have come back (and were announced, kept or dropped).
    void checkDone();

private:
    void updateTimer();
    void takeBaseline();
    QCoro::Task<> checkFlow(quint64 generation, qlonglong customer, int type);
    // The answer of a check: announced, kept or dropped; then checkDone.
    void answer(quint64 generation, const QueryResult &r, const QString &error);

    TdmMain &m_dm;
    QTimer m_timer;
    QTimer m_baselineRetry; // the first check, again, while the connection is busy or not yet up
    int m_baselineTries = 0;
    int m_intervalSeconds = kDefaultIntervalSeconds;
    bool m_enabled = true;
    struct Customer
    {
        qlonglong id;
        int type;
    };
    std::optional<Customer> m_customer; // the one watched
    quint64 m_generation = 0; // a new customer or a logout drops the answers of earlier checks
    qlonglong m_newestReply = -1; // -1: not known yet
    qlonglong m_newestReport = -1;

    TFlowScope m_flows; // last: the checks under way end before the other members go
};
