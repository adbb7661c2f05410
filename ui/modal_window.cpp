// execModal: QDialog::exec with a hook for tests.
#include "ui/modal_window.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace {

std::function<void(QDialog &)> &handlerForTests()
{
    static std::function<void(QDialog &)> handler;
    return handler;
}

} // namespace

void ui::setModalHandlerForTests(std::function<void(QDialog &)> handler)
{
    handlerForTests() = std::move(handler);
}

int ui::execModal(QDialog &dialog)
{
    return execModal(dialog, {});
}

int ui::execModal(QDialog &dialog, const std::function<void(QDialog &)> &ownHandler)
{
    if (const auto &handler = ownHandler ? ownHandler : handlerForTests()) {
        QPointer<QDialog> shown(&dialog);
        // Runs inside the dialog's own loop, once it is up.
        QTimer::singleShot(0, &dialog, [shown, handler] {
            if (shown)
                handler(*shown);
        });
    }
    return dialog.exec();
}
