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
// that parse_progress reads: percent, speed and time left.
QStringList progress_options(const QString& seconds);

// The whole command for one link. Without `use_browser` no login is read (the anonymous retry).
QStringList engine_command(const CommandSetup& setup, const DownloadRequest& request, bool use_browser);

// Creates the folder with all missing parents; an existing folder is fine. Throws tovalo::SystemCallError.
void make_folder(const QString& folder);

}  // namespace download
