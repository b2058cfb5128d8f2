#pragma once
// Media clips made with ffmpeg at test time, and a local HTTP server that serves them to the real engine.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace test_support {

// Encodes a small test-pattern clip with a sine tone; `codec_args` choose the codecs.
void make_clip(const QString& path, const QStringList& codec_args,
               const QString& size = QStringLiteral("160x120"), const QString& seconds = QStringLiteral("1"));
inline const QStringList VP9_OPUS = {QStringLiteral("-c:v"),      QStringLiteral("libvpx-vp9"),
                                     QStringLiteral("-deadline"), QStringLiteral("realtime"),
                                     QStringLiteral("-c:a"),      QStringLiteral("libopus")};
inline const QStringList H264_AAC = {QStringLiteral("-c:v"),     QStringLiteral("libx264"),
                                     QStringLiteral("-preset"),  QStringLiteral("ultrafast"),
                                     QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                     QStringLiteral("-c:a"),     QStringLiteral("aac")};

// The benchmarks' job: a.webm (VP9/Opus), b.mp4 and c.mp4 (H.264/AAC), 2 s at 320x240, made in `dir`.
QStringList make_job_clips(const QString& dir);

// Serves `dir` on 127.0.0.1: /NAME whole, /paced/NAME at about 40 KB/s, /slow/NAME at about 1 KB/s.
class ClipServer {
  public:
    explicit ClipServer(const QString& dir);
    ~ClipServer();
    int port() const { return port_; }
    QString url(const QString& path) const;

  private:
    QProcess process_;
    int port_ = 0;
};

// First video or audio stream's codec name as ffprobe reports it ("v:0", "a:0").
QString probe_codec(const QString& path, const QString& stream);

}  // namespace test_support
