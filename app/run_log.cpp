// The start and exit lines of the log, with what support asks first: which versions ran.
#include "app/run_log.h"

#include "data/build_config.h"
#include "data/support_files.h"
#include "platform/crash_trace.h"
#include "platform/debug_info.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSysInfo>

namespace runlog {

void begin(const QString &folder)
{
    applog::start({ .folder = folder });
    crashtrace::install(applog::folder(), QByteArrayLiteral(LANYUE_VERSION));
    qCInfo(lcApp).noquote() << "start: lanyue" << LANYUE_VERSION << "pid" << QCoreApplication::applicationPid()
                            << "| Qt" << qVersion() << "| Connector/C" << supportfiles::connectorVersion() << "|"
                            << curlVersion() << "| QCoro" << qcoroVersion() << "|" << QSysInfo::prettyProductName()
                            << "| desktop" << qEnvironmentVariable("XDG_CURRENT_DESKTOP") << "| display"
                            << QGuiApplication::platformName();
}

void end(int exitCode)
{
    qCInfo(lcApp) << "exit: code" << exitCode << "| log lines dropped" << applog::dropped();
    applog::stop();
}

} // namespace runlog
