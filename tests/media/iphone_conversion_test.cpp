// Converting downloads for the iPhone Photos app with the real ffmpeg; outputs are read with ffprobe.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <typeinfo>

#include "errors.h"
#include "media_compat.h"
#include "media_test_support.h"
#include "platform_utils.h"
#include "test_support.h"

namespace {

using media_test::entries;
using media_test::MediaTest;
using media_test::streams;
namespace mc = media_compat;

// Drives make_iphone_compatible on real clips and compares the whole outcome: the returned path,
// the notices in order, the folder listing afterwards and the streams of the finished file.
// convert is the common entry point; it turns a thrown AppError into text, so success and failure
// are checked through the same Outcome. The success tests then read the output with ffprobe, while
// the failure tests compare the input's bytes with a copy taken before the call. Tests that limit
// or replace the tools must do so before calling convert, because the lookup happens inside that
// call.
const QString MISSING_TOOL = tovalo::fault_line(mc::FAULT_FFMPEG_MISSING);

// The notices as "converting <file>" / "converted <file>", for comparing whole runs.
QString before_message(const QString& name) { return QStringLiteral("converting ") + name; }
// Notices carry bare file names, not paths, and the two can differ: clip.webm is announced before
// the conversion and clip.mp4 after it.
QString after_message(const QString& name) { return QStringLiteral("converted ") + name; }
// A kind other than the two known ones becomes a text with its number, which matches no expected
// list, so a new notice shows up in the failure output instead of passing unseen.
QString described(const mc::Notice& notice) {
    if (notice.kind == mc::Notice::Converting) return before_message(notice.file);
    if (notice.kind == mc::Notice::Converted) return after_message(notice.file);
    return QStringLiteral("unexpected notice %1").arg(notice.kind);
}

// Runs the conversion, collecting notify texts; returns the error text, or empty text on success.
struct Outcome {
    // Stays empty when the conversion throws, since the assignment is then never reached.
    QString result;
    // Holds the exception's type name and message in the format that error_text builds, so one
    // comparison checks both.
    QString error;
    // Keeps the notices sent before a failure too; the failure tests use this to tell at which
    // step the conversion stopped.
    QStringList messages;
};

// Only AppError and the classes derived from it become text. Any other exception leaves this
// function and fails the test through GoogleTest.
Outcome convert(const QString& path) {
    Outcome run;
    try {
        // The callback appends straight into the outer Outcome, so notices that arrived before a
        // throw survive it.
        run.result = mc::make_iphone_compatible(
            path, [&run](const mc::Notice& notice) { run.messages << described(notice); });
    } catch (const tovalo::AppError& error) {
        // typeid on the caught reference yields the thrown class, so a ToolMissingError caught
        // here as an AppError still reports its own name. The two-argument arg fills both places
        // in one pass, which keeps a percent sign inside a message from being taken as a place
        // marker.
        run.error = QStringLiteral("%1: %2").arg(QString::fromLatin1(typeid(error).name()), error.message());
    }
    return run;
}

// Must keep the same format as the text made in convert, or every failure comparison breaks.
QString error_text(const QString& type_name, const QString& message) {
    return QStringLiteral("%1: %2").arg(type_name, message);
}
// Type names from typeid depend on the compiler, so the expected ones are taken the same way
// instead of being spelled out. They name the exact class: a ToolMissingError does not match
// APP_ERROR.
const QString APP_ERROR = QString::fromLatin1(typeid(tovalo::AppError).name());
const QString NOT_FOUND = QString::fromLatin1(typeid(tovalo::ToolMissingError).name());

// H.264 8-bit 4:2:0 tagged avc1, AAC-LC audio, no subtitles, index before the media data.
void expect_photos_ready(const QString& path, int audio_streams) {
    const QJsonArray video = streams(path, QStringLiteral("video"));
    // An ASSERT in a helper ends only the helper. It guards the element accesses below, and the
    // calling test goes on after it.
    ASSERT_EQ(video.size(), 1) << path.toStdString();
    EXPECT_EQ(video[0][QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(video[0][QStringLiteral("pix_fmt")].toString(), QStringLiteral("yuv420p"));
    EXPECT_EQ(video[0][QStringLiteral("codec_tag_string")].toString(), QStringLiteral("avc1"));
    const QJsonArray audio = streams(path, QStringLiteral("audio"));
    EXPECT_EQ(audio.size(), audio_streams);
    for (const QJsonValue& stream : audio) {
        // A missing member reads as an empty string here, so an absent codec or profile fails the
        // comparison like a wrong one.
        EXPECT_EQ(stream[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
        EXPECT_EQ(stream[QStringLiteral("profile")].toString(), QStringLiteral("LC"));
    }
    // Counting all streams catches what the two filtered queries cannot see, such as a subtitle or
    // data track that was carried over. With two audio tracks the total has to be 3.
    EXPECT_EQ(streams(path).size(), 1 + audio_streams);
    const QByteArray data = test_support::read_file(path);
    // indexOf gives -1 for an absent marker, and -1 would pass the order check below, so the
    // presence of moov is settled first. An absent mdat fails that check by itself, as no index is
    // below -1.
    ASSERT_GE(data.indexOf("moov"), 0);
    EXPECT_LT(data.indexOf("moov"), data.indexOf("mdat"));
}

using Conversion = MediaTest;

TEST_F(Conversion, WebmBecomesMp4OfTheSameStemReplacingAnOlderOne) {
    const QString input = place(QStringLiteral("vp9_opus.webm"), QStringLiteral("clip.webm"));
    const QString final_path = QDir(work_dir()).filePath(QStringLiteral("clip.mp4"));
    // The target name is taken before the conversion starts. These bytes are no video, so the
    // stream checks below would fail if the older file survived.
    test_support::write_file(final_path, "an older download");

    const Outcome run = convert(input);
    // A failed conversion ends the test here, since the checks below would only add noise about a
    // file that was never made.
    ASSERT_EQ(run.error, QString());
    EXPECT_EQ(run.result, final_path);
    EXPECT_EQ(run.messages, (QStringList{before_message(QStringLiteral("clip.webm")),
                                         after_message(QStringLiteral("clip.mp4"))}));
    // The listing shows that the WebM was removed after the conversion and that no second file
    // stayed beside the result.
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("clip.mp4")});
    expect_photos_ready(final_path, 1);
    // The whole clip, not a cut: one second went in.
    EXPECT_NEAR(media_test::duration_of(final_path), 1.0, 0.1);
}

// Rows whose name and final_name are equal test conversion in place; the others also test the
// change of suffix.
struct ConvertCase {
    // Plain ASCII, hence read as Latin-1, while the two names below may hold Chinese text and are
    // read as UTF-8.
    const char* clip;
    const char* name;
    const char* final_name;
    // The number expected in the output: 0 for a silent clip, 2 when both tracks must be kept.
    int audio_streams;
};

// GoogleTest finds this overload by the argument's type and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that MediaTest already has.
class Converted : public MediaTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(Converted, EndsAsOnePhotosReadyFile) {
    const ConvertCase& c = GetParam();
    // The pattern matches a double quote or a colon anywhere in the name. Among the rows below
    // only the one with the leading dash contains them, so Windows still runs the others.
    if (platform_utils::is_windows() &&
        QString::fromUtf8(c.name).contains(QRegularExpression(QStringLiteral("[\":]"))))
        GTEST_SKIP() << "Windows file names cannot hold a double quote or a colon";
    const QString input = place(QString::fromLatin1(c.clip), QString::fromUtf8(c.name));
    const Outcome run = convert(input);
    ASSERT_EQ(run.error, QString());
    const QString final_path = QDir(work_dir()).filePath(QString::fromUtf8(c.final_name));
    // For Old Camera.MP4 this is the input path itself: the suffix keeps its capitals and the
    // converted file takes the place of the original.
    EXPECT_EQ(run.result, final_path);
    EXPECT_EQ(run.messages, (QStringList{before_message(QString::fromUtf8(c.name)),
                                         after_message(QString::fromUtf8(c.final_name))}));
    // One entry is right in both kinds of row. With a changed suffix the input has to be gone; in
    // place, the new file must have replaced the input and not been deleted along with it.
    EXPECT_EQ(entries(work_dir()), QStringList{QString::fromUtf8(c.final_name)});
    expect_photos_ready(final_path, c.audio_streams);
}

// GoogleTest allows only letters, digits and underscores in generated test names, so the file
// names pass through param_name first.
INSTANTIATE_TEST_SUITE_P(
    Files, Converted,
    ::testing::Values(
        // Already H.264/AAC-LC, but the container does not pass.
        ConvertCase{"h264_aac.mkv", "ready codecs.mkv", "ready codecs.mp4", 1},
        // Converted in place, keeping the capitals.
        ConvertCase{"mpeg4_aac.MP4", "Old Camera.MP4", "Old Camera.MP4", 1},
        ConvertCase{"h264_10bit.mp4", "ten bit.mp4", "ten bit.mp4", 1},
        ConvertCase{"h264_aac_main.mp4", "main profile.mp4", "main profile.mp4", 1},
        ConvertCase{"vp9_silent.webm", "no audio.webm", "no audio.mp4", 0},
        // Both audio tracks stay (re-encoded), the subtitle track goes.
        ConvertCase{"multi.mkv", "two tracks.mkv", "two tracks.mp4", 2},
        // Spaces, Chinese, quotes and a leading dash reach ffmpeg as one argument each, never as options.
        ConvertCase{"vp9_opus.webm", "-it's \"引号\" 视频 $(x) a:b.webm", "-it's \"引号\" 视频 $(x) a:b.mp4",
                    1}),
    [](const auto& info) { return media_test::param_name(info.param.name); });

struct UntouchedCase {
    const char* clip;
    const char* name;
};

void PrintTo(const UntouchedCase& c, std::ostream* os) { *os << c.name; }

class Untouched : public MediaTest, public ::testing::WithParamInterface<UntouchedCase> {};

// A compatible file must come back under the same path, without a notice and without a changed
// byte, even though it had to be probed to find that out.
TEST_P(Untouched, CompatibleFilesAreLeftAlone) {
    const UntouchedCase& c = GetParam();
    const QString input = place(QString::fromLatin1(c.clip), QString::fromUtf8(c.name));
    // Read before the call, because a rewrite under the same name would leave both the path and
    // the listing as they were.
    const QByteArray before = test_support::read_file(input);
    const Outcome run = convert(input);
    EXPECT_EQ(run.error, QString());
    EXPECT_EQ(run.result, input);
    EXPECT_TRUE(run.messages.isEmpty());
    EXPECT_EQ(entries(work_dir()), QStringList{QString::fromUtf8(c.name)});
    EXPECT_EQ(test_support::read_file(input), before);
}

// The rows show that .mov counts as a fitting container, that a suffix in capitals does too, and
// that a video without audio needs no conversion.
INSTANTIATE_TEST_SUITE_P(Files, Untouched,
                         ::testing::Values(UntouchedCase{"h264_aac.mov", "phone.mov"},
                                           UntouchedCase{"h264_silent.MP4", "Silent.MP4"}),
                         [](const auto& info) { return media_test::param_name(info.param.name); });

TEST_F(Conversion, NonVideoFilesAreReturnedWithoutAProbe) {
    // No tool can be found, so any probe or conversion would fail.
    use_tools({});
    // The last suffix decides: clip.webm.part counts as a .part file, so an unfinished download is
    // left alone although .webm is in its name.
    for (const char* name : {"song.mp3", "voice.m4a", "notes.txt", "no_extension", "clip.webm.part"}) {
        SCOPED_TRACE(name);
        const QString path = QDir(work_dir()).filePath(QString::fromLatin1(name));
        // These bytes would also make a probe fail, so an empty error means that the name alone
        // settled the matter.
        test_support::write_file(path, "not media");
        const Outcome run = convert(path);
        EXPECT_EQ(run.error, QString());
        EXPECT_EQ(run.result, path);
        EXPECT_TRUE(run.messages.isEmpty());
        EXPECT_EQ(test_support::read_file(path), QByteArray("not media"));
    }
}

TEST_F(Conversion, LeftoverTemporaryIsOverwritten) {
    // The temporary sits beside the input and is named after its stem: again.mkv uses
    // .again.iphone-temp.mp4, the very name written below.
    const QString input = place(QStringLiteral("h264_aac.mkv"), QStringLiteral("again.mkv"));
    test_support::write_file(QDir(work_dir()).filePath(QStringLiteral(".again.iphone-temp.mp4")),
                             "half-written output of an earlier run");
    const Outcome run = convert(input);
    ASSERT_EQ(run.error, QString());
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("again.mp4")});
    expect_photos_ready(run.result, 1);
}

TEST_F(Conversion, BannerProbeDecidesWithoutFfprobe) {
    // The banner lets a 10-bit MP4 pass; a WebM still converts.
    use_tools({QStringLiteral("ffmpeg")});
    // The same clip is converted in the Converted suite, where ffprobe is available. Here it has
    // to stay as it is, so the result depends on which tool answers the probe.
    const QString ten_bit = place(QStringLiteral("h264_10bit.mp4"), QStringLiteral("ten.mp4"));
    const QByteArray before = test_support::read_file(ten_bit);
    const Outcome kept = convert(ten_bit);
    EXPECT_EQ(kept.error, QString());
    EXPECT_EQ(kept.result, ten_bit);
    EXPECT_EQ(test_support::read_file(ten_bit), before);

    // The leading dash also tests the banner path, where ffmpeg is called once to read the file
    // and once more to convert it.
    const QString webm = place(QStringLiteral("vp9_opus.webm"), QStringLiteral("-x 视频.webm"));
    const Outcome run = convert(webm);
    ASSERT_EQ(run.error, QString());
    EXPECT_EQ(run.result, QDir(work_dir()).filePath(QStringLiteral("-x 视频.mp4")));
    // Lists are compared element by element, so the order matters: the dash sorts before the
    // letter t.
    EXPECT_EQ(entries(work_dir()), (QStringList{QStringLiteral("-x 视频.mp4"), QStringLiteral("ten.mp4")}));
    expect_photos_ready(run.result, 1);
}

struct SizeCase {
    int width, height;
    // Kept as doubles because a scaled side need not be whole: 1001 * 1920 / 2500 is 768.768.
    double expected_width, expected_height;  // before rounding to even
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class Scaling : public MediaTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Scaling, FitsA1920BoxWithEvenSides) {
    const SizeCase& c = GetParam();
    // The name has to match a prepared clip of that size. The .mkv suffix makes sure that the file
    // is converted, whatever its codecs.
    const QString name = QStringLiteral("size_%1x%2.mkv").arg(c.width).arg(c.height);
    const Outcome run = convert(place(name, name));
    ASSERT_EQ(run.error, QString());
    const QJsonArray video = streams(run.result, QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    const int width = video[0][QStringLiteral("width")].toInt();
    const int height = video[0][QStringLiteral("height")].toInt();
    // A missing width would read as 0 and pass as even; the distance checks below catch that case.
    EXPECT_EQ(width % 2, 0);
    EXPECT_EQ(height % 2, 0);
    // Rounding down to an even number can take off a whole pixel, as when 321 becomes 320, so a
    // difference of exactly 1 must pass.
    EXPECT_LE(std::abs(width - c.expected_width), 1.0) << width;
    EXPECT_LE(std::abs(height - c.expected_height), 1.0) << height;
}

// The rows cover a landscape that shrinks by 0.75, a portrait that already fits, a wide picture
// limited by its width (2400x1000 times 0.8 is 1920x800), a fractional height, and a small odd
// size that must not be enlarged.
INSTANTIATE_TEST_SUITE_P(Sizes, Scaling,
                         ::testing::Values(SizeCase{2560, 1440, 1920, 1080}, SizeCase{1080, 1920, 1080, 1920},
                                           SizeCase{2400, 1000, 1920, 800},
                                           SizeCase{2500, 1001, 1920, 1001 * 1920.0 / 2500},
                                           SizeCase{321, 241, 321, 241}),
                         [](const auto& info) {
                             return media_test::param_name(std::to_string(info.param.width) + "x" +
                                                           std::to_string(info.param.height));
                         });

struct RateCase {
    int input_rate;
    // Written as the fraction that ffprobe reports, so 60 frames per second is 60/1.
    const char* output_rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.input_rate << "fps"; }

class FrameRate : public MediaTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(FrameRate, CappedAt60) {
    const QString name = QStringLiteral("rate_%1.mkv").arg(GetParam().input_rate);
    const Outcome run = convert(place(name, name));
    ASSERT_EQ(run.error, QString());
    const QJsonArray video = streams(run.result, QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    // Compared as text, which requires the exact fraction and not just an equal rate.
    EXPECT_EQ(video[0][QStringLiteral("r_frame_rate")].toString(),
              QString::fromLatin1(GetParam().output_rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRate,
                         ::testing::Values(RateCase{120, "60/1"}, RateCase{30, "30/1"}, RateCase{25, "25/1"}),
                         [](const auto& info) {
                             return media_test::param_name(std::to_string(info.param.input_rate) + "fps");
                         });

using ConversionFailure = MediaTest;

// Both blocks work on the same input, and the listing and bytes are compared after the second, so
// neither failure may have touched the file.
TEST_F(ConversionFailure, MissingFfmpegLeavesTheInputAlone) {
    const QString input = place(QStringLiteral("vp9_opus.webm"), QStringLiteral("clip.webm"));
    const QByteArray before = test_support::read_file(input);
    {
        SCOPED_TRACE("no tools at all: the probe fails first");
        use_tools({});
        const Outcome run = convert(input);
        // With ffprobe absent the probe falls back to ffmpeg, and the absence of ffmpeg is what
        // gets reported.
        EXPECT_EQ(run.error, error_text(NOT_FOUND, MISSING_TOOL));
        EXPECT_TRUE(run.messages.isEmpty());
    }
    {
        SCOPED_TRACE("ffprobe only: the conversion step fails after its first message");
        use_tools({QStringLiteral("ffprobe")});
        const Outcome run = convert(input);
        EXPECT_EQ(run.error, error_text(NOT_FOUND, MISSING_TOOL));
        // The one notice places the failure: the probe succeeded, the conversion was announced,
        // and only then was ffmpeg looked up.
        EXPECT_EQ(run.messages, QStringList{before_message(QStringLiteral("clip.webm"))});
    }
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("clip.webm")});
    EXPECT_EQ(test_support::read_file(input), before);
}

TEST_F(ConversionFailure, CorruptInputGivesFfmpegsLastErrorLine) {
    // This clip is damaged in a way that still gets past the probe, so the failure comes from
    // ffmpeg itself, after the first notice.
    const QString input = place(QStringLiteral("corrupt.mkv"), QStringLiteral("broken.mkv"));
    // Occupies the name that the output would take. It must survive, which holds only if the
    // target is replaced after a successful conversion and not before.
    test_support::write_file(QDir(work_dir()).filePath(QStringLiteral("broken.mp4")), "someone else's file");
    const QByteArray before = test_support::read_file(input);
    const Outcome run = convert(input);
    EXPECT_EQ(run.error, error_text(APP_ERROR, QStringLiteral("Conversion failed!")));
    // No "converted" notice may follow, since the conversion did not finish.
    EXPECT_EQ(run.messages, QStringList{before_message(QStringLiteral("broken.mkv"))});
    EXPECT_EQ(entries(work_dir()), (QStringList{QStringLiteral("broken.mkv"), QStringLiteral("broken.mp4")}));
    EXPECT_EQ(test_support::read_file(input), before);
    EXPECT_EQ(test_support::read_file(QDir(work_dir()).filePath(QStringLiteral("broken.mp4"))),
              QByteArray("someone else's file"));
}

TEST_F(ConversionFailure, FfprobeErrorStopsBeforeAnyMessage) {
    // The .webm suffix marks this as a video, so unlike notes.txt above it is probed, and its
    // content then fails.
    const QString input = QDir(work_dir()).filePath(QStringLiteral("junk.webm"));
    test_support::write_file(input, "not a webm");
    const Outcome run = convert(input);
    // ffprobe's message may contain more than the known phrase, so the type prefix and that phrase
    // are checked separately instead of the whole text.
    EXPECT_TRUE(run.error.startsWith(APP_ERROR + QStringLiteral(": "))) << run.error.toStdString();
    EXPECT_TRUE(run.error.contains(QStringLiteral("Invalid data found"))) << run.error.toStdString();
    EXPECT_TRUE(run.messages.isEmpty());
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("junk.webm")});
}

// ffmpeg stand-ins that fail on purpose, shipped in the resource folder; ffprobe stays real.
struct FakeFfmpegCase {
    const char* name;
    // Shell lines placed after the loop that sets last, so they can write to the temporary file by
    // that variable.
    const char* script;
    // The exact message expected: a line from the script's error output, or the general fault text
    // when that output holds nothing usable.
    const char* error;
};

void PrintTo(const FakeFfmpegCase& c, std::ostream* os) { *os << c.name; }

class MisbehavingFfmpeg : public MediaTest, public ::testing::WithParamInterface<FakeFfmpegCase> {};

TEST_P(MisbehavingFfmpeg, FailureKeepsTheInputAndRemovesTheTemporary) {
    SKIP_SCRIPTED_TOOLS();
    // `last` is the output argument: the temporary file.
    ship(QStringLiteral("ffmpeg"),
         QStringLiteral("for a in \"$@\"; do last=$a; done\n") + QString::fromUtf8(GetParam().script));
    const QString input = place(QStringLiteral("vp9_opus.webm"), QStringLiteral("clip.webm"));
    const QByteArray before = test_support::read_file(input);
    const Outcome run = convert(input);
    // Checks the exact class as well, so a broken ffmpeg is not reported as a missing one.
    EXPECT_EQ(run.error, error_text(APP_ERROR, QString::fromUtf8(GetParam().error)));
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("clip.webm")});
    EXPECT_EQ(test_support::read_file(input), before);
}

