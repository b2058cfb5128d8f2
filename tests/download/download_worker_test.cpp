// The download worker against the real engine (yt-dlp on PATH) and a local clip server, and against
// small scripted engines for the cases the real one cannot be made to produce.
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

#include "clips.h"
#include "engine_arguments.h"
#include "errors.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "test_support.h"
#include "window_job.h"

using download::Notify;
using download::Options;

namespace {

// One report of the worker.
struct Event {
    QString kind;  // "log", "status", "progress", "done", "fatal"
    // Filled for log, status and fatal reports, and left empty for progress and done.
    QString text;
    // Meaningful only for a done report. The other kinds store 0 here, so a 0 says nothing about
    // success without checking the kind first.
    int code = 0;
    download::Progress progress;
};

// Records what the worker reports, from any thread.
struct Recorder {
    // Guards events, because the cancel tests poll the recorder from the test thread while the
    // worker is still reporting from another one.
    std::mutex mutex;
    std::vector<Event> events;
    void put(Event e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy in arrival order, so a caller can index and loop over the result after the
    // lock is released, even while new reports come in.
    std::vector<Event> of(const QString& kind) {
        std::lock_guard lock(mutex);
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
    // Relies on of() for the locking. Taking the mutex here as well would deadlock, since
    // std::mutex cannot be locked twice by one thread.
    QStringList texts(const QString& kind) {
        QStringList out;
        for (const Event& e : of(kind)) out << e.text;
        return out;
    }
};

// Runs the download job with every hook wired to a recorder. The clips and the server are made
// once for the suite, while folders, options, counters and hooks are new for each test. A test
// changes the members it needs and then starts the job.
class WorkerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        clips_ = new QTemporaryDir;
        // The two clips cover both outcomes of the iPhone step: VP9 with Opus has to be converted,
        // while H.264 with AAC can stay as it is.
        test_support::make_clip(clips_->filePath(QStringLiteral("a.webm")), test_support::VP9_OPUS);
        test_support::make_clip(clips_->filePath(QStringLiteral("b.mp4")), test_support::H264_AAC);
        server_ = new test_support::ClipServer(clips_->path());
        ASSERT_GT(server_->port(), 0);
    }
    static void TearDownTestSuite() {
        // The server goes first because it serves files out of the clips folder, which is removed
        // from disk when its QTemporaryDir is deleted.
        delete server_;
        delete clips_;
    }

    static QString url(const QString& name) { return server_->url(name); }

    // The hooks capture this and read the members when they are called. A test can therefore
    // change options, urls, engine or chinese after SetUp and still have the job see the new
    // values.
    void SetUp() override {
        options.quality = QStringLiteral("Best quality");
        options.browser = QStringLiteral("None");
        options.iphone_compatible = true;
        hooks.log = [this](const QString& text) { recorder.put({QStringLiteral("log"), text, 0, {}}); };
        hooks.status = [this](const QString& text) { recorder.put({QStringLiteral("status"), text, 0, {}}); };
        hooks.progress = [this](const download::Progress& p) {
            recorder.put({QStringLiteral("progress"), {}, 0, p});
        };
        hooks.done = [this](int code) { recorder.put({QStringLiteral("done"), {}, code, {}}); };
        hooks.fatal = [this](const QString& text) { recorder.put({QStringLiteral("fatal"), text, 0, {}}); };
        hooks.chinese = [this] { return chinese.load(); };
        hooks.options = [this] { return options; };
        // Hands messages back unchanged, so the expected texts in the tests can be the exact
        // strings that were raised.
        hooks.runtime_message = [](const QString& m) { return m; };
        // Notes the attempt before anything else, so attempts also counts a build during which
        // on_build cancels the job.
        hooks.build_command = [this](bool use_browser) {
            attempts.push_back(use_browser);
            if (on_build) on_build();
            return download::build_arguments(engine, options, urls, out.path(), use_browser,
                                             media_compat::ffmpeg_location());
        };
        // Stands in for the online update, so no test reaches for one. The notify text must turn
        // up in the log, and the returned flag tells the worker whether the engine changed.
        hooks.check_update = [this](const Notify& notify) {
            ++update_calls;
            notify(QStringLiteral("视频下载兼容更新已完成"));
            return update_result;
        };
        // The default is the real conversion. Tests whose files hold only a placeholder byte
        // mostly swap this hook for one that just records the paths.
        hooks.convert = [](const QString& path, const Notify& notify, const std::atomic<bool>* stop) {
            return media_compat::make_iphone_compatible(path, notify, stop);
        };
    }

