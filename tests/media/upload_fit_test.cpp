// Copies within an upload limit, made by the real ffmpeg from clips generated at test time; the
// decisions behind them (rates, picture size, names) as tables.
#include "upload_fit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <atomic>
#include <cmath>
#include <thread>

#include "media_test_support.h"
#include "process_runner.h"
#include "test_support.h"

namespace {

using media_test::entries;
using media_test::MediaTest;
using media_test::streams;
namespace mc = media_compat;

constexpr qint64 MIB = 1024 * 1024;

// Hashes the whole content; equal digests before and after a run show that the input was not
// touched.
QByteArray digest(const QString& path) {
    return QCryptographicHash::hash(test_support::read_file(path), QCryptographicHash::Sha256);
}

using media_test::duration_of;

// The limit that leaves `total_kbps` for a clip of `seconds` once the margin is taken off.
qint64 limit_for(double total_kbps, double seconds) {
    // Undoes the margin of 28 parts in 30 that the plan keeps free. For 800 kb/s and 4 s: 800 x
    // 1000 x 4 / 8 = 400000 bytes, x 30 / 28 = 428571 once the fraction is cut off. The first
    // factor is a double, so no step divides whole numbers.
    return static_cast<qint64>(total_kbps * 1000 * seconds / 8 * 30 / 28);
}

// What one call returned, with the notices it sent in order of arrival.
struct Outcome {
    mc::FitResult result;
    std::vector<mc::Notice> messages;
};

// The callback writes into the local variable by reference, which works because that variable
// outlives the call. Without a stop flag the run cannot be cancelled, and without out_dir the copy
// lands beside the input.
Outcome fit(const QString& path, qint64 limit, const std::atomic<bool>* stop = nullptr,
            const QString& out_dir = {}) {
    Outcome run;
    run.result = mc::fit_for_upload(
        path, limit, [&run](const mc::Notice& notice) { run.messages.push_back(notice); }, stop, out_dir);
    return run;
}

// ---- the pure decisions ----

struct PlanCase {
    double seconds;
    bool has_audio;
    mc::FitPlan::Kind kind;
    // Not compared when the kind is TooLong, so such rows put 0 here and in max_fps.
    int short_side;
    int max_fps;
};

// gtest finds this by argument type and prints it in place of a dump of the bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.seconds << "s" << (c.has_audio ? "" : " silent");
}

class VideoPlan : public ::testing::TestWithParam<PlanCase> {};

// Checks the plan in two directions: the bytes it aims at must stay under the target, yet come
// close to it, so that picture quality is not given away.
TEST_P(VideoPlan, UsesTheBudgetWithoutPassingIt) {
    const PlanCase& c = GetParam();
    const mc::FitPlan plan = mc::plan_video(c.seconds, mc::UPLOAD_LIMIT_BYTES, c.has_audio);
    ASSERT_EQ(plan.kind, c.kind);
    // A refused plan has no rates or sizes to compare.
    if (c.kind == mc::FitPlan::TooLong) return;
    EXPECT_EQ(plan.short_side, c.short_side);
    EXPECT_EQ(plan.max_fps, c.max_fps);
    // Sound costs a fixed 96 kb/s however long the clip is; a silent one leaves that to the
    // picture.
    EXPECT_EQ(plan.audio_kbps, c.has_audio ? 96 : 0);
    EXPECT_GE(plan.video_kbps, mc::MIN_VIDEO_KBPS);
    // Bytes the plan aims at: within the 28 MB target, and not wasting more than the container margin
    // (except where the rate is capped, for short clips).
    const double planned = (plan.video_kbps + plan.audio_kbps) * 1000.0 * c.seconds / 8;
    // For 600 s, 28 MiB are 234881024 bits, or 391 kb/s in all, so at most 295 for the picture
    // beside 96 for the sound.
    EXPECT_LE(planned, 28.0 * MIB);
    // At 5 s the target would allow some 46976 kb/s, far above the cap, so the plan rightly stays
    // small and the lower bound cannot apply.
    if (plan.video_kbps < 12000) {
        EXPECT_GE(planned, 0.97 * 28 * MIB);
    }
}

