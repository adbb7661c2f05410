// The program's start order, shared by the executable and the start-up benchmark.
#pragma once

#include <QString>

#include <functional>

class QApplication;
class SingleInstance;
class TfrmMain;

// Prepares the application object (title, quitting only through the program's commands).
void prepareApplication(QApplication &app);

// Creates the data module, the main window and the hidden rights notice in that order, shows
// the main window and runs the message loop. onShown, when given, runs once the loop has
// started with the window shown.
// programFolder: empty for the folder of the program file. instance, when given, brings the
// window forward whenever a later start asks for it.
int runClient(QApplication &app, const std::function<void(TfrmMain &)> &onShown = {}, const QString &programFolder = {},
              SingleInstance *instance = nullptr);
