// Start-up probe of a bare Qt program: one window holding the same number of web views as the
// client's main window and nothing else. Prints READY when shown and idle.
#include "bench/ready_probe.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineView>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int views = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    QTabWidget window;
    window.setFixedSize(744, 528);
    for (int i = 0; i < views; ++i)
        window.addTab(new QWebEngineView, QString::number(i));
    window.show();
    QTimer::singleShot(0, [] { printReadyWhenIdle(); });
    return app.exec();
}
