// ReportError: the stop-sign box of the general error handler.
#include "error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString &)> g_sink;
}

void ReportError(const QString &text)
{
    if (g_sink) {
        g_sink(text);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("澜岳投顾"), text);
}

void setErrorSinkForTests(std::function<void(const QString &)> sink)
{
    g_sink = std::move(sink);
}
