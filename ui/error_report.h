// The application's general error box, and the one way handlers report an error through it.
#pragma once

#include "data/app_error.h"
#include "platform/flow_scope.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

// Shows the text in a message box with a stop sign titled "澜岳投顾"; the program goes on.
void ReportError(const QString &text);

// Test seam: receives the reports instead of a modal box; an empty function restores the box.
void setErrorSinkForTests(std::function<void(const QString &)> sink);

// Runs a handler: an error escaping it ends the handler and goes to ReportError; a database wait
// cut short by quitting ends it quietly. Every click, menu item, timer tick and window creation
// runs inside it, since Qt does not carry C++ exceptions through its event loop.
template<typename F> void guarded(F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const WaitCancelled &) {
        // the program is quitting: the handler ends without a word
    } catch (const AppError &e) {
        ReportError(e.text());
    } catch (const std::exception &e) {
        ReportError(QString::fromUtf8(e.what())); // our own texts are UTF-8
    }
}

// Starts a flow that waits (a function returning QCoro::Task<>) in scope, as guarded() runs a
// handler: it starts at once and goes on between its co_awaits; an error escaping it ends it, is
// counted and goes to ReportError (any exception: ours with its text, others with theirs or a
// sentence saying so); the scope's end ends it quietly (see platform/flow_scope.h).
void installFlowErrorBox();
template<typename F> void guardedFlow(TFlowScope &scope, F flow)
{
    installFlowErrorBox();
    scope.start(std::move(flow));
}

namespace flows {
// How many flows are running anywhere: a test waits for none.
int running();
// How many flows ended with an error that escaped them (each shown by ReportError).
int failed();
} // namespace flows

// Runs a handler from the event loop, outside the caller's frames (for callbacks of the web
// engine, where neither an error nor a message box may interrupt it).
void guardedLater(std::function<void()> handler);
