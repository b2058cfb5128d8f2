/*
 * Runs a download job as child processes of the engine and turns their output into UI events.
 * build_arguments() makes the engine print marker lines, and the parsers here recognise them.
 * run_worker() gets a command from the hooks for each pass and hands it to an EngineRun, which
 * splits the output and sorts each line into finished file, progress or log text. The file list
 * and the Instagram flag are filled by reference, so run_worker() can decide on a retry and
 * convert what arrived. A cancel is polled between steps, and one seen there ends the job without
 * a done event.
 */
#include "download_job.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "errors.h"
#include "filename_policy.h"
#include "platform_utils.h"

namespace download_job {
namespace {

// Longest time a cancel waits before the worker notices it while the engine is quiet.
constexpr int kReadWaitMs = 100;

QString tr2(bool chinese, const char* zh, const char* en) {
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

// Finds the number anywhere in the label, so "720p" gives 720. A label with none of the three
// heights means no limit.
std::optional<int> height_limit(const QString& quality) {
    for (int height : {1080, 720, 480}) {
        if (quality.contains(QString::number(height))) return height;
    }
    return std::nullopt;
}

}  // namespace

QString format_selector(const Options& options) {
    if (options.audio_only) return QStringLiteral("bestaudio/best");
    const std::optional<int> height = height_limit(options.quality);
    const QString limit = height ? QStringLiteral("[height<=%1]").arg(*height) : QString();
    // The engine tries the choices between slashes from left to right, and a plus merges two
    // streams. With 720 the result starts with
    // bestvideo[vcodec^=avc1][height<=720]+bestaudio[acodec^=mp4a], and other codecs follow only
    // when that pair does not exist.
    if (options.iphone_compatible) {
        const QString preferred =
            QStringLiteral("bestvideo[vcodec^=avc1]") + limit + QStringLiteral("+bestaudio[acodec^=mp4a]");
        const QString fallback =
            height ? QStringLiteral("bestvideo") + limit + QStringLiteral("+bestaudio/best") + limit
                   : QStringLiteral("bestvideo+bestaudio/best");
        return preferred + QLatin1Char('/') + fallback;
    }
    // The closing /best carries no height, so a video with nothing at or below the limit still
    // downloads.
    return height ? QStringLiteral("bestvideo") + limit + QStringLiteral("+bestaudio/best") + limit +
                        QStringLiteral("/best")
                  : QStringLiteral("bestvideo+bestaudio/best");
}

bool browser_chosen(const QString& browser) {
    const QString lowered = browser.toLower();
    return lowered != QLatin1String("none") && lowered != QStringLiteral("不使用");
}

QStringList build_arguments(const QStringList& engine_prefix, const Options& options, const QStringList& urls,
                            const QString& folder, bool use_browser, const QString& ffmpeg_dir) {
    QStringList args = engine_prefix;
    // --newline puts each progress update on a line of its own. --print quiets the engine, so
    // --progress is needed to keep the updates coming. --ignore-errors lets the remaining links go
    // on after one fails.
    args << QStringLiteral("--encoding") << QStringLiteral("utf-8") << QStringLiteral("--newline")
         << QStringLiteral("--no-color") << QStringLiteral("--windows-filenames")
         << QStringLiteral("--no-playlist") << QStringLiteral("--socket-timeout") << QStringLiteral("20")
         << QStringLiteral("--retries") << QStringLiteral("3") << QStringLiteral("--ignore-errors")
         << QStringLiteral("--progress") << QStringLiteral("--progress-delta") << QStringLiteral("0.2")
         << QStringLiteral("--progress-template")
         << QStringLiteral("download:") + PROGRESS_MARKER +
                QStringLiteral("%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s")
         << QStringLiteral("--print")
         << QStringLiteral("after_move:") + DOWNLOADED_MARKER + QStringLiteral("%(filepath)s")
         << QStringLiteral("--output") << filename_policy::safe_output_template(folder)
         << QStringLiteral("--format") << format_selector(options);
    if (options.audio_only) {
        args << QStringLiteral("--extract-audio") << QStringLiteral("--audio-format") << QStringLiteral("mp3")
             << QStringLiteral("--audio-quality") << QStringLiteral("0");
    } else {
        args << QStringLiteral("--merge-output-format") << QStringLiteral("mp4");
    }
    if (options.subtitle) {
        args << QStringLiteral("--write-subs") << QStringLiteral("--write-auto-subs")
             << QStringLiteral("--sub-langs") << QStringLiteral("zh.*,en.*")
             << QStringLiteral("--convert-subs") << QStringLiteral("srt");
    }
    if (!ffmpeg_dir.isEmpty()) args << QStringLiteral("--ffmpeg-location") << ffmpeg_dir;
    // use_browser is the mode of this attempt, so the anonymous retry leaves the cookies out
    // although the option still names a browser.
    if (use_browser && browser_chosen(options.browser)) {
        args << QStringLiteral("--cookies-from-browser") << options.browser.toLower();
    }
    // Ends the options, so a link that begins with a dash is not read as one.
    args << QStringLiteral("--");
    args << urls;
    return args;
}

QString friendly_line(const QString& line, bool chinese) {
    if (line.contains(INSTAGRAM_EMPTY)) {
        return tr2(chinese,
                   "Instagram暂未返回视频信息。软件会自动检查兼容更新并匿名重试；若仍失败，请确认该帖子可在未"
                   "登录浏览器中正常打开。",
                   "Instagram returned no video data. Tovalo will check for a compatibility update and retry "
                   "anonymously. If it still fails, confirm the post opens in a logged-out browser.");
    }
    struct Phrase {
        const char* engine;
        const char* zh;
        const char* en;  // nullptr: kept as the engine wrote it
    };
    static const Phrase phrases[] = {
        {"[download] Destination:", "保存文件：", "Saving:"},
        {"[Merger] Merging formats into", "正在合并音视频：", "Merging audio and video:"},
        {"[ExtractAudio] Destination:", "音频文件：", "Audio file:"},
        {"[info] Writing video subtitles to:", "字幕文件：", "Subtitle file:"},
        {"ERROR:", "错误：", nullptr},
        {"WARNING:", "提示：", nullptr},
    };
    QString text = line;
    // Phrases are replaced in place and the rest of the line, such as a path, stays. "ERROR: x"
    // becomes "错误： x" in Chinese and is unchanged in English.
    for (const Phrase& phrase : phrases) {
        const char* replacement = chinese ? phrase.zh : phrase.en;
        if (replacement != nullptr)
            text.replace(QString::fromUtf8(phrase.engine), QString::fromUtf8(replacement));
    }
    return text;
}

std::optional<ParsedProgress> parse_progress(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(__TVL_PROGRESS__:\s*([\d.,]+)%\|([^|]*)\|([^|]*))"));
    // A line ending in "__TVL_PROGRESS__: 42.5%|1.2MiB/s|00:10" gives 42.5, "1.2MiB/s" and
    // "00:10". An empty speed or time is shown as "--".
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    const double percent = match.captured(1).remove(QLatin1Char(',')).toDouble(&ok);
    if (!ok) return std::nullopt;  // "..%" has the pattern's shape but no number: an ordinary line
    ParsedProgress parsed;
    parsed.percent = percent;
    parsed.speed = match.captured(2).trimmed();
    parsed.eta = match.captured(3).trimmed();
    if (parsed.speed.isEmpty()) parsed.speed = QStringLiteral("--");
    if (parsed.eta.isEmpty()) parsed.eta = QStringLiteral("--");
    return parsed;
}

std::optional<QString> parse_downloaded_file(const QString& line) {
    if (!line.startsWith(DOWNLOADED_MARKER)) return std::nullopt;
    // Cuts after the first colon, the one that ends the marker, so a later colon as in "C:\a.mp4"
    // stays in the path. A marker with nothing behind it gives an empty path, not nullopt.
    QString path = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
    while (path.startsWith(QLatin1Char('"'))) path.remove(0, 1);
    while (path.endsWith(QLatin1Char('"'))) path.chop(1);
    return path;
}

// State carries over between calls: feeding "ab\r" returns "ab", and then "\ncd\n" returns only
// "cd", with no empty line between them.
QStringList LineSplitter::feed(const QByteArray& data) {
    QStringList lines;
    for (char c : data) {
        if (c == '\n' && last_was_cr_) {
            last_was_cr_ = false;  // the LF of a CRLF already ended its line
            continue;
        }
        last_was_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            // Decoding waits for the whole line, because a read can end in the middle of a
            // multi-byte character.
            lines << QString::fromUtf8(pending_);
            pending_.clear();
        } else {
            pending_.append(c);
        }
    }
    return lines;
}

QStringList LineSplitter::finish() {
    QStringList rest;
    if (!pending_.isEmpty()) rest << QString::fromUtf8(pending_);
    pending_.clear();
    last_was_cr_ = false;
    return rest;
}

namespace {

// One engine run over all links; returns its exit code.
class EngineRun {
  public:
    EngineRun(const QStringList& command, JobControl& job, const WorkerHooks& hooks, int links,
              QStringList& downloaded, bool& instagram_seen)
        : command_(command),
          job_(job),
          hooks_(hooks),
          links_(links),
          downloaded_(downloaded),
          instagram_seen_(instagram_seen) {}

