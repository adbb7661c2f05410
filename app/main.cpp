// Program start: application, data module, main window, rights notice, message loop.
#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return 0;
}