// The rate decides the expected size. 60 s leave at most 3914 - 96 = 3818 kb/s for the picture,
// over the 3000 that 1080 lines need; 120 s leave at most 1861, so 720; 300 s leave at most 686,
// so 480 lines and 30 frames a second. A duration of 0 gives no rate to work with and is refused
// like five hours.
INSTANTIATE_TEST_SUITE_P(
    Durations, VideoPlan,
    ::testing::Values(
        // A short clip: the rate is capped, the picture keeps up to 1080 lines.
        PlanCase{5, true, mc::FitPlan::Video, 1080, 60}, PlanCase{60, true, mc::FitPlan::Video, 1080, 60},
        PlanCase{120, true, mc::FitPlan::Video, 720, 60}, PlanCase{300, true, mc::FitPlan::Video, 480, 30},
        PlanCase{600, true, mc::FitPlan::Video, 480, 30},
        // 700 s leave about 235 kb/s for the picture: below the floor, unless there is no sound to pay for.
        PlanCase{700, true, mc::FitPlan::TooLong, 0, 0}, PlanCase{700, false, mc::FitPlan::Video, 480, 30},
        PlanCase{5 * 3600, true, mc::FitPlan::TooLong, 0, 0}, PlanCase{0, true, mc::FitPlan::TooLong, 0, 0}),
    [](const auto& info) {
        // The suffix keeps the two 700 s rows apart; gtest does not accept the same name twice in
        // a suite.
        return media_test::param_name(std::to_string(static_cast<int>(info.param.seconds)) + "s" +
                                      (info.param.has_audio ? "" : "_silent"));
    });

TEST(FitDecisions, PictureSizeSteps) {
    // Pairs on both sides of each threshold: 3000 still gets 1080 lines and 2999 does not, 1400
    // still gets 720 and 1399 does not.
    const std::vector<std::pair<int, int>> steps = {{12000, 1080}, {3000, 1080}, {2999, 720},
                                                    {1400, 720},   {1399, 480},  {250, 480}};
    for (const auto& [kbps, side] : steps) EXPECT_EQ(mc::short_side_for(kbps), side) << kbps;
}

TEST(FitDecisions, AudioTakesTheHighestMp3RateThatFits) {
    // A rate of 0 stands for "refused". 28 MiB over 1200 s allow 195 kb/s, so 192 is chosen; over
    // 3600 s 65, so 64; over 7200 s 32.6, so 32. Over 8000 s 29 are left, less than the lowest
    // rate. Short files stop at 320.
    const std::vector<std::pair<double, int>> rows = {{60, 320},  {600, 320}, {1200, 192},
                                                      {3600, 64}, {7200, 32}, {8000, 0}};
    for (const auto& [seconds, kbps] : rows) {
        const mc::FitPlan plan = mc::plan_audio(seconds, mc::UPLOAD_LIMIT_BYTES);
        EXPECT_EQ(plan.kind, kbps > 0 ? mc::FitPlan::Audio : mc::FitPlan::TooLong) << seconds;
        if (kbps > 0) {
            EXPECT_EQ(plan.audio_kbps, kbps) << seconds;
        }
    }
}

TEST(FitDecisions, RetryAimsLowerThanTheOvershoot) {
    const qint64 limit = mc::UPLOAD_LIMIT_BYTES;
    const mc::FitPlan first = mc::plan_video(120, limit, true);
    // The starting point matters: the step down to 480 checked below needs a first plan at 720.
    ASSERT_EQ(first.short_side, 720);
    // 10% over the limit: the next rate takes that and a further 10% off, and may change the step.
    const mc::FitPlan second = mc::plan_retry(first, limit, limit * 11 / 10);
    ASSERT_EQ(second.kind, mc::FitPlan::Video);
    // The target is 28/30 of the limit and the file came out at 1.1 times the limit, so the rate
    // shrinks by 28/33, then by a further tenth: about 0.764 in all. The factors 0.91 and 0.89
    // leave room for rounding.
    EXPECT_LT(second.video_kbps, first.video_kbps * 28.0 / 33 * 0.91);
    EXPECT_GT(second.video_kbps, first.video_kbps * 28.0 / 33 * 0.89);
    // The lower rate has dropped under 1400, the bound for 720 lines in PictureSizeSteps.
    EXPECT_EQ(second.short_side, 480);
    // The whole cut is taken from the picture; the sound keeps its rate.
    EXPECT_EQ(second.audio_kbps, 96);
    // Four times over: below the floor.
    EXPECT_EQ(mc::plan_retry(mc::plan_video(600, limit, true), limit, limit * 4).kind, mc::FitPlan::TooLong);

    // MP3 rates are steady, so an overshoot is only a few bytes: the retry still steps down.
    const mc::FitPlan mp3 = mc::plan_audio(3600, limit);
    // One byte too many is enough to go from 64 to the next lower MP3 rate, 56.
    EXPECT_EQ(mc::plan_retry(mp3, limit, limit + 1).audio_kbps, 56);
    mc::FitPlan lowest = mp3;
    // From the lowest rate there is no step left, so the retry gives up instead of repeating the
    // same run.
    lowest.audio_kbps = 32;
    EXPECT_EQ(mc::plan_retry(lowest, limit, limit + 1).kind, mc::FitPlan::TooLong);
}

