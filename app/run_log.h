// The log of a run of the program: started first thing, with the crash trace, and ended last.
#pragma once

#include <QString>

namespace runlog {

// Starts the log in the user's state folder (platform/log.h) and the crash trace beside it, and
// writes the start line with the versions of the program and its libraries. folder: empty for the
// user's state folder (a test gives one of its own).
void begin(const QString &folder = {});
// Writes the exit line and everything still queued.
void end(int exitCode);

} // namespace runlog
