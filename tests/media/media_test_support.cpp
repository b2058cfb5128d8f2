/*
 * Makes media clips with the real ffmpeg, reads files back with ffprobe, and gives a test its own
 * PATH, resource folder and work folder. clip() turns a catalogue name into an argument list, runs
 * ffmpeg and keeps the result in a temporary folder that lasts as long as the process, so a later
 * request for that name finds the file. real_tool() remembers where a tool was found outside
 * Windows, so SetUp must ask it before use_tools() replaces PATH. place() hands a test a copy,
 * which keeps the shared clip as it was. TearDown puts PATH back.
 */
#include "media_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform_utils.h"
#include "process_runner.h"
#include "test_support.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace media_test {
namespace {

// One cue ending at 0.4 s, inside the 0.5 s to which multi.mkv is cut.
const QString SUBTITLES = QStringLiteral("1\n00:00:00,000 --> 00:00:00,400\nhello\n");

// Each call adds one ffmpeg input, so the order in which callers join these lists sets the input
// numbers that -map refers to.
QStringList lavfi(const QString& source) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source};
}

// testsrc has no end of its own: a caller must add -t, or ffmpeg would never finish.
QStringList video_in(const QString& size = QStringLiteral("320x240"), int rate = 30) {
    return lavfi(QStringLiteral("testsrc=size=%1:rate=%2").arg(size).arg(rate));
}

QStringList tone_in(int frequency = 440) { return lavfi(QStringLiteral("sine=frequency=%1").arg(frequency)); }

// Splits at each single space, so an argument that itself contains a space, such as a path, has to
// be added as a separate list.
QStringList split(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); }

