// Showing the program's modal windows (the save dialog, the download window, the account and
// rights dialogs, the error box) in one place, and its test seam.
#pragma once

#include <functional>

class QDialog;

namespace ui {

// Shows dialog modally and returns its result, as QDialog::exec does.
int execModal(QDialog &dialog);

// Test seam: every window execModal shows is handed to handler once it is up, in its own modal
// loop (to read it, fill it and press its buttons). An empty function ends it.
void setModalHandlerForTests(std::function<void(QDialog &)> handler);

} // namespace ui
