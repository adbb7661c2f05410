// The 澜岳投顾 client's executable.
#include "single_instance.h"
#include "startup.h"
#include "updater.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // A second start only brings the running client forward: one tray icon, one answer page, and
    // never a repair of an update the running client is installing.
    SingleInstance instance(QCoreApplication::applicationDirPath());
    if (instance.handOffToRunning())
        return 0;
    prepareApplication(app);
    undoInterruptedUpdate(); // before anything reads a file of the program folder
    return runClient(app, {}, {}, &instance);
}
