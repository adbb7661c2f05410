// Qt's save dialog as the program shows it: the program's skin and language, sizes and dates too.
#pragma once

class QFileDialog;
class QString;
class QWidget;

namespace ui {

// A save dialog of Qt's own (not the desktop's), so that it carries the program's skin, in which
// a file's size and date are written in the program's language (QLocale(): Chinese, China) like
// the dialog's other texts; Qt's file list would write them with the system's locale.
QFileDialog *makeSaveDialog(QWidget *parent, const QString &title);

} // namespace ui
