// A trace of a fatal signal (the version, the signal, a backtrace) in crash.log of the log folder.
#pragma once

#include <QString>

namespace crashtrace {

inline constexpr auto kFileName = "crash.log";

// Opens folder/crash.log for appending now, while the program is sound, and installs a handler
// for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL that writes the trace with async-signal-safe
// calls only, on a stack of its own (a stack overflow too), and then lets the signal end the
// program as it would have without the handler. version: written as given. Returns false when the
// file could not be opened (nothing is installed then).
bool install(const QString &folder, const QByteArray &version);

} // namespace crashtrace