    // Runs the job on the calling thread, so when this returns all results can be read without
    // waiting. Tests that cancel from outside start their own thread and JobControl instead.
    void run() {
        JobControl job(7);
        download::run_window_job(urls, out.path(), job, hooks);
        EXPECT_FALSE(job.engine_running());
    }

    // A scripted engine: bash that answers per the script body.
    QStringList scripted(const QString& body) {
        // The running number gives each script its own file, even when one test makes several.
        // They live in a separate folder so that out_files() never lists them.
        const QString path = scripts.filePath(QStringLiteral("engine%1.sh").arg(++script_count));
        test_support::write_file(path, (QStringLiteral("#!/bin/bash\n") + body).toUtf8());
        platform_utils::ensure_executable(path);
        return {path};
    }

    // Hidden files are included because the conversion's temporary file starts with a dot and
    // would otherwise be missed when left behind. Sorting by name makes the list comparable with a
    // fixed one.
    QStringList out_files() const {
        return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    inline static QTemporaryDir* clips_ = nullptr;
    inline static test_support::ClipServer* server_ = nullptr;

    QTemporaryDir out;
    QTemporaryDir scripts;
    int script_count = 0;
    Options options;
    QStringList urls;
    // The command prefix that build_arguments starts from. The path is empty when yt-dlp is not
    // found, which the first test checks before using it.
    QStringList engine = {platform_utils::find_executable(QStringLiteral("yt-dlp"))};
    download::WindowJobHooks hooks;
    Recorder recorder;
    // Atomic because the worker may read it from another thread through the hook. Expected texts
    // are Chinese unless a test sets this to false.
    std::atomic<bool> chinese{true};
    // One entry for each command built, in order: true for a run with the browser login, false for
    // an anonymous one. It has no lock, so read it only once the job has returned or its thread is
    // joined.
    std::vector<bool> attempts;
    // Optional action run in the middle of command building. It is empty by default, so the hook
    // tests it before calling.
    std::function<void()> on_build;
    int update_calls = 0;
    bool update_result = false;
};

// One bad link among three must not stop the others: both good files arrive, and the failure shows
// only in the log and in the final code.
TEST_F(WorkerTest, ThreeLinksWithOneMissingWithTheRealEngine) {
    ASSERT_FALSE(engine.first().isEmpty()) << "yt-dlp must be on PATH";
    urls = {url(QStringLiteral("a.webm")), url(QStringLiteral("b.mp4")), url(QStringLiteral("missing.webm"))};
    run();
    const auto progress = recorder.of(QStringLiteral("progress"));
    ASSERT_FALSE(progress.empty());
    std::set<int> items;
    for (const Event& e : progress) {
        EXPECT_EQ(e.progress.total_items, 3);
        items.insert(e.progress.current_item);
    }
    // Item 3 is not demanded, because the missing link has nothing to download and so need not
    // report progress.
    EXPECT_TRUE(items.count(1) && items.count(2)) << "progress must name the item being downloaded";
    // Both arrivals end as iPhone-ready MP4 files: the webm converted, the mp4 already fine.
    EXPECT_EQ(out_files(), (QStringList{QStringLiteral("a [a].mp4"), QStringLiteral("b [b].mp4")}));
    EXPECT_EQ(test_support::probe_codec(out.filePath(QStringLiteral("a [a].mp4")), QStringLiteral("v:0")),
              QStringLiteral("h264"));
    EXPECT_EQ(test_support::probe_codec(out.filePath(QStringLiteral("a [a].mp4")), QStringLiteral("a:0")),
              QStringLiteral("aac"));
    EXPECT_TRUE(
        recorder.texts(QStringLiteral("log")).contains(QStringLiteral("iPhone 兼容转换完成：a [a].mp4")));
    // A job that partly failed still ends with exactly one done report, whose code is not zero.
    const auto done = recorder.of(QStringLiteral("done"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].code, 0);
    EXPECT_TRUE(recorder.texts(QStringLiteral("log")).filter(QStringLiteral("错误：")).size() >= 1);
    // With the browser set to None the first run is already anonymous, so its failure leads to no
    // second attempt.
    EXPECT_EQ(attempts, std::vector<bool>{false});
}

TEST_F(WorkerTest, BrowserLoginFailsThenTheAnonymousRetrySucceeds) {
    chinese = false;
    options.browser = QStringLiteral("Chrome");  // this machine has no Chrome profile
    urls = {url(QStringLiteral("b.mp4"))};
    run();
    // The first command carries the browser login and the second does not. Only the second run's
    // result reaches done, which is why a single report with code 0 is expected below.
    EXPECT_EQ(attempts, (std::vector<bool>{true, false}));
    EXPECT_TRUE(recorder.texts(QStringLiteral("log"))
                    .contains(QStringLiteral("Browser login did not work. Retrying anonymously…")));
    EXPECT_TRUE(recorder.texts(QStringLiteral("status")).contains(QStringLiteral("Retrying anonymously…")));
    const auto done = recorder.of(QStringLiteral("done"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].code, 0);
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("b [b].mp4")});
}

