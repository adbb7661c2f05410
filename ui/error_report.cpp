// ReportError: the stop-sign box of the general error handler.
#include "ui/error_report.h"

#include "platform/log.h"
#include "ui/gui_common.h"
#include "ui/message_box.h"
#include "ui/modal_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace {
std::function<void(const QString &)> g_sink;

// The general box for what escaped a flow.
void reportFlowError(std::exception_ptr error)
{
    qCWarning(lcFlow) << "a flow ended with an error";
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        ReportError(e.text());
    } catch (const std::exception &e) {
        ReportError(QString::fromUtf8(e.what())); // our own texts are UTF-8
    } catch (...) {
        ReportError(QStringLiteral("程序内部出错，这一步没有完成。"));
    }
}
} // namespace

void installFlowErrorBox()
{
    static const bool installed = [] {
        TFlowScope::setUncaughtHandler(reportFlowError);
        return true;
    }();
    Q_UNUSED(installed);
}

int flows::running()
{
    return TFlowScope::runningEverywhere();
}

int flows::failed()
{
    return TFlowScope::uncaughtErrors();
}

void ReportError(const QString &text)
{
    qCWarning(lcUi).noquote() << "error shown:" << text;
    if (g_sink) {
        g_sink(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ui::appTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // the text may carry a server's or a library's words
    ui::fitTitle(box);
    ui::execModal(box);
}

void setErrorSinkForTests(std::function<void(const QString &)> sink)
{
    g_sink = std::move(sink);
}

void guardedLater(std::function<void()> handler)
{
    QTimer::singleShot(0, qApp, [handler = std::move(handler)] { guarded(handler); });
}
