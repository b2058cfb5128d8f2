// The download list headless: its queue with gated stand-in runners for order, concurrency and
// cancelling, and with the real engine against the local clip server for outcomes and retries.
#include "download_list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <memory>
#include <optional>
#include <set>

#include "clip_fixture.h"
#include "clips.h"
#include "error_causes.h"
#include "gated_runner.h"
#include "link_job.h"
#include "list_store.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "test_support.h"
#include "words.h"

using download::DownloadList;
using download::ItemState;

namespace {

// Two minutes is a ceiling for a stuck run, not an expected time. The same number bounds both the
// waits on a condition and the time stop_all is given, so a slow machine does not fail a test by
// itself.
constexpr int LONG_WAIT_MS = 120'000;

using test_support::GatedRunner;

QStringList links(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* name : names) out << QStringLiteral("https://example.test/") + QString::fromUtf8(name);
    return out;
}

ItemState state_of(const DownloadList& list, int row) { return list.item(row).state; }

// The order rows started in; two that start together may reach the runner either way round.
QStringList start_order(GatedRunner& gate) {
    // Only the first two entries are sorted, because just those fill the two free slots together.
    // A run noted as b, a, c, d reads a, b, c, d here, while a, b, d, c stays as it is and fails
    // the comparison, so the order of the later starts is still checked.
    QStringList started = gate.started();
    if (started.size() >= 2) std::sort(started.begin(), started.begin() + 2);
    return started;
}

// Lets the queue's late reports arrive.
void settle(int ms) {
    // Runs for the whole time given and has no early way out. It suits checks that something does
    // not happen, such as a further start or a late report overwriting a state, where there is no
    // condition to wait for.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A list without rows counts as finished. Rows marked NotALink have to count as finished too, or
// the bad-line test below would never get past its wait.
bool all_finished(const DownloadList& list) {
    for (int row = 0; row < list.rowCount(); ++row) {
        if (!download::is_finished(list.item(row).state)) return false;
    }
    return true;
}

}  // namespace

// The gate is declared before the list here and in the tests that follow. Locals are destroyed in
// reverse order, so the list goes first, while the gate whose runner it was given still exists.
TEST(DownloadListQueue, RunsInOrderTwoAtOnceAndTakesLinksAddedMeanwhile) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    list.add(links({"a", "b", "c"}), {});
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, LONG_WAIT_MS));
    EXPECT_EQ(state_of(list, 0), ItemState::Downloading);
    EXPECT_EQ(state_of(list, 1), ItemState::Downloading);
    EXPECT_EQ(state_of(list, 2), ItemState::Waiting);
    // The row shows the title and never "Unknown".
    ASSERT_TRUE(test_support::wait_until([&] { return !list.item(0).title.isEmpty(); }, LONG_WAIT_MS));
    // The title and the progress reach the row as separate reports, so each has its own wait. With
    // the percentage already above zero, speed and time left must still read "calculating…" here
    // instead of an empty cell.
    const QModelIndex first = list.index(0);
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QStringLiteral("Title of a"));
    ASSERT_TRUE(test_support::wait_until([&] { return list.item(0).percent > 0; }, LONG_WAIT_MS));
    EXPECT_EQ(words::rate(first.data(DownloadList::SpeedRole).toString()), QStringLiteral("calculating…"));
    EXPECT_EQ(words::rate(first.data(DownloadList::EtaRole).toString()), QStringLiteral("calculating…"));

    list.add(links({"d"}), {});  // joins the queue behind c
    // Letting b go frees exactly one slot. Both c and d are waiting by now, so the third start has
    // to be c, which was added first.
    gate.release(QStringLiteral("https://example.test/b"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, LONG_WAIT_MS));
    EXPECT_EQ(gate.started().last(), QStringLiteral("https://example.test/c"));
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(list, 1) == ItemState::Saved; }, LONG_WAIT_MS));
    // The total covers all four rows, with the running and waiting ones included: b is saved, a
    // and c run, d waits, which gives 1 / 4.
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("1 / 4 done"));
    for (const char* name : {"a", "c", "d"}) gate.release(QStringLiteral("https://example.test/") + name);
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    EXPECT_EQ(start_order(gate), links({"a", "b", "c", "d"}));
    // This is the peak over the whole test, so it also covers the moments when one run ended and
    // the next began.
    EXPECT_EQ(gate.most_at_once(), 2);
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("4 / 4 done"));
    // The language is a setting outside the list: the same summary reads differently after this
    // call. It is set back to en-US afterwards because later checks in the same program compare
    // English text.
    words::use_language(QStringLiteral("zh-CN"));
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("已完成 4 / 4"));
    words::use_language(QStringLiteral("en-US"));
    EXPECT_DOUBLE_EQ(list.summary().fraction, 1.0);
}

// Five rows meet four ways out. Row a is cancelled while it runs, d while it waits, e is removed
// while it waits, and cancel_all then ends b and c. The gate releases nothing here, so each run
// that ends does so because it was cancelled.
TEST(DownloadListQueue, CancelOneThenCancelAllAndRemove) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    list.add(links({"a", "b", "c", "d", "e"}), {});
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, LONG_WAIT_MS));
    list.cancel(0);  // running: its slot goes to c once its worker has ended
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, LONG_WAIT_MS));
    EXPECT_EQ(gate.started().last(), QStringLiteral("https://example.test/c"));
    EXPECT_EQ(state_of(list, 0), ItemState::Cancelled);
    list.cancel(3);  // waiting: never starts
    list.remove(4);  // waiting, removed
    EXPECT_EQ(list.rowCount(), 4);
    // At this point b and c hold the slots and nothing is waiting. Rows a and d are already
    // cancelled and must stay so.
    list.cancel_all();
    ASSERT_TRUE(test_support::wait_until([&] { return !list.busy(); }, LONG_WAIT_MS));
    EXPECT_TRUE(list.stop_all(std::chrono::milliseconds(LONG_WAIT_MS)));
    // Neither d nor e appears, so cancelling or removing a waiting row really took it out of the
    // queue before the freed slots could reach it.
    EXPECT_EQ(start_order(gate), links({"a", "b", "c"}));
    for (int row = 0; row < list.rowCount(); ++row)
        EXPECT_EQ(state_of(list, row), ItemState::Cancelled) << row;
    // The removed row e has left the total as well: four rows remain and all four are cancelled.
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("0 / 4 done · 4 cancelled"));
}

