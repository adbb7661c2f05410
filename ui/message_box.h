// The program's plain message box, titled "澜岳投顾", its test seam, and the width a box needs for its title.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Shows text modally and returns when it is closed. A hidden owner (the main window in the tray)
// is not used as the parent, so the box shows on its own.
// prepare, when given, adds to the box before it shows (a button of its own).
void showMessage(QWidget *owner, const QString &text, QMessageBox::Icon icon = QMessageBox::Information,
                 const std::function<void(QMessageBox &)> &prepare = {});

// Test seam: every box showMessage shows is handed to handler once it is up, in its own modal
// loop (to read it and press its button). An empty function ends it.
void setMessageBoxHandlerForTests(std::function<void(QMessageBox &)> handler);

namespace ui {

// The width a window manager's title bar needs to show window's title whole: the title in a bold
// title font, with room for the window's icon and three buttons as wide as the bar is high, and the
// frame on both sides.
int titleBarWidth(const QWidget &window);
// Keeps box at least titleBarWidth wide: QMessageBox sizes itself to its text and allows the
// title only a little room, so a short text would cut "澜岳投顾" to "澜…顾".
void fitTitle(QMessageBox &box);

} // namespace ui