// testsrc delivers RGB; naming yuv420p keeps the encoder from settling on a 4:4:4 format.
const QStringList X264 = split("-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
const QStringList VP9 = split("-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p");
// 31 is the coarsest quantiser of this encoder, for small files made quickly.
const QStringList MPEG4 = split("-c:v mpeg4 -q:v 31");

// The ffmpeg arguments (inputs and encoding, without the output) for a catalogue name.
QStringList clip_arguments(const QString& name, const QString& cache) {
    static const QRegularExpression size_name(QStringLiteral("^size_(\\d+)x(\\d+)\\.mkv$"));
    static const QRegularExpression rate_name(QStringLiteral("^rate_(\\d+)\\.mkv$"));
    const QStringList half = split("-t 0.5");
    // In every entry the inputs come first: ffmpeg applies an option to the next file named, so -t
    // and the codecs must follow the last -i to act on the output.
    if (name == QStringLiteral("vp9_opus.webm"))
        return video_in() + tone_in() + split("-t 1") + VP9 + split("-c:a libopus");
    if (name == QStringLiteral("vp9_silent.webm")) return video_in() + half + VP9;
    // Same streams, two containers: no output format is given, so ffmpeg picks it from the file
    // extension.
    if (name == QStringLiteral("h264_aac.mkv") || name == QStringLiteral("h264_aac.mov")) {
        return video_in() + tone_in() + half + X264 + split("-c:a aac");
    }
    if (name == QStringLiteral("h264_10bit.mp4")) {
        return video_in() + tone_in() + half +
               split("-c:v libx264 -preset ultrafast -pix_fmt yuv420p10le -c:a aac");
    }
    if (name == QStringLiteral("h264_aac_main.mp4"))
        return video_in() + tone_in() + half + X264 + split("-c:a aac -profile:a aac_main");
    if (name == QStringLiteral("h264_silent.MP4")) return video_in() + half + X264;
    if (name == QStringLiteral("mpeg4_aac.MP4"))
        return video_in() + tone_in() + half + MPEG4 + split("-c:a aac");
    if (name == QStringLiteral("aac_only.mp4")) return tone_in() + half + split("-c:a aac");
    if (name == QStringLiteral("multi.mkv")) {
        const QString srt = QDir(cache).filePath(QStringLiteral("subtitles.srt"));
        // Written before the arguments are returned, because ffmpeg opens it as input 3 when
        // clip() runs.
        test_support::write_file(srt, SUBTITLES.toUtf8());
        // Inputs are numbered 0 picture, 1 the 440 Hz tone, 2 the 880 Hz tone, 3 subtitles.
        // Without the -map list ffmpeg would keep just one of the two tones.
        return video_in() + tone_in(440) + tone_in(880) + QStringList{QStringLiteral("-i"), srt} + half +
               split("-map 0:v -map 1:a -map 2:a -map 3:s") + X264 +
               split("-c:a:0 aac -c:a:1 libopus -c:s srt");
    }
    // Noise defeats compression: 20 s of it come to about 39 MB in two seconds of encoding.
    if (name == QStringLiteral("noise_39mb.mkv")) {
        return lavfi(QStringLiteral("testsrc2=size=640x360:rate=30,noise=alls=20:allf=t+u")) + tone_in() +
               split("-t 20 -c:v libx264 -preset ultrafast -qp 24 -pix_fmt yuv420p -c:a aac");
    }
    if (name == QStringLiteral("hd_60fps.mkv") || name == QStringLiteral("portrait_60fps.mkv")) {
        const QString size =
            name.startsWith(QStringLiteral("hd")) ? QStringLiteral("1280x720") : QStringLiteral("720x1280");
        return lavfi(QStringLiteral("testsrc2=size=%1:rate=60").arg(size)) + tone_in() +
               split("-t 4 -c:v libx264 -preset ultrafast -qp 20 -pix_fmt yuv420p -c:a aac");
    }
    if (name == QStringLiteral("minute.mkv"))
        return video_in(QStringLiteral("160x120"), 5) + tone_in() + split("-t 60") + MPEG4 +
               split("-c:a aac");
    // As the engine leaves an MP3 with its thumbnail embedded: the cover is a video stream.
    if (name == QStringLiteral("song_cover.mp3")) {
        // Both sources carry their own duration, so no -t is needed. At the color source's default
        // 25 frames a second, 0.04 s is a single frame: the cover.
        return lavfi(QStringLiteral("sine=frequency=440:duration=60")) +
               lavfi(QStringLiteral("color=c=red:size=64x64:duration=0.04")) +
               split(
                   "-map 0:a -map 1:v -c:a libmp3lame -b:a 192k -c:v mjpeg "
                   "-disposition:v attached_pic -id3v2_version 3");
    }
    // size_640x480.mkv yields "640x480"; 0.2 s at 5 frames a second is one frame.
    if (const auto match = size_name.match(name); match.hasMatch()) {
        return video_in(match.captured(1) + QLatin1Char('x') + match.captured(2), 5) + split("-t 0.2") +
               MPEG4;
    }
    // rate_60.mkv holds 60 x 0.25 = 15 frames.
    if (const auto match = rate_name.match(name); match.hasMatch()) {
        return video_in(QStringLiteral("160x120"), match.captured(1).toInt()) + split("-t 0.25") + MPEG4;
    }
    // Marks the test as failed but does not leave it: clip() still goes on to run ffmpeg, without
    // inputs.
    ADD_FAILURE() << "no such clip: " << name.toStdString();
    return {};
}

// An H.264 file whose decoder set-up data is garbage: the container still reads, decoding fails.
void make_corrupt(const QString& source, const QString& target) {
    QByteArray data = test_support::read_file(source);
    // The first match belongs to the picture, whose track precedes the sound in h264_aac.mkv.
    const qsizetype id = data.indexOf(QByteArray("\x63\xA2", 2));  // Matroska CodecPrivate
    // Each ASSERT here returns before the target is written.
    ASSERT_GT(id, 0);
    const auto size_byte = static_cast<unsigned char>(data.at(id + 2));
    // A set top bit means the size fits in this one byte and the low seven bits hold it: 0xAC
    // would be 0x2C, 44 bytes. The payload then starts right after it.
    ASSERT_TRUE(size_byte & 0x80) << "expected a one-byte element size";
    const qsizetype payload = id + 3;
    ASSERT_GT((size_byte & 0x7f), 30);
    // The first 8 bytes, up to and including the length of the first parameter set, stay valid;
    // the next 22 become 0xff. Nothing is inserted or removed, so the sizes and offsets in the
    // container still hold.
    for (qsizetype i = payload + 8; i < payload + 30; ++i) data[i] = '\xff';
    test_support::write_file(target, data);
}

// Created on first use and deleted with its contents when the process exits.
QTemporaryDir& cache_dir() {
    static QTemporaryDir dir;
    return dir;
}

}  // namespace

QString real_tool(const QString& name) {
#ifdef Q_OS_WIN
    // Under wine the clips are made and checked with the Windows builds that the package ships.
    return QFileInfo::exists(windows_tool(name)) ? windows_tool(name) : QString();
#else
    static QMap<QString, QString> found;
    // A failed search is stored too, as an empty string, so a tool missing at the first call stays
    // missing for the process.
    if (!found.contains(name)) found.insert(name, QStandardPaths::findExecutable(name));
    return found.value(name);
#endif
}

QString windows_tool(const QString& name) {
#ifdef TOVALO_WINDOWS_MEDIA_TOOLS
    return QDir(QStringLiteral(TOVALO_WINDOWS_MEDIA_TOOLS)).filePath(name + QStringLiteral(".exe"));
#else
    Q_UNUSED(name);
    return {};
#endif
}

QString clip(const QString& name) {
    const QString path = cache_dir().filePath(name);
    if (QFileInfo::exists(path)) return path;
    if (name == QStringLiteral("corrupt.mkv")) {
        // Makes the intact clip first if no test has asked for it yet.
        make_corrupt(clip(QStringLiteral("h264_aac.mkv")), path);
        return path;
    }
    // With the log level at error, the text shown on failure holds just ffmpeg's complaints; -y
    // keeps it from stopping to ask a question.
    const QStringList args = QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                         QStringLiteral("error"), QStringLiteral("-y")} +
                             clip_arguments(name, cache_dir().path()) + QStringList{path};
    // Runs by full path, so clips can still be made after use_tools() has emptied PATH.
    const auto result = process_runner::run(real_tool(QStringLiteral("ffmpeg")), args);
    EXPECT_TRUE(result.ok()) << name.toStdString() << ": " << result.err.toStdString();
    return path;
}

