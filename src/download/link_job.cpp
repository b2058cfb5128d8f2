/*
 * Turns requested links into outcomes, either with a job for one link (run_link) or with one
 * engine process for several (SharedJob, entered through run_shared). For one link, hooks sort the
 * engine's lines into titles, progress, files and errors, and the outcome is read from what they
 * gathered. In a shared run a cursor tells which link a line belongs to, and links can end while
 * the engine goes on with the next. Links still open when the engine stops are settled afterwards,
 * some of them by a further run_link. Both ways use fit_files for the size limit.
 */
#include "link_job.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <stdexcept>

#include "engine_command.h"
#include "engine_run.h"
#include "job_runner.h"
#include "link_results.h"
#include "shared_output.h"

namespace download {
namespace {

// Smaller copies of the files over the limit, made under the job's cancel flag; false when cancelled.
bool fit_files(const DownloadRequest& request, JobControl& job, const LinkEnvironment& environment,
               const LinkReports& reports, LinkOutcome& outcome) {
    for (const QString& file : outcome.files) {
        // The limit is inclusive: a file of exactly fit_limit bytes is left alone.
        if (QFileInfo(file).size() <= request.options.fit_limit) continue;
        if (reports.converting) reports.converting();
        // Counts as the job's running work: a cancel or a stop request ends ffmpeg at once.
        job.set_converting(true);
        const media_compat::FitResult fit =
            environment.fit(file, request.options.fit_limit, &job.cancel_flag());
        job.set_converting(false);
        if (fit.kind == media_compat::FitResult::Cancelled) return false;
        // Results other than AlreadyFits are recorded in `fits`, failures included; outcome.files
        // keeps naming the files that were measured.
        if (fit.kind != media_compat::FitResult::AlreadyFits) outcome.fits.push_back({file, fit});
    }
    return true;
}

}  // namespace

std::optional<QString> parse_title(const QString& line) { return parse_json_marker(line, TITLE_MARKER); }

// The hooks hold references to the locals here, which works because run_job is done with them
// before this function returns. The outcome combines two sources: run_job gives the final file
// paths and the exit code, and `results` tells whether the link was saved or already there.
LinkOutcome run_link(const DownloadRequest& request, JobControl& job, const LinkEnvironment& environment,
                     const LinkReports& reports) {
    LinkOutcome outcome;
    // Taken before the first try, so that on a cancel partial_files gets a start time that covers
    // all tries of this call.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    LinkResults results({request.link}, request.options.folder);
    QString error_line;

    JobRequest job_request;
    job_request.folder = request.options.folder;
    job_request.with_browser = request.options.browser != Browser::None;
    // An audio-only download has no use for the iPhone pass, even when the option is on.
    job_request.convert = request.options.iphone_compatible && !request.options.audio_only;
    job_request.bare_path_lines = true;
    job_request.run_timeout_ms = environment.run_timeout_ms;

    CommandSetup setup;
    setup.ffmpeg_dir = environment.ffmpeg_dir;
    setup.progress_seconds = environment.progress_seconds;

    JobHooks hooks;
    hooks.build_command = [&](bool use_browser) {
        // Asked for anew on each try, because a forced update may have come between two of them.
        setup.engine_prefix = environment.engine_prefix();
        return engine_command(setup, request, use_browser);
    };
    hooks.force_update = environment.force_update;
    hooks.on_step = reports.step;
    hooks.on_run_begin = [&] {
        // Each try starts clean: an error of a failed first try must not become the detail of a
        // later one.
        results.begin_run();
        error_line.clear();
    };
    hooks.on_line = [&](const QString& line) {
        if (parse_json_marker(line, START_MARKER)) return;
        if (const auto link = parse_link_marker(line)) {
            results.on_link_marker(*link);
            return;
        }
        if (const auto title = parse_title(line)) {
            if (reports.title) reports.title(*title);
            return;
        }
        if (const auto progress = parse_progress(line)) {
            // Progress stops as soon as a cancel is requested, while titles and ordinary lines
            // still pass.
            if (!job.cancel_requested() && reports.progress) reports.progress(*progress);
            return;
        }
        // Errors printed after a cancel are only logged; the last one before it becomes the detail
        // of a failure.
        if (line.contains(QLatin1String("ERROR:")) && !job.cancel_requested()) {
            error_line = line.trimmed();
            results.on_error(line);
        }
        if (reports.line) reports.line(line);
    };
    hooks.on_file = [&](const QString& path, FileVerdict verdict) {
        // Duplicate counts like Added, since the file is there either way. Missing, which a marker
        // line can still bring, is neither recorded nor reported.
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
        // With several failed files each is reported, but the outcome keeps only the last error.
        conversion_error = error;
        if (reports.conversion_failed) reports.conversion_failed(path, error);
    };

    // Works on the shared `outcome`, so files already copied from the job's result stay in it
    // beside the partial ones.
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
        // Checked before the link's status, so a cancelled job ends as Cancelled even if its file
        // had arrived.
        if (result.cancelled) return cancelled();
        // `results` was built with exactly one link, so the first entry is this one.
        const LinkResult link = results.results().front();
        const bool saved = link.outcome == LinkStatus::Saved || link.outcome == LinkStatus::AlreadyHere;
        if (saved || !conversion_error.isEmpty()) {
            // A conversion runs only on a file that arrived: whatever became of it, the file is saved.
            outcome.state =
                link.outcome == LinkStatus::AlreadyHere ? ItemState::AlreadyThere : ItemState::Saved;
            // Overrides the state chosen above, so a file that was already there but failed to
            // convert is SavedUnconverted too.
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
            // From the most to the least specific cause: a time-out hides an error line seen
            // before it, though that line stays in `detail`. NoFile is left for a run that ended
            // with no file and no error line.
            if (result.timed_out)
                outcome.problem = Problem::TimedOut;
            else if (result.last.instagram_seen)
                outcome.problem = Problem::InstagramEmpty;
            else
                outcome.problem = error_line.isEmpty() ? Problem::NoFile : Problem::EngineError;
        }
    } catch (const std::exception& error) {
        // A throw after a cancel is most likely its consequence, so it is told as Cancelled and
        // not as a missing engine.
        if (job.cancel_requested()) return cancelled();
        outcome.state = ItemState::Failed;
        outcome.problem = Problem::EngineUnavailable;
        outcome.detail = QString::fromUtf8(error.what());
        return outcome;
    }
    // Runs after the conversion, so the size measured is that of the converted file. A limit of 0
    // turns the step off.
    if (request.options.fit_limit > 0 && environment.fit && is_saved(outcome.state)) {
        if (!fit_files(request, job, environment, reports, outcome) || job.cancel_requested())
            return cancelled();
    }
    return outcome;
}

