// Re-encoding a video into an MP4 that the iPhone Photos app plays, in place of the download.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "file_ops.h"
#include "fs_path.h"
#include "media_compat.h"
#include "process_runner.h"

namespace media_compat {
namespace {

namespace fs = std::filesystem;

const auto native_path = fs_path::to_fs;

// Looks at the link itself, so a dangling symbolic link counts as existing. An error while asking
// counts as absent and does not throw.
bool path_exists(const QString& path) {
    std::error_code code;
    return fs::exists(fs::symlink_status(native_path(path), code));
}

using file_ops::remove_file;

// ffmpeg usually names the cause of a failure at the end of its output, so the search runs
// backwards over blank lines.
QString last_error_line(const QString& err) {
    const QStringList lines = split_lines(err);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty()) return *it;
    }
    return tovalo::fault_line(FAULT_CONVERSION_FAILED);
}

// Order matters to ffmpeg: options after -i apply to the output, whose path comes last. -y
// overwrites a temporary file left from an earlier run, and the ? in 0:a? lets a video without
// sound through.
QStringList conversion_arguments(const QString& input, const QString& output, double source_fps) {
    // clang-format off
    QStringList args = {QStringLiteral("-y"),
            QStringLiteral("-i"), tool_argument(input),
            QStringLiteral("-map"), QStringLiteral("0:v:0"),
            QStringLiteral("-map"), QStringLiteral("0:a?"),
            QStringLiteral("-map_metadata"), QStringLiteral("0"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"),
            QStringLiteral("-preset"), QStringLiteral("fast"),
            QStringLiteral("-crf"), QStringLiteral("20"),
            // The shipped Windows ffmpeg (4.1) knows neither force_divisible_by nor -fpsmax: the same
            // results through forms every ffmpeg since then reads.
            QStringLiteral("-vf"), scale_into_box_filter(1920)};
    args << rate_cap_arguments(source_fps, 60);
    // The buffer holds two seconds at the top rate (24M against 12M). yuv420p is the 8-bit format
    // that players widely decode, and faststart moves the index to the front of the file.
    args << QStringList{
            QStringLiteral("-maxrate"), QStringLiteral("12M"),
            QStringLiteral("-bufsize"), QStringLiteral("24M"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            QStringLiteral("-tag:v"), QStringLiteral("avc1"),
            QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-profile:a"), QStringLiteral("aac_low"),
            QStringLiteral("-b:a"), QStringLiteral("192k"),
            QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            QStringLiteral("-sn"),
            tool_argument(output)};
    // clang-format on
    return args;
}

}  // namespace

// Returns the path of the playable file, which differs from path when the extension changes; the
// caller must go on with the returned one. Files that are no video or already play are returned
// untouched.
QString make_iphone_compatible(const QString& path, const Notify& notify, const std::atomic<bool>* stop) {
    const QString suffix = extension(path);
    if (!VIDEO_EXTENSIONS.contains(suffix.toLower())) return path;
    if (is_iphone_compatible(path)) return path;

    const QFileInfo input(path);
    if (notify) notify({Notice::Converting, input.fileName()});

    const QString stem = input.fileName().chopped(suffix.size());
    // Compared in lower case, so "clip.MP4" keeps its name. Taken as a change to "clip.mp4", both
    // names could mean one file on a disk that ignores case, and removing the source at the end
    // would delete the result. "clip.mov" becomes "clip.mp4", by way of ".clip.iphone-temp.mp4".
    const QString final_path = suffix.toLower() == QStringLiteral(".mp4")
                                   ? path
                                   : path.chopped(suffix.size()) + QStringLiteral(".mp4");
    // Hidden, and in the same folder so that the final move is a rename on one file system.
    const QString temp_path =
        QDir(input.absolutePath()).filePath(QStringLiteral(".%1.iphone-temp.mp4").arg(stem));

    const QString ffmpeg = tool(QStringLiteral("ffmpeg"));
    process_runner::Options options;
    options.stop = stop;
    const process_runner::Result result =
        process_runner::run(ffmpeg, conversion_arguments(path, temp_path, frame_rate(path)), options);
    if (!result.started) throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(result.error, ffmpeg));
    // Tested before the exit code, so that a cancelled run is reported as cancelled and not as a
    // failed conversion.
    if (result.stopped) {
        if (path_exists(temp_path)) remove_file(temp_path);
        throw tovalo::Fault(FAULT_CONVERSION_CANCELLED);
    }
    // An exit code of 0 without an output file is a failure too.
    if (result.exit_code != 0 || !path_exists(temp_path)) {
        if (path_exists(temp_path)) remove_file(temp_path);
        throw tovalo::AppError(last_error_line(result.err));
    }

    // Hidden by its name elsewhere, by its attribute on Windows.
    file_ops::hide(temp_path);
    try {
        // A "clip.mp4" already beside "clip.mov" is replaced by the result.
        if (final_path != path && path_exists(final_path)) remove_file(final_path);
        file_ops::rename_replacing(temp_path, final_path);
    } catch (const tovalo::SystemCallError&) {
        // A half-finished conversion must not stay beside the download.
        try {
            // An error from this removal is swallowed, so the throw below passes on the one from
            // the move.
            remove_file(temp_path);
        } catch (const tovalo::SystemCallError&) {
        }
        throw;
    }
    // Comes after the move, so a failure up to here leaves the source in place.
    if (final_path != path) remove_file(path);
    if (notify) notify({Notice::Converted, QFileInfo(final_path).fileName()});
    return final_path;
}

}  // namespace media_compat