    int run() {
        QProcess process;
        platform_utils::apply_hidden_flags(process);
        // Error output has to arrive in the same stream, since handle() looks for the Instagram
        // message and logs errors from there.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // With no input to read, the engine cannot sit waiting for an answer.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setProgram(command_.first());
        process.setArguments(command_.mid(1));
        process.start();
        // The wait has no time limit. A missing program is told apart from other start failures
        // because run_worker() reports it with a message of its own.
        if (!process.waitForStarted(-1)) {
            if (!QFileInfo::exists(command_.first())) {
                throw tovalo::FileNotFoundError(
                    QStringLiteral("%1: '%2'").arg(process.errorString(), command_.first()));
            }
            throw tovalo::OsError(QStringLiteral("%1: '%2'").arg(process.errorString(), command_.first()));
        }
        job_.set_engine_running(true);
        bool terminated = false;
        LineSplitter splitter;
        for (;;) {
            // A cancel that came while the command was built is honoured as soon as the process exists.
            if (!terminated && job_.cancel_requested()) {
                // This only asks the process to end. The loop goes on reading until it has exited,
                // and the flag keeps the request from being repeated.
                process.terminate();
                terminated = true;
            }
            const bool ready = process.waitForReadyRead(kReadWaitMs);
            handle(splitter.feed(process.readAll()));
            // A false ready may be just the timeout of a quiet engine, so the loop ends only when
            // the process has stopped as well.
            if (!ready && process.state() == QProcess::NotRunning) break;
        }
        process.waitForFinished(-1);
        // Picks up output that arrived with the exit; finish() then delivers a last line that had
        // no line end.
        handle(splitter.feed(process.readAll()));
        handle(splitter.finish());
        job_.set_engine_running(false);
        // A crashed process has no meaningful exit code, so it counts as a plain failure.
        if (process.exitStatus() == QProcess::CrashExit) return 1;
        return process.exitCode();
    }

