#pragma once
// One link's download, whoever asked for it: engine runs under the retry policy, the iPhone pass over
// the files that arrived and, for uploads, smaller copies of files over a size limit. Runs on a
// queue thread and reports through the hooks from that thread; never throws.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "download_request.h"
#include "engine_output.h"
#include "job_control.h"
#include "link_outcome.h"
#include "retry_policy.h"

namespace download {

// What the job needs from its client.
struct LinkEnvironment {
    // The engine command prefix; may install the engine, and may throw.
    std::function<QStringList()> engine_prefix;
    // Where ffmpeg is; empty without one (single-file formats, audio in its own format).
    QString ffmpeg_dir;
    QString progress_seconds = QStringLiteral("0.2");
    int run_timeout_ms = -1;  // one engine run; < 0 waits without limit
    // Forced engine update; true when the engine changed. May throw.
    std::function<bool()> force_update;
    // The iPhone conversion of one file; throws on failure; returns the path to use from now on.
    std::function<QString(const QString& path, const std::atomic<bool>* stop)> convert;
    std::function<media_compat::FitResult(const QString& path, qint64 limit, const std::atomic<bool>* stop)>
        fit;
    // Called before the engine starts.
    std::function<void()> before_start;
};

struct LinkReports {
    std::function<void(const QString&)> title;
    std::function<void(const ParsedProgress&)> progress;
    // The iPhone pass or a smaller copy begins.
    std::function<void()> converting;
    std::function<void(RetryStep)> step;
    std::function<void(const QString& path, const QString& error)> conversion_failed;
    // A file the engine named outside the folder, never touched.
    std::function<void(const QString& path)> refused;
    // Every other engine line, for the raw log.
    std::function<void(const QString&)> line;
};

// The links of one engine run, in the order the engine takes them, all with equal options. A runner
// tells when the engine reaches a link (`begun`) and ends every link exactly once (`ended`), as soon as
// its outcome is known. A link the run did not finish ends Cancelled when the run was stopped, or
// Waiting when it was not reached for another reason: the queue decides whether it runs again.
struct SharedRun {
    std::vector<DownloadRequest> requests;
    std::vector<LinkReports> reports;  // each link's own
    std::function<void(std::size_t index)> begun;
    std::function<void(std::size_t index, const LinkOutcome& outcome)> ended;
};

// The title of a title line, or nothing for any other line.
std::optional<QString> parse_title(const QString& line);

LinkOutcome run_link(const DownloadRequest& request, JobControl& job, const LinkEnvironment& environment,
                     const LinkReports& reports);

// Every link of `run` in one engine run (one link alone goes through run_link). A link that failed and
// whose retry policy asks for more (the anonymous run after a login failure, the engine update for
// Instagram's empty answer) gets that as a run of its own; the others are not run again.
void run_shared(const SharedRun& run, JobControl& job, const LinkEnvironment& environment);

}  // namespace download