TEST_F(WorkerTest, CancelStopsAThrottledDownloadAndEverythingAfterIt) {
    urls = {url(QStringLiteral("slow/a.webm"))};
    JobControl job(9);
    // The job needs its own thread here, since run_window_job returns only when the job is over
    // and the cancel has to come from outside.
    std::thread worker([&] { download::run_window_job(urls, out.path(), job, hooks); });
    // Wait until the engine is really downloading.
    for (int i = 0; i < 300 && recorder.of(QStringLiteral("progress")).empty(); ++i) QThread::msleep(50);
    ASSERT_FALSE(recorder.of(QStringLiteral("progress")).empty());
    // Progress has been seen, so an engine process exists and the cancel has something to end.
    EXPECT_TRUE(job.engine_running());
    EXPECT_TRUE(job.request_cancel());
    worker.join();
    EXPECT_FALSE(job.engine_running());
    // A cancelled job ends silently. Reporting done or fatal would present the user's own cancel
    // as a result or an error.
    EXPECT_TRUE(recorder.of(QStringLiteral("done")).empty());
    EXPECT_TRUE(recorder.of(QStringLiteral("fatal")).empty());
    EXPECT_EQ(attempts.size(), 1u);
    // The engine process is gone: nothing still runs with the job's link.
    QProcess pgrep;
    // The -f option matches whole command lines, and the engine gets the link as an argument, so a
    // surviving process would be listed. pgrep never lists itself.
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), urls.first()});
    pgrep.waitForFinished();
    EXPECT_EQ(QString::fromUtf8(pgrep.readAllStandardOutput()).trimmed(), QString());
}

// Covers a cancel that arrives before there is a process to stop. The request must be remembered
// and applied once the engine starts.
TEST_F(WorkerTest, CancelDuringCommandBuildingStopsTheRunOnceItStarts) {
    JobControl job(3);
    // The script would sleep for 30 seconds, longer than the 20 allowed below, so a forgotten
    // cancel fails the time check. With exec, sleep takes the place of bash and leaves one process
    // to end.
    engine = scripted(QStringLiteral("echo started; exec sleep 30\n"));
    urls = {QStringLiteral("https://example.com/v")};
    // Fires inside the build_command hook, after the attempt is noted and before the command is
    // returned.
    on_build = [&] { job.request_cancel(); };
    const auto begin = std::chrono::steady_clock::now();
    download::run_window_job(urls, out.path(), job, hooks);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_TRUE(recorder.of(QStringLiteral("done")).empty());
    EXPECT_TRUE(recorder.of(QStringLiteral("fatal")).empty());
    EXPECT_EQ(attempts.size(), 1u);
    EXPECT_FALSE(job.engine_running());
}

