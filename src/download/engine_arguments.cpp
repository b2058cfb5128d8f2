#include "engine_arguments.h"

#include <QSaveFile>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine_manager.h"
#include "errors.h"
#include "filename_policy.h"
#include "fs_path.h"
#include "link_results.h"

namespace download {
namespace {

std::optional<int> height_limit(const QString& quality) {
    for (int height : {1080, 720, 480}) {
        if (quality.contains(QString::number(height))) return height;
    }
    return std::nullopt;
}

const QString COOKIES_OPTION = QStringLiteral("--cookies-from-browser");

}  // namespace

QStringList assemble(const CommandParts& parts) {
    QStringList args = parts.engine_prefix;
    args << QStringLiteral("--encoding") << QStringLiteral("utf-8") << QStringLiteral("--newline")
         << QStringLiteral("--no-color") << QStringLiteral("--windows-filenames")
         << QStringLiteral("--no-playlist") << QStringLiteral("--socket-timeout") << QStringLiteral("20")
         << QStringLiteral("--retries") << QStringLiteral("3");
    args << parts.progress;
    args << QStringLiteral("--print")
         << QStringLiteral("after_move:") + DOWNLOADED_MARKER + QStringLiteral("%(filepath)s")
         << QStringLiteral("--output") << filename_policy::safe_output_template(parts.folder)
         << QStringLiteral("--format") << parts.format;
    args << parts.post_processing;
    if (!parts.ffmpeg_dir.isEmpty()) args << QStringLiteral("--ffmpeg-location") << parts.ffmpeg_dir;
    if (!parts.cookies_browser.isEmpty()) args << COOKIES_OPTION << parts.cookies_browser;
    // Links after "--": one that begins with "-" is never read as an option.
    args << QStringLiteral("--");
    args << parts.urls;
    return args;
}

QStringList find_yt_dlp_command(const Notify& notify) {
    return engine_manager::find_or_install_engine(notify);
}

void make_folder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(fs_path::to_fs(folder), error);
    if (error) throw fs_path::os_error(error, folder);
}

QString format_selector(const Options& options, bool ffmpeg) {
    if (options.audio_only) return QStringLiteral("bestaudio/best");
    const std::optional<int> height = height_limit(options.quality);
    const QString limit = height ? QStringLiteral("[height<=%1]").arg(*height) : QString();
    if (!ffmpeg) {
        // Nothing can merge separate video and audio: only formats that hold both in one file, those
        // the iPhone plays first when asked for.
        const QString phone = options.iphone_compatible ? QStringLiteral("best[vcodec^=avc1][acodec^=mp4a]") +
                                                              limit + QStringLiteral("/")
                                                        : QString();
        return height ? phone + QStringLiteral("best") + limit + QStringLiteral("/best")
                      : phone + QStringLiteral("best");
    }
    if (!height) {
        return options.iphone_compatible
                   ? QStringLiteral(
                         "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo+bestaudio/best")
                   : QStringLiteral("bestvideo+bestaudio/best");
    }
    // The capped rows end in an unlimited "best": a direct link whose height the engine does not
    // know has nothing "at or below" the cap and would otherwise fail.
    const QString capped = QStringLiteral("bestvideo") + limit + QStringLiteral("+bestaudio/best") + limit +
                           QStringLiteral("/best");
    if (!options.iphone_compatible) return capped;
    return QStringLiteral("bestvideo[vcodec^=avc1]") + limit + QStringLiteral("+bestaudio[acodec^=mp4a]/") +
           capped;
}

bool browser_chosen(const QString& browser) {
    const QString lowered = browser.toLower();
    return lowered != QLatin1String("none") && lowered != QStringLiteral("不使用");
}

QStringList progress_options(const QString& delta_seconds) {
    return {QStringLiteral("--progress"), QStringLiteral("--progress-delta"), delta_seconds,
            QStringLiteral("--progress-template"),
            QStringLiteral("download:") + PROGRESS_MARKER +
                QStringLiteral("%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s")};
}