TEST(FitDecisions, NamesAndDurations) {
    // Empty outside Windows; there a rooted path takes the current drive ("Z:" under wine).
    const QString drive = QFileInfo(QStringLiteral("/")).absoluteFilePath().chopped(1);
    EXPECT_EQ(mc::fit_output_path(QStringLiteral("/d/My clip.webm"), {}, false),
              drive + QStringLiteral("/d/My clip.send.mp4"));
    // Just the last extension is replaced, so "a.b" survives, and a given folder takes the place
    // of the input's own.
    EXPECT_EQ(mc::fit_output_path(QStringLiteral("/d/a.b.mp4"), QStringLiteral("/out"), false),
              drive + QStringLiteral("/out/a.b.send.mp4"));
    EXPECT_EQ(mc::fit_output_path(QStringLiteral("/d/song.m4a"), {}, true),
              drive + QStringLiteral("/d/song.send.mp3"));
    // The temporary sits in the folder of the final copy, hidden by its leading dot. The cancel
    // test below spells out a name of this form.
    EXPECT_EQ(mc::fit_temp_path(QStringLiteral("/d/My clip.send.mp4")),
              drive + QStringLiteral("/d/.My clip.send-temp.mp4"));

    // Seconds are rounded before they are split up, so 59.6 carries over to 1:00 and never shows
    // as 0:60. Hours appear once there are any: 3723 = 3600 + 2 x 60 + 3.
    const std::vector<std::pair<double, const char*>> durations = {
        {0, "0:00"}, {59.4, "0:59"}, {59.6, "1:00"}, {725, "12:05"}, {3723, "1:02:03"}, {36000, "10:00:00"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(mc::format_duration(seconds), QString::fromLatin1(text));
}

TEST(FitDecisions, CoverImagesAreNotVideo) {
    const mc::MediaFacts song = mc::parse_fit_probe(QStringLiteral(
        R"({"streams":[{"codec_type":"audio","disposition":{"attached_pic":0}},)"
        R"({"codec_type":"video","disposition":{"attached_pic":1}}],"format":{"duration":"60.029388"}})"));
    // The picture stream is flagged attached_pic, so the file is treated as sound and would become
    // an MP3.
    EXPECT_FALSE(song.has_video);
    EXPECT_TRUE(song.has_audio);
    EXPECT_DOUBLE_EQ(song.duration_s, 60.029388);

    const mc::MediaFacts live =
        mc::parse_fit_probe(QStringLiteral(R"({"streams":[{"codec_type":"video"}]})"));
    // Without a disposition entry the stream counts as real video, and without a format entry the
    // duration is 0, which plan_video refuses.
    EXPECT_TRUE(live.has_video);
    EXPECT_EQ(live.duration_s, 0);

    // The same facts taken from the text ffmpeg prints about an input, for use where ffprobe is
    // absent. There the cover is known by "(attached pic)".
    const mc::MediaFacts banner = mc::parse_fit_banner(QStringLiteral(
        "Input #0, mp3, from 'song.mp3':\n  Duration: 01:02:03.50, start: 0.025057, bitrate: 192 kb/s\n"
        "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 192 kb/s\n"
        "  Stream #0:1: Video: mjpeg (Baseline), yuvj444p(pc), 64x64, 90k tbn (attached pic)\n"));
    EXPECT_FALSE(banner.has_video);
    EXPECT_TRUE(banner.has_audio);
    // 1 x 3600 + 2 x 60 + 3.5 s.
    EXPECT_DOUBLE_EQ(banner.duration_s, 3723.5);
}

// ---- the real thing ----

using UploadFit = MediaTest;

TEST_F(UploadFit, VideoOverTheLimitBecomesAPhoneReadyCopyUnderIt) {
    const QString input = place(QStringLiteral("noise_39mb.mkv"), QStringLiteral("big clip.mkv"));
    // Guards the premise: an input within the limit would be returned unchanged and the rest would
    // check nothing.
    ASSERT_GT(QFileInfo(input).size(), 32 * MIB);
    const QByteArray before = digest(input);

    const Outcome run = fit(input, mc::UPLOAD_LIMIT_BYTES);
    ASSERT_EQ(run.result.kind, mc::FitResult::Fitted) << run.result.message.toStdString();
    const QString copy = QDir(work_dir()).filePath(QStringLiteral("big clip.send.mp4"));
    EXPECT_EQ(run.result.path, copy);
    EXPECT_EQ(run.result.bytes, QFileInfo(copy).size());
    EXPECT_LE(run.result.bytes, mc::UPLOAD_LIMIT_BYTES);
    EXPECT_NEAR(run.result.duration_s, 20, 0.2);
    // The listing includes hidden files, so it also shows that no temporary was left.
    EXPECT_EQ(entries(work_dir()),
              (QStringList{QStringLiteral("big clip.mkv"), QStringLiteral("big clip.send.mp4")}));
    EXPECT_EQ(digest(input), before);
    // The count is asserted before the elements are read. One notice announces the work under the
    // input's name, the other reports the copy under its own.
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0].kind, mc::Notice::Compressing);
    EXPECT_EQ(run.messages[0].file, QStringLiteral("big clip.mkv"));
    EXPECT_FALSE(run.messages[0].audio);
    EXPECT_NEAR(run.messages[0].duration_s, 20, 0.2);
    EXPECT_EQ(run.messages[1].kind, mc::Notice::Compressed);
    EXPECT_EQ(run.messages[1].file, QStringLiteral("big clip.send.mp4"));
    EXPECT_EQ(run.messages[1].bytes, run.result.bytes);
    EXPECT_TRUE(run.result.message.isEmpty());

    const QJsonArray video = streams(copy, QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0][QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(video[0][QStringLiteral("pix_fmt")].toString(), QStringLiteral("yuv420p"));
    EXPECT_EQ(video[0][QStringLiteral("codec_tag_string")].toString(), QStringLiteral("avc1"));
    // A rate this high keeps the picture as it was.
    EXPECT_EQ(video[0][QStringLiteral("width")].toInt(), 640);
    // 20 s leave over 11000 kb/s, enough for 1080 lines, yet a picture of 360 lines must not be
    // enlarged to that.
    EXPECT_EQ(video[0][QStringLiteral("height")].toInt(), 360);
    const QJsonArray audio = streams(copy, QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1);
    EXPECT_EQ(audio[0][QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
    EXPECT_EQ(audio[0][QStringLiteral("profile")].toString(), QStringLiteral("LC"));
    EXPECT_NEAR(duration_of(copy), duration_of(input), 1.0);
    const QByteArray data = test_support::read_file(copy);
    // "moov" is the index of an MP4 and "mdat" its content; with the index in front a player can
    // start before the whole file has arrived.
    EXPECT_LT(data.indexOf("moov"), data.indexOf("mdat"));
}

struct ScaleCase {
    const char* clip;
    // The size expected after shrinking, not that of the source clip.
    int width, height;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.clip; }

class LowRate : public MediaTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(LowRate, ShrinksThePictureAndHalvesTheFrameRate) {
    // A 4 s clip at a 720p60 rate, given a limit that leaves about 700 kb/s for the picture.
    const QString input = place(QString::fromLatin1(GetParam().clip), QStringLiteral("hd.mkv"));
    // 800 kb/s less 96 for sound leave about 704 for the picture, which is under 1400 and so means
    // a short side of 480. The limit itself is 428571 bytes.
    const qint64 limit = limit_for(800, 4);
    ASSERT_GT(QFileInfo(input).size(), limit);
    // Nothing here creates this folder, so the call has to do it.
    const QString out_dir = QDir(work_dir()).filePath(QStringLiteral("to send"));

    const Outcome run = fit(input, limit, nullptr, out_dir);
    ASSERT_EQ(run.result.kind, mc::FitResult::Fitted) << run.result.message.toStdString();
    EXPECT_EQ(run.result.path, QDir(out_dir).filePath(QStringLiteral("hd.send.mp4")));
    EXPECT_LE(QFileInfo(run.result.path).size(), limit);
    EXPECT_EQ(entries(out_dir), QStringList{QStringLiteral("hd.send.mp4")});
    const QJsonArray video = streams(run.result.path, QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    // 1280 x 480 / 720 is 853.3; the long side becomes 854 because yuv420p needs even dimensions.
    // The portrait clip gives the same numbers turned round.
    EXPECT_EQ(video[0][QStringLiteral("width")].toInt(), GetParam().width);
    EXPECT_EQ(video[0][QStringLiteral("height")].toInt(), GetParam().height);
    // ffprobe reports the rate as a fraction; the source runs at 60.
    EXPECT_EQ(video[0][QStringLiteral("r_frame_rate")].toString(), QStringLiteral("30/1"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, LowRate,
                         ::testing::Values(ScaleCase{"hd_60fps.mkv", 854, 480},
                                           ScaleCase{"portrait_60fps.mkv", 480, 854}),
                         [](const auto& info) { return media_test::param_name(info.param.clip); });

TEST_F(UploadFit, TooLongForTheFloorIsNotTried) {
    // 60 s within 200 KB would leave some 25 kb/s: no attempt, with or without ffprobe.
    const QString input = place(QStringLiteral("minute.mkv"), QStringLiteral("lecture.mkv"));
    ASSERT_GT(QFileInfo(input).size(), 200 * 1024);
    // The second round takes ffprobe away, so the duration has to come from ffmpeg's own
    // description of the input. Both rounds must reach the same refusal.
    for (const bool with_ffprobe : {true, false}) {
        SCOPED_TRACE(with_ffprobe ? "ffprobe" : "ffmpeg's banner");
        use_tools(with_ffprobe ? QStringList{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")}
                               : QStringList{QStringLiteral("ffmpeg")});
        const Outcome run = fit(input, 200 * 1024);
        EXPECT_EQ(run.result.kind, mc::FitResult::TooLong);
        EXPECT_NEAR(run.result.duration_s, 60, 0.5);
        EXPECT_FALSE(run.result.audio_only);
        EXPECT_TRUE(run.result.path.isEmpty());
        // No notice at all: Compressing is announced for a real attempt, not for a refusal.
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("lecture.mkv")});
    }
}

TEST_F(UploadFit, AudioOnlyOverTheLimitBecomesALowerRateMp3) {
    // 60 s at 192 kb/s with a cover image; 1 MB leaves room for 128 kb/s.
    const QString input = place(QStringLiteral("song_cover.mp3"), QStringLiteral("歌.mp3"));
    const QByteArray before = digest(input);
    // 1 MiB over 60 s is about 139.8 kb/s, and 28/30 of that about 130.5, so 128 is the highest
    // MP3 rate that fits.
    const Outcome run = fit(input, MIB);
    ASSERT_EQ(run.result.kind, mc::FitResult::Fitted) << run.result.message.toStdString();
    EXPECT_EQ(run.result.path, QDir(work_dir()).filePath(QStringLiteral("歌.send.mp3")));
    EXPECT_LE(run.result.bytes, MIB);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages[0].kind, mc::Notice::Compressing);
    EXPECT_EQ(run.messages[0].file, QStringLiteral("歌.mp3"));
    EXPECT_TRUE(run.messages[0].audio);
    EXPECT_TRUE(run.result.audio_only);
    EXPECT_EQ(entries(work_dir()), (QStringList{QStringLiteral("歌.mp3"), QStringLiteral("歌.send.mp3")}));
    EXPECT_EQ(digest(input), before);
    const QJsonArray all = streams(run.result.path);
    // One stream: the cover is not carried over into the copy.
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0][QStringLiteral("codec_name")].toString(), QStringLiteral("mp3"));
    EXPECT_NEAR(duration_of(run.result.path), 60, 1.0);
    // 128 kb/s: the highest rate within the budget, so the size is close to it.
    EXPECT_GT(run.result.bytes, 128000 * 60 / 8);
}

TEST_F(UploadFit, FilesWithinTheLimitAreLeftAsTheyAre) {
    use_tools({});  // nothing may run
    const QString input = place(QStringLiteral("h264_aac.mkv"), QStringLiteral("small.mkv"));
    // The limit equals the size exactly, so this also fixes that a file right at the limit counts
    // as fitting.
    const Outcome run = fit(input, QFileInfo(input).size());
    EXPECT_EQ(run.result.kind, mc::FitResult::AlreadyFits);
    // The input's own path comes back, not that of a copy.
    EXPECT_EQ(run.result.path, input);
    EXPECT_EQ(run.result.bytes, QFileInfo(input).size());
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("small.mkv")});
}

