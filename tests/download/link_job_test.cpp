// One link's job against the real engine (yt-dlp on PATH) and a local clip server, and against small
// scripted engines for what the real one cannot be made to do: the retry policy, conversions that
// fail, files named outside the folder, cancels in every phase.
#include "link_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "clip_fixture.h"
#include "clips.h"
#include "engine_command.h"
#include "errors.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "test_support.h"

using download::ItemState;
using download::LinkOutcome;
using download::Problem;
using download::RetryStep;

namespace {

// Prepares one call of download::run_link(): a request, an environment and reports that write down
// what they are told. A test changes the request, the engine or a callback, calls run(), and
// compares the outcome with the recorded steps, the refused paths and the files in the folder.
class LinkJobTest : public ClipFixture {
  protected:
    void SetUp() override {
        request.options.folder = out.path();
        // Reads `engine` when the run asks for it, so a test can put another engine there after
        // SetUp. on_build runs with `mutex` held and must not call anything here that locks it,
        // such as log().
        environment.engine_prefix = [this] {
            std::lock_guard lock(mutex);
            if (on_build) on_build();
            return engine;
        };
        environment.ffmpeg_dir = media_compat::ffmpeg_location();
        // Counts the forced updates and answers with update_result, so no engine is really
        // updated.
        environment.force_update = [this] {
            std::lock_guard lock(mutex);
            ++update_calls;
            return update_result;
        };
        // The real conversion, with the job's stop flag passed on so that a cancel can end it.
        // ScriptedRunsEndAsTheirFilesSay puts its own function here.
        environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
            return media_compat::make_iphone_compatible(path, {}, stop);
        };
        reports.step = [this](RetryStep step) {
            std::lock_guard lock(mutex);
            steps.push_back(step);
        };
        reports.progress = [this](const download::ParsedProgress&) { ++progress_reports; };
        reports.refused = [this](const QString& path) {
            std::lock_guard lock(mutex);
            refused << path;
        };
        reports.line = [this](const QString& line) {
            std::lock_guard lock(mutex);
            lines << line;
        };
    }

    LinkOutcome run(JobControl& job) { return download::run_link(request, job, environment, reports); }
    // Runs with a job of its own, for tests that do not cancel, and checks that the job is no
    // longer busy once the run has returned.
    LinkOutcome run() {
        JobControl job(1);
        const LinkOutcome outcome = run(job);
        EXPECT_FALSE(job.busy());
        return outcome;
    }

    // A scripted engine: bash that answers per the script body; it sees the real command's options.
    QStringList scripted(const QString& body) {
        // Each call writes a new file, engine1.sh, then engine2.sh, so an earlier script is not
        // overwritten.
        const QString path = scripts.filePath(QStringLiteral("engine%1.sh").arg(++script_count));
        test_support::write_file(path, (QStringLiteral("#!/bin/bash\n") + body).toUtf8());
        // The script is started by its path, so it needs the execute permission besides its first
        // line.
        platform_utils::ensure_executable(path);
        return {path};
    }

    QStringList out_files() const {
        // Hidden files are listed too, so a temporary whose name starts with a dot cannot stay
        // unnoticed.
        return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QString log() {
        std::lock_guard lock(mutex);
        return lines.join(QLatin1Char('\n'));
    }

    QTemporaryDir out;
    // Apart from `out`, so that the scripts and what they write do not turn up in out_files().
    QTemporaryDir scripts;
    int script_count = 0;
    download::DownloadRequest request;
    download::LinkEnvironment environment;
    download::LinkReports reports;
    QStringList engine = {platform_utils::find_executable(QStringLiteral("yt-dlp"))};
    // Guards what the callbacks and the test share, as cancel tests run the job on a second
    // thread. progress_reports is atomic instead.
    std::mutex mutex;
    std::function<void()> on_build;
    std::vector<RetryStep> steps;
    std::atomic<int> progress_reports = 0;
    QStringList refused;
    QStringList lines;
    int update_calls = 0;
    bool update_result = false;
};

}  // namespace

