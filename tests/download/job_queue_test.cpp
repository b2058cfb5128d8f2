// The download queue with gated stand-in runs: order and slots, same-link sharing, cancel per
// request, groups, places in line and shutdown.
#include "job_queue.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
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

// The upper bound for the waits in these tests, generous so that a loaded machine does not fail
// one.
constexpr int WAIT_MS = 30'000;

// Two calls with the same name and folder give equal requests, which the queue may join in one
// run. The tests vary the name, the folder or audio_only to make requests differ.
download::DownloadRequest request(const char* name, const QString& folder = QStringLiteral("/dl")) {
    download::DownloadRequest made;
    made.link = QStringLiteral("https://example.test/") + QString::fromUtf8(name);
    made.options.folder = folder;
    return made;
}

// What the queue told each request, from any thread.
class Journal {
  public:
    // The handlers keep a pointer to this journal, so it has to outlive the queue that calls them.
    // The tests declare it before the queue, which means it is destroyed after it.
    download::RequestHandlers handlers(const QString& who) {
        download::RequestHandlers made;
        made.started = [this, who] { note(who, QStringLiteral("started")); };
        made.reports.title = [this, who](const QString& title) {
            note(who, QStringLiteral("title ") + title);
        };
        // Stores the outcome and the event under one lock, so whoever sees finished() return true
        // also finds the "finished" event. It does not go through note(), which would lock the
        // same non-recursive mutex again.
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
    // Call it after finished() has returned true: at() throws for a request that has no outcome
    // yet. The result is a copy, so it can be read after the lock is gone.
    LinkOutcome outcome(const QString& who) {
        std::lock_guard lock(mutex_);
        return outcomes_.at(who);
    }
    // Asking for a request that has heard nothing inserts and returns an empty list, which lets a
    // test check that no event came.
    QStringList events(const QString& who) {
        std::lock_guard lock(mutex_);
        return events_[who];
    }
    // finished() takes the lock anew at each poll, so the handlers can get in between.
    bool wait_finished(const QString& who) {
        return test_support::wait_until([&] { return finished(who); }, WAIT_MS);
    }

  private:
    void note(const QString& who, const QString& what) {
        std::lock_guard lock(mutex_);
        events_[who] << what;
    }
    // Guards both maps, since handlers may run on the queue's threads while the test reads.
    std::mutex mutex_;
    std::map<QString, QStringList> events_;
    std::map<QString, LinkOutcome> outcomes_;
};

// The link that request() makes for a name; the gate's runs are released and looked up by it.
QString link(const char* name) { return request(name).link; }

}  // namespace

TEST(JobQueue, RunsInOrderWithinItsSlotsAndCountsPlacesInLinksAhead) {
    GatedRunner gate;
    Journal journal;
    // Declared after the gate and the journal, so it is destroyed first, while both can still be
    // used by its runs.
    JobQueue queue(2, gate.runner());
    std::map<QString, RequestId> ids;
    for (const char* name : {"a", "b", "c", "d"})
        ids[QString::fromUtf8(name)] = queue.submit(request(name), journal.handlers(QString::fromUtf8(name)));
    // Runs begin on the queue's own threads, so the counts below mean something only after both
    // slots are known to be taken.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    EXPECT_EQ(queue.running(), 2);
    EXPECT_EQ(queue.waiting(), 2);
    // Two under way, then c: c has two links ahead of it, d three.
    EXPECT_EQ(queue.place_of(ids["a"]), 0);
    EXPECT_EQ(queue.place_of(ids["c"]), 2);
    EXPECT_EQ(queue.place_of(ids["d"]), 3);
    // Frees the slot of b, not of a: the next link has to start in whichever slot comes free, not
    // after the oldest run.
    gate.release(link("b"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, WAIT_MS));
    EXPECT_EQ(gate.started().last(), link("c"));
    // a and c are now under way ahead of d, so its place falls from 3 to 2.
    EXPECT_EQ(queue.place_of(ids["d"]), 2);
    for (const char* name : {"a", "c", "d"}) gate.release(link(name));
    for (const char* name : {"a", "b", "c", "d"}) ASSERT_TRUE(journal.wait_finished(QString::fromUtf8(name)));
    // The highest number of runs at one time over the whole test, which would show a third run
    // even if it had been short.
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
    // The second request must meet a run that has already begun, or it would not be the late
    // joiner this test is about.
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
    // One release lets both runs of this link go, the one into /dl and the one into /elsewhere,
    // because the gate goes by the link and not by the folder.
    gate.release(link("a"), test_support::outcome(ItemState::Saved, {QStringLiteral("/dl/a.mp4")}));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("second")));
    EXPECT_EQ(journal.outcome(QStringLiteral("second")).state, ItemState::Saved);
    EXPECT_EQ(journal.outcome(QStringLiteral("second")).files, QStringList{QStringLiteral("/dl/a.mp4")});
    EXPECT_FALSE(queue.cancel(second));  // over
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("elsewhere")));
    // Three requests made two runs: the shared one and the one for the other folder.
    EXPECT_EQ(gate.started().size(), 2);
}

