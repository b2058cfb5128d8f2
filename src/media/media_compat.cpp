/*
 * Answers questions about a media file by running ffprobe or ffmpeg and reading what they print.
 * Each question takes one route: tool() picks the program, tool_argument() shapes the path,
 * run_tool() runs it, and a parser turns the text into a CodecInfo or a number. ffprobe's JSON is
 * preferred and ffmpeg's banner is the fallback; both fill the same field names, so
 * is_iphone_compatible() need not know which one answered. The codec probes report failure by
 * throwing, while frame_rate() answers 0. The last two functions only build text for an ffmpeg
 * command line.
 */
#include "media_compat.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "fs_path.h"
#include "platform_utils.h"
#include "process_runner.h"

namespace media_compat {
namespace {

// Stands in when ffprobe fails without printing a reason, and when a banner shows no video line.
const QString UNREADABLE_MESSAGE = tovalo::fault_line(FAULT_CODEC_UNREADABLE);

// Throws only when the program could not be started. The exit code is left to the caller, because
// ffmpeg run without an output exits non-zero even when its banner is good.
process_runner::Result run_tool(const QString& program, const QStringList& args) {
    process_runner::Result result = process_runner::run(program, args);
    if (!result.started) {
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(result.error, program));
    }
    return result;
}

// Flattens any JSON value to text so that it fits a StreamInfo: true becomes "true", and arrays
// and objects become compact JSON. Null and undefined give empty text.
QString json_text(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double:
            return value.toVariant().toString();
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return {};
    }
}

StreamInfo stream_fields(const QJsonObject& stream) {
    StreamInfo fields;
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        // A null field counts as absent.
        if (!it.value().isNull() && !it.value().isUndefined()) fields.insert(it.key(), json_text(it.value()));
    }
    return fields;
}

// Keeps the first stream of each type and ignores later ones. isEmpty() can serve as "not found
// yet" because a stream that matched holds at least its codec_type. A missing "streams" list is no
// error: both maps stay empty, which callers read as no such stream.
CodecInfo parse_ffprobe_json(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw tovalo::InvalidInputError(
            QStringLiteral("%1 (offset %2)").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject())
        throw tovalo::InvalidInputError(QStringLiteral("ffprobe output is not a JSON object"));
    CodecInfo info;
    for (const QJsonValue& value : document.object().value(QStringLiteral("streams")).toArray()) {
        if (!value.isObject()) continue;
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QStringLiteral("video") && info.video.isEmpty()) {
            info.video = stream_fields(stream);
        } else if (type == QStringLiteral("audio") && info.audio.isEmpty()) {
            info.audio = stream_fields(stream);
        }
    }
    return info;
}

// The match is case-sensitive, and empty text means that no line holds the marker.
QString first_line_containing(const QStringList& lines, const QString& marker) {
    for (const QString& line : lines) {
        if (line.contains(marker)) return line;
    }
    return {};
}

// Archives and copies often lose the execute bits. A copy that already has them is left alone (it may
// belong to another user); one whose bits cannot be set counts as absent, so the lookup goes on.
bool shipped_tool_usable(const QString& path) {
#ifdef Q_OS_WIN
    // Windows has no execute bits to restore.
    Q_UNUSED(path);
    return true;
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(fs_path::to_fs(path), ec);
    // All bits of 0755 must be present: 0775 passes, while 0700 goes on to ensure_executable()
    // because group and others cannot run the file.
    if (!ec && (status.permissions() & fs::perms(0755)) == fs::perms(0755)) return true;
    try {
        platform_utils::ensure_executable(path);
        return true;
    } catch (const tovalo::SystemCallError&) {
        return false;
    }
#endif
}

// Searches anywhere in the text, ignoring case, so a pattern that must start at a given place has
// to name that place itself, as "Video:" does below.
bool matches(const QString& pattern, const QString& text) {
    const QRegularExpression expression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return expression.match(text).hasMatch();
}

}  // namespace

QStringList split_lines(const QString& text) {
    // "\r\n" comes first so that a Windows line break counts once; as two separate breaks it would
    // add an empty line after each line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    QStringList lines = text.split(breaks);
    // A trailing break ends the last line rather than starting an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// "clip.tar.MP4" gives ".MP4", so callers that compare must lower the case themselves. ".profile"
// and "..name" give empty text, while ".clip.mp4" gives ".mp4".
QString extension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot at all (-1) and a single dot in front (0).
    if (dot <= 0) return {};
    // Leading dots mark a hidden file, not an extension.
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) return name.mid(dot);
    }
    return {};
}

