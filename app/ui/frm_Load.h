// The loading window and ShowLoadingStatus.
#pragma once

#include <QString>

class QWidget;

// The window whose size the loading window takes (the main window).
void setLoadingStatusOwner(QWidget *mainWindow);
// Puts a status text on the loading window (created at first use); mode 1 hides it after 200 ms.
void ShowLoadingStatus(const QString &text, int mode);
// Hides the loading window if it exists.
void HideLoadingStatus();