TEST_F(UploadFit, FailuresWriteNothing) {
    const QString input = place(QStringLiteral("hd_60fps.mkv"), QStringLiteral("hd.mkv"));
    const QString junk = QDir(work_dir()).filePath(QStringLiteral("junk.mp4"));
    // 4096 bytes, so that the file is over the 1024 passed below and really gets examined.
    test_support::write_file(junk, QByteArray(4096, 'x'));
    {
        SCOPED_TRACE("not media");
        const Outcome run = fit(junk, 1024);
        EXPECT_EQ(run.result.kind, mc::FitResult::Failed);
        // The tool's own words must reach the message, so that the reason is visible.
        EXPECT_TRUE(run.result.message.contains(QStringLiteral("Invalid data")))
            << run.result.message.toStdString();
    }
    {
        SCOPED_TRACE("missing file");
        const Outcome run = fit(QDir(work_dir()).filePath(QStringLiteral("gone.mp4")), 1024);
        EXPECT_EQ(run.result.kind, mc::FitResult::Failed);
        EXPECT_TRUE(run.result.message.startsWith(QStringLiteral("fault:file_missing:")))
            << run.result.message.toStdString();
    }
    {
        SCOPED_TRACE("no ffmpeg");
        // ffprobe stays available, so the length is still read, as the duration check below
        // confirms, before the missing ffmpeg ends the attempt.
        use_tools({QStringLiteral("ffprobe")});
        const Outcome run = fit(input, limit_for(800, 4));
        EXPECT_EQ(run.result.kind, mc::FitResult::Failed);
        EXPECT_EQ(run.result.message, QStringLiteral("fault:ffmpeg_missing"));
        EXPECT_NEAR(run.result.duration_s, 4, 0.2);
    }
    // Checked once after all three cases: neither a copy nor a temporary came from any of them.
    EXPECT_EQ(entries(work_dir()), (QStringList{QStringLiteral("hd.mkv"), QStringLiteral("junk.mp4")}));
}