// The rows go through running, paused, waiting, cancelled and saved in one test, and row numbers
// shift after the remove further down. Six starts are expected in all: a and b, then c, then d and
// b, and a last.
TEST(DownloadListQueue, PausedRowsHoldNoSlotAndGoBackToTheEndOfTheQueueWhenResumed) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    list.add(links({"a", "b", "c", "d"}), {});
    // Waiting for progress, and not just for the start, gives row a a percentage that can be
    // checked after the pause.
    ASSERT_TRUE(test_support::wait_until([&] { return list.item(0).percent > 0; }, LONG_WAIT_MS));
    list.pause(0);  // running: its slot goes to c
    list.pause(3);  // waiting: leaves the queue
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(list, 2) == ItemState::Downloading; }, LONG_WAIT_MS));
    EXPECT_EQ(gate.started().last(), QStringLiteral("https://example.test/c"));
    EXPECT_EQ(state_of(list, 0), ItemState::Paused);
    EXPECT_EQ(state_of(list, 3), ItemState::Paused);
    EXPECT_DOUBLE_EQ(list.item(0).percent, 42.0);  // how far it had come stays shown
    EXPECT_EQ(list.summary().paused, 2);
    EXPECT_EQ(list.summary().running, 2);

    // Rows b and c hold both slots, so a can only wait. The paused d does not stand in the queue
    // ahead of it.
    list.resume(0);  // behind nothing but the two running rows
    EXPECT_EQ(state_of(list, 0), ItemState::Waiting);
    list.pause_all();
    ASSERT_TRUE(test_support::wait_until([&] { return gate.running() == 0; }, LONG_WAIT_MS));
    // The runs have ended by now, but their last reports may still be on the way to the list.
    // Giving them 200 ms shows that such a report does not turn a paused row into a cancelled or
    // failed one.
    settle(200);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(state_of(list, row), ItemState::Paused) << row;
    // Four unfinished rows do not make the list busy as long as all of them are paused.
    EXPECT_FALSE(list.busy());
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("0 / 4 done · 4 paused"));
    words::use_language(QStringLiteral("zh-CN"));
    EXPECT_EQ(words::state(ItemState::Paused), QStringLiteral("已暂停"));
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("已完成 0 / 4 · 4 个已暂停"));
    words::use_language(QStringLiteral("en-US"));
    // Neither stopping everything nor clearing finished rows touches a paused one.
    list.cancel_all();
    list.clear_finished();
    ASSERT_EQ(list.rowCount(), 4);
    for (int row = 0; row < 4; ++row) EXPECT_EQ(state_of(list, row), ItemState::Paused) << row;
    // The three starts are a, b and c. Row a was resumed, but it was paused again before a slot
    // came free, so its resume added no start.
    EXPECT_EQ(gate.started().size(), 3);

    // A paused row can be cancelled, then retried; retry on a paused row resumes it; remove takes it away.
    list.cancel(1);
    EXPECT_EQ(state_of(list, 1), ItemState::Cancelled);
    // Taking c away moves d from row 3 to row 2, which is why the calls below use 2 for d while b
    // keeps row 1.
    list.remove(2);
    ASSERT_EQ(list.rowCount(), 3);
    // The order of these three calls sets the queue: d first, then b, and resume_all adds a, the
    // one row still paused. Swapping them would change which row is left waiting.
    list.retry(2);  // d, paused
    list.retry(1);  // b, cancelled
    list.resume_all();
    // d and b take the two slots and a waits. Nothing is released before both have begun: a link let go
    // at once frees its slot for a before the other's start is even noted.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 5; }, LONG_WAIT_MS));
    QStringList resumed = gate.started().mid(3);
    std::sort(resumed.begin(), resumed.end());  // d and b start together
    EXPECT_EQ(resumed, links({"b", "d"}));
    // Row a is let go while it may still be waiting for a slot, so the test counts on the gate
    // keeping a release for a run that starts later.
    for (const char* name : {"a", "b", "d"}) gate.release(QStringLiteral("https://example.test/") + name);
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list) && !list.busy(); }, LONG_WAIT_MS));
    // Three starts from before the pause and three after it: b and d together, then a in the first
    // slot that came free.
    ASSERT_EQ(gate.started().size(), 6);
    EXPECT_EQ(gate.started().last(), QStringLiteral("https://example.test/a"));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(state_of(list, row), ItemState::Saved) << row;
    EXPECT_EQ(gate.most_at_once(), 2);
}

TEST(DownloadListQueue, AResumeWaitsForTheRunItWasPausedFromToEnd) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    list.add(links({"a"}), {});
    ASSERT_TRUE(test_support::wait_until([&] { return gate.running() == 1; }, LONG_WAIT_MS));
    // The stopped run is still ending: a second engine on the same partial file must not start beside it.
    list.pause(0);
    // No wait stands between the pause and the resume, so the resume arrives while the first run
    // may still be ending. That overlap is what this test is about.
    list.resume(0);
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, LONG_WAIT_MS));
    // With a single row, one of the two slots is free all the time, so the limit of two would
    // allow a second run. A peak of 1 therefore shows that the resume itself waited for the old
    // run.
    EXPECT_EQ(gate.most_at_once(), 1);
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(list, 0) == ItemState::Downloading; }, LONG_WAIT_MS));
    // Paused again while its resume still waited for the old run: nothing more starts.
    list.pause(0);
    list.resume(0);
    // The last call wins: the row ends paused, and the resume in between must not come through
    // later, when the old run is finally gone. The 200 ms below give such a leftover start time to
    // show itself.
    list.pause(0);
    ASSERT_TRUE(test_support::wait_until([&] { return gate.running() == 0; }, LONG_WAIT_MS));
    settle(200);
    EXPECT_EQ(state_of(list, 0), ItemState::Paused);
    EXPECT_EQ(gate.started().size(), 2);
    list.resume(0);
    // The release may come before the third run has begun. It needs the full link, since that is
    // the name the gate knows the run by.
    gate.release(links({"a"}).first());
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(list, 0) == ItemState::Saved; }, LONG_WAIT_MS));
    // The resumes that went through made the second and third start. The one taken back by a pause
    // made none.
    EXPECT_EQ(gate.started().size(), 3);
    EXPECT_EQ(gate.most_at_once(), 1);
}

