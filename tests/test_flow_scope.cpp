// TFlowScope: a flow ends with its scope, its frames unwind at once, and none goes on afterwards.
#include "platform/flow_scope.h"

#include <QCoroTask>
#include <QObject>
#include <QTest>

#include <memory>

namespace {

// Something a flow waits for: a signal the test emits when it wants.
class Source : public QObject
{
    Q_OBJECT
public:
    void fire(int value) { Q_EMIT fired(value); }
Q_SIGNALS:
    void fired(int value);
};

// Counts the frames alive: one is made inside each flow and dies as that flow unwinds.
struct Frame
{
    explicit Frame(int &alive)
        : alive(alive)
    {
        ++alive;
    }
    ~Frame() { --alive; }
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;
    int &alive;
};

// A flow two levels deep: the inner one waits for source, the outer one records what came.
QCoro::Task<int> inner(Source *source, int &alive)
{
    const Frame frame(alive);
    auto fired = flow::signal(source, &Source::fired);
    const int value = co_await fired;
    co_return value;
}

QCoro::Task<> outer(Source *source, int &alive, QList<int> &got)
{
    const Frame frame(alive);
    const int value = co_await inner(source, alive);
    got << value;
}

} // namespace

class TestFlowScope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flowGoesOnWithWhatItWaitedFor()
    {
        TFlowScope scope;
        Source source;
        int alive = 0;
        QList<int> got;
        scope.start([&] { return outer(&source, alive, got); });
        QCOMPARE(alive, 2);
        QCOMPARE(scope.running(), 1);
        source.fire(7);
        QCOMPARE(got, QList<int>({ 7 }));
        QCOMPARE(alive, 0);
        QCOMPARE(scope.running(), 0);
    }

    // Ending the scope (a logout), or the scope's owner going: every waiting frame unwinds before
    // the call returns, and what it waited for, coming later, finds nobody.
    void endedScopeUnwindsAndNothingGoesOn_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("scope ended") << false;
        QTest::newRow("owner gone") << true;
    }
    void endedScopeUnwindsAndNothingGoesOn()
    {
        QFETCH(bool, destroyed);
        auto scope = std::make_unique<TFlowScope>();
        Source source;
        int alive = 0;
        QList<int> got;
        for (int i = 0; i < 3; ++i)
            scope->start([&] { return outer(&source, alive, got); });
        QCOMPARE(alive, 6);
        QCOMPARE(TFlowScope::runningEverywhere(), 3);
        if (destroyed)
            scope.reset();
        else
            scope->cancel();
        QCOMPARE(alive, 0);
        QCOMPARE(TFlowScope::runningEverywhere(), 0);
        source.fire(1);
        QCOMPARE(got, QList<int>());
        QCOMPARE(TFlowScope::uncaughtErrors(), 0);
        if (destroyed)
            return;
        // The scope takes new flows afterwards, and they go on as usual.
        scope->start([&] { return outer(&source, alive, got); });
        source.fire(2);
        QCOMPARE(got, QList<int>({ 2 }));
    }

    // One scope's end leaves another's flows alone.
    void otherScopesGoOn()
    {
        TFlowScope account;
        TFlowScope window;
        Source source;
        int alive = 0;
        QList<int> got;
        account.start([&] { return outer(&source, alive, got); });
        window.start([&] { return outer(&source, alive, got); });
        account.cancel();
        QCOMPARE(alive, 2);
        source.fire(3);
        QCOMPARE(got, QList<int>({ 3 }));
    }

    // What a flow waits on going away ends the flow too, quietly.
    void sourceGoneEndsTheFlow()
    {
        TFlowScope scope;
        auto source = std::make_unique<Source>();
        int alive = 0;
        QList<int> got;
        scope.start([&] { return outer(source.get(), alive, got); });
        source.reset();
        QCOMPARE(alive, 0);
        QCOMPARE(scope.running(), 0);
        QCOMPARE(TFlowScope::uncaughtErrors(), 0);
    }

    // A flow that ends its own scope (a logout clicked inside it) goes on to its next wait, which
    // ends it; a flow that catches the end and waits again is ended again at once.
    void flowEndingItsOwnScope()
    {
        TFlowScope scope;
        Source source;
        int alive = 0;
        bool after = false;
        scope.start([&]() -> QCoro::Task<> {
            const Frame frame(alive);
            scope.cancel();
            try {
                auto fired = flow::signal(&source, &Source::fired);
                co_await fired;
            } catch (const WaitCancelled &) { }
            auto again = flow::signal(&source, &Source::fired);
            co_await again;
            after = true;
        });
        QCOMPARE(alive, 0);
        source.fire(1);
        QVERIFY(!after);
    }

    // An error escaping a flow is handed on and counted; a flow's end is not an error.
    void escapingErrorsAreCounted()
    {
        QList<QString> reported;
        TFlowScope::setUncaughtHandler([&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &error) {
                reported << QString::fromUtf8(error.what());
            } catch (int) {
                reported << QStringLiteral("int");
            }
        });
        const int before = TFlowScope::uncaughtErrors();
        TFlowScope scope;
        Source source;
        scope.start([&]() -> QCoro::Task<> {
            auto fired = flow::signal(&source, &Source::fired);
            co_await fired;
            throw std::runtime_error("broken");
        });
        scope.start([&]() -> QCoro::Task<> {
            auto fired = flow::signal(&source, &Source::fired);
            co_await fired;
            throw 42;
        });
        source.fire(0);
        QCOMPARE(reported, QList<QString>({ "broken", "int" }));
        QCOMPARE(TFlowScope::uncaughtErrors(), before + 2);
        TFlowScope::setUncaughtHandler({});
    }
};

QTEST_GUILESS_MAIN(TestFlowScope)
#include "test_flow_scope.moc"