  private:
    void handle(const QStringList& lines) {
        for (const QString& raw : lines) {
            QString line = raw;
            while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
            if (line.contains(INSTAGRAM_EMPTY)) instagram_seen_ = true;
            if (const auto path = parse_downloaded_file(line)) {
                // A retry may report a file again. Keeping each existing path once prevents a
                // second conversion and keeps the item count right.
                if (!path->isEmpty() && QFileInfo::exists(*path) && !downloaded_.contains(*path))
                    downloaded_ << *path;
                // A marker line stops here even when its path was rejected, so it never reaches
                // the log.
                continue;
            }
            if (const auto parsed = parse_progress(line)) {
                // After a cancel the engine's last words are not shown as progress.
                if (job_.cancel_requested()) continue;
                ProgressInfo info;
                info.percent = parsed->percent;
                info.speed = parsed->speed;
                info.eta = parsed->eta;
                info.total_items = links_;
                // Finished files plus one, capped at the number of links: with 3 links, 1 file
                // gives item 2, and 3 files give 3 instead of 4.
                info.current_item = std::min(static_cast<int>(downloaded_.size()) + 1, links_);
                hooks_.emit(UiEvent::progress_of(info, job_.id()));
                continue;
            }
            hooks_.emit(UiEvent::log(friendly_line(line, hooks_.chinese()), job_.id()));
        }
    }

