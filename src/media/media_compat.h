#pragma once
// Finding ffmpeg and ffprobe, reading a file's first video and audio stream, and re-encoding
// videos that the iPhone Photos app would not play. Nothing here keeps state between calls.
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "errors.h"

namespace media_compat {

// Lower-case, with the dot.
inline const QSet<QString> VIDEO_EXTENSIONS = {QStringLiteral(".mkv"), QStringLiteral(".webm"),
                                               QStringLiteral(".m4v"), QStringLiteral(".mov"),
                                               QStringLiteral(".mp4")};

// Field name ("codec_type", "codec_name", "pix_fmt", "profile", ...) to its text. Empty = no such stream.
using StreamInfo = QMap<QString, QString>;

struct CodecInfo {
    StreamInfo video;
    StreamInfo audio;
};

// What a conversion says while it works, as a code and its data; the window and the bot put it into words.
struct Notice {
    enum Kind {
        Converting,   // for iPhone Photos: `file`
        Converted,    // for iPhone Photos: `file`, the converted file's name
        Compressing,  // for an upload: `file`, `audio`, `duration_s`
        Compressed,   // for an upload: `file`, the copy's name, `bytes` its size
        Retrying,     // for an upload: the first copy came out at `bytes`, over the limit; `file`
    };
    Kind kind;
    QString file;  // a file name, without its folder
    bool audio = false;
    double duration_s = 0;
    qint64 bytes = 0;
    friend bool operator==(const Notice&, const Notice&) = default;
};
using Notify = std::function<void(const Notice&)>;

// Fault codes (see tovalo::Fault) of conversions and of the files they leave as they came.
inline const QString FAULT_FFMPEG_MISSING = QStringLiteral("ffmpeg_missing");
inline const QString FAULT_CODEC_UNREADABLE = QStringLiteral("codec_unreadable");
inline const QString FAULT_DURATION_UNREADABLE = QStringLiteral("duration_unreadable");
inline const QString FAULT_CONVERSION_FAILED = QStringLiteral("conversion_failed");  // ffmpeg said nothing
inline const QString FAULT_CONVERSION_CANCELLED = QStringLiteral("conversion_cancelled");
inline const QString FAULT_FILE_MISSING = QStringLiteral("file_missing");        // detail: the path
inline const QString FAULT_FOLDER_NOT_MADE = QStringLiteral("folder_not_made");  // detail: the path
inline const QString FAULT_STILL_TOO_BIG = QStringLiteral("still_too_big");  // detail: "<limit MB>|<size MB>"

// Why a saved download stayed as it came: the iPhone conversion failed (followed by its error), or
// there was no ffmpeg to make an MP3.
inline const QString FAULT_IPHONE_CONVERSION_FAILED = QStringLiteral("iphone_conversion_failed");
inline const QString FAULT_MP3_NEEDS_FFMPEG = QStringLiteral("mp3_needs_ffmpeg");
inline const QString CONVERSION_FAILED_PREFIX = QStringLiteral("fault:iphone_conversion_failed:");
inline const QString MP3_NEEDS_FFMPEG = QStringLiteral("fault:mp3_needs_ffmpeg");

// Path of the tool: the shipped copy first (made executable outside Windows when it lacks the bits;
// a copy whose bits cannot be set counts as absent), then PATH.
// Throws tovalo::ToolMissingError (FAULT_FFMPEG_MISSING) when absent and required.
QString tool(const QString& name, bool required = true);

// Directory holding ffmpeg, or empty text when there is none.
QString ffmpeg_location();

// First video and audio stream through ffprobe, or through ffmpeg's stream banner without ffprobe.
// Throws tovalo::AppError when the tool fails, tovalo::InvalidInputError when its output is not JSON.
CodecInfo probe_codecs(const QString& path);
CodecInfo probe_with_ffmpeg(const QString& path);
// The banner reading of probe_with_ffmpeg on text already captured.
CodecInfo parse_ffmpeg_banner(const QString& text);

bool is_iphone_compatible(const QString& path);

// Frames per second of the first video stream (its average, else its nominal rate), or 0 when unknown.
// Never throws: a rate nobody can read means no cap is put on it.
double frame_rate(const QString& path);
// The frame-rate cap as arguments for any ffmpeg since 4.1 (whose -fpsmax came only in 4.4): "-r" and
// the cap when the source is faster, else nothing, so that a slower video keeps its own rate.
QStringList rate_cap_arguments(double source_fps, int max_fps);
// Scaled down (never up) into the box, both sides made even, without force_divisible_by (ffmpeg 4.3+).
QString scale_into_box_filter(int box);

// Converts the file when the Photos app would not play it; returns the path to use from now on.
// Raising `stop` ends ffmpeg, removes the temporary file, keeps the original and throws.
QString make_iphone_compatible(const QString& path, const Notify& notify = {},
                               const std::atomic<bool>* stop = nullptr);

// Internal helpers shared by the probe and the conversion.
QStringList split_lines(const QString& text);  // line breaks as Python's str.splitlines counts them
QString extension(const QString& path);        // last extension of the file name, with its dot, as written
QString tool_argument(const QString& path);    // the path in a form ffmpeg cannot read as option or protocol

}  // namespace media_compat
