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

// Forks a child that opens the display with Qt's platform plugin, makes an OpenGL context current
// and reports its renderer; the program itself loads nothing of OpenGL. Call before the
// QGuiApplication exists, while the process has a single thread. argc/argv are the program's own
// (they choose the platform plugin); they are not changed.
Renderer probe(int argc, char **argv, std::chrono::milliseconds timeout);

} // namespace openglprobe
