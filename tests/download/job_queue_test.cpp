// The download queue with gated stand-in runs: order and slots, same-link sharing, cancel per
// request, groups, places in line and shutdown.
#include "job_queue.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <map>
#include <mutex>

#include "gated_runner.h"
#include "test_support.h"

using download::ItemState;
using download::JobQueue;
using download::LinkOutcome;
using download::RequestId;
using test_support::GatedRunner;

namespace {

constexpr int WAIT_MS = 30'000;

download::DownloadRequest request(const char* name, const QString& folder = QStringLiteral("/dl")) {
    download::DownloadRequest made;
    made.link = QStringLiteral("https://example.test/") + QString::fromUtf8(name);
    made.options.folder = folder;
    return made;
}

// What the queue told each request, from any thread.
class Journal {
  public:
    download::RequestHandlers handlers(const QString& who) {
        download::RequestHandlers made;
        made.started = [this, who] { note(who, QStringLiteral("started")); };
        made.reports.title = [this, who](const QString& title) {
            note(who, QStringLiteral("title ") + title);
        };
        made.finished = [this, who](const LinkOutcome& outcome) {
            std::lock_guard lock(mutex_);
            outcomes_[who] = outcome;
            events_[who] << QStringLiteral("finished");
        };
        return made;
    }
    bool finished(const QString& who) {
        std::lock_guard lock(mutex_);
        return outcomes_.count(who) > 0;
    }
    LinkOutcome outcome(const QString& who) {
        std::lock_guard lock(mutex_);
        return outcomes_.at(who);
    }
    QStringList events(const QString& who) {
        std::lock_guard lock(mutex_);
        return events_[who];
    }
    bool wait_finished(const QString& who) {
        return test_support::wait_until([&] { return finished(who); }, WAIT_MS);
    }

  private:
    void note(const QString& who, const QString& what) {
        std::lock_guard lock(mutex_);
        events_[who] << what;
    }
    std::mutex mutex_;
    std::map<QString, QStringList> events_;
    std::map<QString, LinkOutcome> outcomes_;
};

QString link(const char* name) { return request(name).link; }

}  // namespace

TEST(JobQueue, RunsInOrderWithinItsSlotsAndCountsPlacesInLinksAhead) {
    GatedRunner gate;
    Journal journal;
    JobQueue queue(2, gate.runner());
    std::map<QString, RequestId> ids;
    for (const char* name : {"a", "b", "c", "d"})
        ids[QString::fromUtf8(name)] = queue.submit(request(name), journal.handlers(QString::fromUtf8(name)));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    EXPECT_EQ(queue.running(), 2);
    EXPECT_EQ(queue.waiting(), 2);
    // Two under way, then c: c has two links ahead of it, d three.
    EXPECT_EQ(queue.place_of(ids["a"]), 0);
    EXPECT_EQ(queue.place_of(ids["c"]), 2);
    EXPECT_EQ(queue.place_of(ids["d"]), 3);
    gate.release(link("b"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, WAIT_MS));
    EXPECT_EQ(gate.started().last(), link("c"));
    EXPECT_EQ(queue.place_of(ids["d"]), 2);
    for (const char* name : {"a", "c", "d"}) gate.release(link(name));
    for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(journal.wait_finished(QString::fromUtf8(name)));
    EXPECT_EQ(gate.most_at_once(), 2);
    EXPECT_EQ(journal.outcome(QStringLiteral("d")).state, ItemState::Saved);
    EXPECT_EQ(journal.events(QStringLiteral("d")).first(), QStringLiteral("started"));
    EXPECT_TRUE(queue.wait_idle(WAIT_MS));
}

TEST(JobQueue, TheSameLinkSharesOneRunUntilEveryoneInItCancelled) {
    GatedRunner gate;
    Journal journal;
    JobQueue queue(3, gate.runner());
    const RequestId first = queue.submit(request("a"), journal.handlers(QStringLiteral("first")));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 1; }, WAIT_MS));
    const RequestId second = queue.submit(request("a"), journal.handlers(QStringLiteral("second")));
    // Another folder is another file: a run of its own.
    queue.submit(request("a", QStringLiteral("/elsewhere")), journal.handlers(QStringLiteral("elsewhere")));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    // The one that joined late hears the title so far.
    EXPECT_EQ(journal.events(QStringLiteral("second")),
              (QStringList{QStringLiteral("started"), QStringLiteral("title Title of a")}));

    // One leaves: it ends cancelled at once, the run goes on for the other.
    EXPECT_TRUE(queue.cancel(first));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("first")));
    EXPECT_EQ(journal.outcome(QStringLiteral("first")).state, ItemState::Cancelled);
    gate.release(link("a"), test_support::outcome(ItemState::Saved, {QStringLiteral("/dl/a.mp4")}));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("second")));
    EXPECT_EQ(journal.outcome(QStringLiteral("second")).state, ItemState::Saved);
    EXPECT_EQ(journal.outcome(QStringLiteral("second")).files, QStringList{QStringLiteral("/dl/a.mp4")});
    EXPECT_FALSE(queue.cancel(second));  // over
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("elsewhere")));
    EXPECT_EQ(gate.started().size(), 2);
}

