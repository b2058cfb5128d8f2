// Copies that fit an upload limit: a bit rate worked out from the duration, a smaller picture when
// that rate is low, and a check of the result's real size with one lower-rate retry.
#include "upload_fit.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "errors.h"
#include "fs_path.h"
#include "process_runner.h"

namespace media_compat {
namespace {

namespace fs = std::filesystem;

const QString UNREADABLE_MESSAGE = tovalo::fault_line(FAULT_CODEC_UNREADABLE);
const QString CANCELLED_MESSAGE = tovalo::fault_line(FAULT_CONVERSION_CANCELLED);

// The MP4 index and packet headers take about 1% of a low-rate file; 2% leaves room.
constexpr double CONTAINER_SHARE = 0.98;
// More buys nothing visible at 1080p, and stays within what phones decode.
constexpr int MAX_VIDEO_KBPS = 12000;
// MPEG-1 Layer III rates; lower ones exist only at halved sample rates.
constexpr std::array<int, 14> MP3_KBPS = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

qint64 file_size(const QString& path) {
    std::error_code code;
    const auto size = fs::file_size(fs_path::to_fs(path), code);
    return code ? -1 : static_cast<qint64>(size);
}

// The highest MP3 rate not above `kbps`, or 0 when even the lowest is.
int mp3_rate_at_most(double kbps) {
    int chosen = 0;
    for (const int rate : MP3_KBPS) {
        if (rate <= kbps) chosen = rate;
    }
    return chosen;
}

QString last_error_line(const QString& err) {
    const QStringList lines = split_lines(err);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty()) return *it;
    }
    return tovalo::fault_line(FAULT_CONVERSION_FAILED);
}

// Removes the temporary file on every way out unless it became the copy.
class TempFile {
  public:
    explicit TempFile(QString path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (path_.isEmpty()) return;
        std::error_code code;
        fs::remove(fs_path::to_fs(path_), code);
    }
    void move_to(const QString& target) {
        std::error_code code;
        fs::rename(fs_path::to_fs(path_), fs_path::to_fs(target), code);
        if (code) throw fs_path::system_call_error(code, target);
        path_.clear();
    }

  private:
    QString path_;
};

MediaFacts probe_facts(const QString& path, const std::atomic<bool>* stop, bool& was_stopped) {
    process_runner::Options options;
    options.stop = stop;
    const QString ffprobe = tool(QStringLiteral("ffprobe"), false);
    const QString program = ffprobe.isEmpty() ? tool(QStringLiteral("ffmpeg")) : ffprobe;
    const QStringList args =
        ffprobe.isEmpty()
            ? QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-i"), tool_argument(path)}
            : QStringList{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-show_entries"),
                          QStringLiteral("format=duration:stream=codec_type:stream_disposition=attached_pic"),
                          QStringLiteral("-of"),
                          QStringLiteral("json"),
                          QStringLiteral("--"),
                          tool_argument(path)};
    const process_runner::Result result = process_runner::run(program, args, options);
    if (!result.started) throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(result.error, program));
    was_stopped = result.stopped;
    if (was_stopped) return {};
    // Without an output ffmpeg exits non-zero; only its banner matters.
    if (ffprobe.isEmpty()) return parse_fit_banner(result.out + QLatin1Char('\n') + result.err);
    if (result.exit_code != 0 || result.crashed) {
        const QString message = result.err.trimmed();
        throw tovalo::AppError(message.isEmpty() ? UNREADABLE_MESSAGE : message);
    }
    return parse_fit_probe(result.out);
}

FitResult too_long(const FitResult& base, bool audio_only) {
    FitResult result = base;
    result.kind = FitResult::TooLong;
    result.audio_only = audio_only;
    return result;
}

