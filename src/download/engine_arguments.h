#pragma once
// Engine argument lists: the part every caller shares, the window's options around it, and the
// bot's shorter list built in the same order.
#include <QString>
#include <QStringList>
#include <functional>

#include "engine_manager.h"

namespace download {

using Notify = engine_manager::Notify;

inline const QString PROGRESS_MARKER = QStringLiteral("__TVL_PROGRESS__:");
inline const QString DOWNLOADED_MARKER = QStringLiteral("__DOWNLOADED_FILE__:");

// The window's options as one job run reads them.
struct Options {
    QString quality;
    QString browser;
    bool audio_only = false;
    bool subtitle = false;
    bool iphone_compatible = true;
};

// The pieces of one argument list; empty pieces are left out. The order is fixed by `assemble`.
struct CommandParts {
    QStringList engine_prefix;
    QStringList progress;  // the window's progress options, placed before the downloaded-file marker
    QString folder;
    QString format;
    QStringList post_processing;  // after "--format": audio extraction or the merge format, subtitles
    QString ffmpeg_dir;
    QString cookies_browser;  // lower-case browser name, or empty for none
    QStringList urls;
};

// prefix, the shared fixed options, progress, the downloaded-file marker, output template, format,
// post-processing, ffmpeg location, cookies, then "--" and the links.
QStringList assemble(const CommandParts& parts);

// The engine command prefix; may install the engine, and passes its errors on unchanged.
QStringList find_yt_dlp_command(const Notify& notify);

// Creates the folder with all missing parents; an existing folder is fine. Throws tovalo::OsError.
void make_folder(const QString& folder);

// "--progress", "--progress-delta" with the given seconds, and the template of PROGRESS_MARKER lines
// that parse_progress reads: percent, speed and time left.
QStringList progress_options(const QString& delta_seconds);

// ---- the window ----
// With `ffmpeg` false, only formats that are one file (video with its audio): nothing could merge them.
QString format_selector(const Options& options, bool ffmpeg = true);
// True when the browser choice names a browser (neither "none" nor "不使用", in any case).
bool browser_chosen(const QString& browser);
// The window's argument list after `engine_prefix`. An empty ffmpeg_dir means there is no ffmpeg: no
// "--ffmpeg-location", single-file formats, and no merge, MP3 extraction or subtitle conversion.
QStringList build_arguments(const QStringList& engine_prefix, const Options& options, const QStringList& urls,
                            const QString& folder, bool use_browser, const QString& ffmpeg_dir);

// Writes the links, one per line in UTF-8 with no byte-order mark, to `path` (replacing it). Throws
// tovalo::OsError.
void write_batch_file(const QStringList& urls, const QString& path);
// build_arguments with the links in a batch file at `batch_path` ("--batch-file"), so that no number of
// links can pass the system's command-line limit (32,767 characters on Windows). The file must stay until
// the engine has ended; the caller removes it.
QStringList build_batch_arguments(const QStringList& engine_prefix, const Options& options,
                                  const QStringList& urls, const QString& folder, bool use_browser,
                                  const QString& ffmpeg_dir, const QString& batch_path);

// ---- the bot ----
// Best quality, preferring what the iPhone plays, whatever the conversion option says.
inline const QString BOT_FORMAT =
    QStringLiteral("bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo+bestaudio/best");
// The same without ffmpeg, which could merge nothing.
inline const QString BOT_SINGLE_FILE_FORMAT = QStringLiteral("best[vcodec^=avc1][acodec^=mp4a]/best");
// One link; cookies whenever `browser` is not exactly "不使用". Without ffmpeg_dir, BOT_SINGLE_FILE_FORMAT
// and no merge format.
QStringList bot_arguments(const QStringList& engine_prefix, const QString& folder, const QString& browser,
                          const QString& link, const QString& ffmpeg_dir);
// The same list without "--cookies-from-browser" and its value.
QStringList without_cookies(const QStringList& command);

}  // namespace download
