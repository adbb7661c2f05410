// The error type that ends a handler and is shown by the application's general error box.
#pragma once

#include "platform/wait_cancelled.h"

#include <QString>
#include <stdexcept>

// Thrown by our own code wherever an operation must stop with a message for the customer.
// It never crosses Qt's event loop: every handler runs inside guarded() (ui/error_report.h).
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &text)
        : std::runtime_error(text.toStdString())
        , m_text(text)
    { }
    const QString &text() const noexcept { return m_text; }

private:
    QString m_text;
};