// The row is added with default options, so the limit and the proxy seen in its requests come from
// the function given to set_transfer. That function has to be asked at each start and not once
// when the row is added.
TEST(DownloadListQueue, EachRunTakesTheSpeedLimitAndProxySetWhenItStarts) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    download::Transfer now{100 * 1024, QStringLiteral("http://127.0.0.1:8080")};
    // The lambda holds now by reference, so the assignment further down changes what the next run
    // is given without another call to set_transfer.
    list.set_transfer([&now] { return now; });
    list.add(links({"a"}), {});
    ASSERT_TRUE(test_support::wait_until([&] { return list.item(0).percent > 0; }, LONG_WAIT_MS));
    list.pause(0);
    now = {2 * 1024 * 1024, QString()};  // changed while the row was paused
    list.resume(0);
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, LONG_WAIT_MS));
    // The requests are read in the order of the starts. The first must carry 102400 as its limit
    // and the local proxy, the second 2097152 and no proxy, so an empty proxy has to replace the
    // earlier one and not leave it in force.
    const std::vector<download::DownloadRequest> runs = gate.requests();
    EXPECT_EQ(runs[0].options.speed_limit, 100 * 1024);
    EXPECT_EQ(runs[0].options.proxy, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(runs[1].options.speed_limit, 2 * 1024 * 1024);
    EXPECT_TRUE(runs[1].options.proxy.isEmpty());
    // The second run was never released, so it is still held by the gate. stop_all has to end it,
    // and its result says whether that was done within the time given.
    EXPECT_TRUE(list.stop_all(std::chrono::milliseconds(LONG_WAIT_MS)));
}

// One run serves two rows. The second row joins it midway, so it has to be given what was reported
// before it came, such as the title, and the final outcome with its files must reach both rows.
TEST(DownloadListQueue, TheSameLinkAddedWhileItRunsSharesItsRunAndBothRowsEndSaved) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    const QString file = QStringLiteral("/dl/a.mp4");
    list.add(links({"a"}), {});
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(list, 0) == ItemState::Downloading; }, LONG_WAIT_MS));
    list.add(links({"a"}), {});
    // It joins the run: it shows the run's title at once, and no second engine starts.
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(list, 1) == ItemState::Downloading; }, LONG_WAIT_MS));
    ASSERT_TRUE(test_support::wait_until([&] { return list.item(1).title == QStringLiteral("Title of a"); },
                                         LONG_WAIT_MS));
    gate.release(links({"a"}).first(), test_support::outcome(ItemState::Saved, {file}));
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    // One entry for two rows: the link was handed to the runner a single time, even though a
    // second slot was free.
    EXPECT_EQ(gate.started(), links({"a"}));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(state_of(list, row), ItemState::Saved) << row;
        EXPECT_EQ(list.item(row).files, QStringList{file}) << row;
    }
}

TEST(DownloadListQueue, ABadLineIsMarkedOnItsOwnRowAndTheOthersGoOn) {
    GatedRunner gate;
    DownloadList list(gate.runner());
    // Five lines make four rows: a is row 0, the plain text row 1, the ftp address row 2 and b row
    // 3. Links with a scheme such as ftp are refused just like plain text.
    list.add({QStringLiteral("https://example.test/a"), QStringLiteral("  "), QStringLiteral("not a link"),
              QStringLiteral("ftp://example.test/x"), QStringLiteral("https://example.test/b")},
             {});
    ASSERT_EQ(list.rowCount(), 4);  // the blank line makes no row
    EXPECT_EQ(state_of(list, 1), ItemState::NotALink);
    EXPECT_EQ(state_of(list, 2), ItemState::NotALink);
    EXPECT_EQ(words::state(state_of(list, 1)), QStringLiteral("Not a link"));
    EXPECT_TRUE(words::item_cause(list.item(1)).contains(QStringLiteral("not a link")));
    // A retry here must neither start a run nor move the row back to waiting, since the text will
    // not become a link by trying again.
    list.retry(1);  // nothing to retry
    EXPECT_EQ(state_of(list, 1), ItemState::NotALink);
    gate.release(QStringLiteral("https://example.test/a"));
    gate.release(QStringLiteral("https://example.test/b"));
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    EXPECT_EQ(start_order(gate), links({"a", "b"}));
    EXPECT_EQ(state_of(list, 3), ItemState::Saved);
    // Rows that are no link count in the total and as failed, so two saved rows out of four read 2
    // / 4 with 2 failed.
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("2 / 4 done · 2 failed"));
}

// ---- with the real engine ----