TEST_F(UploadFit, CancelEndsFfmpegAndLeavesNoTemporary) {
    const QString input = place(QStringLiteral("noise_39mb.mkv"), QStringLiteral("big.mkv"));
    const QByteArray before = digest(input);
    // Watched by the second thread, so it must match the name that the code gives its temporary.
    const QString temp = QDir(work_dir()).filePath(QStringLiteral(".big.send-temp.mp4"));
    std::atomic<bool> stop{false};
    std::atomic<bool> saw_output{false};
    // Cancels once ffmpeg has written part of the copy.
    std::thread canceller([&] {
        QElapsedTimer waited;
        waited.start();
        // Gives up after 120 s, so a run that never writes anything cannot hang the test.
        while (!stop.load() && waited.elapsed() < 120000) {
            // The size is 0 as long as the file does not exist, so this waits for real output.
            if (QFileInfo(temp).size() > 0) {
                saw_output = true;
                stop = true;
            }
            QThread::msleep(20);
        }
        // Set after a timeout as well, which ends the call below; saw_output tells the two ways
        // apart.
        stop = true;
    });
    const Outcome run = fit(input, mc::UPLOAD_LIMIT_BYTES, &stop);
    // Must come before the checks: a std::thread destroyed while still joinable ends the whole
    // program.
    canceller.join();
    EXPECT_TRUE(saw_output.load());
    EXPECT_EQ(run.result.kind, mc::FitResult::Cancelled);
    EXPECT_EQ(run.result.message, QStringLiteral("fault:conversion_cancelled"));
    // The half-written temporary starts with a dot and would be listed here.
    EXPECT_EQ(entries(work_dir()), QStringList{QStringLiteral("big.mkv")});
    EXPECT_EQ(digest(input), before);
    EXPECT_TRUE(test_support::processes_with(QStringLiteral("big.send-temp")).isEmpty());
}

