/*
 * Downloads the links of chat messages, at most slots_ at a time, and lets messages that want the
 * same link share one run. A submitted message waits in line until scheduling hands out its next
 * link, one at a time per message; the start is then announced and the run gets a thread. When the
 * run returns, its outcome goes to each message still waiting for it, and scheduling happens
 * again. The queue's state is guarded by mutex_, and the hooks are called with it released, so a
 * hook can query the queue.
 */
#include "download_queue.h"

#include <algorithm>
#include <system_error>

#include "worker_thread.h"

namespace feishu_bot {

// One engine run of a link and the messages waiting for its outcome.
struct DownloadQueue::SharedRun {
    std::shared_ptr<JobControl> job = std::make_shared<JobControl>(0);
    // Each number is the index of the link within that message. Guarded by mutex_, as messages
    // join and leave while the run goes on.
    std::vector<std::pair<std::shared_ptr<QueuedMessage>, int>> members;
};

DownloadQueue::DownloadQueue(int slots, Hooks hooks) : slots_(std::max(1, slots)), hooks_(std::move(hooks)) {}

// shutdown(0) only asks the runs to stop. The wait for threads_ keeps this object alive for the
// detached threads, which use its members to their very end, so a download slow to react to the
// cancel holds up the destructor.
DownloadQueue::~DownloadQueue() {
    shutdown(0);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return threads_ == 0; });
}

int DownloadQueue::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int DownloadQueue::waiting() const {
    std::lock_guard lock(mutex_);
    int links = 0;
    // Only links not yet handed out: a message with 5 links and 2 handed out adds 3.
    for (const auto& message : waiting_) links += int(message->links.size()) - message->handed_out;
    return links;
}

// False means the queue is stopping: the message is not queued and `acknowledge` is not called.
bool DownloadQueue::submit(const std::shared_ptr<QueuedMessage>& message,
                           const std::function<void(int ahead)>& acknowledge) {
    std::vector<Start> starts;
    int ahead = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        for (const auto& queued : waiting_) ahead += int(queued->links.size()) - queued->handed_out;
        ahead += running_;
        if (message->links.isEmpty()) {
            // No run will ever end this message, so it is marked here; otherwise wait_ended()
            // would wait for its full time-out.
            message->ended = true;
        } else {
            waiting_.push_back(message);
            starts = schedule_locked();
        }
        // The message got a slot or joined a run at once, so the links counted above do not hold
        // it up.
        if (message->running) ahead = 0;
    }
    // Before any link begins, so that the acknowledgement is the first thing the chat hears.
    if (acknowledge) acknowledge(ahead);
    begin(std::move(starts));
    return true;
}

DownloadQueue::Cancelled DownloadQueue::cancel(const std::shared_ptr<QueuedMessage>& message) {
    Cancelled result;
    int detached = -1;
    {
        std::lock_guard lock(mutex_);
        const int left = int(message->links.size()) - message->handed_out;
        // The last case is a message whose final link has already finished and whose closing hook
        // may still be running: nothing is left to cancel.
        if (message->ended || message->cancelled || (left == 0 && !message->running)) return result;
        message->cancelled = true;
        // Dropped links count towards the end of the message. With 5 links, 1 finished and 1
        // running, 3 are dropped; when the running one ends, 2 + 3 makes 5 and it is the last.
        message->dropped = left;
        message->handed_out = int(message->links.size());
        std::erase(waiting_, message);
        result.any = true;
        result.dropped = left;
        if (!message->running) {
            message->ended = true;
            result.ended_now = true;
        } else if (const auto found = in_flight_.find(message->links.at(message->current));
                   found != in_flight_.end()) {
            auto& members = found->second->members;
            if (members.size() > 1) {
                // Others wait for this run: it goes on for them.
                std::erase_if(members, [&](const auto& member) { return member.first == message; });
                message->job.reset();
                detached = message->current;
            } else {
                found->second->job->request_cancel();
                result.stopping_run = true;
            }
        }
        changed_.notify_all();
    }
    // Called only after the block above has released mutex_, because end_link() locks it itself.
    // The shared run's own outcome no longer reaches this message.
    if (detached >= 0) {
        LinkOutcome outcome;
        outcome.cancelled = true;
        end_link(message, detached, &outcome, nullptr);
    }
    return result;
}

// Counts messages, not links, and passes over those with a link under way. A message that is not
// in the line gets the full count.
int DownloadQueue::place_of(const QueuedMessage& message) const {
    std::lock_guard lock(mutex_);
    int ahead = 0;
    for (const auto& queued : waiting_) {
        if (queued.get() == &message) return ahead;
        if (!queued->running) ++ahead;  // a message begins one link at a time
    }
    return ahead;
}

// Returns a copy, so the caller can walk it without the lock while messages join or leave; the
// shared pointers keep the messages alive. Empty once the run has ended.
std::vector<std::pair<std::shared_ptr<QueuedMessage>, int>> DownloadQueue::members_of(
    const JobControl& job) const {
    std::lock_guard lock(mutex_);
    for (const auto& [link, run] : in_flight_) {
        if (run->job.get() == &job) return run->members;
    }
    return {};
}

