#include "engine_command.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "errors.h"
#include "filename_policy.h"
#include "fs_path.h"

namespace download {
namespace {

std::optional<int> height_limit(Quality quality) {
    switch (quality) {
        case Quality::Max1080:
            return 1080;
        case Quality::Max720:
            return 720;
        case Quality::Max480:
            return 480;
        case Quality::Best:
            break;
    }
    return std::nullopt;
}

}  // namespace

QString format_selector(const DownloadOptions& options, bool ffmpeg) {
    if (options.audio_only) return QStringLiteral("bestaudio/best");
    const std::optional<int> height = height_limit(options.quality);
    const QString limit = height ? QStringLiteral("[height<=%1]").arg(*height) : QString();
    const bool phone = options.phone_formats_first;
    if (!ffmpeg) {
        // Nothing can merge separate video and audio: only formats that hold both in one file, those
        // the iPhone plays first when asked for.
        const QString first =
            phone ? QStringLiteral("best[vcodec^=avc1][acodec^=mp4a]") + limit + QStringLiteral("/")
                  : QString();
        return height ? first + QStringLiteral("best") + limit + QStringLiteral("/best")
                      : first + QStringLiteral("best");
    }
    if (!height) {
        return phone ? QStringLiteral(
                           "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo+bestaudio/best")
                     : QStringLiteral("bestvideo+bestaudio/best");
    }
    // The capped rows end in an unlimited "best": a direct link whose height the engine does not
    // know has nothing "at or below" the cap and would otherwise fail.
    const QString capped = QStringLiteral("bestvideo") + limit + QStringLiteral("+bestaudio/best") + limit +
                           QStringLiteral("/best");
    if (!phone) return capped;
    return QStringLiteral("bestvideo[vcodec^=avc1]") + limit + QStringLiteral("+bestaudio[acodec^=mp4a]/") +
           capped;
}

QStringList progress_options(const QString& seconds) {
    return {QStringLiteral("--progress"), QStringLiteral("--progress-delta"), seconds,
            QStringLiteral("--progress-template"),
            QStringLiteral("download:") + PROGRESS_MARKER +
                QStringLiteral("%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s|%("
                               "info.original_url)s")};
}

QStringList engine_command(const CommandSetup& setup, const DownloadRequest& request, bool use_browser) {
    return engine_command(setup, request.options, {request.link}, use_browser);
}

qsizetype command_length(const QStringList& command) {
    qsizetype length = 0;
    for (const QString& arg : command) length += arg.size() + 3;  // quotes and a space
    return length;
}

QStringList engine_command(const CommandSetup& setup, const DownloadOptions& options,
                           const QStringList& links, bool use_browser, const QString& batch_file) {
    const bool ffmpeg = !setup.ffmpeg_dir.isEmpty();
    QStringList args = setup.engine_prefix;
    args << QStringLiteral("--encoding") << QStringLiteral("utf-8") << QStringLiteral("--newline")
         << QStringLiteral("--no-color") << QStringLiteral("--windows-filenames")
         << QStringLiteral("--no-playlist") << QStringLiteral("--socket-timeout") << QStringLiteral("20")
         << QStringLiteral("--retries") << QStringLiteral("3") << QStringLiteral("--ignore-errors");
    args << progress_options(setup.progress_seconds);
    // The link and its title before the download begins, so that a row shows it while it downloads;
    // the link before each downloaded-file line, so that a file is known by the link it came from.
    args << QStringLiteral("--print")
         << QStringLiteral("before_dl:") + START_MARKER + QStringLiteral("%(original_url)j");
    args << QStringLiteral("--print")
         << QStringLiteral("before_dl:") + TITLE_MARKER + QStringLiteral("%(title)j");
    args << QStringLiteral("--print")
         << QStringLiteral("after_move:") + LINK_MARKER + QStringLiteral("%(original_url)j");
    args << QStringLiteral("--print")
         << QStringLiteral("after_move:") + DOWNLOADED_MARKER + QStringLiteral("%(filepath)s")
         << QStringLiteral("--output") << filename_policy::safe_output_template(options.folder)
         << QStringLiteral("--format") << format_selector(options, ffmpeg);
    // Without ffmpeg the engine can neither merge, nor make an MP3, nor convert subtitles: it is asked
    // for none of that rather than left to fail after the download.
    if (options.audio_only && ffmpeg) {
        args << QStringLiteral("--extract-audio") << QStringLiteral("--audio-format") << QStringLiteral("mp3")
             << QStringLiteral("--audio-quality") << QStringLiteral("0");
    } else if (ffmpeg) {
        args << QStringLiteral("--merge-output-format") << QStringLiteral("mp4");
    }
    if (options.subtitle) {
        args << QStringLiteral("--write-subs") << QStringLiteral("--write-auto-subs")
             << QStringLiteral("--sub-langs") << QStringLiteral("zh.*,en.*");
        if (ffmpeg) args << QStringLiteral("--convert-subs") << QStringLiteral("srt");
    }
    if (ffmpeg) args << QStringLiteral("--ffmpeg-location") << setup.ffmpeg_dir;
    if (use_browser && options.browser != Browser::None)
        args << QStringLiteral("--cookies-from-browser") << browser_name(options.browser).toLower();
    if (options.speed_limit > 0)
        args << QStringLiteral("--limit-rate") << QString::number(options.speed_limit);
    // Only a proxy that passed the check: anything else would fail every download in the engine's words.
    if (check_proxy(options.proxy) == ProxyCheck::Ok)
        args << QStringLiteral("--proxy") << options.proxy.trimmed();
    if (!batch_file.isEmpty()) {
        args << QStringLiteral("--batch-file") << batch_file;
        return args;
    }
    // The links after "--": one that begins with "-" is never read as an option.
    args << QStringLiteral("--") << links;
    return args;
}

void make_folder(const QString& folder) {
    std::error_code error;
    std::filesystem::create_directories(fs_path::to_fs(folder), error);
    if (error) throw fs_path::system_call_error(error, folder);
}

}  // namespace download
