// The 澜岳投顾 client's executable.
#include "app/run_log.h"
#include "app/startup.h"
#include "platform/single_instance.h"
#include "ui/message_box.h"
#include "update/updater.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before Qt's X connection takes it out of the environment.
    const QByteArray launcherToken = SingleInstance::launcherToken();
    prepareGraphics(argc, argv);
    QApplication app(argc, argv);
    // A second start only brings the running client forward, with its launcher's permission to
    // do so: one tray icon, one answer page, and never a repair of an update the running client is
    // installing.
    SingleInstance instance(QCoreApplication::applicationDirPath());
    if (instance.handOffToRunning(launcherToken))
        return 0;
    prepareApplication(app);
    runlog::begin();
    // Better two clients than none: a start that cannot tell whether another runs goes on, and says so.
    if (!instance.problem().isEmpty())
        showMessage(nullptr,
                    QStringLiteral("无法确认澜岳投顾是否已经在运行（%1）。程序照常启动；如果已经有一个澜岳投顾在运行，"
                                   "请退出其中一个。")
                        .arg(instance.problem()),
                    QMessageBox::Warning);
    undoInterruptedUpdate(); // before anything reads a file of the program folder
    const int code = runClient(app, {}, {}, &instance);
    runlog::end(code);
    return code;
}
