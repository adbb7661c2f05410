// TFlowScope: the flows (coroutines) an object started, which end when the object or the scope ends.
#pragma once

#include "platform/wait_cancelled.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

class TFlowScope;

namespace flow {

class Wait;

// One flow from its start to its end, in the scope that started it.
struct Context : std::enable_shared_from_this<Context>
{
    TFlowScope *scope = nullptr; // null once the scope is gone
    bool cancelled = false;
    Wait *wait = nullptr; // where the flow is suspended now, if anywhere
};

// The flow running now on this thread (the window's), null outside any flow.
Context *current();
// Whether the running flow was cancelled: a wait then ends at once with WaitCancelled.
bool cancelled();

// A flow's wait for something outside it (a statement, a transfer, a signal), which its scope
// can end. An awaiter holds one, calls suspend() in await_suspend and has the flow go on only
// through resume(); in await_resume it throws WaitCancelled when cancelled() is true.
class Wait
{
public:
    Wait() = default;
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    void suspend(std::coroutine_handle<> flow);
    // Goes on with the waiting flow, inside its context. Touches nothing of this object after the
    // flow went on: the flow may have ended and this wait with it.
    void resume();
    bool waiting() const { return bool(m_flow); }
    bool cancelled() const { return m_cancelled; }

private:
    friend class ::TFlowScope;
    std::coroutine_handle<> m_flow;
    std::shared_ptr<Context> m_context;
    bool m_cancelled = false;
};

// co_await flow::signal(sender, &Sender::done): goes on when sender emits the signal and gives its
// argument (none, or the one the signal has). Ends with WaitCancelled when the sender is destroyed
// first or the flow's scope ends. Copies share one wait: GCC 12 copies an awaiter it is handed.
template<typename Sender, typename... Args> class SignalWait
{
    static_assert(sizeof...(Args) <= 1, "a signal of at most one argument");

    struct State
    {
        QPointer<Sender> sender;
        QMetaObject::Connection fired;
        QMetaObject::Connection gone;
        std::optional<std::tuple<std::decay_t<Args>...>> value;
        Wait wait;
        void disconnect()
        {
            QObject::disconnect(fired);
            QObject::disconnect(gone);
        }
        ~State() { disconnect(); }
    };

public:
    using Signal = void (Sender::*)(Args...);
    SignalWait(Sender *sender, Signal signal)
        : m_state(std::make_shared<State>())
        , m_signal(signal)
    {
        m_state->sender = sender;
    }

    bool await_ready() const noexcept { return cancelled() || !m_state->sender; }
    void await_suspend(std::coroutine_handle<> flow)
    {
        State *state = m_state.get();
        state->fired = QObject::connect(state->sender, m_signal, state->sender, [state](Args... args) {
            state->value.emplace(args...);
            state->disconnect();
            state->wait.resume();
        });
        state->gone = QObject::connect(state->sender, &QObject::destroyed, [state] {
            state->disconnect();
            state->wait.resume();
        });
        state->wait.suspend(flow);
    }
    auto await_resume()
    {
        m_state->disconnect();
        if (!m_state->value)
            throw WaitCancelled();
        if constexpr (sizeof...(Args) == 1)
            return std::get<0>(std::move(*m_state->value));
    }

private:
    std::shared_ptr<State> m_state;
    Signal m_signal;
};

template<typename Sender, typename Base, typename... Args>
SignalWait<Base, Args...> signal(Sender *sender, void (Base::*signal)(Args...))
{
    return SignalWait<Base, Args...>(sender, signal);
}

} // namespace flow

// The flows an object started. Held as the object's last member, so that it ends first when the
// object is destroyed: every flow still waiting is then resumed at once with WaitCancelled, its
// frames unwind (destructors run, temporary files go) before the object's other members do, and
// none goes on afterwards. cancel() does the same while the object lives on (a logout ends the
// flows of the account); flows started after it run as usual.
//
// Every fire-and-forget flow starts through start(); a flow waits only through awaiters that hold
// a flow::Wait (the data module's statements, flow::signal), so that a scope can end every wait.
class TFlowScope final
{
public:
    TFlowScope();
    ~TFlowScope();
    TFlowScope(const TFlowScope &) = delete;
    TFlowScope &operator=(const TFlowScope &) = delete;

    // Starts flow (a function returning QCoro::Task<>) at once; it goes on between its co_awaits.
    // The function, with what it captures, is kept until the flow ends. What escapes the flow
    // other than WaitCancelled goes to the handler of uncaught flow errors (ui/error_report.h
    // installs the general error box); guardedFlow() reports its own.
    template<typename F> void start(F flow) { run(std::function<QCoro::Task<>()>(std::move(flow))); }

    // Ends every flow of this scope now (see above); returns once each waiting one has unwound.
    void cancel();
    // Flows started here that have not ended.
    int running() const { return int(m_contexts.size()); }

    // Every scope's flows: the program's, counted (tests wait for none) and ended (at exit).
    static int runningEverywhere();
    static void cancelEverywhere();
    // What an error escaping a flow is handed to; a flow error is counted either way.
    static void setUncaughtHandler(std::function<void(std::exception_ptr)> handler);
    static int uncaughtErrors();
    static void reportUncaught(std::exception_ptr error);

private:
    void run(std::function<QCoro::Task<>()> flow);
    static QCoro::Task<> root(std::shared_ptr<flow::Context> context, std::function<QCoro::Task<>()> flow);

    QList<std::shared_ptr<flow::Context>> m_contexts;
};