// An exit status of 0 is not enough when no file was made. Otherwise the last non-blank error line
// is the message, and a carriage return ends a line too: "Error\nframe=1\rframe=2\r" gives Error,
// frame=1 and frame=2, so frame=2 is reported. With only blank lines, or none as in the killed
// case, the general fault text takes over. The scripts that write to last leave a partial
// temporary that has to be removed.
INSTANTIATE_TEST_SUITE_P(
    Fakes, MisbehavingFfmpeg,
    ::testing::Values(
        FakeFfmpegCase{"success_without_output", "exit 0", "fault:conversion_failed"},
        FakeFfmpegCase{"blank_error_output", "printf '\\n   \\n' >&2; exit 1", "fault:conversion_failed"},
        // The last non-blank line, kept exactly as written.
        FakeFfmpegCase{
            "indented_last_line",
            "printf 'partial' > \"$last\"\nprintf 'first line\\n   kept as written  \\n \\n\\n' >&2\nexit 1",
            "   kept as written  "},
        FakeFfmpegCase{"progress_line_last",
                       "printf 'x' > \"$last\"\nprintf 'Error\\nframe=1\\rframe=2\\r' >&2\nexit 1",
                       "frame=2"},
        FakeFfmpegCase{"killed", "printf 'x' > \"$last\"\nkill -9 $$", "fault:conversion_failed"}),
    [](const auto& info) { return media_test::param_name(info.param.name); });