// An Instagram refusal in the anonymous run asks for one update, and the engine is run again only
// if that update changed something. A second refusal must not start another round.
TEST_F(WorkerTest, InstagramRefusalForcesOneUpdateAndOneRerun) {
    // Fails with Instagram's empty response on every anonymous run; the browser run fails plainly.
    const QString body = QStringLiteral(
        "for a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && { echo 'ERROR: cookies'; exit 1; }; "
        "done\n"
        "echo 'ERROR: [Instagram] p1: Instagram sent an empty media response'; exit 1\n");
    struct Case {
        const char* name;
        const char* browser;
        bool update_result;
        std::vector<bool> attempts;
        int update_calls;
        // Whether the log should announce the automatic retry, which is expected only when the
        // update reports a change.
        bool retry_line;
    };
    // In the last case the Edge run fails with a plain error, the anonymous run prints the
    // refusal, the update returns true and the anonymous run is repeated. That gives true, false,
    // false with one update, although the repeat prints the refusal again.
    const Case cases[] = {
        {"update changed the engine", "None", true, {false, false}, 1, true},
        {"update changed nothing", "None", false, {false}, 1, false},
        {"browser first", "Edge", true, {true, false, false}, 1, true},
    };
    for (const Case& c : cases) {
        // All rows share one fixture, so whatever the previous row recorded has to be cleared.
        // Nothing else touches the recorder now, because run() has already returned.
        recorder.events.clear();
        attempts.clear();
        update_calls = 0;
        engine = scripted(body);
        options.browser = QString::fromUtf8(c.browser);
        update_result = c.update_result;
        urls = {QStringLiteral("https://www.instagram.com/p/p1/")};
        run();
        EXPECT_EQ(attempts, c.attempts) << c.name;
        EXPECT_EQ(update_calls, c.update_calls) << c.name;
        EXPECT_EQ(recorder.texts(QStringLiteral("log"))
                      .contains(QStringLiteral("兼容更新完成，正在自动重试Instagram链接…")),
                  c.retry_line)
            << c.name;
        // The update is announced in every row, including the one where it changes nothing.
        EXPECT_TRUE(recorder.texts(QStringLiteral("status"))
                        .contains(QStringLiteral("Instagram响应异常，正在获取兼容更新…")))
            << c.name;
        EXPECT_TRUE(recorder.texts(QStringLiteral("log")).contains(QStringLiteral("视频下载兼容更新已完成")))
            << c.name;
        // However many runs were made, the job reports done once, with the failing code of the
        // last run.
        ASSERT_EQ(recorder.of(QStringLiteral("done")).size(), 1u) << c.name;
        EXPECT_EQ(recorder.of(QStringLiteral("done"))[0].code, 1) << c.name;
    }
}

// The refusal text appears only in the run with the browser login, and the anonymous run fails for
// another reason. Only the anonymous run's output may trigger an update, so none is made.
TEST_F(WorkerTest, InstagramTextInTheBrowserAttemptTriggersNoUpdate) {
    engine =
        scripted(QStringLiteral("for a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && { echo "
                                "'Instagram sent an empty media response'; exit 1; }; done\n"
                                "echo 'ERROR: other failure'; exit 1\n"));
    options.browser = QStringLiteral("Firefox");
    urls = {QStringLiteral("https://www.instagram.com/p/x/")};
    run();
    EXPECT_EQ(attempts, (std::vector<bool>{true, false}));
    EXPECT_EQ(update_calls, 0);
}