TEST(JobQueue, ALinkQueuedWhileItsCancelledRunEndsGetsARunOfItsOwn) {
    GatedRunner gate;
    Journal journal;
    // A run that takes its time to end after the cancel, as an engine being stopped does.
    std::mutex mutex;
    // Both values are used by the runs and by the test, under `mutex`. They are declared before
    // the queue, whose runner refers to them.
    bool let_end = false;
    int runs = 0;
    // Two slots are needed: the cancelled first run keeps one until let_end is set, and the test
    // waits for the second run to finish before it sets that.
    JobQueue queue(2, [&](const download::DownloadRequest&, JobControl& job, const download::LinkReports&) {
        int mine = 0;
        {
            std::lock_guard lock(mutex);
            mine = ++runs;
        }
        // The first run waits here for its cancel; a later one gets a bound of 0 and goes straight
        // on to be saved.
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
    // The "started" event shows that the run is under way, so the cancel hits a run and not a
    // waiting link.
    ASSERT_TRUE(test_support::wait_until([&] { return journal.events(QStringLiteral("first")).size() == 1; },
                                         WAIT_MS));
    ASSERT_TRUE(queue.cancel(first));
    queue.submit(request("a"), journal.handlers(QStringLiteral("again")));
    // Not a member of the ending run: it runs anew and is saved.
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("again")));
    EXPECT_EQ(journal.outcome(QStringLiteral("again")).state, ItemState::Saved);
    {
        // The lock is held just for the assignment, because the first run needs the same mutex to
        // read let_end.
        std::lock_guard lock(mutex);
        let_end = true;
    }
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("first")));
    EXPECT_EQ(journal.outcome(QStringLiteral("first")).state, ItemState::Cancelled);
    // Declared after the queue, so this lock is released before the queue is destroyed.
    std::lock_guard lock(mutex);
    EXPECT_EQ(runs, 2);
}

TEST(JobQueue, AGroupRunsOneLinkAtATimeAndCancellingAWaitingLinkEndsItAtOnce) {
    GatedRunner gate;
    Journal journal;
    JobQueue queue(3, gate.runner());
    // The last argument is the group: m1, m2 and m3 are in group 7, the next link is in group 8.
    const RequestId one = queue.submit(request("m1"), journal.handlers(QStringLiteral("m1")), 7);
    const RequestId two = queue.submit(request("m2"), journal.handlers(QStringLiteral("m2")), 7);
    const RequestId three = queue.submit(request("m3"), journal.handlers(QStringLiteral("m3")), 7);
    queue.submit(request("other"), journal.handlers(QStringLiteral("other")), 8);
    // Two runs although there are three slots: m1 and "other" have begun, and the third slot stays
    // free because m2 belongs to the group of m1.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    EXPECT_EQ(gate.started().first(), link("m1"));
    EXPECT_TRUE(queue.is_waiting(two));
    // m1 and "other" are ahead of it, which makes two.
    EXPECT_EQ(queue.place_of(two), 2);
    EXPECT_TRUE(queue.cancel(three));
    EXPECT_TRUE(journal.finished(QStringLiteral("m3")));  // told at once, on this thread
    // A link cancelled while it waits gets "finished" without a "started" before it.
    EXPECT_EQ(journal.events(QStringLiteral("m3")), QStringList{QStringLiteral("finished")});
    gate.release(link("m1"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, WAIT_MS));
    EXPECT_EQ(gate.started().last(), link("m2"));
    // A request that is over has place 0, the same as one that is under way.
    EXPECT_EQ(queue.place_of(one), 0);
    for (const char* name : {"m2", "other"}) gate.release(link(name));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("m2")));
    EXPECT_EQ(gate.started().count(link("m3")), 0);
}