QString tool_argument(const QString& path) {
    // An absolute path starts with "/" (or a drive), so ffmpeg reads it neither as an option
    // nor as "protocol:" even when the file name holds a colon or starts with "-".
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString tool(const QString& name, bool required) {
    const QString file_name = platform_utils::is_windows() ? name + QStringLiteral(".exe") : name;
    const QString shipped = QDir(platform_utils::resource_dir()).filePath(file_name);
    // The file test comes first, so the permission repair is not tried on a path where nothing was
    // shipped.
    if (QFileInfo(shipped).isFile() && shipped_tool_usable(shipped)) return shipped;
    const QString found = platform_utils::find_executable(name);
    if (!found.isEmpty()) return found;
    if (platform_utils::is_macos()) {
        // An app started from Finder gets a bare PATH without the package managers' folders.
        for (const QString& dir : {QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/usr/local/bin")}) {
            // Homebrew's folders on Apple silicon and on Intel Macs, in that order.
            const QFileInfo candidate(QDir(dir).filePath(name));
            if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
        }
    }
    if (required) throw tovalo::ToolMissingError(tovalo::fault_line(FAULT_FFMPEG_MISSING));
    // Callers that pass required = false must check for empty text before running anything.
    return {};
}

QString ffmpeg_location() {
    const QString ffmpeg = tool(QStringLiteral("ffmpeg"), false);
    return ffmpeg.isEmpty() ? QString() : QFileInfo(ffmpeg).absolutePath();
}

// An audio-only file returns normally with an empty video map when ffprobe answers, but throws
// when the ffmpeg banner is read instead.
CodecInfo probe_codecs(const QString& path) {
    const QString ffprobe = tool(QStringLiteral("ffprobe"), false);
    if (ffprobe.isEmpty()) return probe_with_ffmpeg(path);
    const process_runner::Result result = run_tool(
        ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                  QStringLiteral("stream=codec_type,codec_name,profile,pix_fmt"), QStringLiteral("-of"),
                  QStringLiteral("json"), QStringLiteral("--"), tool_argument(path)});
    if (result.exit_code != 0 || result.crashed) {
        // "-v error" keeps ordinary chatter out of stderr, so what remains can be shown as the
        // reason.
        const QString message = result.err.trimmed();
        throw tovalo::AppError(message.isEmpty() ? UNREADABLE_MESSAGE : message);
    }
    return parse_ffprobe_json(result.out);
}

CodecInfo probe_with_ffmpeg(const QString& path) {
    // Required here, since no further fallback exists: without ffmpeg this throws.
    const QString ffmpeg = tool(QStringLiteral("ffmpeg"));
    // ffmpeg exits non-zero here for want of an output; only its stream lines matter.
    const process_runner::Result result =
        run_tool(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-i"), tool_argument(path)});
    // Both outputs are searched, as ffmpeg writes its banner to stderr. The line break keeps the
    // end of one from joining the start of the other.
    return parse_ffmpeg_banner(result.out + QLatin1Char('\n') + result.err);
}

// Rebuilds just the fields that is_iphone_compatible() looks at. An empty codec_name means a codec
// other than the one tested for, not a missing stream; a missing audio stream leaves the whole map
// empty.
CodecInfo parse_ffmpeg_banner(const QString& text) {
    const QStringList lines = split_lines(text);
    const QString video_line = first_line_containing(lines, QStringLiteral(" Video: "));
    const QString audio_line = first_line_containing(lines, QStringLiteral(" Audio: "));
    if (video_line.isEmpty()) throw tovalo::AppError(UNREADABLE_MESSAGE);

    CodecInfo info;
    info.video.insert(QStringLiteral("codec_type"), QStringLiteral("video"));
    // The optional group lets other words precede the codec name but cannot cross a comma, so
    // "h264" counts only in the codec part of the line, before the size and rates.
    info.video.insert(QStringLiteral("codec_name"),
                      matches(QStringLiteral("Video:\\s*(?:[^,]*\\s)?h264\\b"), video_line)
                          ? QStringLiteral("h264")
                          : QString());
    const QString lowered = video_line.toLower();
    QString pix_fmt;
    for (const QString& candidate : {QStringLiteral("yuv420p"), QStringLiteral("yuvj420p")}) {
        if (lowered.contains(candidate)) {
            pix_fmt = candidate;
            break;
        }
    }
    info.video.insert(QStringLiteral("pix_fmt"), pix_fmt);
    if (!audio_line.isEmpty()) {
        info.audio.insert(QStringLiteral("codec_type"), QStringLiteral("audio"));
        info.audio.insert(
            QStringLiteral("codec_name"),
            matches(QStringLiteral("Audio:\\s*aac\\b"), audio_line) ? QStringLiteral("aac") : QString());
        info.audio.insert(QStringLiteral("profile"), matches(QStringLiteral("aac\\s*\\(LC\\)"), audio_line)
                                                         ? QStringLiteral("LC")
                                                         : QString());
    }
    return info;
}

// Passes on whatever probe_codecs() throws, so an unreadable file is an error and not a "no". The
// container is judged by the file name's extension alone.
bool is_iphone_compatible(const QString& path) {
    const CodecInfo info = probe_codecs(path);
    const QString pix_fmt = info.video.value(QStringLiteral("pix_fmt"));
    const bool video_ok = info.video.value(QStringLiteral("codec_name")) == QStringLiteral("h264") &&
                          (pix_fmt == QStringLiteral("yuv420p") || pix_fmt == QStringLiteral("yuvj420p"));
    // ffprobe may leave the profile out, and then it counts as LC. A stated profile must contain
    // "LC", so "HE-AAC" fails. A file without audio passes whatever this holds.
    QString profile = info.audio.value(QStringLiteral("profile"));
    if (profile.isEmpty()) profile = QStringLiteral("LC");
    const bool audio_ok =
        info.audio.isEmpty() || (info.audio.value(QStringLiteral("codec_name")) == QStringLiteral("aac") &&
                                 profile.contains(QStringLiteral("LC")));
    const QString suffix = extension(path).toLower();
    return video_ok && audio_ok &&
           (suffix == QStringLiteral(".m4v") || suffix == QStringLiteral(".mov") ||
            suffix == QStringLiteral(".mp4"));
}

double frame_rate(const QString& path) {
    // "30000/1001", "30/1", "0/0" as ffprobe writes rates.
    const auto ratio = [](const QString& text) {
        // "30000/1001" gives about 29.97 and a plain "25" is divided by 1. "0/0" and text that is
        // no number give 0, so the division never sees a zero denominator.
        const QStringList parts = text.split(QLatin1Char('/'));
        const double num = parts.value(0).toDouble();
        const double den = parts.size() > 1 ? parts.at(1).toDouble() : 1.0;
        return den > 0 && num > 0 ? num / den : 0.0;
    };
    try {
        const QString ffprobe = tool(QStringLiteral("ffprobe"), false);
        if (!ffprobe.isEmpty()) {
            // The capital V selects real video and skips cover pictures, which would report a
            // meaningless rate.
            const process_runner::Result result = run_tool(
                ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                          QStringLiteral("V:0"), QStringLiteral("-show_entries"),
                          QStringLiteral("stream=avg_frame_rate,r_frame_rate"), QStringLiteral("-of"),
                          QStringLiteral("json"), QStringLiteral("--"), tool_argument(path)});
            // Output that is not JSON ends up as an empty list here, so it needs no error check of
            // its own.
            const QJsonArray list = QJsonDocument::fromJson(result.out.toUtf8())
                                        .object()
                                        .value(QStringLiteral("streams"))
                                        .toArray();
            if (result.exit_code == 0 && !list.isEmpty()) {
                const QJsonObject stream = list.first().toObject();
                const double average = ratio(stream.value(QStringLiteral("avg_frame_rate")).toString());
                return average > 0 ? average : ratio(stream.value(QStringLiteral("r_frame_rate")).toString());
            }
            // An ffprobe that ran but gave no usable stream settles the matter; ffmpeg is asked
            // only when ffprobe is absent.
            return 0;
        }
        const QString ffmpeg = tool(QStringLiteral("ffmpeg"), false);
        if (ffmpeg.isEmpty()) return 0;
        const process_runner::Result result =
            run_tool(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-i"), tool_argument(path)});
        // The unit is part of the pattern, so ", 29.97 fps, 30 tbr" yields 29.97 and not the tbr
        // figure.
        static const QRegularExpression fps(QStringLiteral(R"(,\s*(\d+(?:\.\d+)?)\s*fps\b)"));
        const QString line = first_line_containing(split_lines(result.out + QLatin1Char('\n') + result.err),
                                                   QStringLiteral(" Video: "));
        const QRegularExpressionMatch match = fps.match(line);
        return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
    } catch (const std::exception&) {
        return 0;
    }
}

// With a cap of 30, a 60 fps source gets "-r 30" while 29.97 and 30.5 get nothing. An unknown rate
// of 0 is left alone too, and the negated comparison sends NaN the same way. A cap of 0 or less
// switches capping off.
QStringList rate_cap_arguments(double source_fps, int max_fps) {
    // A little room for rates written as 60000/1001 and the like.
    if (max_fps <= 0 || !(source_fps > max_fps + 0.5)) return {};
    return {QStringLiteral("-r"), QString::number(max_fps)};
}

// With a box of 720, 1920x1440 becomes 720x540, while 640x480 stays as it is because min() stops
// at the source size. The second scale cuts an odd side down by one, 405 to 404. The single quotes
// keep the commas inside min() from being read as filter separators.
QString scale_into_box_filter(int box) {
    return QStringLiteral(
               "scale='min(%1,iw)':'min(%1,ih)':force_original_aspect_ratio=decrease,"
               "scale=trunc(iw/2)*2:trunc(ih/2)*2")
        .arg(box);
}

}  // namespace media_compat