TEST_F(WorkerTest, OutputMarkersBecomeProgressLogsAndFiles) {
    test_support::write_file(out.filePath(QStringLiteral("one.mp3")), "x");
    test_support::write_file(out.filePath(QStringLiteral("two.mp3")), "x");
    test_support::write_file(out.filePath(QStringLiteral("three.mp3")), "x");
    // The script gives four progress lines and five file lines. The first has a padded number,
    // empty fields and a carriage return, and still counts as 42.5. The second has no number and
    // is no progress. The file lines repeat one path in quotes and name one that does not exist.
    engine = scripted(QStringLiteral("printf '__TVL_PROGRESS__: 42.5%%||\\r\\n'\n"
                                     "echo '__TVL_PROGRESS__:..%|a|b'\n"
                                     "echo '__DOWNLOADED_FILE__:%1/one.mp3'\n"
                                     "echo '__DOWNLOADED_FILE__:\"%1/one.mp3\"'\n"
                                     "echo '__DOWNLOADED_FILE__:%1/absent.mp4'\n"
                                     "echo '__TVL_PROGRESS__:50%|1MiB/s|00:02'\n"
                                     "echo '__DOWNLOADED_FILE__:%1/two.mp3'\n"
                                     "echo '__DOWNLOADED_FILE__:%1/three.mp3'\n"
                                     "echo '__TVL_PROGRESS__:99%|1MiB/s|00:00'\n"
                                     "echo\n"
                                     "echo 'WARNING: note'\n")
                          .arg(out.path()));
    // Two links against three finished files, so that the item number would run past the total if
    // it were not capped.
    urls = {QStringLiteral("https://a.example/1"), QStringLiteral("https://a.example/2")};
    std::vector<QString> converted;
    // Records the path and returns it unchanged, since the files hold a single byte and are no
    // real audio.
    hooks.convert = [&](const QString& path, const Notify&, const std::atomic<bool>*) {
        converted.push_back(path);
        return path;
    };
    run();
    const auto progress = recorder.of(QStringLiteral("progress"));
    // Three of the four progress lines are valid.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[0].progress.percent, 42.5);
    // Empty speed and time fields are replaced by dashes, so the display has something to show.
    EXPECT_EQ(progress[0].progress.speed, QStringLiteral("--"));
    EXPECT_EQ(progress[0].progress.eta, QStringLiteral("--"));
    // No file has finished at this point, so the first link is current. After one.mp3 the number
    // becomes 2.
    EXPECT_EQ(progress[0].progress.current_item, 1);
    EXPECT_EQ(progress[1].progress.current_item, 2);
    EXPECT_EQ(progress[2].progress.current_item, 2);  // more files than links stays at the link count
    const QStringList logs = recorder.texts(QStringLiteral("log"));
    // A marker line that cannot be parsed is kept in the log word for word and not dropped.
    EXPECT_TRUE(logs.contains(QStringLiteral("__TVL_PROGRESS__:..%|a|b")));
    // The engine's WARNING prefix is swapped for one in the interface language.
    EXPECT_TRUE(logs.contains(QStringLiteral("提示： note")));
    EXPECT_TRUE(logs.contains(QString()));  // empty lines are queued; the pump drops them
    // Audio files pass through the converter untouched; each path counts once; absent paths are ignored.
    EXPECT_EQ(converted, (std::vector<QString>{out.filePath(QStringLiteral("one.mp3")),
                                               out.filePath(QStringLiteral("two.mp3")),
                                               out.filePath(QStringLiteral("three.mp3"))}));
    ASSERT_EQ(recorder.of(QStringLiteral("done")).size(), 1u);
    EXPECT_EQ(recorder.of(QStringLiteral("done"))[0].code, 0);
}

