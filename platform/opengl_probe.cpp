// Asking a child process which OpenGL renderer the display offers.
#include "opengl_probe.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace openglprobe {

namespace {

// Writes what the child found: "gl <renderer>", or "none" when no context could be made current.
[[noreturn]] void answerInChild(int argc, char **argv, int out)
{
    // The program's own start reports display problems; the probe stays silent.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);
    int count = argc;
    QGuiApplication app(count, args.data());
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    QByteArray answer = "none";
    if (context.create() && context.makeCurrent(&surface)) {
        const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        answer = QByteArray("gl ") + (name ? name : "");
    }
    for (qsizetype done = 0; done < answer.size();) {
        const ssize_t n = ::write(out, answer.constData() + done, size_t(answer.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // Nothing of the parent's (buffers, files, exit handlers) is the child's to finish.
    ::_exit(0);
}

} // namespace

Renderer classify(const QByteArray &glRenderer)
{
    const QByteArray name = glRenderer.trimmed().toLower();
    if (name.isEmpty())
        return Renderer::Unknown;
    // Mesa's CPU drivers, Google's, and the ones Windows falls back to. "LLVM" alone is not one of
    // them: AMD's GPU driver names the compiler it uses too.
    for (const char *software : { "llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader", "gdi generic",
                                  "microsoft basic render" }) {
        if (name.contains(software))
            return Renderer::Software;
    }
    return Renderer::Hardware;
}

Renderer probe(int argc, char **argv, std::chrono::milliseconds timeout)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Renderer::Unknown;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return Renderer::Unknown;
    }
    if (child == 0) {
        ::close(fds[0]);
        answerInChild(argc, argv, fds[1]);
    }
    ::close(fds[1]);

    QByteArray answer;
    bool complete = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            complete = n == 0; // the child closed its end: the answer is whole
            break;
        }
        if (answer.size() < 4096)
            answer.append(buffer, n);
    }
    ::close(fds[0]);
    // A child still busy (a display that does not answer) is not waited for.
    if (!complete)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Renderer::Unknown;
    if (answer == "none")
        return Renderer::None;
    if (answer.startsWith("gl "))
        return classify(answer.mid(3));
    return Renderer::Unknown;
}

} // namespace openglprobe
