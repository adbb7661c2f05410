// The application's general error box, and the one way handlers report an error through it.
#pragma once

#include "data/app_error.h"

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

// Runs a flow that waits (a function returning QCoro::Task<>) as guarded() runs a handler: it
// starts at once and goes on between its co_awaits; an error escaping it goes to ReportError. The
// function (a lambda and what it captures) is kept until the flow has ended.
namespace flows {
// How many flows started by guardedFlow have neither ended nor lost their owner: a test waits
// for none. A flow whose owner is gone never goes on (what it awaited went with the owner).
int running();
class Running
{
public:
    explicit Running(QObject *owner);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    bool counts() const { return !m_owner.isNull(); }

private:
    QPointer<QObject> m_owner;
};
} // namespace flows

template<typename F> QCoro::Task<> guardedFlow(QObject *owner, F flow)
{
    const flows::Running counted(owner);
    try {
        co_await flow();
    } catch (const WaitCancelled &) {
    } catch (const AppError &e) {
        ReportError(e.text());
    } catch (const std::exception &e) {
        ReportError(QString::fromUtf8(e.what()));
    }
}

// Runs a handler from the event loop, outside the caller's frames (for callbacks of the web
// engine, where neither an error nor a message box may interrupt it).
void guardedLater(std::function<void()> handler);