// The engine itself succeeds here, since the script ends with an echo. The failing code therefore
// comes from the conversion step alone.
TEST_F(WorkerTest, AConversionFailureMarksTheJobButTheRestIsConverted) {
    chinese = false;
    test_support::write_file(out.filePath(QStringLiteral("bad.webm")), "x");
    test_support::write_file(out.filePath(QStringLiteral("good.webm")), "x");
    engine = scripted(
        QStringLiteral("echo '__DOWNLOADED_FILE__:%1/bad.webm'; echo '__DOWNLOADED_FILE__:%1/good.webm'\n")
            .arg(out.path()));
    urls = {QStringLiteral("https://a.example/1")};
    QStringList converted;
    hooks.convert = [&](const QString& path, const Notify&, const std::atomic<bool>*) -> QString {
        // Throws for the first file only, so the second shows whether the loop carries on after an
        // error.
        if (path.endsWith(QStringLiteral("bad.webm"))) throw tovalo::AppError(QStringLiteral("broken input"));
        converted << path;
        return path;
    };
    run();
    EXPECT_EQ(converted, QStringList{out.filePath(QStringLiteral("good.webm"))});
    EXPECT_TRUE(
        recorder.texts(QStringLiteral("log"))
            .contains(QStringLiteral("iPhone compatibility conversion failed: bad.webm: broken input")));
    // The status is sent once for each file before its conversion, and so also for the one that
    // fails.
    EXPECT_EQ(recorder.texts(QStringLiteral("status"))
                  .count(QStringLiteral("Converting for iPhone Photos compatibility…")),
              2);
    ASSERT_EQ(recorder.of(QStringLiteral("done")).size(), 1u);
    EXPECT_EQ(recorder.of(QStringLiteral("done"))[0].code, 1);
}

// The file is a webm and the iPhone option is still on from SetUp, so audio_only is the only thing
// that can hold the conversion back.
TEST_F(WorkerTest, AudioOnlySkipsConversion) {
    test_support::write_file(out.filePath(QStringLiteral("a.webm")), "x");
    engine = scripted(QStringLiteral("echo '__DOWNLOADED_FILE__:%1/a.webm'\n").arg(out.path()));
    options.audio_only = true;
    urls = {QStringLiteral("https://a.example/1")};
    int conversions = 0;
    hooks.convert = [&](const QString& path, const Notify&, const std::atomic<bool>*) {
        ++conversions;
        return path;
    };
    run();
    EXPECT_EQ(conversions, 0);
    EXPECT_EQ(recorder.of(QStringLiteral("done")).at(0).code, 0);
}

// Two ways to fail before any engine output exists: a program that cannot be started and a command
// that cannot be built. Each gives one fatal report in place of done.
TEST_F(WorkerTest, FailuresBeforeTheEngineRunsAreFatal) {
    urls = {QStringLiteral("https://a.example/1")};
    engine = {out.filePath(QStringLiteral("no-such-engine"))};
    run();
    EXPECT_EQ(recorder.texts(QStringLiteral("fatal")),
              QStringList{QStringLiteral("视频下载引擎不可用，请检查网络连接后重试。")});
    EXPECT_TRUE(recorder.of(QStringLiteral("done")).empty());

    recorder.events.clear();
    chinese = false;
    // Replaces the hook with one that throws, which the worker has to catch and report. The prefix
    // follows the English setting, while the message itself stays as thrown.
    hooks.build_command = [](bool) -> QStringList {
        throw tovalo::AppError(QStringLiteral("在线兼容更新中缺少当前系统所需文件"));
    };
    run();
    EXPECT_EQ(
        recorder.texts(QStringLiteral("fatal")),
        QStringList{QStringLiteral("Could not start the downloader: 在线兼容更新中缺少当前系统所需文件")});
}