TEST(JobQueue, ALinkQueuedWhileItsCancelledRunEndsGetsARunOfItsOwn) {
    GatedRunner gate;
    Journal journal;
    // A run that takes its time to end after the cancel, as an engine being stopped does.
    std::mutex mutex;
    bool let_end = false;
    int runs = 0;
    JobQueue queue(2, [&](const download::DownloadRequest&, JobControl& job, const download::LinkReports&) {
        int mine = 0;
        {
            std::lock_guard lock(mutex);
            mine = ++runs;
        }
        test_support::wait_until([&] { return job.cancel_requested(); }, mine == 1 ? WAIT_MS : 0);
        if (mine == 1) {
            test_support::wait_until(
                [&] {
                    std::lock_guard lock(mutex);
                    return let_end;
                },
                WAIT_MS);
            return test_support::outcome(ItemState::Cancelled);
        }
        return test_support::outcome(ItemState::Saved);
    });
    const RequestId first = queue.submit(request("a"), journal.handlers(QStringLiteral("first")));
    ASSERT_TRUE(test_support::wait_until([&] { return journal.events(QStringLiteral("first")).size() == 1; },
                                         WAIT_MS));
    ASSERT_TRUE(queue.cancel(first));
    queue.submit(request("a"), journal.handlers(QStringLiteral("again")));
    // Not a member of the ending run: it runs anew and is saved.
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("again")));
    EXPECT_EQ(journal.outcome(QStringLiteral("again")).state, ItemState::Saved);
    {
        std::lock_guard lock(mutex);
        let_end = true;
    }
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("first")));
    EXPECT_EQ(journal.outcome(QStringLiteral("first")).state, ItemState::Cancelled);
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, 2);
}

TEST(JobQueue, AGroupRunsOneLinkAtATimeAndCancellingAWaitingLinkEndsItAtOnce) {
    GatedRunner gate;
    Journal journal;
    JobQueue queue(3, gate.runner());
    const RequestId one = queue.submit(request("m1"), journal.handlers(QStringLiteral("m1")), 7);
    const RequestId two = queue.submit(request("m2"), journal.handlers(QStringLiteral("m2")), 7);
    const RequestId three = queue.submit(request("m3"), journal.handlers(QStringLiteral("m3")), 7);
    queue.submit(request("other"), journal.handlers(QStringLiteral("other")), 8);
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    EXPECT_EQ(gate.started().first(), link("m1"));
    EXPECT_TRUE(queue.is_waiting(two));
    EXPECT_EQ(queue.place_of(two), 2);
    EXPECT_TRUE(queue.cancel(three));
    EXPECT_TRUE(journal.finished(QStringLiteral("m3")));  // told at once, on this thread
    EXPECT_EQ(journal.events(QStringLiteral("m3")), QStringList{QStringLiteral("finished")});
    gate.release(link("m1"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, WAIT_MS));
    EXPECT_EQ(gate.started().last(), link("m2"));
    EXPECT_EQ(queue.place_of(one), 0);
    for (const char* name : {"m2", "other"}) gate.release(link(name));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("m2")));
    EXPECT_EQ(gate.started().count(link("m3")), 0);
}

TEST(JobQueue, ShutdownStopsTheRunsDropsTheWaitingAndTakesNoMore) {
    GatedRunner gate;
    Journal journal;
    auto queue = std::make_unique<JobQueue>(1, gate.runner());
    queue->submit(request("a"), journal.handlers(QStringLiteral("a")));
    queue->submit(request("b"), journal.handlers(QStringLiteral("b")));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 1; }, WAIT_MS));
    EXPECT_TRUE(queue->shutdown(WAIT_MS));
    EXPECT_EQ(journal.outcome(QStringLiteral("a")).state, ItemState::Cancelled);
    EXPECT_FALSE(journal.finished(QStringLiteral("b")));
    EXPECT_EQ(queue->submit(request("c"), journal.handlers(QStringLiteral("c"))), 0u);
    queue.reset();  // joins its threads
    EXPECT_EQ(gate.started(), QStringList{link("a")});
    EXPECT_EQ(gate.running(), 0);
}