TEST_F(Conversion, FfmpegGetsAbsolutePathsAndTheArgumentsInOrder) {
    SKIP_SCRIPTED_TOOLS();
    // The stand-in records its arguments, then lets the real ffmpeg do the work.
    const QString record = QDir(resources_.path()).filePath(QStringLiteral("args.txt"));
    ship(QStringLiteral("ffmpeg"), QStringLiteral("printf '%s\\n' \"$@\" > '%1'\nexec '%2' \"$@\"")
                                       .arg(record, media_test::real_tool(QStringLiteral("ffmpeg"))));
    // Starts like an option and has a colon, which ffmpeg could read as the end of a protocol
    // name; an absolute path rules out both readings.
    const QString name = QStringLiteral("-v:x 视频.mkv");
    place(QStringLiteral("h264_aac.mkv"), name);
    // The name passed below is relative, so the current folder has to be the one that holds the
    // clip.
    media_test::CurrentDir cwd(work_dir());

    const Outcome run = convert(name);
    ASSERT_EQ(run.error, QString());
    // A relative input gives a relative result, although ffmpeg itself received absolute paths.
    EXPECT_EQ(run.result, QStringLiteral("-v:x 视频.mp4"));
    const QDir dir(work_dir());
    // One argument per line, in groups as ffmpeg reads them.
    const QString expected =
        QStringLiteral(
            "-y\n"
            "-i\n%1\n"
            "-map\n0:v:0\n"
            "-map\n0:a?\n"
            "-map_metadata\n0\n"
            "-c:v\nlibx264\n"
            "-preset\nfast\n"
            "-crf\n20\n"
            "-vf\nscale='min(1920,iw)':'min(1920,ih)':force_original_aspect_ratio=decrease,"
            "scale=trunc(iw/2)*2:trunc(ih/2)*2\n"
            "-maxrate\n12M\n"
            "-bufsize\n24M\n"
            "-pix_fmt\nyuv420p\n"
            "-tag:v\navc1\n"
            "-c:a\naac\n"
            "-profile:a\naac_low\n"
            "-b:a\n192k\n"
            "-movflags\n+faststart\n"
            "-sn\n"
            "%2\n")
            .arg(dir.filePath(name), dir.filePath(QStringLiteral(".-v:x 视频.iphone-temp.mp4")));
    // The order counts, because ffmpeg applies options to the next file named: -i belongs to the
    // input, and what follows belongs to the output at the end. The question mark in 0:a? lets a
    // clip without audio pass. The first scale step fits the picture into the box and the second
    // rounds down to even sides, so 321x241 ends as 320x240.
    EXPECT_EQ(QString::fromUtf8(test_support::read_file(record)), expected);
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("-v:x 视频.mp4")});
    expect_photos_ready(dir.filePath(QStringLiteral("-v:x 视频.mp4")), 1);
}

}  // namespace
