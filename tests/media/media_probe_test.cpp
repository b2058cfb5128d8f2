// Finding the media tools and reading a file's streams, through ffprobe and through ffmpeg's banner.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <optional>

#include "errors.h"
#include "media_compat.h"
#include "media_test_support.h"
#include "platform_utils.h"
#include "test_support.h"

namespace {

using media_test::MediaTest;
namespace mc = media_compat;

// Checks how ffmpeg and ffprobe are located and what is read from a file's streams. A copy in the
// resource folder is preferred to one on PATH; probe_codecs asks ffprobe and turns to ffmpeg's
// banner only when ffprobe cannot be found, and is_iphone_compatible judges that reading together
// with the container. The tests steer this by placing scripts with ship or by narrowing the tools
// with use_tools, and both must come before the call under test. Errors are compared as text
// through error_of.
const QString MISSING_TOOL = tovalo::fault_line(mc::FAULT_FFMPEG_MISSING);
// Expected when the banner shows no video stream, and also when ffprobe fails without saying
// anything.
const QString UNREADABLE = tovalo::fault_line(mc::FAULT_CODEC_UNREADABLE);

// Runs the call once and always returns text, so that a wrong exception or none at all appears in
// the comparison instead of ending the test. Classes derived from Error match as well, which is
// why callers compare the message too.
template <typename Error, typename Call>
QString error_of(Call&& call) {
    // The handler for Error has to come first; after the general one it would never see an Error
    // that derives from std::exception.
    try {
        call();
    } catch (const Error& error) {
        return error.message();
    } catch (const std::exception& other) {
        return QStringLiteral("unexpected exception: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("no exception");
}

using MediaTools = MediaTest;

TEST_F(MediaTools, ShippedCopyComesFirstAndIsMadeExecutable) {
    SKIP_SCRIPTED_TOOLS();
    // The script hands over to the system's ffmpeg, so the shipped copy would also work if it were
    // run.
    const QString shipped = ship(QStringLiteral("ffmpeg"), QStringLiteral("exec /usr/bin/ffmpeg \"$@\""));
    // The lookup is expected to return the path with links resolved, which differs from the plain
    // one when the temporary folder is reached through a link.
    const QString expected = QFileInfo(shipped).canonicalFilePath();

    // This call does more than search: it also sets the execute bits that are checked next, so it
    // has to come first.
    EXPECT_EQ(mc::tool(QStringLiteral("ffmpeg")), expected);
    // The QFileInfo is created after the lookup, as an earlier one could still hold the old
    // permissions.
    const QFile::Permissions bits = QFileInfo(shipped).permissions();
    // testFlags requires all the listed bits at once, together rwxr-xr-x.
    EXPECT_TRUE(bits.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    EXPECT_EQ(mc::ffmpeg_location(), platform_utils::resource_dir());
    // ffprobe is not shipped, so PATH still serves it.
    EXPECT_EQ(QFileInfo(mc::tool(QStringLiteral("ffprobe"))).fileName(), QStringLiteral("ffprobe"));
    // Only ffmpeg was shipped, so each tool is looked up on its own and the two may come from
    // different folders.
    EXPECT_NE(QFileInfo(mc::tool(QStringLiteral("ffprobe"))).absolutePath(), platform_utils::resource_dir());
}

// A shipped tool owned by another user (a package installed by an administrator): one already
// executable is used as it is; one without execute bits, which this user cannot change, counts as
// absent and the lookup goes on to PATH.
TEST_F(MediaTools, ShippedToolsOfAnotherUserAreUsedOrSkipped) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "file owners and permission bits are a Unix matter";
#else
    // Hands the folder's path from the root run to the unprivileged one through the environment.
    const QByteArray foreign_key = "TOVALO_TEST_FOREIGN_RESOURCES";
    // The test has two roles. As root it makes files that belong to another user and runs itself
    // again without privileges; that second run finds the variable set and does the actual checks
    // below. Root cannot do them itself, because it may change the mode of any file.
    if (::getuid() == 0) {
        // The folder is deleted when this object goes out of scope, so the second run has to be
        // finished before the block ends.
        QTemporaryDir foreign(QStringLiteral("/tmp/tovalo-foreign-XXXXXX"));
        // Qt writes permissions as hex digits for owner, current user, group and others, so this
        // is rwxr-xr-x. QTemporaryDir creates the folder for its owner alone, and without this
        // step the other user could not enter it.
        QFile::setPermissions(foreign.path(), QFile::Permissions(0x7755));
        const QString ffmpeg = foreign.filePath(QStringLiteral("ffmpeg"));
        const QString ffprobe = foreign.filePath(QStringLiteral("ffprobe"));
        test_support::write_file(ffmpeg, "#!/bin/sh\nexit 9\n");
        test_support::write_file(ffprobe, "#!/bin/sh\nexec /usr/bin/ffprobe \"$@\"\n");
        // Readable but without execute bits, and the unprivileged run cannot add them because it
        // does not own the file.
        QFile::setPermissions(ffmpeg,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Already executable, so it can be used as it is, without a change of permissions.
        QFile::setPermissions(ffprobe, QFile::Permissions(0x7755));
        qputenv(foreign_key, QFile::encodeName(foreign.path()));
        test_support::rerun_unprivileged();
        // Removed again so that later tests in this process do not see a folder that is about to
        // disappear.
        qunsetenv(foreign_key);
        // The other user's files were not changed.
        EXPECT_FALSE(QFileInfo(ffmpeg).permissions().testFlag(QFile::ExeOwner));
        // The checks below are meant for the unprivileged run only.
        return;
    }
    const QString foreign = QString::fromLocal8Bit(qgetenv(foreign_key));
    // An ordinary run that was not started by root has no such files and cannot create them, so it
    // skips.
    if (foreign.isEmpty()) GTEST_SKIP() << "needs files of another user, made by the root run";
    platform_utils::set_resource_dir_override(foreign);
    const QString path_dir = QString::fromLocal8Bit(qgetenv("PATH"));
    // The shipped ffmpeg is passed over without an error. The comparison takes PATH to be a single
    // folder.
    EXPECT_EQ(mc::tool(QStringLiteral("ffmpeg")), QDir(path_dir).filePath(QStringLiteral("ffmpeg")));
    // The location follows ffmpeg alone, so it is the PATH folder even though ffprobe comes from
    // the resource folder.
    EXPECT_EQ(mc::ffmpeg_location(), path_dir);
    EXPECT_EQ(mc::tool(QStringLiteral("ffprobe")), QDir(foreign).filePath(QStringLiteral("ffprobe")));
#endif
}

TEST_F(MediaTools, FoundOnPathOrReportedMissing) {
    use_tools({QStringLiteral("ffmpeg")});
    // Read after use_tools, which decides what PATH contains.
    const QString path_dir = QString::fromLocal8Bit(qgetenv("PATH"));
    const QString ffmpeg_name =
        platform_utils::is_windows() ? QStringLiteral("ffmpeg.exe") : QStringLiteral("ffmpeg");
    // Windows may return backslashes, while QDir builds the expected path with forward slashes.
    EXPECT_EQ(QDir::fromNativeSeparators(mc::tool(QStringLiteral("ffmpeg"))),
              QDir(path_dir).filePath(ffmpeg_name));
    EXPECT_EQ(mc::ffmpeg_location(), path_dir);
    // With false as the second argument a missing tool gives an empty path; by default it throws,
    // as the next check shows.
    EXPECT_EQ(mc::tool(QStringLiteral("ffprobe"), false), QString());
    // A missing ffprobe is reported with the same text as a missing ffmpeg.
    EXPECT_EQ(error_of<tovalo::ToolMissingError>([] { mc::tool(QStringLiteral("ffprobe")); }), MISSING_TOOL);

    use_tools({});
    // Asking for the location does not throw when nothing is found, unlike asking for the tool.
    EXPECT_EQ(mc::ffmpeg_location(), QString());
    EXPECT_EQ(error_of<tovalo::ToolMissingError>([] { mc::tool(QStringLiteral("ffmpeg")); }), MISSING_TOOL);
    // Without any tool the probe cannot fall back either.
    const QString video = place(QStringLiteral("h264_aac.mov"), QStringLiteral("a.mov"));
    EXPECT_EQ(error_of<tovalo::ToolMissingError>([&] { mc::probe_codecs(video); }), MISSING_TOOL);
}

// What one way of probing should read from a clip; no value means the probe fails.
struct Reading {
    // Empty stands for a value that was not recognised. Only when both are empty does
    // expect_reading take it that there is no video stream at all.
    QString video_codec, pix_fmt;
    bool has_audio = true;
    // Compared only when has_audio is set, so silent clips leave them empty.
    QString audio_codec, audio_profile;
    // The final verdict, which also depends on the container: the .mov and .mkv clips have equal
    // readings but different verdicts.
    bool compatible = false;
};

struct ProbeCase {
    const char* clip;
    Reading through_ffprobe;
    // No value means that probing throws, which differs from a Reading with empty fields.
    std::optional<Reading> through_banner;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.clip; }

class ProbeReadsClips : public MediaTest, public ::testing::WithParamInterface<ProbeCase> {};

void expect_reading(const QString& path, const Reading& expected) {
    const mc::CodecInfo info = mc::probe_codecs(path);
    // A WebM read through the banner has no codec name but does have a pixel format, so it goes to
    // the other branch and must still be marked as video.
    if (expected.video_codec.isEmpty() && expected.pix_fmt.isEmpty()) {
        EXPECT_TRUE(info.video.isEmpty());
    } else {
        EXPECT_EQ(info.video.value(QStringLiteral("codec_type")), QStringLiteral("video"));
        // value gives an empty string for an absent key, so an empty expectation accepts a missing
        // entry as well as an empty one.
        EXPECT_EQ(info.video.value(QStringLiteral("codec_name")), expected.video_codec);
        EXPECT_EQ(info.video.value(QStringLiteral("pix_fmt")), expected.pix_fmt);
    }
    EXPECT_EQ(!info.audio.isEmpty(), expected.has_audio);
    if (expected.has_audio) {
        EXPECT_EQ(info.audio.value(QStringLiteral("codec_type")), QStringLiteral("audio"));
        EXPECT_EQ(info.audio.value(QStringLiteral("codec_name")), expected.audio_codec);
        EXPECT_EQ(info.audio.value(QStringLiteral("profile")), expected.audio_profile);
    }
    // Given the path and not the reading above, so the container is judged as well.
    EXPECT_EQ(mc::is_iphone_compatible(path), expected.compatible);
}

TEST_P(ProbeReadsClips, ThroughFfprobeAndThroughTheBanner) {
    const ProbeCase& c = GetParam();
    // Keeps the clip's own name, because the suffix takes part in the verdict.
    const QString path = place(QString::fromLatin1(c.clip), QString::fromLatin1(c.clip));
    {
        SCOPED_TRACE("ffprobe");
        // This reading has to come first: use_tools below takes ffprobe away for the rest of the
        // test.
        expect_reading(path, c.through_ffprobe);
    }
    SCOPED_TRACE("banner");
    use_tools({QStringLiteral("ffmpeg")});
    if (c.through_banner) {
        expect_reading(path, *c.through_banner);
    } else {
        // For the clip with audio only, ffprobe gives a reading without video, while the banner
        // reader treats the same file as an error.
        EXPECT_EQ(error_of<tovalo::AppError>([&] { mc::probe_codecs(path); }), UNREADABLE);
        // The verdict passes the error on and does not turn it into a plain "not compatible".
        EXPECT_EQ(error_of<tovalo::AppError>([&] { mc::is_iphone_compatible(path); }), UNREADABLE);
    }
}

const QString H264 = QStringLiteral("h264");
const QString AAC = QStringLiteral("aac");
const QString YUV = QStringLiteral("yuv420p");
const QString LC = QStringLiteral("LC");

// The banner reader puts a name only to h264 and aac, so for vp9_opus.webm it leaves both codec
// names empty, and an empty video codec is not compatible. A clip without audio is, as
// h264_silent.MP4 shows.
INSTANTIATE_TEST_SUITE_P(
    Clips, ProbeReadsClips,
    ::testing::Values(
        ProbeCase{"h264_aac.mov", {H264, YUV, true, AAC, LC, true}, Reading{H264, YUV, true, AAC, LC, true}},
        // Right codecs, wrong container.
        ProbeCase{
            "h264_aac.mkv", {H264, YUV, true, AAC, LC, false}, Reading{H264, YUV, true, AAC, LC, false}},
        // The banner sees "yuv420p" inside "yuv420p10le".
        ProbeCase{"h264_10bit.mp4",
                  {H264, QStringLiteral("yuv420p10le"), true, AAC, LC, false},
                  Reading{H264, YUV, true, AAC, LC, true}},
        // The banner finds no "(LC)"; an empty profile counts as LC.
        ProbeCase{"h264_aac_main.mp4",
                  {H264, YUV, true, AAC, QStringLiteral("Main"), false},
                  Reading{H264, YUV, true, AAC, QString(), true}},
        ProbeCase{
            "h264_silent.MP4", {H264, YUV, false, {}, {}, true}, Reading{H264, YUV, false, {}, {}, true}},
        ProbeCase{"vp9_opus.webm",
                  {QStringLiteral("vp9"), YUV, true, QStringLiteral("opus"), {}, false},
                  Reading{QString(), YUV, true, QString(), QString(), false}},
        ProbeCase{"aac_only.mp4", {{}, {}, true, AAC, LC, false}, std::nullopt}),
    [](const auto& info) { return media_test::param_name(info.param.clip); });

// Stream lines as ffmpeg 5 prints them, including ones this machine's ffmpeg cannot produce (HE-AAC).
struct BannerCase {
    const char* name;
    // Passed to the parser unchanged; it may be a whole banner or just the stream lines.
    const char* text;
    const char* video_codec;
    // Empty for a format that the parser does not recognise, such as yuv444p.
    const char* pix_fmt;
    bool has_audio;
    const char* audio_codec;
    // Empty unless the line says (LC), so HE-AAC leaves no profile here.
    const char* audio_profile;
};

void PrintTo(const BannerCase& c, std::ostream* os) { *os << c.name; }

// A plain parameterised test, since parse_ffmpeg_banner works on text and needs neither files nor
// tools.
class BannerLines : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerLines, ReadAsWritten) {
    const BannerCase& c = GetParam();
    const mc::CodecInfo info = mc::parse_ffmpeg_banner(QString::fromUtf8(c.text));
    // Set even when the codec is unknown: the entry says that a video line was found, not that its
    // codec was recognised.
    EXPECT_EQ(info.video.value(QStringLiteral("codec_type")), QStringLiteral("video"));
    EXPECT_EQ(info.video.value(QStringLiteral("codec_name")), QString::fromLatin1(c.video_codec));
    EXPECT_EQ(info.video.value(QStringLiteral("pix_fmt")), QString::fromLatin1(c.pix_fmt));
    // Ends the test on a mismatch, as the audio checks below make sense only when both sides
    // agree.
    ASSERT_EQ(!info.audio.isEmpty(), c.has_audio);
    if (c.has_audio) {
        EXPECT_EQ(info.audio.value(QStringLiteral("codec_type")), QStringLiteral("audio"));
        EXPECT_EQ(info.audio.value(QStringLiteral("codec_name")), QString::fromLatin1(c.audio_codec));
        EXPECT_EQ(info.audio.value(QStringLiteral("profile")), QString::fromLatin1(c.audio_profile));
    }
}

// Letter case does not matter and the result is lower case: "HEVC ... YUV420P(tv)" gives no codec
// name and yuv420p. yuvj420p is kept apart from yuv420p, while yuv420p10le is read as yuv420p
// because the shorter name is found inside it. The he_aac row has lines that end in a carriage
// return and a line feed, as on Windows.
INSTANTIATE_TEST_SUITE_P(
    Captured, BannerLines,
    ::testing::Values(
        BannerCase{"h264_aac_lc",
                   "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
                   "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
                   "320x240, 30 fps\n"
                   "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp\n",
                   "h264", "yuv420p", true, "aac", "LC"},
        BannerCase{
            "he_aac",
            "  Stream #0:0(und): Video: h264 (Main) (avc1 / 0x31637661), yuv420p(tv, bt709), 1280x720\r\n"
            "  Stream #0:1(und): Audio: aac (HE-AAC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 48 "
            "kb/s\r\n",
            "h264", "yuv420p", true, "aac", ""},
        BannerCase{"ten_bit", "  Stream #0:0: Video: h264 (High 10), yuv420p10le(progressive), 320x240",
                   "h264", "yuv420p", false, "", ""},
        BannerCase{"full_range_mjpeg",
                   "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg), 640x480", "", "yuvj420p",
                   false, "", ""},
        BannerCase{"hevc_upper_case", "  Stream #0:0: Video: HEVC (Main) (hvc1 / 0x31637668), YUV420P(tv)",
                   "", "yuv420p", false, "", ""},
        BannerCase{"upper_case_h264", "  Stream #0:0: Video: H264 (Constrained Baseline), yuv444p", "h264",
                   "", false, "", ""},
        BannerCase{"vp9_opus",
                   "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, bt709), 320x240\n"
                   "  Stream #0:1: Audio: opus, 48000 Hz, stereo, fltp (default)\n",
                   "", "yuv420p", true, "", ""},
        // Only the first video and audio lines count.
        BannerCase{"first_lines_only",
                   "  Stream #0:0: Video: mpeg4 (Simple Profile), yuv420p\n"
                   "  Stream #0:1: Audio: mp3, 44100 Hz\n"
                   "  Stream #0:2: Video: h264, yuvj420p\n"
                   "  Stream #0:3: Audio: aac (LC), 44100 Hz\n",
                   "", "yuv420p", true, "", ""},
        // A comma ends the codec part: h264 further on is not the codec.
        BannerCase{"h264_past_a_comma", "  Stream #0:0: Video: mpeg4, h264-like, yuv420p", "", "yuv420p",
                   false, "", ""}),
    [](const auto& info) { return media_test::param_name(info.param.name); });

// The third text names a codec and a pixel format but lacks the "Stream #" part, so it does not
// count as a stream line. The second has a proper stream line, but only for audio.
TEST(BannerWithoutVideo, IsUnreadable) {
    for (const char* text :
         {"", "Input #0, mp3, from 'a.mp3':\n  Stream #0:0: Audio: mp3, 44100 Hz\n", "Video: h264, yuv420p\n",
          "a.webm: Invalid data found when processing input\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error_of<tovalo::AppError>([&] { mc::parse_ffmpeg_banner(QString::fromUtf8(text)); }),
                  UNREADABLE);
    }
}

using ProbeFailures = MediaTest;

TEST_F(ProbeFailures, FfprobeErrorTextIsPassedOnTrimmed) {
    const QString junk = QDir(work_dir()).filePath(QStringLiteral("junk.mp4"));
    // 25 bytes repeated 20 times give 500 bytes of plain text under a video suffix.
    test_support::write_file(junk, QByteArray("this is not a video file\n").repeated(20));
    const QString message = error_of<tovalo::AppError>([&] { mc::probe_codecs(junk); });
    EXPECT_TRUE(message.contains(QStringLiteral("Invalid data found when processing input")))
        << message.toStdString();
    // Blank space around ffprobe's message is removed, whereas a failed conversion keeps the
    // spaces of ffmpeg's last line.
    EXPECT_EQ(message, message.trimmed());
    // No fallback to the banner after an ffprobe failure, and the extension does not spare the probe.
    const QString again = error_of<tovalo::AppError>([&] { mc::is_iphone_compatible(junk); });
    EXPECT_TRUE(again.contains(QStringLiteral("Invalid data found when processing input")))
        << again.toStdString();
    // The unreadable text would mean that the banner had been tried after ffprobe failed; the
    // fallback is only for a missing ffprobe.
    EXPECT_FALSE(again.contains(UNREADABLE));
}

// ffprobe stand-ins that misbehave, or answer with chosen JSON, in the resource folder.
struct FakeProbeCase {
    const char* name;
    // Shell lines that take the place of ffprobe; what they print and their exit status make up
    // the whole answer.
    const char* script;
    // Besides nullptr there are two kinds of value: the word InvalidInputError names an exception
    // type, and anything else is the exact message.
    const char* error;  // nullptr: no error expected
};

void PrintTo(const FakeProbeCase& c, std::ostream* os) { *os << c.name; }

class FakeFfprobe : public MediaTest, public ::testing::WithParamInterface<FakeProbeCase> {};

TEST_P(FakeFfprobe, ErrorsAndOddAnswers) {
    SKIP_SCRIPTED_TOOLS();
    const FakeProbeCase& c = GetParam();
    ship(QStringLiteral("ffprobe"), QString::fromUtf8(c.script));
    const QString video = place(QStringLiteral("h264_aac.mov"), QStringLiteral("a.mov"));
    // An answer without usable streams is no error when it comes from ffprobe: both entries stay
    // empty and the file counts as not compatible.
    if (c.error == nullptr) {
        const mc::CodecInfo info = mc::probe_codecs(video);
        EXPECT_TRUE(info.video.isEmpty());
        EXPECT_TRUE(info.audio.isEmpty());
        EXPECT_FALSE(mc::is_iphone_compatible(video));
    } else if (QByteArray(c.error) == "InvalidInputError") {
        // Only the type is checked here, and the message is left open.
        EXPECT_THROW(mc::probe_codecs(video), tovalo::InvalidInputError);
    } else {
        EXPECT_EQ(error_of<tovalo::AppError>([&] { mc::probe_codecs(video); }), QString::fromUtf8(c.error));
    }
}

// A non-zero exit gives the trimmed error output, or the general fault text if nothing is left:
// "\n  a.mov: Permission denied\n\n" becomes "a.mov: Permission denied". With exit status 0 the
// output must be a JSON object, so a list or no output at all is rejected even though the script
// reported success.
INSTANTIATE_TEST_SUITE_P(
    Answers, FakeFfprobe,
    ::testing::Values(
        FakeProbeCase{"silent_failure", "exit 1", "fault:codec_unreadable"},
        FakeProbeCase{"blank_failure", "printf ' \\n\\n' >&2; exit 2", "fault:codec_unreadable"},
        FakeProbeCase{"padded_failure", "printf '\\n  a.mov: Permission denied\\n\\n' >&2; exit 1",
                      "a.mov: Permission denied"},
        FakeProbeCase{"not_json", "echo 'streams: none'", "InvalidInputError"},
        FakeProbeCase{"json_list", "echo '[]'", "InvalidInputError"},
        FakeProbeCase{"empty_output", "exit 0", "InvalidInputError"},
        FakeProbeCase{"no_streams_member", "echo '{\"programs\": []}'", nullptr},
        FakeProbeCase{"only_other_streams",
                      "echo '{\"streams\": [{\"codec_type\": \"subtitle\", \"codec_name\": \"srt\"}]}'",
                      nullptr}),
    [](const auto& info) { return media_test::param_name(info.param.name); });

TEST_F(ProbeFailures, FfprobeGetsItsArgumentsAndTheFirstStreamOfEachKindIsTaken) {
    SKIP_SCRIPTED_TOOLS();
    const QString record = QDir(resources_.path()).filePath(QStringLiteral("args.txt"));
    // The quoted EOF keeps the shell from expanding anything in the JSON, and cat is called by its
    // full path so that it does not depend on PATH.
    ship(QStringLiteral("ffprobe"),
         QStringLiteral("printf '%s\\n' \"$@\" > '%1'\n"
                        "/bin/cat <<'EOF'\n"
                        "{\"streams\": [\n"
                        " {\"codec_name\": \"mjpeg\", \"codec_type\": \"attachment\"},\n"
                        " {\"codec_name\": \"opus\", \"codec_type\": \"audio\", \"profile\": null},\n"
                        " {\"codec_name\": \"h264\", \"profile\": \"High\", \"codec_type\": \"video\", "
                        "\"pix_fmt\": \"yuv420p\", \"refs\": 4},\n"
                        " {\"codec_name\": \"aac\", \"profile\": \"LC\", \"codec_type\": \"audio\"},\n"
                        " {\"codec_name\": \"hevc\", \"codec_type\": \"video\"}\n"
                        "]}\n"
                        "EOF")
             .arg(record));
    // A relative name that looks like an option and like a protocol.
    QDir(work_dir()).mkpath(QStringLiteral("sub"));
    // A subfolder is made current, so a path built from the wrong base would differ from the
    // expected one.
    media_test::CurrentDir cwd(QDir(work_dir()).filePath(QStringLiteral("sub")));
    const mc::CodecInfo info = mc::probe_codecs(QStringLiteral("-v:x.webm"));

    const QString absolute = QDir(work_dir()).filePath(QStringLiteral("sub/-v:x.webm"));
    // The -- ends the options, and the path after it is absolute, so neither the dash nor the
    // colon in the name can be misread.
    EXPECT_EQ(QString::fromUtf8(test_support::read_file(record)),
              QStringLiteral(
                  "-v\nerror\n-show_entries\nstream=codec_type,codec_name,profile,pix_fmt\n-of\njson\n--\n") +
                  absolute + QLatin1Char('\n'));
    // The mjpeg entry comes first but is an attachment, so codec_type decides, and the later hevc
    // stream is ignored. Members that were not asked for are kept too, and numbers become text:
    // refs 4 is stored as "4".
    EXPECT_EQ(info.video, (mc::StreamInfo{{QStringLiteral("codec_name"), QStringLiteral("h264")},
                                          {QStringLiteral("profile"), QStringLiteral("High")},
                                          {QStringLiteral("codec_type"), QStringLiteral("video")},
                                          {QStringLiteral("pix_fmt"), QStringLiteral("yuv420p")},
                                          {QStringLiteral("refs"), QStringLiteral("4")}}));
    // The opus stream wins over the later aac one because it comes first, not because it fits
    // better. Its null profile leaves no key at all, so a reader of the map sees the same as for a
    // missing member.
    EXPECT_EQ(info.audio, (mc::StreamInfo{{QStringLiteral("codec_name"), QStringLiteral("opus")},
                                          {QStringLiteral("codec_type"), QStringLiteral("audio")}}));
}

}  // namespace
