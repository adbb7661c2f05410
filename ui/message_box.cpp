// showMessage: a modal QMessageBox with the program's title.
#include "message_box.h"

#include "gui_common.h"

#include <QTimer>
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

void showMessage(QWidget *owner, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, ui::appTitle(), text, QMessageBox::Ok, owner && owner->isVisible() ? owner : nullptr);
    box.setTextFormat(Qt::PlainText);
    if (const auto &handler = handlerForTests())
        QTimer::singleShot(0, &box, [&box, handler] { handler(box); });
    box.exec();
}