// `duration_s` is set as soon as the probe knows it, for a failure's result too.
FitResult fit(const QString& path, qint64 limit_bytes, const Notify& notify, const std::atomic<bool>* stop,
              const QString& out_dir, double& duration_s) {
    FitResult result;
    const QFileInfo input(path);
    const qint64 size = input.isFile() ? file_size(path) : -1;
    if (size < 0) {
        result.message = tovalo::fault_line(FAULT_FILE_MISSING, QDir::toNativeSeparators(path));
        return result;
    }
    if (size <= limit_bytes) {
        result.kind = FitResult::AlreadyFits;
        result.path = path;
        result.bytes = size;
        return result;
    }

    FitResult cancelled;
    cancelled.kind = FitResult::Cancelled;
    cancelled.message = CANCELLED_MESSAGE;
    if (stopped(stop)) return cancelled;
    bool was_stopped = false;
    const MediaFacts facts = probe_facts(path, stop, was_stopped);
    if (was_stopped) return cancelled;
    if (!facts.has_video && !facts.has_audio) throw tovalo::AppError(UNREADABLE_MESSAGE);
    if (facts.duration_s <= 0) throw tovalo::Fault(FAULT_DURATION_UNREADABLE);
    duration_s = facts.duration_s;
    result.duration_s = facts.duration_s;
    cancelled.duration_s = facts.duration_s;

    const bool audio_only = !facts.has_video;
    FitPlan plan = audio_only ? plan_audio(facts.duration_s, limit_bytes)
                              : plan_video(facts.duration_s, limit_bytes, facts.has_audio);
    if (plan.kind == FitPlan::TooLong) return too_long(result, audio_only);

    const QString ffmpeg = tool(QStringLiteral("ffmpeg"));
    const QString output = fit_output_path(path, out_dir, audio_only);
    if (!QDir().mkpath(QFileInfo(output).absolutePath())) {
        throw tovalo::Fault(FAULT_FOLDER_NOT_MADE, QFileInfo(output).absolutePath());
    }
    const QString temp = fit_temp_path(output);
    TempFile temp_file(temp);
    if (notify) notify({Notice::Compressing, input.fileName(), audio_only, facts.duration_s, 0});

    process_runner::Options options;
    options.stop = stop;
    const double source_fps = audio_only ? 0.0 : frame_rate(path);
    for (int attempt = 0;; ++attempt) {
        const QStringList args = audio_only ? audio_fit_arguments(path, temp, plan)
                                            : video_fit_arguments(path, temp, plan, source_fps);
        const process_runner::Result run = process_runner::run(ffmpeg, args, options);
        if (!run.started) throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(run.error, ffmpeg));
        if (run.stopped) return cancelled;
        const qint64 bytes = file_size(temp);
        if (!run.ok() || bytes <= 0) throw tovalo::AppError(last_error_line(run.err));
        if (bytes <= limit_bytes) {
            temp_file.move_to(output);
            result.kind = FitResult::Fitted;
            result.path = output;
            result.bytes = bytes;
            result.audio_only = audio_only;
            if (notify) notify({Notice::Compressed, QFileInfo(output).fileName(), audio_only, 0, bytes});
            return result;
        }
        if (attempt > 0) {
            throw tovalo::Fault(FAULT_STILL_TOO_BIG,
                                limit_megabytes(limit_bytes) + QLatin1Char('|') + megabytes(bytes));
        }
        plan = plan_retry(plan, limit_bytes, bytes);
        if (plan.kind == FitPlan::TooLong) return too_long(result, audio_only);
        if (notify) notify({Notice::Retrying, input.fileName(), audio_only, 0, bytes});
    }
}

}  // namespace

QString megabytes(qint64 bytes) { return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1); }

QString limit_megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'g', 3);
}

qint64 fit_target_bytes(qint64 limit_bytes) {
    // 28 MB of 30: x264's average rate lands within a few percent of its aim.
    return limit_bytes * 28 / 30;
}

int short_side_for(int video_kbps) {
    // x264 needs about 0.05 bit per pixel and frame for a picture without visible blocks: at 30 frames
    // a second that is ~3 Mb/s for 1080p and ~1.4 Mb/s for 720p. Below such a rate a smaller picture,
    // scaled up by the player, looks better than a blocky big one.
    if (video_kbps >= 3000) return 1080;
    if (video_kbps >= 1400) return 720;
    return 480;
}

