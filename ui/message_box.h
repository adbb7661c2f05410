// The program's plain message box, titled "澜岳投顾".
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows text modally and returns when it is closed. A hidden owner (the main window in the tray)
// is not used as the parent, so the box shows on its own.
void showMessage(QWidget *owner, const QString &text, QMessageBox::Icon icon = QMessageBox::Information);
