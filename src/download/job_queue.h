#pragma once
// The one download queue of the window and the bot: at most `slots` engine runs at once, in the
// order links were queued, each on a thread the queue owns. An engine run costs most of its time in
// its start, so a run given a slot takes with its first link the next waiting links with the same
// options (up to a bound), and downloads them one after another. A request for a link that is already
// in a run with the same options joins it instead of starting a second engine on the same file; a run
// that is being cancelled or is ending takes no one new. Requests of one group (the links of one chat
// message) are never in two runs at once, and keep their order.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "download_request.h"
#include "job_control.h"
#include "link_job.h"
#include "worker_thread.h"

namespace download {

using RequestId = std::uint64_t;

// What the queue tells of one request, on its threads (or, for `finished` of a cancelled request that
// was waiting or shared, on the thread that cancelled it).
struct RequestHandlers {
    // The link begins: its run reached it, or it joined a run of the same link.
    std::function<void()> started;
    // The run's reports; one that joins late first hears the title and progress so far.
    LinkReports reports;
    // Exactly once per request the queue took, unless it was still waiting at shutdown.
    std::function<void(const LinkOutcome&)> finished;
};

// Links one run takes at most. Past about this many a run saves little more start time, while a
// cancel or a pause of one of its links stops more of them.
inline constexpr int SHARED_RUN_LINKS = 16;

class JobQueue {
  public:
    // Runs one link at a time: no run is shared by different links.
    using Runner = std::function<LinkOutcome(const DownloadRequest&, JobControl&, const LinkReports&)>;
    // Runs every link of a shared run and ends each exactly once (see SharedRun).
    using SharedRunner = std::function<void(const SharedRun&, JobControl&)>;

    JobQueue(int slots, Runner runner);
    JobQueue(int slots, SharedRunner runner, int links_per_run = SHARED_RUN_LINKS);
    // Stops what runs and joins every thread.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // 0 when refused (after shutdown). `group` 0 belongs to no group.
    RequestId submit(const DownloadRequest& request, RequestHandlers handlers, std::uint64_t group = 0);
    // Requests submitted while the returned hold lives begin only once it is gone, so that links
    // added together can share their runs from the first.
    [[nodiscard]] std::shared_ptr<void> hold_starts();
    // A waiting request leaves the queue; a running one leaves its run. When no one else is on its
    // link the run is stopped, and its links that had not ended go back to the front of the queue,
    // to resume in a run of their own. Its `finished` reports Cancelled: at once when it waited or
    // others share its link, else when the stopped run has ended. False when the request is unknown
    // or over.
    bool cancel(RequestId id);
    // Links ahead of a waiting request: those under way and those queued before it; 0 once it has
    // begun (or is unknown). A waiting request's place is never 0.
    int place_of(RequestId id) const;
    // place_of of every waiting request, in one pass.
    std::map<RequestId, int> places() const;
    bool is_waiting(RequestId id) const;

    int running() const;  // engine runs under way
    int waiting() const;  // requests that have not begun (queued, or in a run not at them yet)
    bool busy() const { return running() > 0 || waiting() > 0; }

    // Waits up to `wait_ms` until no run is under way; true when none is.
    bool wait_idle(int wait_ms);
    // Takes no more requests, drops the waiting ones (no `finished` for them), stops the runs under way
    // and waits up to `wait_ms` for them to end; true when they have.
    bool shutdown(int wait_ms);

  private:
    struct Request {
        RequestId id = 0;
        DownloadRequest request;
        RequestHandlers handlers;
        std::uint64_t group = 0;
    };
    struct Link;
    struct Run;
    struct Start {
        std::shared_ptr<Request> request;
        std::shared_ptr<Link> link;
        std::shared_ptr<Run> run;  // set for a run that is new
    };

    std::vector<Start> schedule_locked();
    // Tells the requests that began, then hands the new runs to the threads.
    void announce(const std::vector<Start>& starts);
    void work();
    void execute(const std::shared_ptr<Run>& run);
    void begin_link(const std::shared_ptr<Link>& link);
    void end_link(const std::shared_ptr<Link>& link, const LinkOutcome& outcome);
    LinkReports fan_out(const std::shared_ptr<Link>& link);
    bool group_busy_locked(std::uint64_t group) const;
    std::shared_ptr<Link> open_link_locked(const DownloadRequest& request) const;
    bool idle_locked() const { return runs_.empty() && telling_end_ == 0; }
    // Requests ahead of each waiting one, in the order they will begin.
    std::vector<std::pair<RequestId, int>> places_locked() const;

    const int slots_;
    const int links_per_run_;
    SharedRunner runner_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable run_ended_;
    std::deque<std::shared_ptr<Request>> waiting_;
    std::deque<std::shared_ptr<Run>> ready_;  // runs given a slot, not yet taken by a thread
    std::vector<std::shared_ptr<Run>> runs_;  // runs holding a slot, from their start to their end
    std::map<RequestId, std::shared_ptr<Link>> member_of_;
    int unannounced_ = 0;  // runs given a slot whose requests are being told, not yet handed out
    int telling_end_ = 0;  // runs out of their slot whose requests are still being told how it ended
    std::vector<WorkerThread> threads_;
    RequestId next_id_ = 1;
    bool stopping_ = false;
    int holds_ = 0;
};

}  // namespace download