class DownloadListEngine : public ClipFixture {
  protected:
    // `ffmpeg_dir` as the window found it at start; by default wherever ffmpeg is now.
    DownloadList::Runner real_runner(std::optional<QString> ffmpeg_dir = std::nullopt) {
        // The folder is settled when the runner is made, not at each run. No argument and an empty
        // text mean different things: without an argument ffmpeg is looked up, while an empty
        // QString is kept as it is and tells the runs that there is no ffmpeg.
        if (!ffmpeg_dir) ffmpeg_dir = media_compat::ffmpeg_location();
        return [this, ffmpeg_dir](const download::DownloadRequest& request, JobControl& job,
                                  const download::LinkReports& reports) {
            download::LinkEnvironment environment;
            // The engine is read from the fixture when the function is called, through the
            // captured this. The fixture therefore has to outlive the list, which holds because
            // each list is a local of its test body.
            environment.engine_prefix = [this] { return engine; };
            environment.ffmpeg_dir = *ffmpeg_dir;
            environment.force_update = [] { return false; };
            // The real conversion is used, and the run's stop flag is passed on to it, so a cancel
            // can reach a row that is past its download and is being converted.
            environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
                return media_compat::make_iphone_compatible(path, {}, stop);
            };
            return download::run_link(request, job, environment, reports);
        };
    }
    download::DownloadOptions options() const {
        // Everything but the folder keeps its default, which includes the iPhone option being on.
        // Tests that need a limit, a proxy or audio alone change a copy of this.
        download::DownloadOptions options;
        options.folder = out.path();
        return options;
    }
    // Looked up when the fixture object is made, before any SetUp runs. WithoutMediaTools depends
    // on that: it empties PATH in its SetUp and still has the full path of yt-dlp. When yt-dlp is
    // not found the entry is empty, which the tests that assert on it report.
    QStringList engine = {platform_utils::find_executable(QStringLiteral("yt-dlp"))};
    // Each test gets its own fixture object and so its own empty folder, which is deleted with it.
    // Checks on exact file names and on a single partial file count on starting from nothing.
    QTemporaryDir out;
};

// The clip late.mp4 is not on the server at first, so the middle of three rows fails with a 404
// while the rows around it are saved. Copying the clip into the served folder then makes the same
// link work for the retry.
TEST_F(DownloadListEngine, AFailedRowShowsItsCauseAndItsRetrySucceedsOnceTheServerHasTheClip) {
    ASSERT_FALSE(engine.first().isEmpty()) << "yt-dlp must be on PATH";
    DownloadList list(real_runner());
    list.add({url(QStringLiteral("a.webm")), url(QStringLiteral("late.mp4")), url(QStringLiteral("b.mp4"))},
             options());
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    EXPECT_EQ(state_of(list, 0), ItemState::Saved);
    EXPECT_EQ(state_of(list, 1), ItemState::Failed);
    EXPECT_EQ(state_of(list, 2), ItemState::Saved);
    // The engine named the clips; the webm was converted to an iPhone-ready MP4.
    EXPECT_EQ(list.item(0).title, QStringLiteral("a"));
    EXPECT_EQ(list.item(0).files, QStringList{out.filePath(QStringLiteral("a [a].mp4"))});
    EXPECT_GT(list.item(0).size, 0);
    EXPECT_TRUE(list.item(1).error.contains(QStringLiteral("404"))) << list.item(1).error.toStdString();
    EXPECT_EQ(words::item_cause(list.item(1)),
              words::cause_and_fix(*download::cause_of(QStringLiteral("HTTP Error 404"))));
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("2 / 3 done · 1 failed"));

    QFile::copy(clip(QStringLiteral("b.mp4")), clip(QStringLiteral("late.mp4")));
    list.retry(1);
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    EXPECT_EQ(state_of(list, 1), ItemState::Saved);
    EXPECT_TRUE(words::item_cause(list.item(1)).isEmpty());
    // The retry used the failed row again and added no new one, so the total stays at 3 and the
    // failure is gone from the count.
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("3 / 3 done"));
    // The served folder is set up for the whole suite and not per test. Left there, the clip would
    // keep a later run of this test from getting its 404.
    QFile::remove(clip(QStringLiteral("late.mp4")));
}

TEST_F(DownloadListEngine, CancelAllEndsTheEnginesOfRunningRowsAndTheWaitingOnesNeverStart) {
    DownloadList list(real_runner());
    // The third link has the same file name as the first but another address. Both would end as "a
    // [a].mp4", so the one check on that name at the end covers the cancelled row and the row that
    // never started.
    const QStringList slow = {url(QStringLiteral("slow/a.webm")), url(QStringLiteral("slow/b.mp4")),
                              url(QStringLiteral("a.webm"))};
    list.add(slow, options());
    // Progress on both rows proves that two engines are really transferring. Without it the cancel
    // could come before any process exists, and the process checks below would pass without
    // showing anything.
    ASSERT_TRUE(test_support::wait_until([&] { return list.item(0).percent > 0 && list.item(1).percent > 0; },
                                         LONG_WAIT_MS));
    EXPECT_EQ(state_of(list, 2), ItemState::Waiting);
    list.cancel_all();
    EXPECT_TRUE(list.stop_all(std::chrono::milliseconds(LONG_WAIT_MS)));
    ASSERT_TRUE(test_support::wait_until([&] { return !list.busy(); }, LONG_WAIT_MS));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(state_of(list, row), ItemState::Cancelled) << row;
    EXPECT_TRUE(test_support::processes_with(slow.at(0)).isEmpty());
    EXPECT_TRUE(test_support::processes_with(slow.at(1)).isEmpty());
    EXPECT_FALSE(QFile::exists(out.filePath(QStringLiteral("a [a].mp4"))));
}

