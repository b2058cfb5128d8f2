// The managed engine's self-update: schedule, outcomes and the record each outcome leaves.
#include <thread>

#include "engine_test_env.h"
#include "errors.h"
#include "fake_release_server.h"

namespace {

using namespace engine_manager;
using engine_test::EngineTest;
using engine_test::ScopedEnv;
using engine_test::sha_of;

// Each engine here is a shell script whose update command appends to one log file, so a test can
// tell from outside whether, how often and in what order updates ran. The return value alone can't
// show that: it is false both when no update was due and when one ran without bringing a new
// build.
class UpdateTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The skip returns from SetUp and keeps the test body from running, so the tests below
        // need no check of their own. It comes after the base SetUp, which has then already set
        // what TearDown resets.
        SKIP_SCRIPTED_ENGINE();
    }
    QString log_path() const { return scratch(QStringLiteral("update.log")); }
    // Reads as empty when no update has run, since only the scripts create the file.
    QByteArray log() const { return test_support::read_file(log_path()); }
    // Shell text for "--update-to" that only notes the run and exits with `code`.
    QByteArray logging_update(int code = 0) const {
        // Appending gives one line per run, so a second, unwanted run would show up as
        // "updated\nupdated\n".
        return "echo updated >> " + fakes::shell_quote(log_path()) + "\nexit " + QByteArray::number(code);
    }
    // A managed engine answering "2025.01.01" whose record names `recorded` as its version.
    QByteArray install(const QByteArray& update, double last_checked = 0.0,
                       const QString& recorded = QStringLiteral("recorded")) {
        const QByteArray content = install_managed(QStringLiteral("2025.01.01"), last_checked, update);
        // Replaces the matching record just written by one whose version differs from what the
        // engine answers. A test can then tell a version kept from the record ("recorded") from
        // one learned by running the engine ("2025.01.01").
        write_meta(engine_path(), recorded, last_checked);
        return content;
    }
};

TEST_F(UpdateTest, AnUpdateThatReplacesTheEngineIsRecordedAndReported) {
    const QString next_path = scratch(QStringLiteral("next"));
    const QByteArray next = fakes::versioned_engine(QStringLiteral("2025.02.02"));
    fakes::write_executable(next_path, next);
    install(fakes::replace_self_with(next_path, log_path()));

    // The two clock readings bracket the check, so the recorded time must be that of this attempt
    // and not the 0 written by the install.
    const double before = now();
    EXPECT_TRUE(check_for_engine_update(recorder()));
    const double after = now();

    EXPECT_EQ(log(), "updated\n");
    EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::Updated});
    EXPECT_EQ(test_support::read_file(engine_path()), next);
    EXPECT_EQ(meta_string("version"), "2025.02.02");
    EXPECT_EQ(meta_string("sha256"), sha_of(next));
    EXPECT_GE(meta_last_checked(), before);
    EXPECT_LE(meta_last_checked(), after);
    EXPECT_TRUE(managed_valid());
}

// An update command that exits with 0 but leaves the same bytes is not reported as an update: the
// result is false and no notice is sent. The check still rewrites the record, which starts the
// waiting time anew.
TEST_F(UpdateTest, AnUpdateWithoutANewBuildRecordsTheTimeSilently) {
    const QByteArray engine = install(logging_update(0), 0.0);
    const double before = now();
    EXPECT_FALSE(check_for_engine_update(recorder(), true));
    EXPECT_EQ(log(), "updated\n");
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(test_support::read_file(engine_path()), engine);
    EXPECT_EQ(meta_string("version"), "2025.01.01");  // from a new version run, not the old record
    EXPECT_EQ(meta_string("sha256"), sha_of(engine));
    EXPECT_GE(meta_last_checked(), before);
}

