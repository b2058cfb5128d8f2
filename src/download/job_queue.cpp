#include "job_queue.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace download {

struct JobQueue::Run {
    DownloadRequest request;  // what a request must equal to join
    std::shared_ptr<JobControl> job;
    std::vector<std::shared_ptr<Request>> members;
    bool closing = false;  // cancelled or ending: takes no one new
    std::optional<QString> title;
    std::optional<ParsedProgress> progress;
};

namespace {

LinkOutcome cancelled_outcome() {
    LinkOutcome outcome;
    outcome.state = ItemState::Cancelled;
    return outcome;
}

}  // namespace

JobQueue::JobQueue(int slots, Runner runner) : slots_(std::max(1, slots)), runner_(std::move(runner)) {}

JobQueue::~JobQueue() {
    shutdown(0);
    for (WorkerThread& thread : threads_) thread.join();
}

RequestId JobQueue::submit(const DownloadRequest& request, RequestHandlers handlers, std::uint64_t group) {
    auto entry = std::make_shared<Request>();
    entry->request = request;
    entry->handlers = std::move(handlers);
    entry->group = group;
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return 0;
        if (threads_.empty()) {
            // Threads for every slot, once: they live as long as the queue.
            for (int i = 0; i < slots_; ++i) threads_.emplace_back([this] { work(); });
        }
        entry->id = next_id_++;
        waiting_.push_back(entry);
        starts = schedule_locked();
    }
    announce(starts);
    return entry->id;
}

bool JobQueue::group_busy_locked(std::uint64_t group) const {
    if (group == 0) return false;
    for (const auto& run : runs_) {
        for (const auto& member : run->members) {
            if (member->group == group) return true;
        }
    }
    return false;
}

std::vector<JobQueue::Start> JobQueue::schedule_locked() {
    std::vector<Start> starts;
    if (stopping_) return starts;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const std::shared_ptr<Request> entry = *it;
        if (group_busy_locked(entry->group)) {
            ++it;
            continue;
        }
        const auto open = std::find_if(runs_.begin(), runs_.end(), [&](const std::shared_ptr<Run>& run) {
            return !run->closing && run->request == entry->request;
        });
        if (open != runs_.end()) {
            (*open)->members.push_back(entry);
            member_of_[entry->id] = *open;
            starts.push_back({entry, *open, true});
        } else if (int(runs_.size()) < slots_) {
            auto run = std::make_shared<Run>();
            run->request = entry->request;
            run->job = std::make_shared<JobControl>(entry->id);
            run->members.push_back(entry);
            runs_.push_back(run);
            ++unannounced_;
            member_of_[entry->id] = run;
            starts.push_back({entry, run, false});
        } else {
            ++it;
            continue;
        }
        it = waiting_.erase(it);
    }
    return starts;
}

void JobQueue::announce(const std::vector<Start>& starts) {
    for (const Start& start : starts) {
        const RequestHandlers& handlers = start.request->handlers;
        if (handlers.started) handlers.started();
        if (!start.joined) continue;
        std::optional<QString> title;
        std::optional<ParsedProgress> progress;
        {
            std::lock_guard lock(mutex_);
            title = start.run->title;
            progress = start.run->progress;
        }
        if (title && handlers.reports.title) handlers.reports.title(*title);
        if (progress && handlers.reports.progress) handlers.reports.progress(*progress);
    }
    std::lock_guard lock(mutex_);
    for (const Start& start : starts) {
        if (start.joined) continue;
        ready_.push_back(start.run);
        --unannounced_;
    }
    work_ready_.notify_all();
}

void JobQueue::work() {
    for (;;) {
        std::shared_ptr<Run> run;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [this] { return !ready_.empty() || (stopping_ && unannounced_ == 0); });
            // Runs already given a slot are run even when stopping: their cancel flag ends them at once,
            // and their requests still hear how they ended.
            if (ready_.empty()) return;
            run = ready_.front();
            ready_.pop_front();
        }
        execute(run);
    }
}