TEST_F(LinkJobTest, TheRealEngineSavesConvertsOrFailsWithItsOwnLine) {
    ASSERT_FALSE(engine.first().isEmpty()) << "yt-dlp must be on PATH";
    struct Case {
        const char* clip;
        download::Quality quality;
        ItemState state;
        const char* file;  // what is in the folder afterwards
    };
    const Case cases[] = {
        // The WebM comes out an iPhone-ready MP4; the MP4 is fine as it is.
        {"a.webm", download::Quality::Best, ItemState::Saved, "a [a].mp4"},
        {"b.mp4", download::Quality::Best, ItemState::Saved, "b [b].mp4"},
        // A direct link has no known height: a capped quality still takes it.
        {"a.webm", download::Quality::Max720, ItemState::Saved, "a [a].mp4"},
        {"missing.webm", download::Quality::Best, ItemState::Failed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        // Two cases end in the same "a [a].mp4"; without an empty folder the second could pass on
        // the file of the first.
        QDir(out.path()).removeRecursively();
        QDir().mkpath(out.path());
        request.link = url(QString::fromUtf8(c.clip));
        request.options.quality = c.quality;
        progress_reports = 0;
        const LinkOutcome outcome = run();
        EXPECT_EQ(outcome.state, c.state) << outcome.detail.toStdString();
        if (c.file) {
            const QString file = out.filePath(QString::fromUtf8(c.file));
            EXPECT_EQ(outcome.files, QStringList{file});
            // The folder holds this file and nothing else, so the WebM is gone after its
            // conversion and no temporary is left.
            EXPECT_EQ(out_files(), QStringList{QString::fromUtf8(c.file)});
            // Asks the saved file itself for its codecs, because the name .mp4 says nothing about
            // what is inside.
            EXPECT_EQ(test_support::probe_codec(file, QStringLiteral("v:0")), QStringLiteral("h264"));
            EXPECT_EQ(test_support::probe_codec(file, QStringLiteral("a:0")), QStringLiteral("aac"));
            EXPECT_GT(progress_reports, 0);
        } else {
            EXPECT_EQ(outcome.problem, Problem::EngineError);
            // The engine's own line, with the HTTP status, has to survive into the detail.
            EXPECT_TRUE(outcome.detail.contains(QStringLiteral("404"))) << outcome.detail.toStdString();
            EXPECT_TRUE(outcome.files.isEmpty());
        }
    }
}

TEST_F(LinkJobTest, ABrowserLoginThatFailsIsRetriedAnonymously) {
    request.link = url(QStringLiteral("b.mp4"));
    request.options.browser = download::Browser::Chrome;  // this machine has no Chrome profile
    const LinkOutcome outcome = run();
    EXPECT_EQ(outcome.state, ItemState::Saved) << log().toStdString();
    // Exactly one step: the anonymous retry succeeded, so neither an update nor a rerun followed.
    EXPECT_EQ(steps, std::vector<RetryStep>{RetryStep::Anonymous});
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("b [b].mp4")});
}

