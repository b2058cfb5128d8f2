#pragma once
// A copy of a downloaded file small enough for a chat platform's upload limit: videos become
// H.264/AAC MP4 at a bit rate worked out from the duration, audio-only files a lower-rate MP3.
// The original is never touched. Nothing here keeps state between calls.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>

#include "media_compat.h"

namespace media_compat {

// The Feishu upload limit: 30 × 1,024 × 1,024 bytes.
constexpr qint64 UPLOAD_LIMIT_BYTES = 31457280;

// Audio bit rate of a fitted video, and the lowest rates still worth watching or hearing.
constexpr int FIT_AUDIO_KBPS = 96;
constexpr int MIN_VIDEO_KBPS = 250;
constexpr int MIN_MP3_KBPS = 32;

struct FitResult {
    enum Kind {
        Fitted,       // `path` is the new copy, `bytes` its size (at most the limit)
        AlreadyFits,  // the file is within the limit as it is: `path` is the original, nothing was run
        TooLong,      // no copy would stay watchable: `duration_s` says how long the file is, `audio_only`
                      // whether it is sound only; nothing written
        Failed,       // `message` says why (a fault line, or ffmpeg's last error line); nothing written
        Cancelled,    // `stop` was raised; ffmpeg ended and every temporary file is gone
    };
    Kind kind = Failed;
    QString path;
    double duration_s = 0;  // 0 when not known: AlreadyFits, or a failure before the probe answered
    qint64 bytes = 0;
    bool audio_only = false;
    QString message;  // Failed and Cancelled: a fault line (see tovalo::Fault) or ffmpeg's own line
};

// Makes a copy of `path` that is at most `limit_bytes`, named "<stem>.send.mp4" (audio-only:
// "<stem>.send.mp3") in `out_dir`, or next to the original when `out_dir` is empty. An earlier copy
// of that name is replaced. Runs on the caller's thread and blocks while ffprobe and ffmpeg run;
// raising `stop` from any thread ends them at once. Never throws: every outcome is in the result.
FitResult fit_for_upload(const QString& path, qint64 limit_bytes, const Notify& notify = {},
                         const std::atomic<bool>* stop = nullptr, const QString& out_dir = {});

// What a copy aims at: the pure decisions of fit_for_upload, exposed for tests.
struct FitPlan {
    enum Kind { Video, Audio, TooLong };
    Kind kind = TooLong;
    int video_kbps = 0;  // Video only
    int audio_kbps = 0;  // AAC with a video (0 when the file has no audio), MP3 for audio-only
    int short_side = 0;  // Video: the picture's shorter side at most this many pixels
    int max_fps = 0;     // Video
};

// The size a copy aims at, leaving room below the limit for the rate control's slack.
qint64 fit_target_bytes(qint64 limit_bytes);
FitPlan plan_video(double duration_s, qint64 limit_bytes, bool has_audio);
FitPlan plan_audio(double duration_s, qint64 limit_bytes);
// The plan for a second try after a copy came out at `result_bytes`, over the limit.
FitPlan plan_retry(const FitPlan& previous, qint64 limit_bytes, qint64 result_bytes);
int short_side_for(int video_kbps);
// `source_fps`: the input's frame rate (0 unknown), capped at plan.max_fps when it is above.
QStringList video_fit_arguments(const QString& input, const QString& output, const FitPlan& plan,
                                double source_fps);
QStringList audio_fit_arguments(const QString& input, const QString& output, const FitPlan& plan);
// The copy's final path ("<stem>.send.mp4" / ".mp3") and its hidden temporary sibling.
QString fit_output_path(const QString& input, const QString& out_dir, bool audio_only);
QString fit_temp_path(const QString& output);
// "0:59", "12:05", "1:02:03".
QString format_duration(double seconds);
// Sizes as a chat shows them: the limit in MB with at most three digits ("30"), a file with one decimal.
QString limit_megabytes(qint64 bytes);
QString megabytes(qint64 bytes);

// What the fit needs to know of a file.
struct MediaFacts {
    double duration_s = 0;   // 0 when unknown
    bool has_video = false;  // a moving picture; a cover image does not count
    bool has_audio = false;
};
// From ffprobe's JSON (format duration, stream types and the attached_pic disposition).
MediaFacts parse_fit_probe(const QString& json);
// From ffmpeg's banner, when there is no ffprobe.
MediaFacts parse_fit_banner(const QString& text);

}  // namespace media_compat
