// The program's start order, shared by the executable and the start-up benchmark.
#pragma once

#include "platform/opengl_probe.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QApplication;
class SingleInstance;
class TfrmMain;

enum class Drawing { OpenGL, Software };

// Before the QApplication exists: how the windows and the web pages are drawn. Where OpenGL is only
// emulated on the CPU (a display without a GPU, most virtual machines and remote desktops) or
// missing, Qt Quick's software renderer draws them and no OpenGL driver is loaded: the emulation
// costs memory all day, in the tray too, and does nothing the CPU would not do more directly.
// Elsewhere OpenGL, as the web engine prefers. Qt's own variables, when set, decide instead.
// asking: how the display is asked (the benchmark compares the ways).
Drawing prepareGraphics(int argc, char **argv, openglprobe::Asking asking = openglprobe::Asking::PlainAnswerFirst);

// Prepares the application object: takes back what prepareGraphics told the platform plugin alone,
// sets the title and the texts' language, and lets the program end only through its commands.
void prepareApplication(QApplication &app);

// A later start asked for the window: it comes into view and forward with the launcher's
// activation token where the desktop takes one, else it is marked as wanting attention.
void bringForward(TfrmMain &frmMain, const QByteArray &activationToken);

// Creates the data module, the main window and the hidden rights notice in that order, shows
// the main window and runs the message loop. onShown, when given, runs once the loop has
// started with the window shown.
// programFolder: empty for the folder of the program file. instance, when given, brings the
// window forward whenever a later start asks for it.
int runClient(QApplication &app, const std::function<void(TfrmMain &)> &onShown = {}, const QString &programFolder = {},
              SingleInstance *instance = nullptr);