TEST_F(LinkJobTest, InstagramsEmptyAnswerForcesOneUpdateAndOneRerun) {
    // Fails with Instagram's empty response on every anonymous run; the browser run fails plainly.
    const QString body = QStringLiteral(
        "echo \"$*\" >> \"$(dirname \"$0\")/runs\"\n"
        "for a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && { echo 'ERROR: cookies'; exit 1; }; "
        "done\n"
        "echo 'ERROR: [Instagram] p1: Instagram sent an empty media response'; exit 1\n");
    struct Case {
        const char* name;
        download::Browser browser;
        bool update_result;
        std::vector<RetryStep> steps;
        int runs;
    };
    using download::Browser;
    // In the last case the browser run fails, the anonymous run gets the empty answer, the update
    // reports a change and the rerun fails again: three runs. Without a browser the first run is
    // already the anonymous one, which makes two, or one when the update changed nothing.
    const Case cases[] = {
        {"update changed the engine", Browser::None, true, {RetryStep::Updating, RetryStep::Rerun}, 2},
        {"update changed nothing", Browser::None, false, {RetryStep::Updating}, 1},
        {"browser first",
         Browser::Edge,
         true,
         {RetryStep::Anonymous, RetryStep::Updating, RetryStep::Rerun},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        update_calls = 0;
        engine = scripted(body);
        // The scripts of all cases append to the same "runs" file, so the lines of the case before
        // have to go.
        QFile::remove(scripts.filePath(QStringLiteral("runs")));
        request.options.browser = c.browser;
        update_result = c.update_result;
        request.link = QStringLiteral("https://www.instagram.com/p/p1/");
        const LinkOutcome outcome = run();
        EXPECT_EQ(steps, c.steps);
        // One update even where the rerun gets the same empty answer; otherwise the job could go
        // round without end.
        EXPECT_EQ(update_calls, 1);
        // The script adds one line for each start, so the number of newlines is the number of
        // engine runs.
        EXPECT_EQ(test_support::read_file(scripts.filePath(QStringLiteral("runs"))).count('\n'), c.runs);
        EXPECT_EQ(outcome.state, ItemState::Failed);
        EXPECT_EQ(outcome.problem, Problem::InstagramEmpty);
    }
    // The same words in the browser run's output are no reason to update.
    steps.clear();
    update_calls = 0;
    // Here the words come from the run with the browser's cookies, and the anonymous run fails in
    // another way.
    engine =
        scripted(QStringLiteral("for a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && { echo "
                                "'Instagram sent an empty media response'; exit 1; }; done\n"
                                "echo 'ERROR: other failure'; exit 1\n"));
    request.options.browser = Browser::Firefox;
    const LinkOutcome outcome = run();
    EXPECT_EQ(steps, std::vector<RetryStep>{RetryStep::Anonymous});
    EXPECT_EQ(update_calls, 0);
    EXPECT_EQ(outcome.problem, Problem::EngineError);
    // The detail comes from the anonymous run, the last one made, and not from the browser run
    // before it.
    EXPECT_EQ(outcome.detail, QStringLiteral("ERROR: other failure"));
}

// What a run that named its files says of them: conversions that fail, files outside the folder,
// audio, and an engine that cannot be had.
TEST_F(LinkJobTest, ScriptedRunsEndAsTheirFilesSay) {
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("victim.webm"));
    test_support::write_file(outside, "precious");
    const QString link = out.filePath(QStringLiteral("link.webm"));
    // The path of the link lies inside the folder while its target does not, so comparing path
    // texts alone would let it through.
    ASSERT_TRUE(QFile::link(outside, link));
    // A file the run makes, or only names.
    auto made = [](const QString& path) {
        // The marker line is how a run names a finished file; arg() puts the path in both places
        // of the script.
        return QStringLiteral("echo x > '%1'; echo '__DOWNLOADED_FILE__:%1'\n").arg(path);
    };
    auto named = [](const QString& path) {
        return QStringLiteral("echo '__DOWNLOADED_FILE__:%1'\n").arg(path);
    };
    QStringList converted;
    // Records what it is asked to convert and throws for bad.webm. It returns the path unchanged,
    // so the outcome depends on the job alone.
    environment.convert = [&](const QString& path, const std::atomic<bool>*) -> QString {
        if (path.endsWith(QStringLiteral("bad.webm"))) throw tovalo::AppError(QStringLiteral("broken input"));
        converted << path;
        return path;
    };
    struct Case {
        const char* name;
        QString script;
        bool audio;
        QString ffmpeg;
        ItemState state;
        Problem problem;
        QStringList converted;
        int refused;
    };
    // Kept aside because the loop overwrites environment.ffmpeg_dir, and one case needs it empty.
    const QString ff = environment.ffmpeg_dir;
    // In the first case bad.webm is named before good.webm, so a job that stopped at the first
    // failure would leave `converted` empty. In the second, three paths are refused: the outside
    // file, the link to it, and a path that leaves the folder through "/../", which works because
    // both temporary folders have the same parent.
    const Case cases[] = {
        {"a conversion fails, the rest is converted",
         made(out.filePath(QStringLiteral("bad.webm"))) + made(out.filePath(QStringLiteral("good.webm"))),
         false,
         ff,
         ItemState::SavedUnconverted,
         Problem::ConversionFailed,
         {out.filePath(QStringLiteral("good.webm"))},
         0},
        {"paths outside the folder are neither converted nor touched",
         named(outside) + named(link) +
             named(out.path() + QStringLiteral("/../") + QFileInfo(elsewhere.path()).fileName() +
                   QStringLiteral("/victim.webm")) +
             made(out.filePath(QStringLiteral("inside.webm"))),
         false,
         ff,
         ItemState::Saved,
         Problem::None,
         {out.filePath(QStringLiteral("inside.webm"))},
         3},
        {"audio is not converted",
         made(out.filePath(QStringLiteral("a.m4a"))),
         true,
         ff,
         ItemState::Saved,
         Problem::None,
         {},
         0},
        {"audio without ffmpeg stays in its own format",
         made(out.filePath(QStringLiteral("b.m4a"))),
         true,
         {},
         ItemState::SavedUnconverted,
         Problem::Mp3NeedsFfmpeg,
         {},
         0},
        {"a run that names no file",
         QStringLiteral("echo nothing; exit 2\n"),
         false,
         ff,
         ItemState::Failed,
         Problem::NoFile,
         {},
         0},
    };
    request.link = QStringLiteral("https://a.example/1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        converted.clear();
        refused.clear();
        engine = scripted(c.script);
        request.options.audio_only = c.audio;
        environment.ffmpeg_dir = c.ffmpeg;
        const LinkOutcome outcome = run();
        EXPECT_EQ(outcome.state, c.state);
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(converted, c.converted);
        EXPECT_EQ(refused.size(), c.refused);
        if (c.problem == Problem::ConversionFailed) EXPECT_EQ(outcome.detail, QStringLiteral("broken input"));
        // The exit code of the script, which ends with "exit 2", is handed on unchanged.
        if (c.problem == Problem::NoFile) EXPECT_EQ(outcome.exit_code, 2);
    }
    // Refused paths must not be written to either: the outside file still has its first content.
    EXPECT_EQ(test_support::read_file(outside), QByteArray("precious"));

    // A path without a file behind it: the process cannot start, which is reported as a missing
    // engine and not as a failed download.
    engine = {out.filePath(QStringLiteral("no-such-engine"))};
    const LinkOutcome missing = run();
    EXPECT_EQ(missing.state, ItemState::Failed);
    EXPECT_EQ(missing.problem, Problem::EngineUnavailable);
    // An error thrown while the command is built must end as an outcome with its message and not
    // leave run_link().
    environment.engine_prefix = []() -> QStringList { throw tovalo::AppError(QStringLiteral("no engine")); };
    EXPECT_EQ(run().detail, QStringLiteral("no engine"));
}