bool DownloadQueue::ended(const QueuedMessage& message) const {
    std::lock_guard lock(mutex_);
    return message.ended;
}

bool DownloadQueue::wait_ended(const QueuedMessage& message, int timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return message.ended; });
}

// The caller holds mutex_. The starts are returned and not launched here, because begin() calls
// hooks and must run unlocked.
std::vector<DownloadQueue::Start> DownloadQueue::schedule_locked() {
    std::vector<Start> starts;
    if (stopping_) return starts;
    for (auto it = waiting_.begin(); it != waiting_.end() && running_ < slots_;) {
        const std::shared_ptr<QueuedMessage> message = *it;
        if (message->running) {
            ++it;
            continue;
        }
        const int index = message->handed_out++;
        message->running = true;
        message->current = index;
        // A message with links left keeps its place, so its next link goes before those of later
        // messages.
        it = message->handed_out >= message->links.size() ? waiting_.erase(it) : std::next(it);
        const QString& link = message->links.at(index);
        // The link is already being downloaded: this message joins that run and takes no slot or
        // thread, which the null run tells begin().
        if (const auto found = in_flight_.find(link); found != in_flight_.end()) {
            found->second->members.emplace_back(message, index);
            message->job = found->second->job;
            starts.push_back({message, index, nullptr});
            continue;
        }
        auto run = std::make_shared<SharedRun>();
        run->members.emplace_back(message, index);
        message->job = run->job;
        in_flight_.emplace(link, run);
        ++running_;
        // Counted under the lock before the thread exists, so the destructor cannot miss a thread
        // about to start.
        ++threads_;
        starts.push_back({message, index, std::move(run)});
    }
    return starts;
}

void DownloadQueue::begin(std::vector<Start> starts) {
    for (Start& start : starts) {
        if (hooks_.on_start) hooks_.on_start(*start.message, start.index);
        if (!start.run) continue;
        try {
            // The copy of `start` keeps the message and the run alive for the detached thread.
            WorkerThread([this, start] {
                run_link(start.message->links.at(start.index), start.run);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the link ends as a failed download of its own.
            run_link(start.message->links.at(start.index), start.run);
        }
    }
}

void DownloadQueue::run_link(QString link, std::shared_ptr<SharedRun> run) {
    const std::shared_ptr<JobControl> job = run->job;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) job->request_cancel();
    }
    LinkOutcome outcome;
    std::exception_ptr error;
    try {
        outcome = hooks_.download(link, *job);
    } catch (...) {
        error = std::current_exception();
    }
    std::vector<std::pair<std::shared_ptr<QueuedMessage>, int>> members;
    {
        std::lock_guard lock(mutex_);
        // Removing the run and taking its members is one locked step: a message asking for this
        // link later starts a new run and cannot join one whose outcome is already being handed
        // out.
        in_flight_.erase(link);
        members = std::move(run->members);
        for (const auto& [message, index] : members) message->job.reset();
        --running_;
    }
    for (const auto& [message, index] : members) end_link(message, index, error ? nullptr : &outcome, error);
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        // Comes after end_link(), which clears `running`; until then the message's next link would
        // be passed over.
        starts = schedule_locked();
    }
    begin(std::move(starts));
    // Nothing may touch this object after this block, since threads_ reaching 0 lets the
    // destructor finish. Notifying under the lock keeps the destructor waiting until notify_all()
    // has returned.
    std::lock_guard lock(mutex_);
    --threads_;
    changed_.notify_all();
}

// Either `outcome` or `error` is set, not both; a null outcome is never read, because the error
// branch comes first.
void DownloadQueue::end_link(const std::shared_ptr<QueuedMessage>& message, int index,
                             const LinkOutcome* outcome, std::exception_ptr error) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        ++message->finished;
        message->running = false;
        if (error) {
            message->error = error;
            // An exception ends the whole message, not just this link, so its remaining links are
            // never handed out.
            std::erase(waiting_, message);
        }
        last = message->finished + message->dropped >= message->links.size();
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& escaped) {
            if (hooks_.on_error) hooks_.on_error(*message, escaped);
        } catch (...) {
        }
    } else if (hooks_.on_done) {
        hooks_.on_done(*message, index, *outcome, last);
    }
    std::lock_guard lock(mutex_);
    // Set after the hook has returned, so whoever waits for the end also finds the last reply
    // handled. While stopping, the remaining links are gone from the line, so this link ends the
    // message even if it was not the last.
    if (last || error || stopping_) message->ended = true;
    changed_.notify_all();
}

bool DownloadQueue::shutdown(int wait_ms) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const auto& message : waiting_) {
        // A message with a link under way is ended by end_link() when its run returns; the others
        // have no run to do it and get no further hook.
        if (!message->running) message->ended = true;
    }
    waiting_.clear();
    for (const auto& [link, run] : in_flight_) run->job->request_cancel();
    changed_.notify_all();
    // False if downloads are still running after wait_ms. True means they have returned, though
    // their last hooks may still be under way; the destructor waits for those too.
    return changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return running_ == 0; });
}

}  // namespace feishu_bot