TEST(JobQueue, ShutdownStopsTheRunsDropsTheWaitingAndTakesNoMore) {
    GatedRunner gate;
    Journal journal;
    // Held by pointer so that the test can destroy the queue itself and look at the gate and the
    // journal afterwards.
    auto queue = std::make_unique<JobQueue>(1, gate.runner());
    queue->submit(request("a"), journal.handlers(QStringLiteral("a")));
    queue->submit(request("b"), journal.handlers(QStringLiteral("b")));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 1; }, WAIT_MS));
    // The gate has not released a, so the run can end in time just because shutdown cancels it.
    EXPECT_TRUE(queue->shutdown(WAIT_MS));
    EXPECT_EQ(journal.outcome(QStringLiteral("a")).state, ItemState::Cancelled);
    // A waiting request is dropped without a call to its finished handler; whoever waits for that
    // call after a shutdown waits in vain.
    EXPECT_FALSE(journal.finished(QStringLiteral("b")));
    // An id of 0 means that the request was not taken.
    EXPECT_EQ(queue->submit(request("c"), journal.handlers(QStringLiteral("c"))), 0u);
    queue.reset();  // joins its threads
    // Checked after the threads are joined, so b cannot begin any more.
    EXPECT_EQ(gate.started(), QStringList{link("a")});
    EXPECT_EQ(gate.running(), 0);
}

namespace {

// The stand-in's runs, waited for: true once `count` have begun.
bool runs_begun(GatedRunner& gate, qsizetype count) {
    // Compares with >= so that a further run that begins between two polls does not make the wait
    // miss its moment.
    return test_support::wait_until([&] { return gate.runs().size() >= count; }, WAIT_MS);
}

// Keeps the order of the names, so comparing it with a run also checks the order of that run's
// links.
QStringList links(std::initializer_list<const char*> names) {
    QStringList made;
    for (const char* name : names) made << link(name);
    return made;
}

}  // namespace