TEST_F(LinkJobTest, FilesLandInAFolderWhoseNameLooksLikeATemplate) {
    // "%(id)s" is a field of yt-dlp's output template, and the lone percent sign is special there
    // too, so a folder put unescaped into the template would be expanded.
    const QString folder = out.filePath(QStringLiteral("100% 下载 %(id)s"));
    download::make_folder(folder);
    request.options.folder = folder;
    request.link = url(QStringLiteral("b.mp4"));
    EXPECT_EQ(run().state, ItemState::Saved) << log().toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("b [b].mp4")});
    // Nothing went to a folder named after the template's expansion, nor beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("100% 下载 %(id)s")});
}

// ---- cancels ----

TEST_F(LinkJobTest, ACancelWhileDownloadingEndsTheEngineAndNamesThePartialFile) {
    request.link = url(QStringLiteral("slow/a.webm"));
    JobControl job(9);
    // Written by the worker and read after join(), so it needs no lock.
    LinkOutcome outcome;
    std::thread worker([&] { outcome = run(job); });
    // Progress shows that data is arriving, so the cancel meets a download that has begun and has
    // something to leave behind.
    ASSERT_TRUE(test_support::wait_until([&] { return progress_reports > 0; }, 30'000));
    EXPECT_TRUE(job.request_cancel());
    worker.join();
    EXPECT_FALSE(job.busy());
    EXPECT_EQ(outcome.state, ItemState::Cancelled);
    ASSERT_EQ(outcome.partial_files.size(), 1) << outcome.partial_files.join(' ').toStdString();
    EXPECT_TRUE(outcome.partial_files.first().endsWith(QStringLiteral(".part")));
    // The link is part of the engine's command line, so a process that outlived the cancel would
    // be found by it.
    EXPECT_TRUE(test_support::processes_with(request.link).isEmpty());
}

TEST_F(LinkJobTest, ACancelWhileTheCommandIsBuiltStopsTheRunOnceItStarts) {
    JobControl job(3);
    // exec turns the bash process itself into sleep, so there is one process to stop and no child
    // that could keep the output open.
    engine = scripted(QStringLiteral("echo started; exec sleep 30\n"));
    request.link = QStringLiteral("https://example.com/v");
    // The cancel comes while the engine prefix is being fetched, when there is no process yet. The
    // job has to remember it until there is one.
    on_build = [&] { job.request_cancel(); };
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(run(job).state, ItemState::Cancelled);
    // Left alone, the script sleeps for 30 seconds, so an end within 20 means that it was stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_FALSE(job.busy());
}

// A clip that takes some seconds to convert: a cancel during the conversion ends ffmpeg, removes its
// temporary and keeps the download.
TEST_F(LinkJobTest, ACancelDuringTheConversionLeavesTheOriginalAndNoTemporary) {
    const QString original = out.filePath(QStringLiteral("long.mkv"));
    test_support::make_clip(
        original,
        {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("mp2")},
        QStringLiteral("1280x720"), QStringLiteral("30"));
    const QByteArray before = test_support::read_file(original);
    // The script just names the clip that is already there, so the run passes quickly to the
    // conversion.
    engine = scripted(QStringLiteral("echo '__DOWNLOADED_FILE__:%1'\n").arg(original));
    request.link = QStringLiteral("https://a.example/long");
    JobControl job(11);
    LinkOutcome outcome;
    std::thread worker([&] { outcome = run(job); });
    // The conversion's output file, looked for in command lines to find its ffmpeg while it is at
    // work.
    const QString temp = QStringLiteral(".long.iphone-temp.mp4");
    // Waits up to 600 times 50 ms, which is 30 seconds.
    for (int i = 0; i < 600 && test_support::processes_with(temp).isEmpty(); ++i) QThread::msleep(50);
    ASSERT_FALSE(test_support::processes_with(temp).isEmpty()) << "the conversion did not start";
    // The scripted engine has little to do before it exits; the job still has to count as busy
    // while the conversion runs.
    EXPECT_TRUE(job.busy());
    job.request_cancel();
    worker.join();
    EXPECT_FALSE(job.busy());
    EXPECT_EQ(outcome.state, ItemState::Cancelled);
    EXPECT_EQ(test_support::processes_with(temp), QStringList());
    // out_files() lists hidden files, so a temporary left behind would show up beside long.mkv.
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("long.mkv")});
    EXPECT_EQ(test_support::read_file(original), before);
}

