#pragma once
// One engine run through the process driver: lines as they arrive, the exit code, and whether
// Instagram answered with its empty media response.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace download {

struct EngineRunOptions {
    bool merge_channels = true;  // the window reads one stream; the bot reads output and errors apart
    const std::atomic<bool>* stop = nullptr;
    int timeout_ms = -1;  // the whole run; < 0 waits without limit
    std::function<void()> on_started;
    std::function<void()> on_ended;  // after the child (and its children) ended, also when stopped
    // Each line of standard output (merged output when merged), trailing whitespace removed.
    std::function<void(const QString&)> on_line;
    bool keep_output = false;  // keep the lines in the result
};

struct EngineRunResult {
    int exit_code = 1;  // a crash or a stop counts as 1
    bool stopped = false;
    bool timed_out = false;       // ended by the time-out
    bool instagram_seen = false;  // in either stream
    QStringList out_lines;        // when kept
    QStringList err_lines;        // when kept and not merged
};

// Throws tovalo::ToolMissingError when the engine file is missing, tovalo::SystemCallError when it cannot
// be started for another reason.
EngineRunResult run_engine(const QStringList& command, const EngineRunOptions& options);

}  // namespace download