TEST_F(DownloadListEngine, HistorySurvivesARestartAndASavedLinkIsNotDownloadedAgain) {
    // The data folder is not there yet in the fresh directory, so saving the list has to create
    // it.
    const QString store = out.filePath(QStringLiteral("data/download_list.jsonl"));
    {
        // The inner block ends the first list before the second one opens the same store. Its
        // destruction completes the writing, which stands in for closing the program.
        DownloadList list(real_runner());
        list.set_store(store);
        list.add(
            {url(QStringLiteral("b.mp4")), QStringLiteral("not a link"), url(QStringLiteral("gone.mp4"))},
            options());
        ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
        ASSERT_EQ(state_of(list, 0), ItemState::Saved);
    }
    // The count is atomic because the list may call the runner on a worker while the test reads
    // the number on its own thread.
    std::atomic<int> runs = 0;
    DownloadList::Runner counting = [&runs](const download::DownloadRequest&, JobControl&,
                                            const download::LinkReports&) {
        ++runs;
        return test_support::outcome(ItemState::Saved);
    };
    // Held by pointer so that the list can be destroyed at a chosen moment in the middle of the
    // test, before the next list reads the store.
    auto restarted_list = std::make_unique<DownloadList>(counting);
    DownloadList& restarted = *restarted_list;
    restarted.set_store(store);
    ASSERT_EQ(restarted.rowCount(), 3);
    EXPECT_EQ(restarted.item(0).title, QStringLiteral("b"));
    EXPECT_EQ(state_of(restarted, 0), ItemState::Saved);
    EXPECT_EQ(restarted.item(0).files, QStringList{out.filePath(QStringLiteral("b [b].mp4"))});
    EXPECT_GT(restarted.item(0).size, 0);
    EXPECT_EQ(restarted.item(0).request.options.folder, out.path());
    EXPECT_EQ(state_of(restarted, 1), ItemState::NotALink);
    EXPECT_EQ(state_of(restarted, 2), ItemState::Failed);
    EXPECT_TRUE(restarted.item(2).error.contains(QStringLiteral("404")));
    // Rows of an earlier session are history, not part of this session's count.
    EXPECT_EQ(restarted.summary().total, 0);

    // Link and folder both match row 0, which was read back as saved. The new row is settled
    // inside add, so its state is checked without a wait, and it takes over the files of row 0.
    restarted.add({url(QStringLiteral("b.mp4"))}, options());
    ASSERT_EQ(restarted.rowCount(), 4);
    EXPECT_EQ(state_of(restarted, 3), ItemState::AlreadyThere);
    EXPECT_EQ(words::state(state_of(restarted, 3)), QStringLiteral("Already downloaded"));
    EXPECT_EQ(restarted.item(3).files, restarted.item(0).files);
    QTemporaryDir elsewhere;
    download::DownloadOptions other = options();
    other.folder = elsewhere.path();
    restarted.add({url(QStringLiteral("b.mp4"))}, other);  // another folder: downloaded there
    // The count alone would not do, since it goes up before the outcome reaches the row. A count
    // of 1 also shows that the row marked AlreadyThere called no runner and only the one for the
    // other folder did.
    ASSERT_TRUE(test_support::wait_until([&] { return runs == 1 && all_finished(restarted); }, LONG_WAIT_MS));
    // The explicit request passes over the check for an earlier download, so the same row runs
    // after all and the count goes from 1 to 2.
    restarted.download_again(3);
    ASSERT_TRUE(test_support::wait_until([&] { return runs == 2 && all_finished(restarted); }, LONG_WAIT_MS));

    // All five rows are finished by now, whether saved, failed or no link, and all of them go,
    // including those read from the earlier session.
    restarted.clear_finished();
    EXPECT_EQ(restarted.rowCount(), 0);
    restarted_list.reset();  // the store is written off the UI thread: on disk once the list is gone
    DownloadList again(counting);
    again.set_store(store);
    EXPECT_EQ(again.rowCount(), 0);
}

// ---- pause and resume, speed limit and proxy, with the real engine ----