TEST_F(WorkerTest, FilesLandInAFolderWhoseNameLooksLikeATemplate) {
    // In yt-dlp's output templates a percent sign starts a field, and %(id)s would become the
    // clip's id. The folder name has to be escaped in the arguments, or the file would land in a
    // different folder.
    const QString folder = out.filePath(QStringLiteral("100% 下载 %(id)s"));
    download::make_folder(folder);
    urls = {url(QStringLiteral("b.mp4"))};
    JobControl job(4);
    // The hook from SetUp always builds for out.path(). It is replaced so that the command and the
    // job agree on the same folder, and run() is not used for the same reason.
    hooks.build_command = [&](bool use_browser) {
        return download::build_arguments(engine, options, urls, folder, use_browser,
                                         media_compat::ffmpeg_location());
    };
    download::run_window_job(urls, folder, job, hooks);
    ASSERT_EQ(recorder.of(QStringLiteral("done")).size(), 1u)
        << recorder.texts(QStringLiteral("log")).join('\n').toStdString();
    EXPECT_EQ(recorder.of(QStringLiteral("done"))[0].code, 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("b [b].mp4")});
    // Nothing went to a folder named after the template's expansion, nor beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("100% 下载 %(id)s")});
}

// A height limit can only be checked against a known height, and a direct file link comes without
// one. The format choice must still accept it and not end with no match.
TEST_F(WorkerTest, CappedQualityWithTheIphoneOptionTakesADirectLinkOfUnknownHeight) {
    options.quality = QStringLiteral("最高 720p");
    urls = {url(QStringLiteral("a.webm"))};
    run();
    ASSERT_EQ(recorder.of(QStringLiteral("done")).size(), 1u);
    EXPECT_EQ(recorder.of(QStringLiteral("done"))[0].code, 0)
        << recorder.texts(QStringLiteral("log")).join('\n').toStdString();
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("a [a].mp4")});
}

TEST_F(WorkerTest, PathsOutsideTheFolderAreNeitherConvertedNorTouched) {
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("victim.webm"));
    test_support::write_file(outside, "precious");
    const QString link = out.filePath(QStringLiteral("link.webm"));
    // The link lies inside the download folder but leads out of it. Comparing path text alone
    // would accept it, so the real target has to be looked at.
    ASSERT_TRUE(QFile::link(outside, link));
    test_support::write_file(out.filePath(QStringLiteral("inside.webm")), "x");
    // Three of the four paths lead outside: the file itself, the link, and a route through the
    // parent folder. The last one works because both temporary folders share a parent. That leaves
    // one path to convert and three notices in the log.
    engine = scripted(QStringLiteral("echo '__DOWNLOADED_FILE__:%1'\n"
                                     "echo '__DOWNLOADED_FILE__:%2'\n"
                                     "echo '__DOWNLOADED_FILE__:%3/../%4/victim.webm'\n"
                                     "echo '__DOWNLOADED_FILE__:%3/inside.webm'\n")
                          .arg(outside, link, out.path(), QFileInfo(elsewhere.path()).fileName()));
    urls = {QStringLiteral("https://a.example/1")};
    QStringList converted;
    hooks.convert = [&](const QString& path, const Notify& notify, const std::atomic<bool>* stop) {
        converted << path;
        // The real conversion: it would delete its input after writing an MP4.
        return media_compat::make_iphone_compatible(path, notify, stop);
    };
    run();
    EXPECT_EQ(converted, QStringList{out.filePath(QStringLiteral("inside.webm"))});
    // The bytes must be unchanged, as a conversion that reached this file could have replaced it.
    EXPECT_EQ(test_support::read_file(outside), QByteArray("precious"));
    EXPECT_EQ(
        recorder.texts(QStringLiteral("log")).filter(QStringLiteral("已忽略下载文件夹以外的文件")).size(), 3);
}