    // The references must stay valid until run() returns. downloaded_ is shared by all passes of a
    // job, so files from a failed pass are kept.
    const QStringList& command_;
    JobControl& job_;
    const WorkerHooks& hooks_;
    const int links_;
    QStringList& downloaded_;
    bool& instagram_seen_;
};

}  // namespace

void run_worker(const QStringList& urls, JobControl& job, const WorkerHooks& hooks) {
    const std::uint64_t id = job.id();
    auto t = [&](const char* zh, const char* en) { return tr2(hooks.chinese(), zh, en); };
    auto log = [&](const QString& text) { hooks.emit(UiEvent::log(text, id)); };
    const Notify translated_log = [&](const QString& message) { log(hooks.runtime_message(message)); };
    try {
        const bool with_browser = browser_chosen(hooks.options().browser);
        // A chosen browser is tried first with its login, then anonymously; otherwise there is
        // only the anonymous attempt.
        const std::vector<bool> attempts =
            with_browser ? std::vector<bool>{true, false} : std::vector<bool>{false};
        int exit_code = 1;
        QStringList downloaded;
        bool retry_used = false;
        for (const bool use_browser : attempts) {
            if (job.cancel_requested()) break;
            if (!use_browser && with_browser) {
                log(t("登录模式未成功，正在自动切换为匿名模式重试…",
                      "Browser login did not work. Retrying anonymously…"));
                hooks.emit(
                    UiEvent::status(t("登录模式失败，正在使用匿名模式重试…", "Retrying anonymously…"), id));
            }
            for (;;) {
                // EngineRun only ever sets this flag, so each pass needs a fresh one.
                bool instagram_seen = false;
                // Built anew for each pass, because the browser mode differs between attempts and
                // an update may have changed the engine.
                const QStringList command = hooks.build_command(use_browser);
                exit_code =
                    EngineRun(command, job, hooks, static_cast<int>(urls.size()), downloaded, instagram_seen)
                        .run();
                // Only a failed anonymous pass that showed the Instagram message leads to an
                // update, and only once per job. The longest course is therefore three passes:
                // browser, anonymous, and anonymous after the update.
                if (exit_code == 0 || !instagram_seen || use_browser || retry_used || job.cancel_requested())
                    break;
                retry_used = true;
                hooks.emit(UiEvent::status(
                    t("Instagram响应异常，正在获取兼容更新…",
                      "Instagram returned an unexpected response. Checking compatibility updates…"),
                    id));
                // Without a changed engine another pass would only repeat the last one, so its
                // exit code stands.
                if (!hooks.check_update(translated_log) || job.cancel_requested()) break;
                log(t("兼容更新完成，正在自动重试Instagram链接…",
                      "Compatibility update complete. Retrying the Instagram link…"));
            }
            if (exit_code == 0 || job.cancel_requested()) break;
        }
        if (job.cancel_requested()) return;
        // Read again after the downloads, so an option changed while they ran decides about the
        // conversion.
        const Options options = hooks.options();
        // Files that did arrive are converted even when another link failed: the option is about them.
        if (options.iphone_compatible && !options.audio_only) {
            for (const QString& path : downloaded) {
                if (job.cancel_requested()) return;
                hooks.emit(UiEvent::status(
                    t("正在转换为 iPhone 相册兼容格式…", "Converting for iPhone Photos compatibility…"), id));
                try {
                    hooks.convert(path, translated_log);
                } catch (const std::exception& error) {
                    // One failed conversion makes the whole job report failure, but the loop still
                    // converts the remaining files.
                    exit_code = 1;
                    const QString name = QFileInfo(path).fileName();
                    const QString message = QString::fromUtf8(error.what());
                    log(hooks.chinese() ? QStringLiteral("iPhone 兼容转换失败：%1：%2").arg(name, message)
                                        : QStringLiteral("iPhone compatibility conversion failed: %1: %2")
                                              .arg(name, message));
                }
            }
        }
        if (job.cancel_requested()) return;
        hooks.emit(UiEvent::done(exit_code, id));
    } catch (const tovalo::FileNotFoundError&) {
        // The exception may have skipped the reset in EngineRun, and a stale flag would make
        // request_cancel() report a running engine.
        job.set_engine_running(false);
        hooks.emit(
            UiEvent::fatal(t("视频下载引擎不可用，请检查网络连接后重试。",
                             "The download engine is unavailable. Check your connection and try again."),
                           id));
    } catch (const std::exception& error) {
        // Exceptions from building the command or from the update check land here too, not just
        // failed process starts.
        job.set_engine_running(false);
        const QString message = QString::fromUtf8(error.what());
        hooks.emit(UiEvent::fatal(hooks.chinese()
                                      ? QStringLiteral("下载程序启动失败：%1").arg(message)
                                      : QStringLiteral("Could not start the downloader: %1").arg(message),
                                  id));
    }
}

}  // namespace download_job