// The "--" and the absolute path keep a name that starts with a dash from being read as an option.
// Output that is not JSON gives an empty array.
QJsonArray streams(const QString& path, const QString& type) {
    const auto result = process_runner::run(
        real_tool(QStringLiteral("ffprobe")),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral(
             "stream=codec_type,codec_name,profile,pix_fmt,width,height,r_frame_rate,codec_tag_string"),
         QStringLiteral("-of"), QStringLiteral("json"), QStringLiteral("--"),
         QFileInfo(path).absoluteFilePath()});
    EXPECT_TRUE(result.ok()) << path.toStdString() << ": " << result.err.toStdString();
    QJsonArray selected;
    for (const QJsonValue& stream :
         QJsonDocument::fromJson(result.out.toUtf8())[QStringLiteral("streams")].toArray()) {
        if (type.isEmpty() || stream[QStringLiteral("codec_type")].toString() == type)
            selected.append(stream);
    }
    return selected;
}

double duration_of(const QString& path) {
    const auto result = process_runner::run(
        real_tool(QStringLiteral("ffprobe")),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("json"), path});
    // ffprobe writes the duration as a JSON string, so it is converted from text; a missing value
    // ends up as 0.
    return QJsonDocument::fromJson(result.out.toUtf8())[QStringLiteral("format")][QStringLiteral("duration")]
        .toString()
        .toDouble();
}

// Each run of other characters becomes one underscore, and a leading run is dropped:
// "hd_60fps.mkv" gives "hd_60fps_mkv". gtest rejects other characters in a test name.
std::string param_name(const std::string& text) {
    std::string name;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

// Hidden files are included so that a leftover temporary starting with a dot shows up; sub-folders
// are not listed.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void MediaTest::SetUp() {
    // Looked up before PATH is narrowed below.
    ASSERT_FALSE(real_tool(QStringLiteral("ffmpeg")).isEmpty());
    ASSERT_FALSE(real_tool(QStringLiteral("ffprobe")).isEmpty());
#ifdef Q_OS_WIN
    ASSERT_TRUE(QFileInfo::exists(windows_tool(QStringLiteral("ffmpeg")))) << "the shipped Windows ffmpeg";
    ASSERT_TRUE(QFileInfo::exists(windows_tool(QStringLiteral("ffprobe")))) << "the shipped Windows ffprobe";
#endif
    // Has to be saved before use_tools() below overwrites it.
    old_path_ = qgetenv("PATH");
    platform_utils::set_resource_dir_override(resources_.path());
    use_tools({QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")});
}

void MediaTest::TearDown() {
    // PATH belongs to the whole process, and the folder it names now is deleted with the fixture.
    qputenv("PATH", old_path_);
    platform_utils::set_resource_dir_override({});
}

void MediaTest::use_tools(const QStringList& names) {
    // Replacing the pointer deletes the folder of an earlier call, so tool sets do not add up. An
    // empty list leaves PATH with no tool at all.
    path_dir_ = std::make_unique<QTemporaryDir>();
    for (const QString& name : names) {
#ifdef Q_OS_WIN
        // A hard link (a shortcut is no program); a copy where the folders are on different disks.
        const QString target = path_dir_->filePath(name + QStringLiteral(".exe"));
        if (!CreateHardLinkW(
                reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(windows_tool(name)).utf16()),
                nullptr)) {
            ASSERT_TRUE(QFile::copy(windows_tool(name), target)) << windows_tool(name).toStdString();
        }
#else
        ASSERT_TRUE(QFile::link(real_tool(name), path_dir_->filePath(name)));
#endif
    }
    qputenv("PATH", QFile::encodeName(path_dir_->path()));
}

QString MediaTest::ship(const QString& name, const QString& script_body) {
    const QString path = QDir(resources_.path()).filePath(name);
    test_support::write_file(path,
                             (QStringLiteral("#!/bin/sh\n") + script_body + QLatin1Char('\n')).toUtf8());
    // Mode 0644: readable, not executable.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

QString MediaTest::place(const QString& clip_name, const QString& file_name, const QString& sub_dir) {
    const QString source = clip(clip_name);
    const QString dir = sub_dir.isEmpty() ? work_.path() : QDir(work_.path()).filePath(sub_dir);
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(file_name);
    // QFile::copy refuses to overwrite, so a file placed earlier under this name must go first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
    return target;
}

// The old folder is read in the initialiser, before the body changes it.
CurrentDir::CurrentDir(const QString& dir) : old_(QDir::currentPath()) { QDir::setCurrent(dir); }
CurrentDir::~CurrentDir() { QDir::setCurrent(old_); }

}  // namespace media_test