TEST(SharedRuns, WaitingLinksWithEqualOptionsShareARunInOrderUpToTheBound) {
    GatedRunner gate;
    Journal journal;
    // The third argument bounds the links of one run to 3. With a single slot, what is submitted
    // while a runs has to wait and can be gathered.
    JobQueue queue(1, gate.shared_runner(), 3);
    queue.submit(request("a"), journal.handlers(QStringLiteral("a")));
    ASSERT_TRUE(runs_begun(gate, 1));
    download::DownloadRequest mp3 = request("c");
    mp3.options.audio_only = true;
    std::map<QString, RequestId> ids;
    // "d again" is a second request for link d under its own name in the journal, and c is the one
    // that asks for audio.
    for (const char* name : {"b", "c", "d", "d again", "e", "f"}) {
        const QString who = QString::fromUtf8(name);
        const download::DownloadRequest asked =
            who == QStringLiteral("c") ? mp3 : request(who == QStringLiteral("d again") ? "d" : name);
        ids[who] = queue.submit(asked, journal.handlers(who));
    }
    gate.release(link("a"));
    // When a ends, the queue gathers b, passes over c because of its options, and takes d and e.
    // That makes three links, so f stays behind although its options fit; "d again" rides on d and
    // does not count.
    ASSERT_TRUE(runs_begun(gate, 2));
    // Other options wait for a run of their own; the same link twice is one link of the run.
    EXPECT_EQ(gate.runs().at(1), links({"b", "d", "e"}));
    // A link the run has not come to has not begun, and keeps its place.
    EXPECT_TRUE(queue.is_waiting(ids[QStringLiteral("e")]));
    // Just b is ahead of d. For c it is b, d and e, because the shared run took d and e past it,
    // hence 3.
    EXPECT_EQ(queue.place_of(ids[QStringLiteral("d")]), 1);
    EXPECT_EQ(queue.place_of(ids[QStringLiteral("c")]), 3);
    EXPECT_EQ(journal.events(QStringLiteral("d")), QStringList());
    // A run of three links counts as one.
    EXPECT_EQ(queue.running(), 1);
    gate.release(link("b"));
    gate.release(link("d"));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("d again")));
    EXPECT_EQ(journal.events(QStringLiteral("d again")),
              (QStringList{QStringLiteral("started"), QStringLiteral("title Title of d"),
                           QStringLiteral("finished")}));
    EXPECT_FALSE(journal.finished(QStringLiteral("e")));  // each link ends on its own, not with the run
    gate.release(link("e"));
    ASSERT_TRUE(runs_begun(gate, 3));
    // c was submitted before f, so it goes next, and alone, since f has other options.
    EXPECT_EQ(gate.runs().at(2), links({"c"}));
    gate.release(link("c"));
    ASSERT_TRUE(runs_begun(gate, 4));
    EXPECT_EQ(gate.runs().at(3), links({"f"}));
    gate.release(link("f"));
    ASSERT_TRUE(queue.wait_idle(WAIT_MS));
    for (const char* name : {"a", "b", "c", "d", "d again", "e", "f"})
        EXPECT_EQ(journal.outcome(QString::fromUtf8(name)).state, ItemState::Saved) << name;
    // Two requests for d, one download.
    EXPECT_EQ(gate.started().count(link("d")), 1);
}

TEST(SharedRuns, CancellingOneLinkStopsItsRunAndTheUnfinishedResumeFirst) {
    GatedRunner gate;
    Journal journal;
    JobQueue queue(1, gate.shared_runner());
    // x holds the single slot while l1 to l4 are submitted, so that they wait together and share
    // the next run.
    queue.submit(request("x"), journal.handlers(QStringLiteral("x")));
    ASSERT_TRUE(runs_begun(gate, 1));
    std::map<QString, RequestId> ids;
    for (const char* name : {"l1", "l2", "l3", "l4"})
        ids[QString::fromUtf8(name)] = queue.submit(request(name), journal.handlers(QString::fromUtf8(name)));
    gate.release(link("x"));
    ASSERT_TRUE(runs_begun(gate, 2));
    // Submitted after the second run has begun, so it is not part of that run and can show where
    // new links go when the unfinished ones come back.
    queue.submit(request("later"), journal.handlers(QStringLiteral("later")));
    gate.release(link("l1"));
    // The run takes its links one after the other; the cancel has to wait until it has come to l2.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().contains(link("l2")); }, WAIT_MS));
    EXPECT_TRUE(queue.cancel(ids[QStringLiteral("l2")]));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("l2")));
    const LinkOutcome cancelled = journal.outcome(QStringLiteral("l2"));
    EXPECT_EQ(cancelled.state, ItemState::Cancelled);
    // The part file that the stopped run left reaches the outcome of the link that was cancelled.
    EXPECT_EQ(cancelled.partial_files, QStringList{QStringLiteral("l2.part")});
    // The links not reached go first, the later one rides with them; what ended is not run again.
    ASSERT_TRUE(runs_begun(gate, 3));
    EXPECT_EQ(gate.runs().at(2), links({"l3", "l4", "later"}));
    EXPECT_FALSE(journal.finished(QStringLiteral("l3")));
    // l1 was saved before the cancel, so there is nothing left of it to cancel.
    EXPECT_FALSE(queue.cancel(ids[QStringLiteral("l1")]));
    for (const char* name : {"l3", "l4", "later"}) gate.release(link(name));
    ASSERT_TRUE(queue.wait_idle(WAIT_MS));
    for (const char* name : {"l1", "l3", "l4", "later"})
        EXPECT_EQ(journal.outcome(QString::fromUtf8(name)).state, ItemState::Saved) << name;
    // One start each for l1 and l2: neither the saved link nor the cancelled one was taken into
    // the resumed run.
    EXPECT_EQ(gate.started().count(link("l1")), 1);
    EXPECT_EQ(gate.started().count(link("l2")), 1);
}

