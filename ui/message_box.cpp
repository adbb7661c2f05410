// showMessage: a modal QMessageBox with the program's title.
#include "message_box.h"

#include <QWidget>

void showMessage(QWidget *owner, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QStringLiteral("澜岳投顾"), text, QMessageBox::Ok,
                    owner && owner->isVisible() ? owner : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
