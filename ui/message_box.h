// The program's plain message box, titled "澜岳投顾", and its test seam.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Shows text modally and returns when it is closed. A hidden owner (the main window in the tray)
// is not used as the parent, so the box shows on its own.
void showMessage(QWidget *owner, const QString &text, QMessageBox::Icon icon = QMessageBox::Information);

// Test seam: every box showMessage shows is handed to handler once it is up, in its own modal
// loop (to read it and press its button). An empty function ends it.
void setMessageBoxHandlerForTests(std::function<void(QMessageBox &)> handler);
