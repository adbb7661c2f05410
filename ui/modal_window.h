// Showing the program's modal windows (the save dialog, the download window, the account and
// rights dialogs, the error box) in one place, and its test seam.
#pragma once

#include <functional>

class QDialog;

namespace ui {

// Shows dialog modally and returns its result, as QDialog::exec does. The one modal loop of the
// program: every modal window goes through it.
int execModal(QDialog &dialog);
// As above, for a window with a test seam of its own (the message boxes): ownHandler, when set,
// takes the place of the handler of setModalHandlerForTests.
int execModal(QDialog &dialog, const std::function<void(QDialog &)> &ownHandler);

// Test seam: every window execModal shows is handed to handler once it is up, in its own modal
// loop (to read it, fill it and press its buttons). An empty function ends it.
void setModalHandlerForTests(std::function<void(QDialog &)> handler);

} // namespace ui