// A live HLS stream, which the engine records through its own ffmpeg: a cancel ends both.
TEST_F(LinkJobTest, ACancelDuringALiveStreamEndsTheEngineAndItsFfmpeg) {
    QTemporaryDir live;
    QProcess producer;
    // Sends ffmpeg's messages to the test's own error output; with the log level "error" that is
    // silent unless the stream fails.
    producer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "-re" feeds the sources at their real pace, which is what makes the stream live. Ten frames
    // a second with a keyframe every 10 frames allow a cut each second, as "-hls_time 1" asks.
    producer.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-loglevel"),
                                                         QStringLiteral("error"),
                                                         QStringLiteral("-re"),
                                                         QStringLiteral("-f"),
                                                         QStringLiteral("lavfi"),
                                                         QStringLiteral("-i"),
                                                         QStringLiteral("testsrc=size=160x120:rate=10"),
                                                         QStringLiteral("-f"),
                                                         QStringLiteral("lavfi"),
                                                         QStringLiteral("-i"),
                                                         QStringLiteral("sine"),
                                                         QStringLiteral("-c:v"),
                                                         QStringLiteral("libx264"),
                                                         QStringLiteral("-preset"),
                                                         QStringLiteral("ultrafast"),
                                                         QStringLiteral("-g"),
                                                         QStringLiteral("10"),
                                                         QStringLiteral("-c:a"),
                                                         QStringLiteral("aac"),
                                                         QStringLiteral("-f"),
                                                         QStringLiteral("hls"),
                                                         QStringLiteral("-hls_time"),
                                                         QStringLiteral("1"),
                                                         QStringLiteral("-hls_list_size"),
                                                         QStringLiteral("6"),
                                                         live.filePath(QStringLiteral("live.m3u8"))});
    ASSERT_TRUE(producer.waitForStarted());
    // Waits up to 100 times 100 ms, ten seconds, for the playlist to appear.
    for (int i = 0; i < 100 && !QFileInfo::exists(live.filePath(QStringLiteral("live.m3u8"))); ++i)
        QThread::msleep(100);
    QThread::msleep(2500);  // a few segments first
    test_support::ClipServer server(live.path());
    request.link = server.url(QStringLiteral("live.m3u8"));
    JobControl job(12);
    LinkOutcome outcome;
    std::thread worker([&] { outcome = run(job); });
    // The producer is not among these processes: its command line has the local path of the
    // playlist and not the link.
    auto engine_ffmpeg = [&] {
        return test_support::processes_with(request.link).filter(QStringLiteral("ffmpeg"));
    };
    for (int i = 0; i < 600 && engine_ffmpeg().isEmpty(); ++i) QThread::msleep(50);
    // Noted now but checked after the clean-up, so a failure does not skip the join or leave the
    // producer running.
    const bool recorded_by_ffmpeg = !engine_ffmpeg().isEmpty();
    job.request_cancel();
    worker.join();
    // The sources have no end, so the producer would go on by itself; waitForFinished() makes sure
    // that it is gone before its folder is removed.
    producer.kill();
    producer.waitForFinished();
    EXPECT_TRUE(recorded_by_ffmpeg) << "the engine did not hand the stream to ffmpeg: "
                                    << log().toStdString();
    // Neither the engine nor its ffmpeg is left, nor anything else that names the stream.
    EXPECT_EQ(test_support::processes_with(request.link), QStringList());
    EXPECT_EQ(outcome.state, ItemState::Cancelled);
}
