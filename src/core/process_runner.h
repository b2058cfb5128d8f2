#pragma once
// Runs a child process to its end with captured output: an argument list, never a shell.
#include <QString>
#include <QStringList>

namespace process_runner {

struct Result {
    bool started = false;    // false: the program could not be started (see error)
    bool timed_out = false;  // the time-out expired and the child was killed
    int exit_code = -1;      // valid when started, not timed out and the child exited normally
    bool crashed = false;    // ended by a signal
    QString out;             // standard output (UTF-8, bad bytes replaced); merged output when merged
    QString err;             // standard error unless merged
    QString error;           // why the start failed
    bool ok() const { return started && !timed_out && !crashed && exit_code == 0; }
};

// timeout_ms < 0 waits without limit. Child processes get the hidden-window flags.
Result run(const QString& program, const QStringList& args, int timeout_ms = -1, bool merge_channels = false);

}  // namespace process_runner
