/*
 * Runs ffmpeg, ffprobe and python3 as child processes to make, inspect and serve short test clips.
 * The clip and probe helpers block until their tool ends or a time limit passes, so a clip is on
 * disk before the next step uses it. The server lives as long as its object, and its port must be
 * read at construction, since the URLs are built from it.
 */
#include "clips.h"

namespace test_support {

void make_clip(const QString& path, const QStringList& codec_args, const QString& size,
               const QString& seconds) {
    // Neither generated input has an end of its own, so -t bounds the output. With -y ffmpeg
    // replaces an existing file instead of asking.
    QStringList args = {QStringLiteral("-v"),
                        QStringLiteral("error"),
                        QStringLiteral("-y"),
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=%1:rate=15").arg(size),
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        QStringLiteral("sine"),
                        QStringLiteral("-t"),
                        seconds};
    // ffmpeg applies output options to the file named after them, so the path goes last.
    args << codec_args << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForFinished(120000);
}

QStringList make_job_clips(const QString& dir) {
    const QStringList names = {QStringLiteral("a.webm"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")};
    for (const QString& name : names) {
        make_clip(dir + QLatin1Char('/') + name, name.endsWith(QLatin1String(".webm")) ? VP9_OPUS : H264_AAC,
                  QStringLiteral("320x240"), QStringLiteral("2"));
    }
    return names;
}

ClipServer::ClipServer(const QString& dir) {
    process_.start(QStringLiteral("python3"), {QStringLiteral(TOVALO_CLIP_SERVER), dir});
    // The server's first output line is its port. With no output within 10 s, or a line that is
    // not a number, the port is 0.
    if (process_.waitForReadyRead(10000)) port_ = QString::fromUtf8(process_.readLine()).trimmed().toInt();
}

ClipServer::~ClipServer() {
    process_.kill();
    process_.waitForFinished();
}

QString ClipServer::url(const QString& path) const {
    // The port is filled in first, so a %20 in the path is not taken for a place marker.
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(path);
}

QString probe_codec(const QString& path, const QString& stream) {
    QProcess probe;
    // p=0 drops the section name, leaving just the codec name, such as "vp9"; "--" lets a path
    // begin with a dash.
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream,
                 QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), QStringLiteral("--"), path});
    probe.waitForFinished(30000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

}  // namespace test_support
