// Start-up probe of the client: prints READY once the main window is shown and the event loop
// first goes idle, then quits after a short settle time.
#include "app/frm_main.h"
#include "app/run_log.h"
#include "app/startup.h"
#include "bench/ready_probe.h"
#include "platform/network_check.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // "full-probe" third: the display asked for an OpenGL context whatever it offers (the start before
    // the plain answers).
    const bool fullProbe = argc > 3 && qstrcmp(argv[3], "full-probe") == 0;
    prepareGraphics(argc, argv, fullProbe ? openglprobe::Asking::AlwaysOpenGL : openglprobe::Asking::PlainAnswerFirst);
    QApplication app(argc, argv);
    prepareApplication(app);
    runlog::begin(); // as the program starts: the log on
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // "offline": the network check says no; "online": it says yes whatever the machine has.
    const QByteArray network = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    if (network == "offline")
        NetworkCheck::setOverride(false);
    else if (network == "online")
        NetworkCheck::setOverride(true);
    const int code = runClient(
        app, [](TfrmMain &) { printReadyWhenIdle(); }, folder);
    runlog::end(code);
    return code;
}
