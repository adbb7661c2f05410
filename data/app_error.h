// The error type that ends a handler and is shown by the application's general error box.
#pragma once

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

// Thrown when a wait for the database ends because the program is quitting. It is no failure:
// the handler ends quietly. Deliberately not a std::exception, so that no handler's "carry on
// after any error" catch swallows it.
struct WaitCancelled
{
};
