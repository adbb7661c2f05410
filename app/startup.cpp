// Program start: data module, main window, rights notice, message loop.
#include "app/startup.h"

#include "accounts/frm_Regist.h"
#include "app/frm_main.h"
#include "data/dm_Main.h"
#include "platform/opengl_probe.h"
#include "platform/single_instance.h"
#include "ui/error_report.h"
#include "ui/gui_common.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <utility>

namespace {

// Long enough for a slow remote display; a probe that takes longer leaves OpenGL as it is.
constexpr std::chrono::milliseconds kProbeTimeout { 3000 };

// Set by prepareGraphics for the platform plugin alone; taken back once the application exists, so
// that no program started from here (a browser, a document viewer) inherits it.
bool g_openGLIntegrationSet = false;
bool g_platformSet = false;

bool platformChosen(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

// A Wayland session gets a Wayland window, GNOME's too (where Qt would pick XWayland): through
// XWayland a scaled screen draws the window at 1x and enlarges it, and the launcher's activation
// token cannot raise it. X stays the fallback where Qt's Wayland plugin is missing.
void preferWayland(int argc, char **argv)
{
    const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland"
        || (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY"));
    if (wayland && !platformChosen(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
        g_platformSet = true;
    }
}

} // namespace

Drawing prepareGraphics(int argc, char **argv, openglprobe::Asking asking)
{
    preferWayland(argc, argv);
    // Whoever set Qt's own variables chose already: QT_QUICK_BACKEND=software, or
    // QT_XCB_GL_INTEGRATION=xcb_glx for OpenGL whatever it is.
    const bool chosen = qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")
        || qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    Drawing drawing = Drawing::OpenGL;
    if (chosen) {
        if (qgetenv("QT_QUICK_BACKEND") == "software" || qgetenv("QT_XCB_GL_INTEGRATION") == "none")
            drawing = Drawing::Software;
    } else {
        const openglprobe::Renderer renderer = openglprobe::probe(argc, argv, kProbeTimeout, asking);
        if (renderer == openglprobe::Renderer::Software || renderer == openglprobe::Renderer::None)
            drawing = Drawing::Software;
    }
    if (drawing == Drawing::Software) {
        // Not even loaded: a CPU's OpenGL driver costs tens of MiB for its code generator alone.
        if (!chosen) {
            qputenv("QT_XCB_GL_INTEGRATION", "none");
            g_openGLIntegrationSet = true;
        }
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    } else {
        // The web engine draws into contexts shared with the windows' own.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    return drawing;
}

void prepareApplication(QApplication &app)
{
    // The desktop shows the application's name where it lists the tray's items (the item's title);
    // the menu entry lanyue.desktop names the program to the compositor.
    QApplication::setApplicationName(ui::appTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral("lanyue"));
    if (std::exchange(g_openGLIntegrationSet, false))
        qunsetenv("QT_XCB_GL_INTEGRATION");
    if (std::exchange(g_platformSet, false))
        qunsetenv("QT_QPA_PLATFORM");
    // The program speaks Chinese whatever the system's language: Qt's own texts (OK buttons, the
    // save dialog, the web pages' context menu, the player) and Qt's own widgets follow it. The
    // program's figures take the system's decimal separator themselves (QLocale::system()).
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : { "qtbase", "qtwebengine", "qtmultimedia" }) {
        auto *qtTexts = new QTranslator(&app);
        if (qtTexts->load(chinese, QLatin1String(catalogue), QStringLiteral("_"), folder))
            QApplication::installTranslator(qtTexts);
        else
            delete qtTexts;
    }
    // Closing the window only hides it into the tray; the program ends through its commands.
    QApplication::setQuitOnLastWindowClosed(false);
}

void bringForward(TfrmMain &frmMain, const QByteArray &activationToken)
{
    // Qt's Wayland window asks the compositor to activate it with this token, once; without one
    // a compositor keeps the focus where it is.
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (wayland && !activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    frmMain.ShowMainWindow(true);
    // Where the desktop may keep the window behind another (no token, or X with its focus
    // stealing prevention), it is marked as wanting attention; an active window is left alone.
    if (!wayland || activationToken.isEmpty())
        QApplication::alert(&frmMain);
}

int runClient(QApplication &app, const std::function<void(TfrmMain &)> &onShown, const QString &programFolder,
              SingleInstance *instance)
{
    TdmMain dmMain(programFolder);
    guarded([&] { dmMain.DataModuleCreate(); });

    TfrmMain frmMain(dmMain);
    guarded([&] { frmMain.FormCreate(); });

    TfrmRegist frmRegist(&frmMain);
    frmRegist.hide();
    frmMain.setRightsNotice(&frmRegist);

    frmMain.show();
    if (instance) {
        QObject::connect(instance, &SingleInstance::showRequested, &frmMain,
                         [&frmMain](const QByteArray &token) { bringForward(frmMain, token); });
        // The window goes from here on: a start meanwhile opens a client of its own.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, instance, &SingleInstance::stopAnswering);
    }
    if (onShown)
        QTimer::singleShot(0, &frmMain, [&] { onShown(frmMain); });
    return app.exec();
}