TEST_F(UpdateTest, AFailedUpdateKeepsTheRecordedVersionAndSaysSoInTheLog) {
    struct Case {
        bool force;
        QString recorded;
        const char* expected_version;
    };
    const Case cases[] = {
        {true, QStringLiteral("recorded"), "recorded"},
        {false, QStringLiteral("recorded"), "recorded"},
        {true, QString(), "2025.01.01"},  // no recorded version: the engine's own
    };
    for (const Case& c : cases) {
        // Installing again resets last_checked to 0 in each round. Without that, the unforced case
        // would fall within the interval left by the round before and run nothing.
        const QByteArray engine = install(logging_update(3), 0.0, c.recorded);
        notes.clear();
        const double before = now();
        EXPECT_FALSE(check_for_engine_update(recorder(), c.force));
        EXPECT_EQ(meta_string("version"), c.expected_version) << c.force;
        EXPECT_EQ(meta_string("sha256"), sha_of(engine));
        EXPECT_GE(meta_last_checked(), before);
        EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::UpdateUnavailable}) << c.force;
    }
}

// The outcome depends on the file left behind: the engine is replaced, but the check ends like a
// failed run, with the old version kept and the attempt's time recorded.
TEST_F(UpdateTest, AnUpdateThatLeavesABrokenFileCountsAsFailed) {
    const QString next_path = scratch(QStringLiteral("next"));
    fakes::write_executable(next_path, fakes::versioned_engine(QStringLiteral("2025.02.02"), "exit 1", 4096));
    install(fakes::replace_self_with(next_path));
    const double before = now();
    EXPECT_FALSE(check_for_engine_update(recorder(), true));
    EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::UpdateUnavailable});
    EXPECT_EQ(meta_string("version"), "recorded");
    EXPECT_GE(meta_last_checked(), before);
}

TEST_F(UpdateTest, AHangingUpdateIsKilledAndTheAttemptRecorded) {
    // Shortens only the second limit, the one for the update run; version runs keep the fixture's
    // 10'000. The next test's SetUp sets both again.
    set_run_timeouts_for_tests(10'000, 300);
    // With exec, sleep takes the place of the shell, so killing the started process ends the
    // sleeper too instead of leaving it behind as an orphan.
    const QByteArray engine = install("exec sleep 60");
    const double before = now();
    EXPECT_FALSE(check_for_engine_update(recorder(), true));
    EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::UpdateUnavailable});
    EXPECT_EQ(meta_string("version"), "recorded");
    EXPECT_GE(meta_last_checked(), before);
    EXPECT_EQ(test_support::read_file(engine_path()), engine);
}

TEST_F(UpdateTest, UnforcedChecksWaitTwelveHoursFromTheLastAttempt) {
    struct Case {
        const char* name;
        double age;  // seconds before now; negative: in the future
        bool force;
        bool runs;
    };
    // The 60 s on either side of the interval absorb the time between install and check. With an
    // interval of 43200 s, the third case is 43140 s old and would need a full minute more to fall
    // due.
    const Case cases[] = {
        {"never checked", 0, false, true},  // age 0 stands for last_checked 0 below
        {"100 s ago", 100, false, false},
        {"just under 12 hours", UPDATE_INTERVAL_SECONDS - 60, false, false},
        {"just over 12 hours", UPDATE_INTERVAL_SECONDS + 60, false, true},
        {"clock set back: an hour ahead", -3600, false, false},
        {"forced 100 s after the last", 100, true, true},
    };
    for (const Case& c : cases) {
        QFile::remove(log_path());
        // A negative age puts the record in the future: -3600 gives now + 3600, an elapsed time
        // below the interval, so no update is due.
        install(logging_update(0), c.age == 0 ? 0.0 : now() - c.age);
        const std::string record = meta_text();
        EXPECT_FALSE(check_for_engine_update({}, c.force)) << c.name;
        EXPECT_EQ(log(), c.runs ? QByteArray("updated\n") : QByteArray()) << c.name;
        if (!c.runs) {
            // A check that isn't due must leave the record's text exactly as it was; a new time
            // written here would keep pushing the next update back.
            EXPECT_EQ(meta_text(), record) << c.name;
        }
    }
}

TEST_F(UpdateTest, ALastCheckedThatIsNoNumberFailsUnforcedChecksOnly) {
    install(logging_update(0));
    auto meta = read_meta();
    meta["last_checked"] = "soon";
    // Written as raw text because write_meta takes the time as a number.
    test_support::write_file(engine_meta_path(), QByteArray::fromStdString(meta.dump()));
    EXPECT_THROW(check_for_engine_update(), tovalo::InvalidInputError);
    EXPECT_EQ(log(), QByteArray());
    EXPECT_FALSE(check_for_engine_update({}, true));
    EXPECT_EQ(log(), "updated\n");
}

