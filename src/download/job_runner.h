#pragma once
// One download job, whoever asked for it (the window or the bot): engine runs under the retry policy,
// the files they report, and the iPhone pass over those files, all under one job's cancel flag.
// The callers differ only in the argument list they build and in what they do with the lines.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "downloaded_files.h"
#include "engine_run.h"
#include "job_control.h"
#include "retry_policy.h"

namespace download {

struct JobRequest {
    QString folder;
    bool with_browser = false;  // the first run uses the chosen browser's cookies
    bool convert = false;       // the iPhone pass over the files that arrived
    bool merge_channels = true;
    // A line that is a bare existing path counts as a downloaded file too, not only a marker line.
    bool bare_path_lines = false;
    int run_timeout_ms = -1;   // one engine run as a whole; < 0 waits without limit
    bool keep_output = false;  // the lines of the latest run stay in its result
};

struct JobHooks {
    // The full engine command for one run; may install the engine, and may throw.
    std::function<QStringList(bool use_browser)> build_command;
    // Forced engine update; true when the engine changed. May throw.
    std::function<bool()> force_update;
    std::function<void(RetryStep)> on_step;
    std::function<void()> on_run_begin;
    // Every line of standard output (merged output when merged) that names no downloaded file.
    std::function<void(const QString&)> on_line;
    std::function<void(const QString& path, FileVerdict verdict)> on_file;
    // iPhone conversion of one file, ended early when `stop` is raised; throws on failure. Returns
    // the path to use from now on.
    std::function<QString(const QString& path, const std::atomic<bool>* stop)> convert;
    std::function<void(const QString& path)> on_converting;
    std::function<void(const QString& path, const QString& converted)> on_converted;
    std::function<void(const QString& path, const QString& error)> on_convert_failed;
};

struct JobResult {
    EngineRunResult last;  // the latest engine run
    QStringList files;     // in the order reported; converted ones by their new path
    bool cancelled = false;
    bool timed_out = false;          // an engine run hit the whole-run time-out
    bool conversion_failed = false;  // at least one file stayed unconverted by a failure
    // The last line holding "ERROR:" of the latest run, standard error winning over standard output.
    QString error_line() const;
};

// Throws what build_command or the engine start throw (tovalo::ToolMissingError for a missing
// engine); the job's engine and conversion flags are clear again by then.
JobResult run_job(const JobRequest& request, JobControl& job, const JobHooks& hooks);

}  // namespace download
