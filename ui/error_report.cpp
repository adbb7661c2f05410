// ReportError: the stop-sign box of the general error handler.
#include "ui/error_report.h"

#include "ui/gui_common.h"
#include "ui/message_box.h"
#include "ui/modal_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace {
std::function<void(const QString &)> g_sink;
QList<const flows::Running *> g_flows; // window thread only
} // namespace

int flows::running()
{
    return int(std::count_if(g_flows.cbegin(), g_flows.cend(), [](const Running *f) { return f->counts(); }));
}

flows::Running::Running(QObject *owner)
    : m_owner(owner)
{
    g_flows.append(this);
}

flows::Running::~Running()
{
    g_flows.removeOne(this);
}

void ReportError(const QString &text)
{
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
