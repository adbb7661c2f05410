// Who draws OpenGL on this display: asked in a short-lived child process before the program's own
// application object exists, so that a software driver is never loaded into the program itself.
#pragma once

#include <QByteArray>

#include <chrono>

namespace openglprobe {

enum class Renderer {
    Hardware, // a GPU's driver
    Software, // a driver that draws on the CPU (llvmpipe and its kin)
    None, // no OpenGL context can be made on this display
    Unknown, // the probe could not run or did not answer in time
};

// The renderer named by an OpenGL GL_RENDERER string.
Renderer classify(const QByteArray &glRenderer);

// The answer where it is plain without OpenGL: a Wayland session on a machine without any GPU device
// node, an X display without direct rendering (neither DRI3, DRI2 nor NVIDIA's own GLX), as Xvfb and
// most remote displays. Otherwise Unknown, and only the probe can tell. The X question is asked by
// probe() in its child, where a display that never answers cannot hold up the program.
// platform: the Qt platform plugin that will draw ("xcb", "wayland"...).
Renderer plainAnswer(const QByteArray &platform, const char *gpuDeviceFolder = "/dev/dri");

// Forks a child that opens the display with Qt's platform plugin, makes an OpenGL context current
// and reports its renderer; the program itself loads nothing of OpenGL. Call before the
// QGuiApplication exists, while the process has a single thread. argc/argv are the program's own
// (they choose the platform plugin); they are not changed. On X the child first asks the display
// for its extensions and answers Software at once where it has no direct rendering.
enum class Asking {
    PlainAnswerFirst, // as the program asks
    AlwaysOpenGL, // an OpenGL context whatever the display offers, to compare what the plain answer saves
};
Renderer probe(int argc, char **argv, std::chrono::milliseconds timeout, Asking asking = Asking::PlainAnswerFirst);

// The platform plugin Qt will load for these arguments and this environment: -platform, else
// QT_QPA_PLATFORM's first choice, else xcb (this program's default on Linux).
QByteArray platformFor(int argc, char **argv);

} // namespace openglprobe