// ffmpeg stand-ins shipped in the resource folder (ffprobe stays real): each run appends its
// arguments to a record, and writes what the case says to the output (its last argument).
struct StandInCase {
    const char* name;
    const char* script;  // $n: this run's number, from 1; $limit: the limit in bytes
    mc::FitResult::Kind kind;
    int runs;
    const char* message;  // exact, or a prefix ending in "…"
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class StandInFfmpeg : public MediaTest, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(StandInFfmpeg, ChecksTheRealSizeAndRetriesOnceLower) {
    SKIP_SCRIPTED_TOOLS();
    const StandInCase& c = GetParam();
    const qint64 limit = limit_for(800, 4);
    // Kept outside the work folder, whose listing is compared at the end.
    const QString record = QDir(resources_.path()).filePath(QStringLiteral("runs.txt"));
    // The loop leaves the last argument, the output path, in $last. The record gets its line
    // before the lines are counted, so $n is 1 in the first run. PATH also holds a link to the
    // real ffmpeg; the record shows that the shipped script was the one that ran.
    ship(QStringLiteral("ffmpeg"),
         QStringLiteral("for a in \"$@\"; do last=$a; done\n"
                        "PATH=/usr/bin:/bin  # the test narrowed it to the media tools\n"
                        "printf '%s\\n' \"$*\" >> '%1'\n"
                        "n=$(wc -l < '%1'); limit=%2\n%3")
             .arg(record)
             .arg(limit)
             .arg(QString::fromLatin1(c.script)));
    const QString input = place(QStringLiteral("hd_60fps.mkv"), QStringLiteral("hd.mkv"));

    const Outcome run = fit(input, limit);
    EXPECT_EQ(run.result.kind, c.kind) << run.result.message.toStdString();
    QString message = QString::fromUtf8(c.message);
    if (message.endsWith(QStringLiteral("…"))) {
        // The ellipsis is one UTF-16 unit, so removing one character leaves the prefix.
        message.chop(1);
        EXPECT_TRUE(run.result.message.startsWith(message)) << run.result.message.toStdString();
    } else {
        EXPECT_EQ(run.result.message, message);
    }
    // Skipping empty parts drops the piece after the final line break, which would count as one
    // more run.
    const QStringList runs =
        QString::fromUtf8(test_support::read_file(record)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(runs.size(), c.runs);
    if (runs.size() == 2) {
        // Takes the word after "-b:v"; the caller then cuts off its last character, the unit, to
        // compare numbers: "700k" becomes 700.
        auto rate = [](const QString& line) {
            return line.section(QStringLiteral(" -b:v "), 1).section(' ', 0, 0);
        };
        EXPECT_LT(rate(runs[1]).chopped(1).toInt(), rate(runs[0]).chopped(1).toInt())
            << runs.join('\n').toStdString();
    }
    // Whatever went wrong, the input is all that remains; a partial output must be gone.
    QStringList expected{QStringLiteral("hd.mkv")};
    if (c.kind == mc::FitResult::Fitted) expected << QStringLiteral("hd.send.mp4");
    EXPECT_EQ(entries(work_dir()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInFfmpeg,
    ::testing::Values(
        StandInCase{
            "over_then_fits",
            "if [ $n = 1 ]; then head -c $((limit + 1)) /dev/zero > \"$last\"; else printf x > \"$last\"; fi",
            mc::FitResult::Fitted, 2, ""},
        StandInCase{"over_twice", "head -c $((limit + 1)) /dev/zero > \"$last\"", mc::FitResult::Failed, 2,
                    "fault:still_too_big:0.409|0.4"},
        // Four times too big: the lower rate would fall under the floor, so there is no second run.
        StandInCase{"far_over", "head -c $((limit * 4)) /dev/zero > \"$last\"", mc::FitResult::TooLong, 1,
                    ""},
        StandInCase{"fails", "printf partial > \"$last\"; printf 'Error while encoding\\n\\n' >&2; exit 1",
                    mc::FitResult::Failed, 1, "Error while encoding"},
        StandInCase{"killed", "printf partial > \"$last\"; kill -9 $$", mc::FitResult::Failed, 1,
                    "fault:conversion_failed"}),
    [](const auto& info) { return media_test::param_name(info.param.name); });

}  // namespace
