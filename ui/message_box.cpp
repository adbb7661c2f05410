// showMessage: a modal QMessageBox with the program's title, wide enough to show it.
#include "ui/message_box.h"

#include "platform/log.h"
#include "ui/gui_common.h"
#include "ui/modal_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QWidget>

namespace {

std::function<void(QMessageBox &)> &handlerForTests()
{
    static std::function<void(QMessageBox &)> handler;
    return handler;
}

} // namespace

void setMessageBoxHandlerForTests(std::function<void(QMessageBox &)> handler)
{
    handlerForTests() = std::move(handler);
}

void showMessage(QWidget *owner, const QString &text, QMessageBox::Icon icon,
                 const std::function<void(QMessageBox &)> &prepare)
{
    QMessageBox box(icon, ui::appTitle(), text, QMessageBox::Ok, owner && owner->isVisible() ? owner : nullptr);
    box.setTextFormat(Qt::PlainText);
    // Every box a customer sees is in the log: the text is written for the customer, free of secrets.
    qCInfo(lcUi).noquote() << "message shown:" << text;
    if (prepare)
        prepare(box);
    ui::fitTitle(box);
    std::function<void(QDialog &)> own;
    if (const auto &handler = handlerForTests())
        own = [handler](QDialog &shown) { handler(static_cast<QMessageBox &>(shown)); };
    ui::execModal(box, own);
}

namespace ui {

int titleBarWidth(const QWidget &window)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const QStyle *style = window.style();
    const int barHeight = qMax(style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), metrics.height() + 8);
    const int frame = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window);
    const int padding = 2 * metrics.averageCharWidth();
    return metrics.horizontalAdvance(window.windowTitle()) + padding + 4 * barHeight + 2 * frame;
}

void fitTitle(QMessageBox &box)
{
    // The box takes its width from its layout's minimum width when it is shown; a row holding
    // only a spacer of that width makes the title's room part of it.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    const int width = titleBarWidth(box) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace ui