namespace {

// The percentages and sizes in the tests below go by this figure: 30 percent is 15,000,000 bytes
// and 55 percent is 27,500,000.
constexpr qint64 LARGE_CLIP_BYTES = 50 * 1000 * 1000;

// A real short MP4 with random bytes after it in a "free" box, which players skip: a large file that
// is still a video.
QByteArray make_large_clip(const QString& small, const QString& path) {
    QByteArray data = test_support::read_file(small);
    // The padding is the size of the whole box, its 8 header bytes included, so the finished file
    // has exactly LARGE_CLIP_BYTES. A small clip of 20,000 bytes would get a box of 49,980,000.
    const qint64 padding = LARGE_CLIP_BYTES - data.size();
    QByteArray box(static_cast<qsizetype>(padding), Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(box.data()), box.size() / 4);
    // An MP4 box begins with its length as a 32-bit big-endian number, followed by a four-letter
    // type. The header is written over the random bytes, so it has to come after the fill.
    qToBigEndian<quint32>(static_cast<quint32>(padding), box.data());
    box.replace(4, 4, "free");
    data += box;
    test_support::write_file(path, data);
    // Taken from the bytes in memory, so a test can compare a download with it without knowing the
    // random content.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray sha256_of(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty result, which never equals a real 32-byte hash,
    // so a comparison fails instead of passing by accident.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// The partial download the engine leaves in `folder`, or an empty text when there is none.
QString part_file(const QString& folder) {
    const QStringList parts = QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files);
    // Two or more partial files also give an empty text, because then it is not clear which one is
    // meant. The size of an empty path reads as 0, which lets the callers poll before the engine
    // has made its file.
    return parts.size() == 1 ? QDir(folder).filePath(parts.first()) : QString();
}

QByteArray http_get(int port, const QString& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(10'000)) return {};
    // HTTP/1.0 without a keep-alive header lets the server close the connection after its reply.
    // That ends the reading loop below, which otherwise stops after 10 seconds without new data.
    socket.write("GET " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(10'000)) reply += socket.readAll();
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// Where each GET of `path` asked the server to start, in order: 0 for a request of the whole file.
QList<qint64> range_starts(int port, const QString& path) {
    QList<qint64> starts;
    const QJsonArray requests = QJsonDocument::fromJson(http_get(port, QStringLiteral("/__ranges"))).array();
    for (const QJsonValue& request : requests) {
        if (request[QStringLiteral("path")].toString() != path) continue;
        // For "bytes=15000000-" the first 6 characters are dropped and the part before the dash is
        // taken, which gives 15000000. The list covers all matching requests the server has noted,
        // so the tests look at the last entry.
        const QString range = request[QStringLiteral("range")].toString();
        starts << (range.startsWith(QLatin1String("bytes="))
                       ? range.mid(6).section(QLatin1Char('-'), 0, 0).toLongLong()
                       : 0);
    }
    return starts;
}

// Forwards plain HTTP requests to where they are addressed, printing each request line first.
constexpr const char* FORWARDING_PROXY = R"(
import http.client, http.server, sys, urllib.parse
SKIP = {"connection", "proxy-connection", "keep-alive", "transfer-encoding", "server", "date"}
class Proxy(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def forward(self, body):
        print(self.command + " " + self.path, flush=True)
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or not target.hostname:
            self.send_error(400)
            return
        upstream = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in SKIP}
        upstream.request(self.command, target.path or "/", headers=headers)
        reply = upstream.getresponse()
        self.send_response(reply.status)
        for k, v in reply.getheaders():
            if k.lower() not in SKIP:
                self.send_header(k, v)
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while body:
                chunk = reply.read(65536)
                if not chunk:
                    break
                self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
    def do_GET(self):
        self.forward(True)
    def do_HEAD(self):
        self.forward(False)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)";

}  // namespace

// Adds a 50 MB clip to the engine fixture, large enough to be paused or measured while it is still
// on its way. The clip and its hash are made once and shared by the tests of this suite, which
// only read them.
class DownloadListTransfer : public DownloadListEngine {
  protected:
    static void SetUpTestSuite() {
        // This function hides the one of the base class, so the base has to be called by name. It
        // comes first because the large clip is built from b.mp4, which the base setup provides.
        DownloadListEngine::SetUpTestSuite();
        large_sha_ = make_large_clip(clip(QStringLiteral("b.mp4")), clip(QStringLiteral("large.mp4")));
    }
    static int port() { return QUrl(url({})).port(); }
    // Waits for the row's engine to be gone, and for the list to have heard so.
    void wait_engine_gone(const QString& link) {
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // to its own checks.
        ASSERT_TRUE(test_support::wait_until([&] { return test_support::processes_with(link).isEmpty(); },
                                             LONG_WAIT_MS));
        // The process can be gone a little before its end is reported to the list. Checking the
        // state too early would miss a report that wrongly changes a paused row.
        settle(300);
    }
    inline static QByteArray large_sha_;
};

// The file is fetched by three runs: up to about 30 percent, then to about 55 percent, and the
// rest by a new list that knows the row from the store. At each step the size of the partial file
// must match the point the next request starts from.
TEST_F(DownloadListTransfer, APausedRowKeepsItsPartialFileAndItsResumeContinuesItAlsoAfterARestart) {
    const QString link = url(QStringLiteral("mbps/large.mp4"));
    const QString store = out.filePath(QStringLiteral("data/download_list.jsonl"));
    qint64 kept_after_restart = 0;
    {
        DownloadList list(real_runner());
        list.set_store(store);
        list.add({link}, options());
        ASSERT_TRUE(test_support::wait_until([&] { return list.item(0).percent >= 30; }, LONG_WAIT_MS));
        list.pause(0);
        // The row reads Paused as soon as pause returns, while the engine may still be ending. The
        // same check is repeated after the engine is gone, to show that its end does not change
        // the state.
        EXPECT_EQ(state_of(list, 0), ItemState::Paused);
        EXPECT_FALSE(list.busy());
        wait_engine_gone(link);
        const QString part = part_file(out.path());
        ASSERT_FALSE(part.isEmpty()) << QDir(out.path()).entryList().join(u' ').toStdString();
        // Measured after the engine has gone, since until then the file could still grow and the
        // exact comparison with the next request would fail.
        const qint64 paused_at = QFileInfo(part).size();
        // The bounds are 10,000,000 and 37,500,000 bytes around an expected 15,000,000. They are
        // wide because the engine goes on writing between the report of 30 percent and its end,
        // yet they rule out an empty file and a complete one.
        EXPECT_GT(paused_at, LARGE_CLIP_BYTES / 5);
        EXPECT_LT(paused_at, LARGE_CLIP_BYTES * 3 / 4);
        EXPECT_EQ(state_of(list, 0), ItemState::Paused);
        EXPECT_EQ(list.summary().paused, 1);

        list.resume(0);
        ASSERT_TRUE(test_support::wait_until([&] { return list.item(0).percent >= 55; }, LONG_WAIT_MS));
        // The new run asked only for what was missing.
        EXPECT_EQ(range_starts(port(), QStringLiteral("/mbps/large.mp4")).last(), paused_at);
        list.pause(0);
        wait_engine_gone(link);
        kept_after_restart = QFileInfo(part_file(out.path())).size();
        EXPECT_GT(kept_after_restart, LARGE_CLIP_BYTES / 2);
    }

    DownloadList reopened(real_runner());
    reopened.set_store(store);
    ASSERT_EQ(reopened.rowCount(), 1);
    // Reading the store must not start the row by itself: it is still paused, and the partial file
    // has the size it was left with.
    EXPECT_EQ(state_of(reopened, 0), ItemState::Paused);
    EXPECT_GE(reopened.item(0).percent, 55);
    EXPECT_EQ(QFileInfo(part_file(out.path())).size(), kept_after_restart);
    reopened.resume(0);
    ASSERT_TRUE(
        test_support::wait_until([&] { return state_of(reopened, 0) == ItemState::Saved; }, LONG_WAIT_MS));
    EXPECT_EQ(range_starts(port(), QStringLiteral("/mbps/large.mp4")).last(), kept_after_restart);
    ASSERT_EQ(reopened.item(0).files.size(), 1);
    // The hash covers the joined pieces, so a gap, an overlap or a piece in the wrong place would
    // show. It also shows that nothing after the download changed the bytes, although the iPhone
    // option is on.
    EXPECT_EQ(sha256_of(reopened.item(0).files.first()), large_sha_);
    EXPECT_TRUE(part_file(out.path()).isEmpty());
    // Rows that are merely read back stay out of the count, but this one was resumed in the new
    // session and so counts as 1 of 1.
    EXPECT_EQ(words::summary(reopened.summary()), QStringLiteral("1 / 1 done"));
}

TEST_F(DownloadListTransfer, ASpeedLimitHoldsTheEngineToAboutThatRate) {
    // 204,800 bytes a second. At that rate the 50 MB clip takes about four minutes, so the
    // download cannot end within the six seconds measured below.
    constexpr qint64 LIMIT = 200 * 1024;
    download::DownloadOptions limited = options();
    limited.speed_limit = LIMIT;
    DownloadList list(real_runner());
    list.add({url(QStringLiteral("large.mp4"))}, limited);
    // Measured on the file as it grows, once the engine is under way; the server itself sends at full speed.
    ASSERT_TRUE(test_support::wait_until([&] { return QFileInfo(part_file(out.path())).size() > 100 * 1024; },
                                         LONG_WAIT_MS));
    QElapsedTimer clock;
    clock.start();
    const qint64 first = QFileInfo(part_file(out.path())).size();
    settle(6000);
    // Divides by the time that really passed, as settle can run a little over. A growth of
    // 1,228,800 bytes in 6,000 ms gives 204,800 bytes a second.
    const qint64 rate = (QFileInfo(part_file(out.path())).size() - first) * 1000 / clock.elapsed();
    // Accepted are rates between 122,880 and 286,720 bytes a second, because the engine writes in
    // bursts and a short measurement can catch one more or one less.
    EXPECT_GT(rate, LIMIT * 6 / 10);
    EXPECT_LT(rate, LIMIT * 14 / 10);
    EXPECT_EQ(state_of(list, 0), ItemState::Downloading);
    EXPECT_TRUE(list.stop_all(std::chrono::milliseconds(LONG_WAIT_MS)));
}

TEST_F(DownloadListTransfer, TheEngineGoesThroughTheProxyItIsGiven) {
    QProcess proxy;
    // The script listens on port 0, which lets the system choose a free one, and prints that
    // number as its first line. The request lines follow on the same output, so the port has to be
    // read before anything is sent through the proxy.
    proxy.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(FORWARDING_PROXY)});
    ASSERT_TRUE(proxy.waitForReadyRead(30'000));
    // Takes just the first line and leaves the rest for later. Text that is no number becomes 0,
    // which the next check catches, for instance when Python prints something else first.
    const int proxy_port = QString::fromUtf8(proxy.readLine()).trimmed().toInt();
    ASSERT_GT(proxy_port, 0);
    download::DownloadOptions through = options();
    through.proxy = QStringLiteral("http://127.0.0.1:%1").arg(proxy_port);
    DownloadList list(real_runner());
    list.add({url(QStringLiteral("b.mp4"))}, through);
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    EXPECT_EQ(state_of(list, 0), ItemState::Saved) << list.item(0).error.toStdString();
    // A client sends a proxy the full address in its request line and a server reached directly
    // just the path. Finding GET with the whole link here shows that the proxy was asked for the
    // clip.
    const QString seen = QString::fromUtf8(proxy.readAllStandardOutput());
    EXPECT_TRUE(seen.contains(QStringLiteral("GET ") + url(QStringLiteral("b.mp4")))) << seen.toStdString();
    // The script serves forever, so it has to be ended from here. The wait lets the process finish
    // before its QProcess object is destroyed.
    proxy.kill();
    proxy.waitForFinished();
}

// ---- a saved file is never a failure ----

// Neither ffmpeg nor ffprobe anywhere: PATH holds nothing and the resource folder is empty.
class WithoutMediaTools : public DownloadListEngine {
  protected:
    void SetUp() override {
        // PATH belongs to the whole process, so the old value is kept and put back in TearDown,
        // which gtest also runs after a failed test body. Without that, later tests would find
        // neither yt-dlp nor ffmpeg.
        old_path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(empty_.path()));
        platform_utils::set_resource_dir_override(empty_.path());
    }
    void TearDown() override {
        qputenv("PATH", old_path_);
        platform_utils::set_resource_dir_override({});
    }
    QTemporaryDir empty_;
    QByteArray old_path_;
};

TEST_F(WithoutMediaTools, RowsEndSavedNotConvertedWithTheReasonAndNoSeparateStreams) {
    ASSERT_FALSE(engine.first().isEmpty()) << "yt-dlp must be on PATH";
    ASSERT_TRUE(media_compat::ffmpeg_location().isEmpty());
    // The store lies in a subfolder, so the listing of the download folder at the end, which takes
    // files but no folders, sees the downloads alone.
    const QString store = out.filePath(QStringLiteral("data/download_list.jsonl"));
    {
        // An empty QString and not a missing argument, so the runner keeps "no ffmpeg" instead of
        // looking for it again.
        DownloadList list(real_runner(QString()));
        words::use_language(QStringLiteral("zh-CN"));
        list.set_store(store);
        list.add({url(QStringLiteral("a.webm"))}, options());  // the iPhone option is on by default
        download::DownloadOptions audio = options();
        audio.audio_only = true;
        list.add({url(QStringLiteral("b.mp4"))}, audio);
        ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));

        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(state_of(list, row), ItemState::SavedUnconverted) << list.item(row).error.toStdString();
            EXPECT_EQ(words::state(state_of(list, row)), QStringLiteral("已保存（未转换）"));
            ASSERT_EQ(list.item(row).files.size(), 1);
            EXPECT_TRUE(QFile::exists(list.item(row).files.first()));
            // The reason and the fix, not the engine's words: the cause of missing tools.
            EXPECT_EQ(words::item_cause(list.item(row)),
                      words::cause_and_fix(*download::cause_of(QStringLiteral("ffmpeg not found"))));
        }
        // The video as it came (WebM, not converted); the audio in its own format, not an MP3.
        EXPECT_EQ(list.item(0).files, QStringList{out.filePath(QStringLiteral("a [a].webm"))});
        EXPECT_EQ(list.item(1).files, QStringList{out.filePath(QStringLiteral("b [b].mp4"))});
        EXPECT_EQ(list.item(1).problem, download::Problem::Mp3NeedsFfmpeg);
        const download::ListSummary summary = list.summary();
        // Saved without conversion counts as done and not as failed. The summary then names these
        // rows a second time, as 2 not converted.
        EXPECT_EQ(summary.done, 2);
        EXPECT_EQ(summary.failed, 0);
        words::use_language(QStringLiteral("en-US"));
        EXPECT_EQ(words::state(state_of(list, 0)), QStringLiteral("Saved (not converted)"));
        EXPECT_TRUE(words::item_cause(list.item(0)).contains(QStringLiteral("installer")));
        EXPECT_EQ(words::summary(summary), QStringLiteral("2 / 2 done · 2 not converted"));
    }
    // Nothing else in the folder: no separate video or audio part, no leftover.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("a [a].webm"), QStringLiteral("b [b].mp4")}));

    // The state reads back after a restart, and its file counts as already downloaded.
    DownloadList restarted(real_runner(QString()));
    restarted.set_store(store);
    ASSERT_EQ(restarted.rowCount(), 2);
    EXPECT_EQ(state_of(restarted, 0), ItemState::SavedUnconverted);
    EXPECT_EQ(restarted.item(1).problem, download::Problem::Mp3NeedsFfmpeg);
    restarted.add({url(QStringLiteral("a.webm"))}, options());
    EXPECT_EQ(state_of(restarted, 2), ItemState::AlreadyThere);
}

