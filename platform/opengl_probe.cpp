// Asking a child process which OpenGL renderer the display offers.
#include "platform/opengl_probe.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef LANYUE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace openglprobe {

namespace {

constexpr QByteArrayView kNoDirectRendering = "nodri";

#ifdef LANYUE_HAVE_XCB
// Whether the X display offers direct rendering to a GPU; nullopt when it cannot be asked. Three
// small requests, answered in a millisecond where an OpenGL context costs tens.
std::optional<bool> xDirectRendering()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    // NVIDIA's own driver renders directly without announcing DRI.
    const char *const names[] = { "DRI3", "DRI2", "NV-GLX" };
    xcb_query_extension_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_query_extension(c, uint16_t(std::strlen(names[i])), names[i]);
    std::optional<bool> direct = false;
    for (const xcb_query_extension_cookie_t &cookie : cookies) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(c, cookie, nullptr);
        if (!reply)
            direct = std::nullopt;
        else if (direct && reply->present)
            direct = true;
        std::free(reply);
    }
    xcb_disconnect(c);
    return direct;
}
#endif

void writeAll(int out, const QByteArray &answer)
{
    for (qsizetype done = 0; done < answer.size();) {
        const ssize_t n = ::write(out, answer.constData() + done, size_t(answer.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
}

// Writes what the child found: "gl <renderer>", or "none" when no context could be made current.
[[noreturn]] void answerInChild(int argc, char **argv, int out, Asking asking)
{
    // The program's own start reports display problems; the probe stays silent.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
#ifdef LANYUE_HAVE_XCB
    if (asking == Asking::PlainAnswerFirst && platformFor(argc, argv) == "xcb" && xDirectRendering() == false) {
        writeAll(out, kNoDirectRendering.toByteArray());
        ::_exit(0);
    }
#endif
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
    writeAll(out, answer);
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

QByteArray platformFor(int argc, char **argv)
{
    QByteArray chosen;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            chosen = argv[i + 1];
    }
    if (chosen.isEmpty())
        chosen = qgetenv("QT_QPA_PLATFORM");
    // "wayland;xcb" tries Wayland first; "xcb:option=value" carries the plugin's options.
    chosen = chosen.split(';').first().split(':').first().trimmed();
    return chosen.isEmpty() ? QByteArrayLiteral("xcb") : chosen;
}

Renderer plainAnswer(const QByteArray &platform, const char *gpuDeviceFolder)
{
    if (platform.startsWith("wayland")) {
        // A GPU shows as a DRM node (card0, renderD128); NVIDIA's needs one for Wayland too.
        const QStringList nodes = QDir(QString::fromLocal8Bit(gpuDeviceFolder))
                                      .entryList({ QStringLiteral("card*"), QStringLiteral("renderD*") },
                                                 QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        if (nodes.isEmpty())
            return Renderer::Software;
    }
    return Renderer::Unknown;
}

Renderer probe(int argc, char **argv, std::chrono::milliseconds timeout, Asking asking)
{
    if (const Renderer plain = plainAnswer(platformFor(argc, argv));
        asking == Asking::PlainAnswerFirst && plain != Renderer::Unknown)
        return plain;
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
        answerInChild(argc, argv, fds[1], asking);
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
    if (answer == kNoDirectRendering)
        return Renderer::Software;
    if (answer.startsWith("gl "))
        return classify(answer.mid(3));
    return Renderer::Unknown;
}

} // namespace openglprobe
