// TFlowScope: starting flows, following which one runs, and ending them with their scope.
#include "platform/flow_scope.h"

#include <utility>

namespace {

// Window thread only: flows run where their owners live.
flow::Context *g_current = nullptr;
QList<TFlowScope *> g_scopes;
std::function<void(std::exception_ptr)> g_uncaught;
int g_uncaughtErrors = 0;

// The flow that runs while this lives, and the one that ran before afterwards (flows nest: one
// may start another, or go on inside a modal loop of another).
class Running
{
public:
    explicit Running(flow::Context *context)
        : m_before(std::exchange(g_current, context))
    { }
    ~Running() { g_current = m_before; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    flow::Context *m_before;
};

} // namespace

flow::Context *flow::current()
{
    return g_current;
}

bool flow::cancelled()
{
    return g_current && g_current->cancelled;
}

flow::Wait::~Wait()
{
    if (m_context && m_context->wait == this)
        m_context->wait = nullptr;
}

void flow::Wait::suspend(std::coroutine_handle<> flow)
{
    m_flow = flow;
    m_cancelled = false;
    // Outside any flow (a test's own loop) nothing but what it waits for ends the wait.
    m_context = g_current ? g_current->shared_from_this() : nullptr;
    if (m_context)
        m_context->wait = this;
}

void flow::Wait::resume()
{
    const std::coroutine_handle<> waiting = std::exchange(m_flow, nullptr);
    if (!waiting)
        return;
    const std::shared_ptr<Context> context = std::move(m_context);
    if (context && context->wait == this)
        context->wait = nullptr;
    const Running running(context.get());
    waiting.resume();
}

TFlowScope::TFlowScope()
{
    g_scopes.append(this);
}

TFlowScope::~TFlowScope()
{
    cancel();
    // A flow still running (inside a modal loop it opened) ends at its next wait.
    for (const std::shared_ptr<flow::Context> &context : std::as_const(m_contexts))
        context->scope = nullptr;
    g_scopes.removeOne(this);
}

void TFlowScope::run(std::function<QCoro::Task<>()> flow)
{
    auto context = std::make_shared<flow::Context>();
    context->scope = this;
    m_contexts.append(context);
    const Running running(context.get());
    // Discarded: the flow frees itself when it ends (QCoro's tasks do once nothing holds them).
    root(context, std::move(flow));
}

QCoro::Task<> TFlowScope::root(std::shared_ptr<flow::Context> context, std::function<QCoro::Task<>()> flow)
{
    try {
        co_await flow();
    } catch (const WaitCancelled &) {
        // ended with its scope, or what it waited for went: quietly
    } catch (...) {
        reportUncaught(std::current_exception());
    }
    if (context->scope)
        context->scope->m_contexts.removeOne(context);
}

void TFlowScope::cancel()
{
    // Copies: a flow that unwinds leaves the list, and one may start another meanwhile.
    const QList<std::shared_ptr<flow::Context>> contexts = m_contexts;
    for (const std::shared_ptr<flow::Context> &context : contexts)
        context->cancelled = true;
    for (const std::shared_ptr<flow::Context> &context : contexts) {
        flow::Wait *wait = context->wait;
        if (!wait)
            continue; // running right now (it called this), or ended: its next wait ends at once
        wait->m_cancelled = true;
        wait->resume();
    }
}

int TFlowScope::runningEverywhere()
{
    int n = 0;
    for (const TFlowScope *scope : std::as_const(g_scopes))
        n += scope->running();
    return n;
}

void TFlowScope::cancelEverywhere()
{
    const QList<TFlowScope *> scopes = g_scopes;
    for (TFlowScope *scope : scopes)
        if (g_scopes.contains(scope))
            scope->cancel();
}

void TFlowScope::setUncaughtHandler(std::function<void(std::exception_ptr)> handler)
{
    g_uncaught = std::move(handler);
}

int TFlowScope::uncaughtErrors()
{
    return g_uncaughtErrors;
}

void TFlowScope::reportUncaught(std::exception_ptr error)
{
    ++g_uncaughtErrors;
    if (g_uncaught)
        g_uncaught(error);
}
