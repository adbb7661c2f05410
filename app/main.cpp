// Program start: application, data module, main window, rights notice, message loop.
#include "dm_Main.h"
#include "error_report.h"
#include "frm_Regist.h"
#include "frm_main.h"
#include "gui_common.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lanyue"));
    QApplication::setApplicationDisplayName(ui::appTitle());
    // Closing the last window only hides it into the tray; the program ends through its commands.
    QApplication::setQuitOnLastWindowClosed(false);

    TdmMain dmMain;
    guarded([&] { dmMain.DataModuleCreate(); });

    TfrmMain frmMain(dmMain);
    guarded([&] { frmMain.FormCreate(); });

    TfrmRegist frmRegist(&frmMain);
    frmRegist.hide();
    frmMain.frmRegist = &frmRegist;

    frmMain.show();
    return app.exec();
}