FitPlan plan_video(double duration_s, qint64 limit_bytes, bool has_audio) {
    FitPlan plan;
    if (!(duration_s > 0)) return plan;
    const double total_kbps = static_cast<double>(fit_target_bytes(limit_bytes)) * 8 / duration_s / 1000;
    plan.audio_kbps = has_audio ? FIT_AUDIO_KBPS : 0;
    const double video = std::floor((total_kbps - plan.audio_kbps) * CONTAINER_SHARE);
    if (video < MIN_VIDEO_KBPS) return plan;
    plan.kind = FitPlan::Video;
    plan.video_kbps = static_cast<int>(std::min<double>(video, MAX_VIDEO_KBPS));
    plan.short_side = short_side_for(plan.video_kbps);
    // At 480p rates, half the frames of a 60 fps source leaves each frame twice the bits.
    plan.max_fps = plan.short_side <= 480 ? 30 : 60;
    return plan;
}

FitPlan plan_audio(double duration_s, qint64 limit_bytes) {
    FitPlan plan;
    if (!(duration_s > 0)) return plan;
    const double kbps = static_cast<double>(fit_target_bytes(limit_bytes)) * 8 / duration_s / 1000;
    plan.audio_kbps = mp3_rate_at_most(kbps);
    if (plan.audio_kbps >= MIN_MP3_KBPS) plan.kind = FitPlan::Audio;
    return plan;
}

FitPlan plan_retry(const FitPlan& previous, qint64 limit_bytes, qint64 result_bytes) {
    FitPlan plan = previous;
    const double shrink =
        static_cast<double>(fit_target_bytes(limit_bytes)) / static_cast<double>(result_bytes);
    if (previous.kind == FitPlan::Audio) {
        // A strictly lower rate, so the retry can never repeat the first try.
        plan.audio_kbps = mp3_rate_at_most(std::min(previous.audio_kbps * shrink, previous.audio_kbps - 1.0));
        if (plan.audio_kbps < MIN_MP3_KBPS) plan.kind = FitPlan::TooLong;
        return plan;
    }
    if (previous.kind != FitPlan::Video) return plan;
    // The overshoot scaled away, and 10% more, since the same encoder overshot once already.
    plan.video_kbps = static_cast<int>(std::floor(previous.video_kbps * shrink * 0.9));
    if (plan.video_kbps < MIN_VIDEO_KBPS) {
        plan.kind = FitPlan::TooLong;
        return plan;
    }
    plan.short_side = short_side_for(plan.video_kbps);
    plan.max_fps = plan.short_side <= 480 ? 30 : 60;
    return plan;
}

QStringList video_fit_arguments(const QString& input, const QString& output, const FitPlan& plan,
                                double source_fps) {
    const QString rate = QStringLiteral("%1k").arg(plan.video_kbps);
    // Worked out on the decoded frames, so a rotated phone video scales by its upright shape; never
    // upwards; both sides even as 4:2:0 needs. Quotes keep the commas from the filter-chain parser.
    const QString factor = QStringLiteral("min(1,%1/min(iw,ih))").arg(plan.short_side);
    const QString scale = QStringLiteral("scale=w='2*round(iw*%1/2)':h='2*round(ih*%1/2)'").arg(factor);
    // clang-format off
    QStringList args = {
        QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-y"),
        QStringLiteral("-i"), tool_argument(input),
        // V: the picture itself, not a cover image.
        QStringLiteral("-map"), QStringLiteral("0:V:0"),
        // One audio track: each further one would take its share of the budget.
        QStringLiteral("-map"), QStringLiteral("0:a:0?"),
        QStringLiteral("-map_metadata"), QStringLiteral("0"),
        QStringLiteral("-c:v"), QStringLiteral("libx264"),
        QStringLiteral("-preset"), QStringLiteral("fast"),
        // The average aims at the budget; the buffer cap keeps any stretch from running away, so the
        // whole stays near rate × duration.
        QStringLiteral("-b:v"), rate,
        QStringLiteral("-maxrate"), rate,
        QStringLiteral("-bufsize"), QStringLiteral("%1k").arg(plan.video_kbps * 2),
        QStringLiteral("-vf"), scale};
    // Not -fpsmax: the shipped Windows ffmpeg (4.1) predates it.
    args << rate_cap_arguments(source_fps, plan.max_fps);
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-tag:v") << QStringLiteral("avc1");
    if (plan.audio_kbps > 0) {
        args << QStringLiteral("-c:a") << QStringLiteral("aac")
             << QStringLiteral("-profile:a") << QStringLiteral("aac_low")
             << QStringLiteral("-b:a") << QStringLiteral("%1k").arg(plan.audio_kbps)
             // Surround at 96 kb/s would starve every channel.
             << QStringLiteral("-ac") << QStringLiteral("2");
    } else {
        args << QStringLiteral("-an");
    }
    args << QStringLiteral("-sn") << QStringLiteral("-dn")
         << QStringLiteral("-movflags") << QStringLiteral("+faststart")
         << QStringLiteral("-f") << QStringLiteral("mp4")
         << tool_argument(output);
    // clang-format on
    return args;
}

