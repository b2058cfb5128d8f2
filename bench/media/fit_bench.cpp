// Times fit_for_upload on a 5-minute 1080p clip (about 3 Mb/s, like a typical download) and prints
// the copy's size, picture and rate. The clip is 30 s of ffmpeg's test pattern with a tone, encoded
// once and repeated by stream copy, so making it costs half a minute rather than five.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "process_runner.h"
#include "upload_fit.h"
#include "words.h"

namespace {

bool ffmpeg(const QStringList& args) {
    // The common options go before the caller's, and -y lets ffmpeg overwrite an existing output
    // instead of asking.
    const auto result =
        process_runner::run(media_compat::tool(QStringLiteral("ffmpeg")),
                            QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                        QStringLiteral("error"), QStringLiteral("-y")} +
                                args);
    if (!result.ok()) std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(result.err));
    return result.ok();
}

// Returns the path of the finished clip, or an empty string if either ffmpeg run failed.
QString make_clip(const QString& dir) {
    const QString part = QDir(dir).filePath(QStringLiteral("part.mkv"));
    const QString clip = QDir(dir).filePath(QStringLiteral("clip 1080p.mkv"));
    // Both generated inputs are endless, so -t 30 on the output is what ends the first run. The
    // second run starts only if the first succeeded: -stream_loop 9 repeats the part nine times
    // after its first play, giving 10 x 30 s = 300 s without encoding again.
    const bool made = ffmpeg({QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("testsrc2=size=1920x1080:rate=30"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440"),
                              QStringLiteral("-t"),
                              QStringLiteral("30"),
                              QStringLiteral("-c:v"),
                              QStringLiteral("libx264"),
                              QStringLiteral("-preset"),
                              QStringLiteral("ultrafast"),
                              QStringLiteral("-b:v"),
                              QStringLiteral("3M"),
                              QStringLiteral("-pix_fmt"),
                              QStringLiteral("yuv420p"),
                              QStringLiteral("-c:a"),
                              QStringLiteral("aac"),
                              part}) &&
                      ffmpeg({QStringLiteral("-stream_loop"), QStringLiteral("9"), QStringLiteral("-i"), part,
                              QStringLiteral("-c"), QStringLiteral("copy"), clip});
    // Removed whether or not the runs succeeded, so only the long clip stays in the folder.
    QFile::remove(part);
    return made ? clip : QString();
}

// Describes the first video stream alone; audio and further video streams are not looked at.
QString video_shape(const QString& path) {
    const auto result =
        process_runner::run(media_compat::tool(QStringLiteral("ffprobe")),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                             QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                             QStringLiteral("stream=codec_name,width,height,r_frame_rate"),
                             QStringLiteral("-of"), QStringLiteral("json"), path});
    // Output that is not JSON, or that lists no streams, falls through to an empty object instead
    // of failing. The text then has an empty codec and rate and a size of 0x0.
    const QJsonObject stream =
        QJsonDocument::fromJson(result.out.toUtf8())[QStringLiteral("streams")].toArray().at(0).toObject();
    // ffprobe gives r_frame_rate as a fraction in text, so it is read as a string and printed
    // unchanged: the generated clip shows as "h264 1920x1080 at 30/1 fps".
    return QStringLiteral("%1 %2x%3 at %4 fps")
        .arg(stream[QStringLiteral("codec_name")].toString())
        .arg(stream[QStringLiteral("width")].toInt())
        .arg(stream[QStringLiteral("height")].toInt())
        .arg(stream[QStringLiteral("r_frame_rate")].toString());
}

// Divides by 1024 x 1024, so 10,485,760 bytes give 10.0; the "MB" in the printed lines is this
// unit.
double mib(qint64 bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    // A path given as the first argument is measured in place of the generated clip; without one
    // the value is empty and a clip is made.
    QString clip = app.arguments().value(1);
    if (clip.isEmpty()) {
        QElapsedTimer making;
        making.start();
        // The clip lies in the temporary folder, which is deleted with its contents when main
        // returns. Its making has a separate timer, so it does not count towards the fit.
        clip = make_clip(work.path());
        if (clip.isEmpty()) return 1;
        std::printf("clip made in %.1f s\n", static_cast<double>(making.elapsed()) / 1000);
    }
    std::printf("source: %s, %.1f MB, %s\n", qPrintable(QFileInfo(clip).fileName()),
                mib(QFileInfo(clip).size()), qPrintable(video_shape(clip)));

    QElapsedTimer timer;
    timer.start();
    // The callback prints each notice with the seconds since the fit began, which shows how the
    // total time divides between the steps.
    const media_compat::FitResult result = media_compat::fit_for_upload(
        clip, media_compat::UPLOAD_LIMIT_BYTES,
        [&timer](const media_compat::Notice& notice) {
            std::printf("%7.1f s  %s\n", static_cast<double>(timer.elapsed()) / 1000,
                        qPrintable(words::media_notice(notice)));
        },
        nullptr, work.path());
    const double seconds = static_cast<double>(timer.elapsed()) / 1000;
    // The divisor is at least 1 s, so an unknown duration of 0 does not divide by zero. A fit of
    // 150 s on a 300 s clip prints 0.50×; for clips under a second the ratio is simply the seconds
    // taken.
    std::printf("fit: kind %d in %.1f s (%.2f× the clip's duration of %.1f s): %s\n", result.kind, seconds,
                seconds / std::max(1.0, result.duration_s), result.duration_s, qPrintable(result.message));
    // Any other outcome exits with 1 after its kind and message are printed, so the lines below
    // read the path and size of a fitted copy only.
    if (result.kind != media_compat::FitResult::Fitted) return 1;
    // The rate comes from the whole file, so sound and container overhead count too: 9,000,000
    // bytes over 300 s are 72,000,000 bits, or 240 kb/s.
    std::printf("copy: %.2f MB (%lld bytes, limit %lld), %s, %.0f kb/s overall\n", mib(result.bytes),
                static_cast<long long>(result.bytes),
                static_cast<long long>(media_compat::UPLOAD_LIMIT_BYTES),
                qPrintable(video_shape(result.path)),
                static_cast<double>(result.bytes) * 8 / result.duration_s / 1000);
    return 0;
}