LinkReports JobQueue::fan_out(const std::shared_ptr<Run>& run) {
    // Each report goes to the members of the moment: one that left no longer hears the run.
    auto members = [this, run] {
        std::lock_guard lock(mutex_);
        return run->members;
    };
    LinkReports reports;
    reports.title = [this, run, members](const QString& title) {
        {
            std::lock_guard lock(mutex_);
            run->title = title;
        }
        for (const auto& member : members())
            if (member->handlers.reports.title) member->handlers.reports.title(title);
    };
    reports.progress = [this, run, members](const ParsedProgress& progress) {
        {
            std::lock_guard lock(mutex_);
            run->progress = progress;
        }
        for (const auto& member : members())
            if (member->handlers.reports.progress) member->handlers.reports.progress(progress);
    };
    reports.converting = [members] {
        for (const auto& member : members())
            if (member->handlers.reports.converting) member->handlers.reports.converting();
    };
    reports.step = [members](RetryStep step) {
        for (const auto& member : members())
            if (member->handlers.reports.step) member->handlers.reports.step(step);
    };
    reports.conversion_failed = [members](const QString& path, const QString& error) {
        for (const auto& member : members())
            if (member->handlers.reports.conversion_failed)
                member->handlers.reports.conversion_failed(path, error);
    };
    reports.refused = [members](const QString& path) {
        for (const auto& member : members())
            if (member->handlers.reports.refused) member->handlers.reports.refused(path);
    };
    reports.line = [members](const QString& line) {
        for (const auto& member : members())
            if (member->handlers.reports.line) member->handlers.reports.line(line);
    };
    return reports;
}

void JobQueue::execute(const std::shared_ptr<Run>& run) {
    LinkOutcome outcome;
    try {
        outcome = runner_(run->request, *run->job, fan_out(run));
    } catch (const std::exception& error) {
        // The job itself never throws; a runner a client wrote might.
        outcome.state = run->job->cancel_requested() ? ItemState::Cancelled : ItemState::Failed;
        outcome.problem = Problem::EngineUnavailable;
        outcome.detail = QString::fromUtf8(error.what());
    }
    run->job->mark_finished();
    std::vector<std::shared_ptr<Request>> members;
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        run->closing = true;
        members = std::move(run->members);
        run->members.clear();
        for (const auto& member : members) member_of_.erase(member->id);
        std::erase(runs_, run);
        ++telling_end_;
        starts = schedule_locked();
    }
    for (const auto& member : members)
        if (member->handlers.finished) member->handlers.finished(outcome);
    announce(starts);
    // Idle only once every request has heard its end, or a caller that waited sees no outcome yet.
    std::lock_guard lock(mutex_);
    --telling_end_;
    run_ended_.notify_all();
}

bool JobQueue::cancel(RequestId id) {
    std::shared_ptr<Request> left;
    {
        std::lock_guard lock(mutex_);
        const auto waiting =
            std::find_if(waiting_.begin(), waiting_.end(),
                         [id](const std::shared_ptr<Request>& entry) { return entry->id == id; });
        if (waiting != waiting_.end()) {
            left = *waiting;
            waiting_.erase(waiting);
        } else if (const auto found = member_of_.find(id); found != member_of_.end()) {
            const std::shared_ptr<Run> run = found->second;
            if (run->members.size() > 1) {
                // Others are in this run: it goes on for them.
                const auto member =
                    std::find_if(run->members.begin(), run->members.end(),
                                 [id](const std::shared_ptr<Request>& entry) { return entry->id == id; });
                left = *member;
                run->members.erase(member);
                member_of_.erase(found);
            } else {
                run->closing = true;
                run->job->request_cancel();
                return true;
            }
        } else {
            return false;
        }
    }
    if (left->handlers.finished) left->handlers.finished(cancelled_outcome());
    // A group's next request may begin now.
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        starts = schedule_locked();
    }
    announce(starts);
    return true;
}

int JobQueue::place_of(RequestId id) const {
    std::lock_guard lock(mutex_);
    int ahead = int(runs_.size());
    for (const auto& entry : waiting_) {
        if (entry->id == id) return std::max(1, ahead);
        ++ahead;
    }
    return 0;
}

std::map<RequestId, int> JobQueue::places() const {
    std::lock_guard lock(mutex_);
    std::map<RequestId, int> places;
    int ahead = int(runs_.size());
    for (const auto& entry : waiting_) places.emplace(entry->id, std::max(1, ahead++));
    return places;
}

bool JobQueue::is_waiting(RequestId id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [id](const std::shared_ptr<Request>& entry) { return entry->id == id; });
}

int JobQueue::running() const {
    std::lock_guard lock(mutex_);
    return int(runs_.size());
}

int JobQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return int(waiting_.size());
}

bool JobQueue::wait_idle(int wait_ms) {
    std::unique_lock lock(mutex_);
    return run_ended_.wait_for(lock, std::chrono::milliseconds(std::max(0, wait_ms)),
                               [this] { return idle_locked(); });
}

bool JobQueue::shutdown(int wait_ms) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    waiting_.clear();
    for (const auto& run : runs_) {
        run->closing = true;
        run->job->request_cancel();
    }
    work_ready_.notify_all();
    return run_ended_.wait_for(lock, std::chrono::milliseconds(std::max(0, wait_ms)),
                               [this] { return idle_locked(); });
}

}  // namespace download
