// A program that ends by a fatal signal once its log and crash trace are started, for the tests of
// what a crash leaves behind.
//   crash_child <log folder> SIGSEGV|SIGABRT|SIGBUS|SIGFPE|SIGILL|qFatal <secret>
#include "platform/crash_trace.h"
#include "platform/log.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// A store through a null pointer, a real memory fault: in a sanitizer build UBSan would otherwise
// end the program with its report before the fault and the crash trace this program is for.
__attribute__((no_sanitize("undefined"))) void storeToNowhere()
{
    volatile int *volatile nowhere = nullptr; // a store the compiler cannot see through or leave out
    *nowhere = 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <folder> <signal> <secret>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray how = argv[2];
    applog::start({ .folder = folder });
    applog::registerSecret(QString::fromLocal8Bit(argv[3]));
    if (!crashtrace::install(folder, QByteArrayLiteral("9.8.7")))
        return 3;
    qCInfo(lcApp) << "about to end by" << how;
    if (how == "SIGSEGV") {
        storeToNowhere();
    } else if (how == "SIGABRT") {
        std::abort();
    } else if (how == "SIGFPE") {
        std::raise(SIGFPE); // a division by zero is undefined to the compiler, which may leave it out
    } else if (how == "SIGBUS") {
        std::raise(SIGBUS);
    } else if (how == "SIGILL") {
        std::raise(SIGILL);
    } else if (how == "qFatal") {
        qFatal("giving up, the password was %s", argv[3]);
    }
    return 4; // not ended by the signal
}
