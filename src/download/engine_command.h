#pragma once
// The one engine command: every download of the window and the bot is built here, from a request.
#include <QString>
#include <QStringList>

#include "download_request.h"

namespace download {

inline const QString PROGRESS_MARKER = QStringLiteral("__TVL_PROGRESS__:");
inline const QString DOWNLOADED_MARKER = QStringLiteral("__DOWNLOADED_FILE__:");
inline const QString TITLE_MARKER = QStringLiteral("__TVL_TITLE__:");
inline const QString LINK_MARKER = QStringLiteral("__TVL_LINK__:");
// The engine reached a link: printed before its download, with the link as given.
inline const QString START_MARKER = QStringLiteral("__TVL_START__:");

// Past this many characters a command line may not start on Windows (32,767 there, less a margin for
// the quoting the start adds): the links then go in a batch file.
inline constexpr qsizetype SAFE_COMMAND_LENGTH = 30000;

// How the engine is started and how often it reports, fixed per client.
struct CommandSetup {
    QStringList engine_prefix;
    // Empty without ffmpeg: then single-file formats only, and no merge, MP3 extraction or subtitle
    // conversion.
    QString ffmpeg_dir;
    QString progress_seconds = QStringLiteral("0.2");
};

// The format selector; with `ffmpeg` false only formats that are one file (video with its audio).
QString format_selector(const DownloadOptions& options, bool ffmpeg = true);

// "--progress", "--progress-delta" with the given seconds, and the template of PROGRESS_MARKER lines
// that parse_progress reads: percent, speed and time left, then the link.
QStringList progress_options(const QString& seconds);

// The whole command for one link. Without `use_browser` no login is read (the anonymous retry).
QStringList engine_command(const CommandSetup& setup, const DownloadRequest& request, bool use_browser);
// The whole command for links that share their options, taken in order; with `batch_file` the links
// are read from that file (one a line, UTF-8) instead of the command line.
QStringList engine_command(const CommandSetup& setup, const DownloadOptions& options,
                           const QStringList& links, bool use_browser, const QString& batch_file = {});
// The length of the command as one command line, each argument quoted.
qsizetype command_length(const QStringList& command);

// Creates the folder with all missing parents; an existing folder is fine. Throws tovalo::SystemCallError.
void make_folder(const QString& folder);

}  // namespace download
