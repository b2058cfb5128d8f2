#pragma once
// The one driver of every child process: an argument list, never a shell. Stopping a child
// reaches its own children too (the engine starts ffmpeg for some streams): on Unix the child
// leads its own process group, which is terminated and then killed after a short grace; on
// Windows it runs in a job object that kills every member when it is ended or closed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace process_runner {

// Time between the polite termination of a child's group and its kill.
constexpr int STOP_GRACE_MS = 2000;

struct Result {
    bool started = false;    // false: the program could not be started (see error)
    bool timed_out = false;  // the time-out expired and the child was ended
    bool stopped = false;    // the stop flag was raised and the child was ended
    int exit_code = -1;      // valid when started, not timed out or stopped, and the child exited normally
    bool crashed = false;    // ended by a signal
    QString out;             // standard output (UTF-8, bad bytes replaced); merged output when merged
    QString err;             // standard error unless merged
    QString error;           // why the start failed
    bool ok() const { return started && !timed_out && !stopped && !crashed && exit_code == 0; }
};

struct Options {
    int timeout_ms = -1;  // whole run; < 0 waits without limit
    bool merge_channels = false;
    // Raised from any thread: the child and its children are ended and the run returns `stopped`.
    const std::atomic<bool>* stop = nullptr;
    // Called once the child runs.
    std::function<void()> on_started;
    // Standard output (merged output when merged) as it arrives, in raw chunks; `out` then stays empty.
    std::function<void(const QByteArray&)> on_output;
    // When set, the child's temporary folder (TEMP, TMP and TMPDIR).
    QString temp_dir;
};

// Child processes get the hidden-window flags and an empty standard input.
Result run(const QString& program, const QStringList& args, const Options& options);
Result run(const QString& program, const QStringList& args, int timeout_ms = -1, bool merge_channels = false);

}  // namespace process_runner
