#pragma once
// The window's download job without the window: all links in one engine run per attempt, live
// progress, the retry policy, and the iPhone pass over the files that arrived. It reports through
// the hooks, which may be called on the worker's thread.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "engine_arguments.h"
#include "job_control.h"

namespace download {

struct Progress {
    double percent = 0.0;
    QString speed;
    QString eta;
    int current_item = 0;
    int total_items = 0;
};

struct WindowJobHooks {
    std::function<void(const QString&)> log;
    // A log line that names a saved file, which the panel can link to; `log` when not set.
    std::function<void(const QString& text, const QString& file)> log_file;
    std::function<void(const QString&)> status;
    std::function<void(const Progress&)> progress;
    std::function<void(int)> done;              // the job's exit code; not called after a cancel
    std::function<void(const QString&)> fatal;  // the job ended with an error
    std::function<bool()> chinese;              // interface language at this moment
    std::function<Options()> options;           // option values at this moment
    std::function<QString(const QString&)> runtime_message;
    // The full engine command for one run; may install the engine, and may throw.
    std::function<QStringList(bool use_browser)> build_command;
    // Forced engine update; true when the engine changed. May throw.
    std::function<bool(const Notify&)> check_update;
    // iPhone conversion of one file, ended early when `stop` is raised; throws on failure.
    std::function<QString(const QString&, const Notify&, const std::atomic<bool>* stop)> convert;
};

// Runs one whole job over `urls` into `folder`; reports "done" or "fatal" unless cancelled.
void run_window_job(const QStringList& urls, const QString& folder, JobControl& job,
                    const WindowJobHooks& hooks);

}  // namespace download
