#pragma once
// Clips made once per test executable with ffmpeg's lavfi sources, a fixture that controls which
// tools the code can find, and checks of outputs read with ffprobe directly.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <string>

// Readable failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace media_test {

// The system's own ffmpeg/ffprobe, looked up before any test narrows PATH; under wine the Windows builds
// that the package ships.
QString real_tool(const QString& name);
// The Windows build of a tool that the Windows package ships; empty outside the Windows build.
QString windows_tool(const QString& name);

// A test whose stand-in tools are shell scripts cannot run under Windows.
#ifdef Q_OS_WIN
#define SKIP_SCRIPTED_TOOLS() \
    GTEST_SKIP() << "its stand-in ffmpeg or ffprobe is a shell script, which Windows cannot run"
#else
#define SKIP_SCRIPTED_TOOLS() static_cast<void>(0)
#endif

// A clip from a fixed catalogue, made on first use and shared by the tests of this executable.
// Names: vp9_opus.webm, vp9_silent.webm, h264_aac.mkv, h264_aac.mov, h264_10bit.mp4,
// h264_aac_main.mp4, h264_silent.MP4, mpeg4_aac.MP4, aac_only.mp4, multi.mkv, corrupt.mkv,
// size_<W>x<H>.mkv, rate_<N>.mkv, noise_39mb.mkv (20 s), hd_60fps.mkv / portrait_60fps.mkv (4 s, 720p),
// minute.mkv (60 s, small), song_cover.mp3 (60 s at 192 kb/s with a cover image).
QString clip(const QString& name);

// The streams of a file as ffprobe lists them, optionally only those of one codec_type.
QJsonArray streams(const QString& path, const QString& type = {});

// The container's duration in seconds as ffprobe reads it, 0 when it cannot.
double duration_of(const QString& path);

// A parameterised test's name made of letters, digits and underscores.
std::string param_name(const std::string& text);

// Every file (hidden ones too) in a folder, sorted.
QStringList entries(const QString& dir);

class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // PATH becomes a folder holding links to just these real tools.
    void use_tools(const QStringList& names);
    // A shell script shipped in the resource folder, left without execute bits as an unpacked archive may.
    QString ship(const QString& name, const QString& script_body);
    // Copies a catalogue clip into the work folder (or a sub-folder of it) under a new name.
    QString place(const QString& clip_name, const QString& file_name, const QString& sub_dir = {});
    QString work_dir() const { return work_.path(); }

    QTemporaryDir work_, resources_;

  private:
    std::unique_ptr<QTemporaryDir> path_dir_;
    QByteArray old_path_;
};

// Restores the working directory on scope exit.
class CurrentDir {
  public:
    explicit CurrentDir(const QString& dir);
    ~CurrentDir();

  private:
    QString old_;
};

}  // namespace media_test
