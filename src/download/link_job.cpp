#include "link_job.h"

#include <QDateTime>
#include <QFileInfo>

#include "engine_command.h"
#include "job_runner.h"
#include "link_results.h"

namespace download {
namespace {

// Smaller copies of the files over the limit, made under the job's cancel flag; false when cancelled.
bool fit_files(const DownloadRequest& request, JobControl& job, const LinkEnvironment& environment,
               const LinkReports& reports, LinkOutcome& outcome) {
    for (const QString& file : outcome.files) {
        if (QFileInfo(file).size() <= request.options.fit_limit) continue;
        if (reports.converting) reports.converting();
        // Counts as the job's running work: a cancel or a stop request ends ffmpeg at once.
        job.set_converting(true);
        const media_compat::FitResult fit =
            environment.fit(file, request.options.fit_limit, &job.cancel_flag());
        job.set_converting(false);
        if (fit.kind == media_compat::FitResult::Cancelled) return false;
        if (fit.kind != media_compat::FitResult::AlreadyFits) outcome.fits.push_back({file, fit});
    }
    return true;
}

}  // namespace

std::optional<QString> parse_title(const QString& line) { return parse_json_marker(line, TITLE_MARKER); }

LinkOutcome run_link(const DownloadRequest& request, JobControl& job, const LinkEnvironment& environment,
                     const LinkReports& reports) {
    LinkOutcome outcome;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    LinkResults results({request.link}, request.options.folder);
    QString error_line;

    JobRequest job_request;
    job_request.folder = request.options.folder;
    job_request.with_browser = request.options.browser != Browser::None;
    job_request.convert = request.options.iphone_compatible && !request.options.audio_only;
    job_request.bare_path_lines = true;
    job_request.run_timeout_ms = environment.run_timeout_ms;

    CommandSetup setup;
    setup.ffmpeg_dir = environment.ffmpeg_dir;
    setup.progress_seconds = environment.progress_seconds;

    JobHooks hooks;
    hooks.build_command = [&](bool use_browser) {
        setup.engine_prefix = environment.engine_prefix();
        return engine_command(setup, request, use_browser);
    };
    hooks.force_update = environment.force_update;
    hooks.on_step = reports.step;
    hooks.on_run_begin = [&] {
        results.begin_run();
        error_line.clear();
    };
    hooks.on_line = [&](const QString& line) {
        if (const auto link = parse_link_marker(line)) {
            results.on_link_marker(*link);
            return;
        }
        if (const auto title = parse_title(line)) {
            if (reports.title) reports.title(*title);
            return;
        }
        if (const auto progress = parse_progress(line)) {
            if (!job.cancel_requested() && reports.progress) reports.progress(*progress);
            return;
        }
        if (line.contains(QLatin1String("ERROR:")) && !job.cancel_requested()) {
            error_line = line.trimmed();
            results.on_error(line);
        }
        if (reports.line) reports.line(line);
    };
    hooks.on_file = [&](const QString& path, FileVerdict verdict) {
        if (verdict == FileVerdict::Added || verdict == FileVerdict::Duplicate) results.on_file(path);
        if (verdict == FileVerdict::Outside && reports.refused) reports.refused(path);
    };
    hooks.convert = environment.convert;
    hooks.on_converting = [&](const QString&) {
        if (reports.converting) reports.converting();
    };
    hooks.on_converted = [&](const QString& path, const QString& converted) {
        results.on_converted(path, converted);
    };
    QString conversion_error;
    hooks.on_convert_failed = [&](const QString& path, const QString& error) {
        conversion_error = error;
        if (reports.conversion_failed) reports.conversion_failed(path, error);
    };

    auto cancelled = [&] {
        outcome.state = ItemState::Cancelled;
        // What a later run of the same link picks up again.
        outcome.partial_files = partial_files(request.options.folder, started);
        return outcome;
    };

    if (environment.before_start) environment.before_start();
    try {
        const JobResult result = run_job(job_request, job, hooks);
        outcome.files = result.files;
        outcome.exit_code = result.last.exit_code;
        if (result.cancelled) return cancelled();
        const LinkResult link = results.results().front();
        const bool saved = link.outcome == LinkStatus::Saved || link.outcome == LinkStatus::AlreadyHere;
        if (saved || !conversion_error.isEmpty()) {
            // A conversion runs only on a file that arrived: whatever became of it, the file is saved.
            outcome.state =
                link.outcome == LinkStatus::AlreadyHere ? ItemState::AlreadyThere : ItemState::Saved;
            if (!conversion_error.isEmpty()) {
                outcome.state = ItemState::SavedUnconverted;
                outcome.problem = Problem::ConversionFailed;
                outcome.detail = conversion_error;
            } else if (request.options.audio_only && environment.ffmpeg_dir.isEmpty()) {
                outcome.state = ItemState::SavedUnconverted;
                outcome.problem = Problem::Mp3NeedsFfmpeg;
            }
        } else {
            outcome.state = ItemState::Failed;
            outcome.detail = error_line;
            if (result.timed_out)
                outcome.problem = Problem::TimedOut;
            else if (result.last.instagram_seen)
                outcome.problem = Problem::InstagramEmpty;
            else
                outcome.problem = error_line.isEmpty() ? Problem::NoFile : Problem::EngineError;
        }
    } catch (const std::exception& error) {
        if (job.cancel_requested()) return cancelled();
        outcome.state = ItemState::Failed;
        outcome.problem = Problem::EngineUnavailable;
        outcome.detail = QString::fromUtf8(error.what());
        return outcome;
    }
    if (request.options.fit_limit > 0 && environment.fit && is_saved(outcome.state)) {
        if (!fit_files(request, job, environment, reports, outcome) || job.cancel_requested())
            return cancelled();
    }
    return outcome;
}

}  // namespace download
