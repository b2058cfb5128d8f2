#pragma once
// The one download queue of the window and the bot: at most `slots` links download at once, in the
// order they were queued, each on a thread the queue owns. A request for a link that is already
// downloading into the same folder with the same options joins that run instead of starting a second
// engine on the same file; a run that is being cancelled or is ending takes no one new. Requests of
// one group (the links of one chat message) run one after another.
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
    // The link begins: its own run, or joined to a run of the same link.
    std::function<void()> started;
    // The run's reports; one that joins late first hears the title and progress so far.
    LinkReports reports;
    // Exactly once per request the queue took, unless it was still waiting at shutdown.
    std::function<void(const LinkOutcome&)> finished;
};

class JobQueue {
  public:
    using Runner = std::function<LinkOutcome(const DownloadRequest&, JobControl&, const LinkReports&)>;

    JobQueue(int slots, Runner runner);
    // Stops what runs and joins every thread.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // 0 when refused (after shutdown). `group` 0 belongs to no group.
    RequestId submit(const DownloadRequest& request, RequestHandlers handlers, std::uint64_t group = 0);
    // A waiting request leaves the queue; a running one leaves its run, which is stopped when no one
    // else is in it. Its `finished` reports Cancelled: at once when it waited or others share its run,
    // else when the stopped run has ended. False when the request is unknown or over.
    bool cancel(RequestId id);
    // Links ahead of a waiting request: those under way and those queued before it; 0 once it has
    // begun (or is unknown). A waiting request's place is never 0.
    int place_of(RequestId id) const;
    // place_of of every waiting request, in one pass.
    std::map<RequestId, int> places() const;
    bool is_waiting(RequestId id) const;

    int running() const;  // engine runs under way
    int waiting() const;  // requests that have not begun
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
    struct Run;
    struct Start {
        std::shared_ptr<Request> request;
        std::shared_ptr<Run> run;
        bool joined = false;  // joined a run already going
    };

    std::vector<Start> schedule_locked();
    // Tells the started requests, then hands their new runs to the threads.
    void announce(const std::vector<Start>& starts);
    void work();
    void execute(const std::shared_ptr<Run>& run);
    LinkReports fan_out(const std::shared_ptr<Run>& run);
    bool group_busy_locked(std::uint64_t group) const;
    bool idle_locked() const { return runs_.empty() && telling_end_ == 0; }

    const int slots_;
    Runner runner_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable run_ended_;
    std::deque<std::shared_ptr<Request>> waiting_;
    std::deque<std::shared_ptr<Run>> ready_;  // runs given a slot, not yet taken by a thread
    std::vector<std::shared_ptr<Run>> runs_;  // runs holding a slot, from their start to their end
    std::map<RequestId, std::shared_ptr<Run>> member_of_;
    int unannounced_ = 0;  // runs given a slot whose requests are being told, not yet handed out
    int telling_end_ = 0;  // runs out of their slot whose requests are still being told how it ended
    std::vector<WorkerThread> threads_;
    RequestId next_id_ = 1;
    bool stopping_ = false;
};

}  // namespace download
