// The installer (or the start-up repair) in a process of its own, for the tests that kill it: it
// stops itself at the step given, where the test kills it.
//   update_install_child install <archive> <program folder> <step>
//   update_install_child repair <program folder> <step>
// Step 0 runs to the end. Exit code 0 when done, 1 when the installer failed.
#include "update/update_install.h"

#include <QFile>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int needed = mode == QLatin1String("install") ? 5 : 4;
    if (argc != needed) {
        std::fprintf(stderr, "usage: %s install <archive> <folder> <step> | repair <folder> <step>\n", argv[0]);
        return 2;
    }
    const int stopAt = std::atoi(argv[argc - 1]);
    int steps = 0;
    auto step = [&] {
        if (++steps == stopAt)
            std::raise(SIGSTOP);
    };
    if (mode == QLatin1String("repair")) {
        const update::RepairOutcome outcome = update::repairInterruptedInstall(QString::fromLocal8Bit(argv[2]), step);
        return outcome.kind == update::RepairOutcome::Failed ? 1 : 0;
    }
    QFile archive(QString::fromLocal8Bit(argv[2]));
    if (!archive.open(QIODevice::ReadOnly))
        return 1;
    try {
        update::InstallOptions options;
        options.step = step;
        update::installPayload(archive, update::listTar(archive), QString::fromLocal8Bit(argv[3]), options);
    } catch (const AppError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