// A clip that takes some seconds to convert: closing during the conversion ends ffmpeg, removes
// its temporary and keeps the download.
TEST_F(WorkerTest, CancelDuringTheConversionLeavesTheOriginalAndNoTemporary) {
    const QString original = out.filePath(QStringLiteral("long.mkv"));
    // Neither codec is H.264 or AAC, so the conversion has real work to do and runs long enough to
    // be interrupted.
    test_support::make_clip(
        original,
        {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("mp2")},
        QStringLiteral("1280x720"), QStringLiteral("30"));
    // Kept so the end of the test can show that the download is untouched byte for byte, not
    // merely still there.
    const QByteArray before = test_support::read_file(original);
    engine = scripted(QStringLiteral("echo '__DOWNLOADED_FILE__:%1'\n").arg(original));
    urls = {QStringLiteral("https://a.example/long")};
    JobControl job(11);
    std::thread worker([&] { download::run_window_job(urls, out.path(), job, hooks); });
    // The hidden name the conversion writes to, built from long.mkv. It appears on ffmpeg's
    // command line, which is how the test sees the conversion start and end.
    const QString temp = QStringLiteral(".long.iphone-temp.mp4");
    for (int i = 0; i < 600 && test_support::processes_with(temp).isEmpty(); ++i) QThread::msleep(50);
    ASSERT_FALSE(test_support::processes_with(temp).isEmpty()) << "the conversion did not start";
    // The scripted engine prints one line and exits, so by now the job is held by the conversion.
    // This is why busy() is asked and not engine_running().
    EXPECT_TRUE(job.busy());
    job.request_cancel();
    worker.join();
    EXPECT_FALSE(job.busy());
    EXPECT_EQ(test_support::processes_with(temp), QStringList());
    // Hidden files are listed too, so a temporary file left behind would show up here.
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("long.mkv")});
    EXPECT_EQ(test_support::read_file(original), before);
    EXPECT_TRUE(recorder.of(QStringLiteral("done")).empty());
}

// A live HLS stream, which the engine records through its own ffmpeg: a cancel ends both.
TEST_F(WorkerTest, CancelDuringALiveStreamEndsTheEngineAndItsFfmpeg) {
    QTemporaryDir live;
    QProcess producer;
    producer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The -re option feeds the generated picture and sound at normal speed, so the stream goes on
    // growing for as long as the test needs. A key frame every 10 frames at 10 frames a second
    // lets each segment be cut at one second.
    producer.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"),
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
    for (int i = 0; i < 100 && !QFileInfo::exists(live.filePath(QStringLiteral("live.m3u8"))); ++i)
        QThread::msleep(100);
    QThread::msleep(2500);  // a few segments first
    // The suite's server offers only the clips folder, so the live folder needs a server of its
    // own.
    test_support::ClipServer server(live.path());
    urls = {server.url(QStringLiteral("live.m3u8"))};
    JobControl job(12);
    std::thread worker([&] { download::run_window_job(urls, out.path(), job, hooks); });
    // Looks for the stream's link on the command line. The producer names the local playlist path
    // instead, so it is not mistaken for the engine's ffmpeg.
    auto engine_ffmpeg = [&] {
        return test_support::processes_with(urls.first()).filter(QStringLiteral("ffmpeg"));
    };
    for (int i = 0; i < 600 && engine_ffmpeg().isEmpty(); ++i) QThread::msleep(50);
    // Taken before the cancel, because afterwards the process should be gone. It is checked only
    // after the worker is joined and the producer stopped, so the cleanup happens whatever the
    // answer is.
    const bool recorded_by_ffmpeg = !engine_ffmpeg().isEmpty();
    job.request_cancel();
    worker.join();
    // The generated sources have no end, so the producer has to be killed. Waiting afterwards
    // makes sure it is gone before its folder is removed.
    producer.kill();
    producer.waitForFinished();
    EXPECT_TRUE(recorded_by_ffmpeg) << "the engine did not hand the stream to ffmpeg: "
                                    << recorder.texts(QStringLiteral("log")).join('\n').toStdString();
    // Neither the engine nor its ffmpeg is left, nor anything else that names the stream.
    EXPECT_EQ(test_support::processes_with(urls.first()), QStringList());
    EXPECT_TRUE(recorder.of(QStringLiteral("done")).empty());
}

}  // namespace