// The name of the temporary file is taken by a folder that itself holds another folder, so it
// cannot be opened for writing as a file. The download has to survive this under its own name,
// with the conversion error kept beside it.
TEST_F(DownloadListEngine, AFailedConversionKeepsTheDownloadSavedWithItsReason) {
    // A folder where ffmpeg's temporary file must go makes the real ffmpeg fail on the real download.
    ASSERT_TRUE(QDir(out.path()).mkpath(QStringLiteral(".a [a].iphone-temp.mp4/inside")));
    DownloadList list(real_runner());
    list.add({url(QStringLiteral("a.webm"))}, options());
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, LONG_WAIT_MS));
    EXPECT_EQ(state_of(list, 0), ItemState::SavedUnconverted) << list.item(0).error.toStdString();
    EXPECT_EQ(list.item(0).files, QStringList{out.filePath(QStringLiteral("a [a].webm"))});
    EXPECT_TRUE(QFile::exists(list.item(0).files.first()));
    EXPECT_EQ(list.item(0).problem, download::Problem::ConversionFailed);
    EXPECT_FALSE(list.item(0).error.isEmpty());
    // The row holds the kind of problem and the error text apart. kept_error joins them into one
    // text, and from that text cause_of must find conversion_failed again, so the two functions
    // have to agree on its form.
    const QString kept = download::kept_error(list.item(0).problem, list.item(0).error);
    EXPECT_EQ(words::item_cause(list.item(0)), words::cause_and_fix(*download::cause_of(kept)));
    EXPECT_EQ(*download::cause_of(kept), QStringLiteral("conversion_failed"));
    EXPECT_EQ(words::summary(list.summary()), QStringLiteral("1 / 1 done · 1 not converted"));
}