QStringList build_arguments(const QStringList& engine_prefix, const Options& options, const QStringList& urls,
                            const QString& folder, bool use_browser, const QString& ffmpeg_dir) {
    CommandParts parts;
    parts.engine_prefix = engine_prefix;
    parts.progress << QStringLiteral("--ignore-errors") << progress_options(QStringLiteral("0.2"));
    // Before the downloaded-file line of the same file: tells the result block which link it was.
    parts.progress << QStringLiteral("--print") << LINK_MARKER_PRINT;
    parts.folder = folder;
    // Without ffmpeg the engine can neither merge, nor make an MP3, nor convert subtitles: it is asked
    // for none of that rather than left to fail after the download.
    const bool ffmpeg = !ffmpeg_dir.isEmpty();
    parts.format = format_selector(options, ffmpeg);
    if (options.audio_only && ffmpeg) {
        parts.post_processing << QStringLiteral("--extract-audio") << QStringLiteral("--audio-format")
                              << QStringLiteral("mp3") << QStringLiteral("--audio-quality")
                              << QStringLiteral("0");
    } else if (ffmpeg) {
        parts.post_processing << QStringLiteral("--merge-output-format") << QStringLiteral("mp4");
    }
    if (options.subtitle) {
        parts.post_processing << QStringLiteral("--write-subs") << QStringLiteral("--write-auto-subs")
                              << QStringLiteral("--sub-langs") << QStringLiteral("zh.*,en.*");
        if (ffmpeg) parts.post_processing << QStringLiteral("--convert-subs") << QStringLiteral("srt");
    }
    parts.ffmpeg_dir = ffmpeg_dir;
    if (use_browser && browser_chosen(options.browser)) parts.cookies_browser = options.browser.toLower();
    parts.urls = urls;
    return assemble(parts);
}

void write_batch_file(const QStringList& urls, const QString& path) {
    QByteArray text;
    for (const QString& url : urls) text += url.trimmed().toUtf8() + '\n';
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw tovalo::OsError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    }
}

QStringList build_batch_arguments(const QStringList& engine_prefix, const Options& options,
                                  const QStringList& urls, const QString& folder, bool use_browser,
                                  const QString& ffmpeg_dir, const QString& batch_path) {
    write_batch_file(urls, batch_path);
    QStringList args = build_arguments(engine_prefix, options, {}, folder, use_browser, ffmpeg_dir);
    // build_arguments ends with "--" and no links: the batch file takes their place, and the engine
    // reads each of its lines as a link, never as an option.
    args.removeLast();
    args << QStringLiteral("--batch-file") << batch_path;
    return args;
}

QStringList bot_arguments(const QStringList& engine_prefix, const QString& folder, const QString& browser,
                          const QString& link, const QString& ffmpeg_dir) {
    CommandParts parts;
    parts.engine_prefix = engine_prefix;
    // The chat is told at most every two seconds; more lines would only be read and dropped.
    parts.progress = progress_options(QStringLiteral("1"));
    parts.folder = folder;
    if (ffmpeg_dir.isEmpty()) {
        parts.format = BOT_SINGLE_FILE_FORMAT;
    } else {
        parts.format = BOT_FORMAT;
        parts.post_processing << QStringLiteral("--merge-output-format") << QStringLiteral("mp4");
    }
    parts.ffmpeg_dir = ffmpeg_dir;
    if (browser != QStringLiteral("不使用")) parts.cookies_browser = browser.toLower();
    parts.urls << link;
    return assemble(parts);
}

QStringList without_cookies(const QStringList& command) {
    QStringList copy;
    for (qsizetype i = 0; i < command.size(); ++i) {
        // Only before "--": a link is never taken for the option.
        if (command.at(i) == QStringLiteral("--")) {
            copy << command.mid(i);
            break;
        }
        if (command.at(i) == COOKIES_OPTION) {
            ++i;
            continue;
        }
        copy << command.at(i);
    }
    return copy;
}

}  // namespace download
