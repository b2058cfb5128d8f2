/*
 * Connects one run_job call to the window's hooks: it builds the request from the current options,
 * wraps each hook for the runner, and turns what the runner reports into log lines, status texts
 * and progress. Engine lines pass through handle_line and arriving files through on_file; both
 * feed the same LinkResults. When the job ends, by return or by exception, report writes the
 * closing block from those results before done or fatal is called. A job that returns as cancelled
 * gets its block and no done.
 */
#include "window_job.h"

#include <QFileInfo>

#include "downloaded_files.h"
#include "engine_output.h"
#include "error_causes.h"
#include "errors.h"
#include "job_runner.h"
#include "link_results.h"

namespace download {
namespace {

QString tr2(bool chinese, const char* zh, const char* en) {
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

}  // namespace

void run_window_job(const QStringList& urls, const QString& folder, JobControl& job,
                    const WindowJobHooks& hooks) {
    // Asks for the language at each call, so switching it during a job affects the next text.
    auto t = [&](const char* zh, const char* en) { return tr2(hooks.chinese(), zh, en); };
    // Given to the engine update and the conversion, whose own messages thus pass through
    // runtime_message before they reach the log.
    const Notify translated_log = [&](const QString& message) { hooks.log(hooks.runtime_message(message)); };
    const int links = static_cast<int>(urls.size());
    qsizetype files_seen = 0;
    LinkResults results(urls, folder);

    // Writes the closing block for every ending. Partial files are looked up only after a cancel,
    // among the links that had started; other endings pass an empty list.
    auto report = [&](JobEnding ending, const QString& fatal_message = {}) {
        const QStringList partials =
            ending == JobEnding::Cancelled ? partial_files(folder, results.started()) : QStringList();
        for (const BlockLine& line :
             result_block(results.results(), ending, partials, hooks.chinese(), fatal_message)) {
            if (!line.file.isEmpty() && hooks.log_file) {
                hooks.log_file(line.text, line.file);
            } else {
                hooks.log(line.text);
            }
        }
    };

    // The order of the tests matters: link markers and progress lines are consumed here and return
    // early, so neither reaches the log. Everything else is logged in its friendly wording.
    auto handle_line = [&](const QString& line) {
        if (const auto link = parse_link_marker(line)) {
            results.on_link_marker(*link);
            return;
        }
        if (const auto parsed = parse_progress(line)) {
            // After a cancel the engine's last words are not shown as progress.
            if (job.cancel_requested()) return;
            Progress progress;
            progress.percent = parsed->percent;
            progress.speed = parsed->speed;
            progress.eta = parsed->eta;
            progress.total_items = links;
            // The item number is estimated from files that arrived. With 3 links and 1 file so far
            // it shows 2 of 3; after the third file the cap holds it at 3 instead of 4. A link
            // that yields several files moves the number on by more than one.
            progress.current_item = std::min(static_cast<int>(files_seen) + 1, links);
            hooks.progress(progress);
            return;
        }
        hooks.log(friendly_line(line, hooks.chinese()));
        // Tests the raw engine line, since the friendly wording logged above need not keep the
        // "ERROR:" text.
        if (line.contains(QLatin1String("ERROR:"))) {
            // After a cancel the engine's complaints about being stopped are no link's failure.
            if (!job.cancel_requested()) results.on_error(line);
            if (const auto fix = fix_line(line, hooks.chinese())) hooks.log(*fix);
        }
    };

    try {
        // The options are read once here, so the browser and conversion flags stay fixed for the
        // whole job. Audio-only jobs skip the iPhone pass even with that option on.
        const Options options = hooks.options();
        JobRequest request;
        request.folder = folder;
        request.with_browser = browser_chosen(options.browser);
        request.convert = options.iphone_compatible && !options.audio_only;
        JobHooks runner;
        runner.build_command = hooks.build_command;
        runner.on_run_begin = [&] { results.begin_run(); };
        runner.on_line = handle_line;
        // A file outside the folder is only logged and belongs to no result. A duplicate still
        // counts as its link's file, but leaves files_seen alone so that the item number does not
        // advance twice for one file.
        runner.on_file = [&](const QString& path, FileVerdict verdict) {
            if (verdict == FileVerdict::Outside) hooks.log(outside_folder_message(path, hooks.chinese()));
            if (verdict == FileVerdict::Added) ++files_seen;
            if (verdict == FileVerdict::Added || verdict == FileVerdict::Duplicate) results.on_file(path);
        };
        runner.force_update = [&] { return hooks.check_update(translated_log); };
        runner.on_step = [&](RetryStep step) {
            switch (step) {
                case RetryStep::Anonymous:
                    hooks.log(t("登录模式未成功，正在自动切换为匿名模式重试…",
                                "Browser login did not work. Retrying anonymously…"));
                    hooks.status(t("登录模式失败，正在使用匿名模式重试…", "Retrying anonymously…"));
                    break;
                // Sets the status without a log line of its own; check_update receives
                // translated_log and can write its messages there.
                case RetryStep::Updating:
                    hooks.status(
                        t("Instagram响应异常，正在获取兼容更新…",
                          "Instagram returned an unexpected response. Checking compatibility updates…"));
                    break;
                case RetryStep::Rerun:
                    hooks.log(t("兼容更新完成，正在自动重试Instagram链接…",
                                "Compatibility update complete. Retrying the Instagram link…"));
                    break;
            }
        };
        runner.convert = [&](const QString& path, const std::atomic<bool>* stop) {
            return hooks.convert(path, translated_log, stop);
        };
        runner.on_converting = [&](const QString&) {
            hooks.status(t("正在转换为 iPhone 相册兼容格式…", "Converting for iPhone Photos compatibility…"));
        };
        // Hands over both paths so that the results can exchange the original for the converted
        // file; the closing block is built from them later.
        runner.on_converted = [&](const QString& path, const QString& converted) {
            results.on_converted(path, converted);
        };
        // Only logs the failure, with the bare file name and the translated reason. The job's exit
        // code reflects it through conversion_failed below.
        runner.on_convert_failed = [&](const QString& path, const QString& error) {
            const QString name = QFileInfo(path).fileName();
            const QString message = hooks.runtime_message(error);
            hooks.log(
                hooks.chinese()
                    ? QStringLiteral("iPhone 兼容转换失败：%1：%2").arg(name, message)
                    : QStringLiteral("iPhone compatibility conversion failed: %1: %2").arg(name, message));
        };
        const JobResult result = run_job(request, job, runner);
        if (result.cancelled) {
            report(JobEnding::Cancelled);
            return;
        }
        report(JobEnding::Finished);
        // A failed conversion turns the exit code into 1 even when the engine itself ended with 0.
        hooks.done(result.conversion_failed ? 1 : result.last.exit_code);
    } catch (const tovalo::FileNotFoundError&) {
        // The exception may come from any point of the job, so both flags are lowered here;
        // otherwise the job could go on looking busy after it has ended.
        job.set_engine_running(false);
        job.set_converting(false);
        const QString text = t("视频下载引擎不可用，请检查网络连接后重试。",
                               "The download engine is unavailable. Check your connection and try again.");
        // A requested cancel outranks the error in the block: what was thrown while stopping is
        // then reported as a cancelled job.
        report(job.cancel_requested() ? JobEnding::Cancelled : JobEnding::Fatal, text);
        hooks.fatal(text);
    } catch (const std::exception& error) {
        job.set_engine_running(false);
        job.set_converting(false);
        // Engine management speaks Chinese; an English user gets its English.
        const QString message = hooks.runtime_message(QString::fromUtf8(error.what()));
        // The block gets the bare message, while fatal below gets it with a lead-in about the
        // start.
        report(job.cancel_requested() ? JobEnding::Cancelled : JobEnding::Fatal, message);
        hooks.fatal(hooks.chinese() ? QStringLiteral("下载程序启动失败：%1").arg(message)
                                    : QStringLiteral("Could not start the downloader: %1").arg(message));
    }
}

}  // namespace download