QStringList audio_fit_arguments(const QString& input, const QString& output, const FitPlan& plan) {
    // clang-format off
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-y"),
            QStringLiteral("-i"), tool_argument(input),
            QStringLiteral("-map"), QStringLiteral("0:a:0"),
            QStringLiteral("-map_metadata"), QStringLiteral("0"),
            // A cover image would come out of the same byte budget.
            QStringLiteral("-vn"), QStringLiteral("-sn"), QStringLiteral("-dn"),
            QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
            QStringLiteral("-b:a"), QStringLiteral("%1k").arg(plan.audio_kbps),
            QStringLiteral("-f"), QStringLiteral("mp3"),
            tool_argument(output)};
    // clang-format on
}

QString fit_output_path(const QString& input, const QString& out_dir, bool audio_only) {
    const QFileInfo info(input);
    const QString stem = info.fileName().chopped(extension(input).size());
    const QString dir = out_dir.isEmpty() ? info.absolutePath() : QFileInfo(out_dir).absoluteFilePath();
    // ".send" keeps the copy apart from the original even when both would be "<stem>.mp4", says what
    // it is for, and gives each original one copy, which a later send replaces.
    return QDir(dir).filePath(stem +
                              (audio_only ? QStringLiteral(".send.mp3") : QStringLiteral(".send.mp4")));
}

QString fit_temp_path(const QString& output) {
    const QFileInfo info(output);
    const QString name = info.fileName();
    const QString suffix = extension(output);
    // Hidden, and in the copy's folder, so the final move is a rename on one file system.
    return QDir(info.absolutePath())
        .filePath(QLatin1Char('.') + name.chopped(suffix.size()) + QStringLiteral("-temp") + suffix);
}

QString format_duration(double seconds) {
    const qint64 total = std::llround(std::max(0.0, seconds));
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const QString secs = QStringLiteral("%1").arg(total % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secs);
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(secs);
}

MediaFacts parse_fit_probe(const QString& json) {
    MediaFacts facts;
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    facts.duration_s = root.value(QStringLiteral("format"))
                           .toObject()
                           .value(QStringLiteral("duration"))
                           .toVariant()
                           .toDouble();
    if (!std::isfinite(facts.duration_s) || facts.duration_s < 0) facts.duration_s = 0;
    for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        const bool cover = stream.value(QStringLiteral("disposition"))
                               .toObject()
                               .value(QStringLiteral("attached_pic"))
                               .toInt() != 0;
        if (type == QStringLiteral("video") && !cover) facts.has_video = true;
        if (type == QStringLiteral("audio")) facts.has_audio = true;
    }
    return facts;
}

MediaFacts parse_fit_banner(const QString& text) {
    static const QRegularExpression duration(
        QStringLiteral("Duration:\\s*(\\d+):(\\d{2}):(\\d{2}(?:\\.\\d+)?)"));
    MediaFacts facts;
    if (const auto match = duration.match(text); match.hasMatch()) {
        facts.duration_s = match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 +
                           match.captured(3).toDouble();
    }
    for (const QString& line : split_lines(text)) {
        if (line.contains(QStringLiteral(" Video: ")) && !line.contains(QStringLiteral("(attached pic)")))
            facts.has_video = true;
        if (line.contains(QStringLiteral(" Audio: "))) facts.has_audio = true;
    }
    return facts;
}

FitResult fit_for_upload(const QString& path, qint64 limit_bytes, const Notify& notify,
                         const std::atomic<bool>* stop, const QString& out_dir) {
    double duration_s = 0;
    FitResult failed;
    try {
        return fit(path, limit_bytes, notify, stop, out_dir, duration_s);
    } catch (const tovalo::AppError& error) {
        failed.message = error.message();
    } catch (const std::exception& error) {
        failed.message = QString::fromUtf8(error.what());
    }
    failed.duration_s = duration_s;
    return failed;
}

}  // namespace media_compat
