/*
 * Runs the engine under the retry policy, collects the files its output lines name and then passes
 * them through the conversion hook. The file list and the time-out mark span all tries of the job,
 * while `last` holds just the latest run. The job's cancel flag goes into the engine run and into
 * each conversion, and is read again between the steps.
 */
#include "job_runner.h"

#include "engine_output.h"

namespace download {

QString JobResult::error_line() const {
    // Each hit overwrites the one before, so the order of the two lists decides which stream wins.
    QString found;
    for (const QStringList* lines : {&last.out_lines, &last.err_lines}) {
        for (const QString& line : *lines) {
            if (line.contains(QLatin1String("ERROR:"))) found = line;
        }
    }
    return found;
}

JobResult run_job(const JobRequest& request, JobControl& job, const JobHooks& hooks) {
    JobResult result;
    DownloadedFiles downloaded(request.folder, request.bare_path_lines);

    auto handle_line = [&](const QString& line) {
        std::optional<QString> path = parse_downloaded_file(line);
        // The marker form is tried first; a bare path is looked for only when the request allows
        // it.
        if (!path && request.bare_path_lines) {
            const QString bare = path_of_line(line);
            if (!bare.isEmpty()) path = bare;
        }
        if (path) {
            const FileVerdict verdict = downloaded.add(*path);
            // A bare line that names nothing on disk is an ordinary line after all.
            if (verdict != FileVerdict::Missing || parse_downloaded_file(line)) {
                if (hooks.on_file) hooks.on_file(*path, verdict);
                return;
            }
        }
        if (hooks.on_line) hooks.on_line(line);
    };

    // Clears the flags on every way out, also when build_command or the engine start throws.
    struct ClearFlags {
        JobControl& job;
        ~ClearFlags() {
            job.set_engine_running(false);
            job.set_converting(false);
        }
    } clear{job};

    RetryHooks retry;
    retry.run = [&](bool use_browser) {
        const QStringList command = hooks.build_command(use_browser);
        if (hooks.on_run_begin) hooks.on_run_begin();
        EngineRunOptions options;
        options.merge_channels = request.merge_channels;
        options.keep_output = request.keep_output;
        options.timeout_ms = request.run_timeout_ms;
        options.stop = &job.cancel_flag();
        options.on_started = [&] { job.set_engine_running(true); };
        options.on_ended = [&] { job.set_engine_running(false); };
        options.on_line = handle_line;
        EngineRunResult run = run_engine(command, options);
        // Set but never cleared here: one timed-out try marks the whole job and, through
        // retry.cancelled, ends the retries.
        if (run.timed_out) result.timed_out = true;
        return run;
    };
    retry.force_update = hooks.force_update;
    retry.on_step = hooks.on_step;
    // A run that hit the time-out is not tried again: the next would most likely hang the same way.
    retry.cancelled = [&] { return job.cancel_requested() || result.timed_out; };
    result.last = run_with_retries(request.with_browser, retry);
    // Taken before the cancel check, so a cancelled job still names the files that arrived.
    result.files = downloaded.paths();
    if (job.cancel_requested()) {
        result.cancelled = true;
        return result;
    }

    // Files that did arrive are converted even when another link failed: the option is about them.
    if (request.convert && hooks.convert && !result.files.isEmpty()) {
        job.set_converting(true);
        // `path` refers into result.files, so assigning the converted path below replaces the
        // entry in place.
        for (QString& path : result.files) {
            if (job.cancel_requested()) break;
            if (hooks.on_converting) hooks.on_converting(path);
            try {
                const QString converted = hooks.convert(path, &job.cancel_flag());
                if (!converted.isEmpty()) {
                    if (hooks.on_converted) hooks.on_converted(path, converted);
                    path = converted;
                }
            } catch (const std::exception& error) {
                // A throw after a cancel counts as the effect of the cancel, not as a failed
                // conversion.
                if (job.cancel_requested()) break;
                result.conversion_failed = true;
                if (hooks.on_convert_failed) hooks.on_convert_failed(path, QString::fromUtf8(error.what()));
            }
        }
        job.set_converting(false);
    }
    // Read once more, since a cancel may have come during the conversions.
    result.cancelled = job.cancel_requested();
    return result;
}

}  // namespace download
