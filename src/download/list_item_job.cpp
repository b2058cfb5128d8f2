/*
 * Runs one link through the engine and folds what happens into one outcome. run_list_item gives
 * run_job a set of hooks that sort the engine's output, pass reports on to the caller and record
 * results in local variables; the final state is then chosen from those. The hooks capture these
 * locals by reference, so they must not be called after run_list_item returns.
 */
#include "list_item_job.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "errors.h"
#include "job_runner.h"
#include "link_results.h"
#include "media_compat.h"

namespace download {

QStringList item_command(const QStringList& prefix, const ItemRequest& request, bool use_browser,
                         const QString& ffmpeg_dir) {
    // The steps below rely on build_arguments putting "--" before the links: options inserted
    // after it would be read as links.
    QStringList args = build_arguments(prefix, engine_options(request.options), {request.link},
                                       request.options.folder, use_browser, ffmpeg_dir);
    // Before the download begins, so that the row shows the title while it downloads.
    const qsizetype links_start = args.lastIndexOf(QStringLiteral("--"));
    // Both inserts use the same index, so the later one ends up in front: "--print", then its
    // template, then "--" and the link. The j conversion prints the title as JSON, which keeps a
    // title with line breaks on one line.
    args.insert(links_start, QStringLiteral("before_dl:") + TITLE_MARKER + QStringLiteral("%(title)j"));
    args.insert(links_start, QStringLiteral("--print"));
    return args;
}

std::optional<QString> parse_title(const QString& line) {
    if (!line.startsWith(TITLE_MARKER)) return std::nullopt;
    // The title is a bare JSON string, and QJsonDocument takes only an array or object at the top,
    // hence the brackets: "A" is parsed as ["A"]. A null title fails the string test below and
    // gives nullopt.
    const QByteArray json = "[" + line.mid(TITLE_MARKER.size()).trimmed().toUtf8() + "]";
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray() || document.array().size() != 1 || !document.array().at(0).isString())
        return std::nullopt;
    return document.array().at(0).toString();
}

ItemOutcome run_list_item(const ItemRequest& request, JobControl& job, const ItemEnvironment& environment,
                          const ItemReports& reports) {
    ItemOutcome outcome;
    LinkResults results({request.link}, request.options.folder);
    QString error_line;

    JobRequest job_request;
    job_request.folder = request.options.folder;
    job_request.with_browser = browser_chosen(request.options.browser);
    // An audio-only row has no video to make fit for the iPhone, even when the option is on.
    job_request.convert = request.options.iphone_compatible && !request.options.audio_only;

    JobHooks hooks;
    hooks.build_command = [&](bool use_browser) {
        return item_command(environment.engine_prefix(), request, use_browser, environment.ffmpeg_dir);
    };
    hooks.force_update = environment.force_update;
    // Clears the error of an earlier run, so that it does not explain the failure of this one.
    hooks.on_run_begin = [&] {
        results.begin_run();
        error_line.clear();
    };
    // The first match wins, and markers, titles and progress do not reach the log; error lines do,
    // like any other text.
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
            // After a cancel request progress is dropped but the line still counts as handled, so
            // it does not spill into the log.
            if (!job.cancel_requested() && reports.progress) reports.progress(*progress);
            return;
        }
        // Errors printed once a cancel was requested are logged but not kept as the row's error.
        if (line.contains(QLatin1String("ERROR:")) && !job.cancel_requested()) {
            error_line = line.trimmed();
            results.on_error(line);
        }
        if (reports.line) reports.line(line);
    };
    hooks.on_file = [&](const QString& path, FileVerdict verdict) {
        if (verdict == FileVerdict::Added || verdict == FileVerdict::Duplicate) results.on_file(path);
    };
    hooks.convert = environment.convert;
    hooks.on_converting = [&](const QString&) {
        if (reports.converting) reports.converting();
    };
    hooks.on_converted = [&](const QString& path, const QString& converted) {
        results.on_converted(path, converted);
    };
    QString conversion_error;
    // With several failed conversions the last error is the one kept.
    hooks.on_convert_failed = [&](const QString&, const QString& error) { conversion_error = error; };

    try {
        const JobResult result = run_job(job_request, job, hooks);
        // Set before the cancel check, so that a cancelled outcome also names the files that
        // arrived.
        outcome.files = result.files;
        if (result.cancelled) {
            outcome.state = ItemState::Cancelled;
            return outcome;
        }
        // The results were built from a single link, so the first one is this row's.
        const LinkResult link = results.results().front();
        const bool saved = link.outcome == LinkOutcome::Saved || link.outcome == LinkOutcome::AlreadyHere;
        if (saved || !conversion_error.isEmpty()) {
            // A conversion runs only on a file that arrived: whatever became of it, the file is saved.
            outcome.state =
                link.outcome == LinkOutcome::AlreadyHere ? ItemState::AlreadyThere : ItemState::Saved;
            if (saved && !link.path.isEmpty()) outcome.files = QStringList{link.path};
            if (!conversion_error.isEmpty()) {
                outcome.state = ItemState::SavedUnconverted;
                // A failed conversion outranks both Saved and AlreadyThere, and the missing ffmpeg
                // is looked at only without one.
                outcome.error = media_compat::CONVERSION_FAILED_PREFIX + conversion_error;
            } else if (request.options.audio_only && environment.ffmpeg_dir.isEmpty()) {
                outcome.state = ItemState::SavedUnconverted;
                outcome.error = media_compat::MP3_NEEDS_FFMPEG;
            }
        } else {
            outcome.state = ItemState::Failed;
            // The engine's own line comes first, then the timeout, then the exit code: code 1
            // without an error line gives "ERROR: the engine ended with code 1 and no file".
            outcome.error = !error_line.isEmpty() ? error_line
                            : result.timed_out
                                ? QStringLiteral("ERROR: the engine did not finish in time")
                                : QStringLiteral("ERROR: the engine ended with code %1 and no file")
                                      .arg(result.last.exit_code);
        }
    } catch (const std::exception& error) {
        // An exception after a cancel request counts as the cancel, not as a failure; its text is
        // kept either way.
        outcome.state = job.cancel_requested() ? ItemState::Cancelled : ItemState::Failed;
        outcome.error = QString::fromUtf8(error.what());
    }
    return outcome;
}

}  // namespace download