TEST(DownloadListStore, RowsOfAnOlderStoreReadBack) {
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("download_list.jsonl"));
    // As an earlier build wrote them: no "iphone" key, and states it knew.
    test_support::write_file(
        store,
        "{\"link\":\"https://example.test/a\",\"folder\":\"/dl\",\"quality\":\"720\",\"state\":\"saved\","
        "\"files\":[\"/dl/a.mp4\"],\"title\":\"a\"}\n"
        "{\"link\":\"https://example.test/b\",\"folder\":\"/dl\",\"state\":\"failed\",\"error\":\"ERROR: "
        "x\"}\n"
        "{\"link\":\"https://example.test/c\",\"folder\":\"/dl\",\"state\":\"saved_unconverted\","
        "\"files\":[\"/dl/c.webm\"],\"error\":\"iPhone 兼容转换失败：转换失败\"}\n");
    const std::vector<download::ListItem> items = download::load_items(store);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].state, ItemState::Saved);
    // The key is missing from the old line, so the option falls back to on, the same value a new
    // request starts with.
    EXPECT_TRUE(items[0].request.options.iphone_compatible);
    EXPECT_EQ(items[0].request.options.quality, download::Quality::Max720);
    EXPECT_EQ(items[1].state, ItemState::Failed);
    EXPECT_EQ(items[2].state, ItemState::SavedUnconverted);
    // Their problems are known by their text: the failed row's engine line, the conversion's error.
    EXPECT_EQ(items[1].problem, download::Problem::EngineError);
    EXPECT_EQ(items[2].problem, download::Problem::ConversionFailed);
    // The old line held the whole sentence "iPhone 兼容转换失败：转换失败". Its first part is turned into the
    // problem, and just the detail after the colon stays as the error.
    EXPECT_EQ(items[2].error, QStringLiteral("转换失败"));
    // Written back, every state keeps its key.
    // A cancelled row keeps the name of the part it left behind.
    std::vector<download::ListItem> written = items;
    download::ListItem cancelled;
    cancelled.request.link = QStringLiteral("https://example.test/d");
    cancelled.state = ItemState::Cancelled;
    cancelled.partial_files = {QStringLiteral("d [d].mp4.part")};
    written.push_back(cancelled);
    // Saving replaces the file: the load below finds 4 rows, not the 3 old ones followed by 4
    // more.
    download::save_items(store, written);
    const std::vector<download::ListItem> again = download::load_items(store);
    ASSERT_EQ(again.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(again[i].state, written[i].state) << i;
    // The detail must come back unchanged. If saving added the opening words and loading did not
    // take them off again, the text would grow with each restart.
    EXPECT_EQ(again[2].error, items[2].error);
    EXPECT_EQ(again[2].problem, items[2].problem);
    EXPECT_EQ(again[3].partial_files, cancelled.partial_files);
}
