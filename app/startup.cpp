// Program start: data module, main window, rights notice, message loop.
#include "startup.h"

#include "dm_Main.h"
#include "error_report.h"
#include "frm_Regist.h"
#include "frm_main.h"
#include "gui_common.h"
#include "single_instance.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

void prepareApplication(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("lanyue"));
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
    if (instance)
        QObject::connect(instance, &SingleInstance::showRequested, &frmMain,
                         [&frmMain] { frmMain.ShowMainWindow(true); });
    if (onShown)
        QTimer::singleShot(0, &frmMain, [&] { onShown(frmMain); });
    return app.exec();
}