TEST(SharedRuns, AGroupSharesOnlyInItsOwnOrder) {
    GatedRunner gate;
    Journal journal;
    // x and y fill both slots, so the group and the loose link are all waiting when the first slot
    // comes free.
    JobQueue queue(2, gate.shared_runner());
    queue.submit(request("x"), journal.handlers(QStringLiteral("x")));
    queue.submit(request("y"), journal.handlers(QStringLiteral("y")));
    ASSERT_TRUE(runs_begun(gate, 2));
    download::DownloadRequest mp3 = request("g3");
    mp3.options.audio_only = true;
    queue.submit(request("g1"), journal.handlers(QStringLiteral("g1")), 7);
    queue.submit(request("g2"), journal.handlers(QStringLiteral("g2")), 7);
    queue.submit(mp3, journal.handlers(QStringLiteral("g3")), 7);
    queue.submit(request("g4"), journal.handlers(QStringLiteral("g4")), 7);
    queue.submit(request("loose"), journal.handlers(QStringLiteral("loose")));
    gate.release(link("x"));
    ASSERT_TRUE(runs_begun(gate, 3));
    // g4 may not pass g3, which needs a run of its own; a link of no group may.
    EXPECT_EQ(gate.runs().at(2), links({"g1", "g2", "loose"}));
    gate.release(link("y"));  // a free slot: still nothing of the group beside its run
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("y")));
    // g3 and g4 are still waiting and a slot is free, but g1 and g2 hold the group, so the count
    // stays at three.
    EXPECT_EQ(gate.runs().size(), 3);
    for (const char* name : {"g1", "g2", "loose"}) gate.release(link(name));
    ASSERT_TRUE(runs_begun(gate, 4));
    // g3 goes alone, because g4 behind it has other options; g4 then makes the fifth run.
    EXPECT_EQ(gate.runs().at(3), links({"g3"}));
    gate.release(link("g3"));
    ASSERT_TRUE(runs_begun(gate, 5));
    EXPECT_EQ(gate.runs().at(4), links({"g4"}));
    gate.release(link("g4"));
    ASSERT_TRUE(queue.wait_idle(WAIT_MS));
}

TEST(SharedRuns, ARunThatEndsCancelledUnaskedIsNotRunAgain) {
    std::atomic<int> calls = 0;
    Journal journal;
    // The runner reports Cancelled although nobody asked for it. Links left unfinished by a
    // requested cancel are run again, as the test above shows, so without a distinction this one
    // could be queued again and again.
    JobQueue queue(1, [&](const download::DownloadRequest&, JobControl&, const download::LinkReports&) {
        ++calls;
        return test_support::outcome(ItemState::Cancelled);
    });
    queue.submit(request("a"), journal.handlers(QStringLiteral("a")));
    ASSERT_TRUE(journal.wait_finished(QStringLiteral("a")));
    // Waiting for the idle queue gives a second run the chance to show up in `calls` before it is
    // compared.
    ASSERT_TRUE(queue.wait_idle(WAIT_MS));
    EXPECT_EQ(journal.outcome(QStringLiteral("a")).state, ItemState::Cancelled);
    EXPECT_EQ(calls.load(), 1);
}
