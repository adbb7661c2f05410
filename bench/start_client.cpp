// Start-up probe of the client: prints READY once the main window is shown and the event loop
// first goes idle, then quits after a short settle time.
#include "frm_main.h"
#include "network_check.h"
#include "startup.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    prepareApplication(app);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // "offline": the network check says no; "online": it says yes whatever the machine has.
    const QByteArray network = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    if (network == "offline")
        NetworkCheck::setOverride(false);
    else if (network == "online")
        NetworkCheck::setOverride(true);
    return runClient(
        app,
        [](TfrmMain &) {
            auto *dispatcher = QAbstractEventDispatcher::instance();
            auto conn = std::make_shared<QMetaObject::Connection>();
            *conn = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [conn] {
                QObject::disconnect(*conn);
                std::printf("READY\n");
                std::fflush(stdout);
                QTimer::singleShot(1500, [] { QCoreApplication::exit(0); });
            });
        },
        folder);
}
