// The 澜岳投顾 client's executable.
#include "startup.h"
#include "updater.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    prepareApplication(app);
    undoInterruptedUpdate(); // before anything reads a file of the program folder
    return runClient(app);
}