namespace {

// One shared engine run over several links, and what became of each.
class SharedJob {
  public:
    // Takes the options of the first request for the whole run, so there must be at least one
    // request and all must have the same options. The folder is listed here, before the engine
    // starts, because saved() later tells old files from new ones by these names.
    SharedJob(const SharedRun& run, JobControl& job, const LinkEnvironment& environment)
        : run_(run),
          job_(job),
          environment_(environment),
          options_(run.requests.front().options),
          states_(run.requests.size()),
          downloaded_(options_.folder, true) {
        for (const DownloadRequest& request : run.requests) links_ << request.link;
        folder_ = QFileInfo(options_.folder).canonicalFilePath();
        // canonicalFilePath is empty for a folder that does not exist yet; the name set then stays
        // empty and each file counts as new.
        if (!folder_.isEmpty()) {
            const QStringList names = QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System);
            names_before_ = QSet<QString>(names.begin(), names.end());
        }
    }

    // Two phases: during run_engine, on_line ends the links it can; after it, the loop below
    // settles those still open. Conversions and follow-up runs in that loop can take long, so the
    // cancel flag is read again before each open link.
    void run() {
        const QDateTime started = QDateTime::currentDateTimeUtc();
        RunCursor cursor(links_);
        EngineRunResult result;
        try {
            CommandSetup setup;
            setup.ffmpeg_dir = environment_.ffmpeg_dir;
            setup.progress_seconds = environment_.progress_seconds;
            setup.engine_prefix = environment_.engine_prefix();
            const bool with_browser = options_.browser != Browser::None;
            QStringList command = engine_command(setup, options_, links_, with_browser);
            // Windows starts no longer command line; the links then go in a file deleted after the run.
            QTemporaryDir batch_dir;
            // The command is first built with the links in it just to be measured. batch_dir must
            // stay in this scope until run_engine returns, since its destructor deletes the file
            // the engine reads.
            if (command_length(command) > SAFE_COMMAND_LENGTH) {
                const QString batch = batch_dir.filePath(QStringLiteral("links.txt"));
                QSaveFile file(batch);
                // QSaveFile puts the file at its final name only on commit, so the commit must
                // come before the engine starts.
                if (!batch_dir.isValid() || !file.open(QIODevice::WriteOnly) ||
                    file.write((links_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 ||
                    !file.commit())
                    throw std::runtime_error("cannot write the batch file of links");
                command = engine_command(setup, options_, links_, with_browser, batch);
            }
            if (environment_.before_start) environment_.before_start();
            // The time-out grows with the number of links: 4 links at 60000 ms each give the run
            // 240000 ms. A negative limit leaves timeout_ms at its default.
            EngineRunOptions options;
            options.stop = &job_.cancel_flag();
            // The client's limit is for one link.
            if (environment_.run_timeout_ms >= 0)
                options.timeout_ms = environment_.run_timeout_ms * int(links_.size());
            options.on_started = [this] { job_.set_engine_running(true); };
            options.on_ended = [this] { job_.set_engine_running(false); };
            // The cursor must see each line, also those on_line ignores, because its position
            // after the run decides which links count as reached.
            options.on_line = [&](const QString& line) { on_line(cursor.place(line), line); };
            result = run_engine(command, options);
        } catch (const std::exception& error) {
            // The throw may have come before on_ended could clear the flag.
            job_.set_engine_running(false);
            if (job_.cancel_requested()) return end_cancelled(started);
            LinkOutcome outcome;
            outcome.problem = Problem::EngineUnavailable;
            outcome.detail = QString::fromUtf8(error.what());
            for (std::size_t i = 0; i < states_.size(); ++i) end(i, outcome);
            return;
        }
        if (job_.cancel_requested()) return end_cancelled(started);
        // The first link not reached takes the blame for a run that broke off. Without a login, 5
        // links and cursor.next() at 2: links 0 and 1 were reached, link 2 fails with the run's
        // result, and 3 and 4 go back as Waiting. If link 2 went back as well, a run that dies
        // before its first link would end none and could repeat forever.
        bool first_unreached = true;
        for (std::size_t i = 0; i < states_.size(); ++i) {
            if (states_[i].ended) continue;
            if (job_.cancel_requested()) return end_cancelled(started);
            const bool reached = qsizetype(i) < cursor.next();
            // A run with a login that failed before it came here (the browser's cookies could not be
            // read) leaves every link to its anonymous run.
            const bool anonymous_next = options_.browser != Browser::None && !result.timed_out;
            if (!reached && !first_unreached && !anonymous_next) {
                // The run ended before it came here (a time-out, a crash): the queue runs it again.
                LinkOutcome outcome;
                outcome.state = ItemState::Waiting;
                end(i, outcome);
                continue;
            }
            if (!reached) first_unreached = false;
            // Files win over errors: a link that named a file is saved even if the engine also
            // printed an error for it.
            if (!states_[i].files.isEmpty())
                end(i, saved(i));
            else if ((reached || anonymous_next) && follow_up_wanted(i))
                follow_up(i);
            else
                end(i, failed(i, result));
        }
    }

  private:
    // What the engine's lines have told of one link so far. `ended` is what keeps the later passes
    // from settling the link again.
    struct State {
        QStringList files;
        QString error;
        bool instagram = false;
        bool ended = false;
    };

    // Called for each engine line while the engine still runs. Lines are matched from the most
    // specific marker down; what matches none is logged, and kept as the link's error if it holds
    // "ERROR:".
    void on_line(const RunCursor::Place& place, const QString& line) {
        // A line past the last link still goes to the log, on the last one.
        const std::size_t index = place.index >= 0 ? std::size_t(place.index) : states_.size() - 1;
        const LinkReports& reports = run_.reports[index];
        State& state = states_[index];
        // Read once, so that the whole line is handled under one answer. After a cancel no link is
        // ended here; run() leaves that to end_cancelled.
        const bool cancelled = job_.cancel_requested();
        if (place.begins) {
            // The engine is past the links before this one: one that named no file and no error is
            // over too, and is told before this one begins.
            for (std::size_t before = 0; before < index && !cancelled; ++before) {
                // Links with files or with another try due stay open for the loop in run(). The
                // empty result stands in because the real one exists only once run_engine has
                // returned.
                if (!states_[before].ended && states_[before].files.isEmpty() && !follow_up_wanted(before))
                    end(before, failed(before, {}));
            }
            if (run_.begun) run_.begun(index);
        }
        // Tested before the markers return, and never cleared: one such line is enough to make the
        // link due for a follow-up.
        if (line.contains(INSTAGRAM_EMPTY)) state.instagram = true;
        if (parse_json_marker(line, START_MARKER) || parse_json_marker(line, LINK_MARKER)) return;
        if (const auto title = parse_title(line)) {
            if (reports.title) reports.title(*title);
            return;
        }
        if (const auto progress = parse_progress(line)) {
            if (!cancelled && reports.progress) reports.progress(*progress);
            return;
        }
        if (const auto path = parse_downloaded_file(line)) {
            const FileVerdict verdict = downloaded_.add(*path);
            // downloaded_ is shared by all links of the run, so Duplicate can mean that another
            // link brought the file; it is still a file of this one.
            if (verdict == FileVerdict::Added || verdict == FileVerdict::Duplicate) state.files << *path;
            if (verdict == FileVerdict::Outside && reports.refused) reports.refused(*path);
        } else {
            if (line.contains(QLatin1String("ERROR:")) && !cancelled) state.error = line.trimmed();
            if (reports.line) reports.line(line);
        }
        // A link is told as soon as it is over, while the engine goes on with the next.
        if (place.ends && place.index >= 0 && !cancelled && !state.ended) {
            if (!state.files.isEmpty())
                end(index, saved(index));
            else if (!follow_up_wanted(index))
                end(index, failed(index, {}));
        }
    }

    // With a login, a link without files still has its anonymous try ahead. Without one, only the
    // empty Instagram answer is worth an update and a rerun.
    bool follow_up_wanted(std::size_t index) const {
        return options_.browser != Browser::None || states_[index].instagram;
    }

    // The flag is set before the callback, so the link already counts as over when the client
    // hears of it.
    void end(std::size_t index, const LinkOutcome& outcome) {
        states_[index].ended = true;
        if (run_.ended) run_.ended(index, outcome);
    }

    // Links that had not ended: Cancelled, the one under way with its unfinished files named.
    void end_cancelled(const QDateTime& started) {
        bool first = true;
        for (std::size_t i = 0; i < states_.size(); ++i) {
            if (states_[i].ended) continue;
            LinkOutcome outcome;
            outcome.state = ItemState::Cancelled;
            // The search covers the folder and knows no links, so its result goes to one link
            // only; giving it to all would name the same files several times.
            if (first) outcome.partial_files = partial_files(options_.folder, started);
            first = false;
            end(i, outcome);
        }
    }

    // The link's own error comes before the run's time-out, unlike in run_link: the time-out may
    // have struck while another link was under way. A link with an error line in a timed-out run
    // is thus EngineError, or InstagramEmpty if that was seen.
    LinkOutcome failed(std::size_t index, const EngineRunResult& result) const {
        const State& state = states_[index];
        LinkOutcome outcome;
        outcome.state = ItemState::Failed;
        outcome.detail = state.error;
        outcome.exit_code = result.exit_code;
        if (state.error.isEmpty() && result.timed_out)
            outcome.problem = Problem::TimedOut;
        else if (state.instagram)
            outcome.problem = Problem::InstagramEmpty;
        else
            outcome.problem = state.error.isEmpty() ? Problem::NoFile : Problem::EngineError;
        return outcome;
    }

    // Needs at least one file in the link's state, as the first one decides between AlreadyThere
    // and Saved.
    LinkOutcome saved(std::size_t index) {
        const DownloadRequest& request = run_.requests[index];
        const LinkReports& reports = run_.reports[index];
        LinkOutcome outcome;
        outcome.files = states_[index].files;
        const QFileInfo first(outcome.files.first());
        // Compares canonical folders, so a symbolic link in the path does not matter, and a file
        // in a subfolder never matches. A file that an earlier link of this run brought is not in
        // the list from before the start, so it counts as Saved.
        const bool before = first.canonicalPath() == folder_ && names_before_.contains(first.fileName());
        outcome.state = before ? ItemState::AlreadyThere : ItemState::Saved;
        QString conversion_error;
        if (options_.iphone_compatible && !options_.audio_only && environment_.convert) {
            job_.set_converting(true);
            // A failed file keeps its old path and the loop goes on to the next; the last error
            // becomes the detail.
            for (QString& path : outcome.files) {
                if (job_.cancel_requested()) break;
                if (reports.converting) reports.converting();
                try {
                    const QString converted = environment_.convert(path, &job_.cancel_flag());
                    if (!converted.isEmpty()) path = converted;
                } catch (const std::exception& error) {
                    if (job_.cancel_requested()) break;
                    conversion_error = QString::fromUtf8(error.what());
                    if (reports.conversion_failed) reports.conversion_failed(path, conversion_error);
                }
            }
            job_.set_converting(false);
        }
        // Before the states below, so that a conversion broken off by a cancel is not told as
        // saved.
        if (job_.cancel_requested()) return cancelled_here();
        if (!conversion_error.isEmpty()) {
            outcome.state = ItemState::SavedUnconverted;
            outcome.problem = Problem::ConversionFailed;
            outcome.detail = conversion_error;
        } else if (options_.audio_only && environment_.ffmpeg_dir.isEmpty()) {
            outcome.state = ItemState::SavedUnconverted;
            outcome.problem = Problem::Mp3NeedsFfmpeg;
        }
        // outcome.files holds the converted paths by now, so the limit applies to what the user
        // will keep.
        if (request.options.fit_limit > 0 && environment_.fit) {
            if (!fit_files(request, job_, environment_, reports, outcome) || job_.cancel_requested())
                return cancelled_here();
        }
        return outcome;
    }

    // Names no partial files: it is used once the link's own files have arrived, and unfinished
    // ones are left to end_cancelled.
    static LinkOutcome cancelled_here() {
        LinkOutcome outcome;
        outcome.state = ItemState::Cancelled;
        return outcome;
    }

    // The rest of the link's retry policy, as a run of its own.
    void follow_up(std::size_t index) {
        // A copy, because the browser is switched off below for this try alone.
        DownloadRequest alone = run_.requests[index];
        const LinkReports& reports = run_.reports[index];
        auto step = [&](RetryStep s) {
            if (reports.step) reports.step(s);
        };
        // One forced update serves the whole run.
        LinkEnvironment environment = environment_;
        // The mark is set before the call, so an update that throws counts as tried too. If links
        // 1 and 3 both need it, link 1 runs the update and link 3 gets false at once.
        environment.force_update = [this] {
            if (update_tried_) return false;
            update_tried_ = true;
            return environment_.force_update && environment_.force_update();
        };
        if (alone.options.browser != Browser::None) {
            step(RetryStep::Anonymous);
            alone.options.browser = Browser::None;
            return end(index, run_link(alone, job_, environment, reports));
        }
        step(RetryStep::Updating);
        bool changed = false;
        try {
            changed = environment.force_update();
        } catch (const std::exception&) {
            changed = false;  // the update's own failure is told by the client's update hook
        }
        // Without a changed engine a rerun would only repeat the last try, so the link ends with
        // the error already recorded.
        if (!changed || job_.cancel_requested()) return end(index, failed(index, {}));
        step(RetryStep::Rerun);
        // The update has been used by now, so force_update returns false inside this run and
        // cannot start a second one.
        end(index, run_link(alone, job_, environment, reports));
    }

    // This and the next two refer to the caller's objects, which must outlive the SharedJob;
    // run_shared uses it as a temporary within one call.
    const SharedRun& run_;
    JobControl& job_;
    const LinkEnvironment& environment_;
    // Must stay declared before downloaded_, whose initializer reads the folder from it: members
    // are initialized in the order of declaration.
    const DownloadOptions options_;
    QStringList links_;
    std::vector<State> states_;
    DownloadedFiles downloaded_;
    QString folder_;
    QSet<QString> names_before_;
    bool update_tried_ = false;
};

}  // namespace

// `requests` and `reports` are parallel: the same index means the same link in both, and in the
// calls of `begun` and `ended`. An empty run returns without a callback, as SharedJob needs a
// first request to take its options from.
void run_shared(const SharedRun& run, JobControl& job, const LinkEnvironment& environment) {
    if (run.requests.empty()) return;
    // A single link shares nothing, so it goes straight to run_link, where the whole retry policy
    // applies from the first try.
    if (run.requests.size() == 1) {
        const LinkOutcome outcome = run_link(run.requests.front(), job, environment, run.reports.front());
        if (run.ended) run.ended(0, outcome);
        return;
    }
    SharedJob(run, job, environment).run();
}

}  // namespace download