TEST_F(UpdateTest, AnEngineFromPathOrAnInvalidManagedEngineIsNeverUpdated) {
    fakes::write_executable(QDir(path_dir()).filePath(QStringLiteral("yt-dlp")),
                            fakes::versioned_engine(QStringLiteral("2025.01.01"), logging_update(0)));
    EXPECT_FALSE(check_for_engine_update(recorder(), true));

    // A managed engine that no longer matches its record loses to the one on PATH.
    install(logging_update(0));
    // New bytes without a new record break the match with the recorded sha256, which makes the
    // managed engine invalid.
    fakes::write_executable(engine_path(),
                            fakes::versioned_engine(QStringLiteral("2025.03.03"), logging_update(0)));
    const std::string record = meta_text();
    EXPECT_FALSE(check_for_engine_update(recorder(), true));

    // Covers both checks above: every engine in this test would log an update, even a forced one.
    EXPECT_EQ(log(), QByteArray());
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(meta_text(), record);
}

TEST_F(UpdateTest, ChecksInOneProcessRunOneAtATime) {
    install("echo start >> " + fakes::shell_quote(log_path()) + "; sleep 0.2; echo end >> " +
            fakes::shell_quote(log_path()) + "; exit 0");
    // Both checks are forced, as otherwise the second could find the first's fresh time and skip
    // its run. The script's pause makes an overlap visible as "start\nstart\n". No recorder is
    // passed, because it appends to plain vectors without a lock.
    std::thread first([] { check_for_engine_update({}, true); });
    std::thread second([] { check_for_engine_update({}, true); });
    first.join();
    second.join();
    EXPECT_EQ(log(), "start\nend\nstart\nend\n");
}

TEST_F(UpdateTest, FirstStartWithAShippedCopyAsksTheReleaseHostNothing) {
    fakes::FakeReleaseServer server;
    // Overrides the fixture's refusing address and, being declared after the server, is restored
    // before the server goes away.
    const ScopedEnv api("TOVALO_ENGINE_API_BASE", server.base_url().toUtf8());
    // Newer than the shipped 2025.06.01, so there is something to fetch, and any request would
    // raise the hit count.
    server.serve_release(QStringLiteral("2025.09.10"), fakes::versioned_engine(QStringLiteral("2025.09.10")));
    fakes::write_executable(shipped_path(),
                            fakes::versioned_engine(QStringLiteral("2025.06.01"), logging_update(0)));
    // The window's scheduled check, then a job's lookup, as on a first start offline.
    EXPECT_FALSE(check_for_engine_update(recorder()));
    EXPECT_EQ(find_or_install_engine(recorder()), QStringList{engine_path()});
    // One pair of notices for two calls: the copy is installed once, and the other call adds none.
    EXPECT_EQ(notes, (std::vector<Notice::Kind>{Notice::BundledInstalling, Notice::BundledInstalled}));
    EXPECT_EQ(server.total_hits(), 0);
    EXPECT_EQ(log(), QByteArray());
    // The interval runs from the install; a forced check still updates at once.
    EXPECT_FALSE(check_for_engine_update(recorder(), true));
    EXPECT_EQ(log(), "updated\n");
}

TEST_F(UpdateTest, FirstStartWithADownloadSkipsTheUpdate) {
    fakes::FakeReleaseServer server;
    const ScopedEnv api("TOVALO_ENGINE_API_BASE", server.base_url().toUtf8());
    server.serve_release(QStringLiteral("2025.09.10"),
                         fakes::versioned_engine(QStringLiteral("2025.09.10"), logging_update(0)));
    // With no shipped copy, the check itself downloads the engine. It returns false, as an install
    // is not an update, and the update command of the fresh engine is not run.
    EXPECT_FALSE(check_for_engine_update(recorder()));
    EXPECT_EQ(notes, (std::vector<Notice::Kind>{Notice::Installing, Notice::Installed}));
    EXPECT_EQ(log(), QByteArray());
    EXPECT_TRUE(managed_valid());
}

}  // namespace
