#pragma once
// The worker's two streams: standard output carries its log (and the status lines the window follows),
// standard error the reasons the window shows when something ends.
#include <QString>

namespace bot {

// Writes the line and a line break to standard output as UTF-8 and flushes at once.
void log(const QString& message);
// The same on standard error.
void log_error(const QString& message);

}  // namespace bot
