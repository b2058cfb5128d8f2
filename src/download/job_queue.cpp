/*
 * Shares a fixed number of slots among submitted requests and reports back through their handlers.
 * A request waits in waiting_ until schedule_locked() joins it to an equal Link or puts it in a
 * new Run; announce() makes the start calls and hands the run to a worker, and execute() calls the
 * runner and settles what is left. One mutex guards the lists and the links' state. Methods ending
 * in _locked need it held already, while handlers are called with it released, so they can call
 * the queue themselves.
 */
#include "job_queue.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

namespace download {

// Work that equal requests share: its members hear the same reports and outcome. A link never runs
// twice; when its work must run again, the requests go back to waiting_ and get a new link.
struct JobQueue::Link {
    DownloadRequest request;  // what a request must equal to join
    std::vector<std::shared_ptr<Request>> members;
    bool begun = false;
    bool ended = false;
    bool dropped = false;  // every request on it cancelled: it ends Cancelled, never runs again
    // A Cancelled or Waiting end, decided on once the run is over.
    std::optional<LinkOutcome> held;
    std::optional<QString> title;
    std::optional<ParsedProgress> progress;
};

// What one worker carries out in one runner call. The links are filled in before the run enters
// runs_ and keep their order, since the runner names them by index.
struct JobQueue::Run {
    std::shared_ptr<JobControl> job;
    std::vector<std::shared_ptr<Link>> links;
    bool closing = false;  // cancelled or ending: takes no one new
};

namespace {

LinkOutcome cancelled_outcome() {
    LinkOutcome outcome;
    outcome.state = ItemState::Cancelled;
    return outcome;
}

bool unfinished(const LinkOutcome& outcome) {
    return outcome.state == ItemState::Cancelled || outcome.state == ItemState::Waiting;
}

}  // namespace

// Adapts a runner that handles a single link: with one link per run, front() is the only request
// and index 0 its outcome. No begun call is needed, as a run's first link is marked begun when the
// run is planned.
JobQueue::JobQueue(int slots, Runner runner)
    : JobQueue(
          slots,
          [runner = std::move(runner)](const SharedRun& run, JobControl& job) {
              run.ended(0, runner(run.requests.front(), job, run.reports.front()));
          },
          1) {}

JobQueue::JobQueue(int slots, SharedRunner runner, int links_per_run)
    : slots_(std::max(1, slots)), links_per_run_(std::max(1, links_per_run)), runner_(std::move(runner)) {}

// shutdown(0) raises the cancel flags without waiting; the joins then wait for the workers, which
// use this object until they return.
JobQueue::~JobQueue() {
    shutdown(0);
    for (WorkerThread& thread : threads_) thread.join();
}

// Returns 0 once the queue is stopping, and then calls no handler. Otherwise started may be called
// on this thread before the id is returned, so a handler cannot rely on the caller knowing it.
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

// A group is busy while a run holds an unended link with one of its members, begun or not. Group 0
// means no group and is never busy.
bool JobQueue::group_busy_locked(std::uint64_t group) const {
    if (group == 0) return false;
    for (const auto& run : runs_) {
        for (const auto& link : run->links) {
            if (link->ended) continue;
            for (const auto& member : link->members) {
                if (member->group == group) return true;
            }
        }
    }
    return false;
}

// Finds work an equal request can still join. A closing run or a dropped link is about to end, and
// a newcomer would be stopped with it.
std::shared_ptr<JobQueue::Link> JobQueue::open_link_locked(const DownloadRequest& request) const {
    for (const auto& run : runs_) {
        if (run->closing) continue;
        for (const auto& link : run->links) {
            if (!link->ended && !link->dropped && link->request == request) return link;
        }
    }
    return nullptr;
}

// While a hold lives, requests gather in waiting_; when the last one goes they are planned
// together and can be spread over the slots. Releasing it calls into the queue, so it must not
// outlive the queue.
std::shared_ptr<void> JobQueue::hold_starts() {
    {
        std::lock_guard lock(mutex_);
        ++holds_;
    }
    // A shared_ptr with a null pointer still runs its deleter when the last copy goes.
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::vector<Start> starts;
        {
            std::lock_guard lock(mutex_);
            --holds_;
            starts = schedule_locked();
        }
        announce(starts);
    });
}

// Plans as much waiting work as the slots allow and returns the start calls to make. The caller
// must pass them to announce() after releasing the mutex: until then a new run holds its slot but
// no worker can take it.
std::vector<JobQueue::Start> JobQueue::schedule_locked() {
    std::vector<Start> starts;
    if (stopping_ || holds_ > 0) return starts;
    const std::vector<std::shared_ptr<Request>> line(waiting_.begin(), waiting_.end());
    std::set<const Request*> taken;
    auto join = [&](const std::shared_ptr<Link>& link, const std::shared_ptr<Request>& entry) {
        link->members.push_back(entry);
        member_of_[entry->id] = link;
        taken.insert(entry.get());
        // Joining a begun link needs its own start call; members of a link not yet begun are told
        // by begin_link(). The null run keeps announce() from queueing the same run twice.
        if (link->begun) starts.push_back({entry, link, nullptr});
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::shared_ptr<Request>& entry = line[i];
        if (taken.contains(entry.get()) || group_busy_locked(entry->group)) continue;
        if (const auto open = open_link_locked(entry->request)) {
            join(open, entry);
            continue;
        }
        // Goes on with the full line: a later request may still join an open link, which takes no
        // slot.
        if (int(runs_.size()) >= slots_) continue;
        // The links that could ride along are spread over the free slots: one slow link then holds
        // back only its own run's share, while the other slots work through theirs. A group's own links
        // could not run beside this run anyway, so they all ride.
        std::ptrdiff_t own = 0;
        std::ptrdiff_t others = 0;
        for (std::size_t j = i; j < line.size(); ++j) {
            const Request& other = *line[j];
            if (taken.contains(&other) || other.request.options != entry->request.options) continue;
            if (&other == entry.get() || (entry->group != 0 && other.group == entry->group))
                ++own;
            else
                ++others;
        }
        const auto free_slots = std::ptrdiff_t(slots_) - std::ptrdiff_t(runs_.size());
        // Both divisions round up. Five ungrouped links and two free slots give (5 + 2 - 1) / 2 =
        // 3, leaving 2 for the next run. A group with 3 links of its own beside 4 others gets 3 +
        // (4 + 1) / 2 = 5. The slot check above keeps free_slots at 1 or more, and links_per_run_
        // caps the result.
        const std::ptrdiff_t spread = entry->group == 0 ? (own + others + free_slots - 1) / free_slots
                                                        : own + (others + free_slots - 1) / free_slots;
        const int share = int(std::min<std::ptrdiff_t>(links_per_run_, spread));
        auto run = std::make_shared<Run>();
        run->job = std::make_shared<JobControl>(entry->id);
        auto add_link = [&](const std::shared_ptr<Request>& first) {
            auto link = std::make_shared<Link>();
            link->request = first->request;
            run->links.push_back(link);
            join(link, first);
        };
        add_link(entry);
        // Set only after add_link(), or join() would add a second start for the same request.
        run->links.front()->begun = true;
        starts.push_back({entry, run->links.front(), run});
        // The next links with the same options ride along, a group's own in their order: once one of
        // a group stays behind, the group's later links stay too.
        std::set<std::uint64_t> held_back;
        for (std::size_t j = i + 1; j < line.size() && int(run->links.size()) < share; ++j) {
            const std::shared_ptr<Request>& next = line[j];
            if (taken.contains(next.get())) continue;
            const bool grouped = next->group != 0;
            // The new run is not in runs_ yet, so group_busy_locked() sees only other runs and the
            // group's own links may ride. If A1, A2 and A3 are one group and A2 has other options,
            // A1 goes without both: A3 must not pass A2.
            const bool fits =
                next->request.options == entry->request.options &&
                !(grouped && (held_back.contains(next->group) || group_busy_locked(next->group))) &&
                !open_link_locked(next->request);
            if (!fits) {
                if (grouped) held_back.insert(next->group);
                continue;
            }
            // open_link_locked() cannot see this run's links yet either, so equal requests are
            // matched here and share one link.
            const auto same = std::find_if(run->links.begin(), run->links.end(),
                                           [&](const auto& link) { return link->request == next->request; });
            if (same != run->links.end())
                join(*same, next);
            else
                add_link(next);
        }
        runs_.push_back(run);
        // Counts runs no worker can see yet, so that the workers of a stopping queue stay for
        // them.
        ++unannounced_;
    }
    std::erase_if(waiting_,
                  [&](const std::shared_ptr<Request>& entry) { return taken.contains(entry.get()); });
    return starts;
}

// Needs the mutex released. The run goes to ready_ only after the start calls, so the request that
// opened it hears started before any report.
void JobQueue::announce(const std::vector<Start>& starts) {
    for (const Start& start : starts) {
        const RequestHandlers& handlers = start.request->handlers;
        if (handlers.started) handlers.started();
        std::optional<QString> title;
        std::optional<ParsedProgress> progress;
        {
            std::lock_guard lock(mutex_);
            title = start.link->title;
            progress = start.link->progress;
        }
        // One that joins late first hears what the link's run told so far.
        if (title && handlers.reports.title) handlers.reports.title(*title);
        if (progress && handlers.reports.progress) handlers.reports.progress(*progress);
    }
    std::lock_guard lock(mutex_);
    for (const Start& start : starts) {
        if (!start.run) continue;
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

LinkReports JobQueue::fan_out(const std::shared_ptr<Link>& link) {
    // Each report goes to the members of the moment: one that left no longer hears the run.
    auto members = [this, link] {
        std::lock_guard lock(mutex_);
        return link->members;
    };
    LinkReports reports;
    // The title is stored before the members are read: a request joining in between may hear it
    // twice, here and from announce(), but cannot miss it.
    reports.title = [this, link, members](const QString& title) {
        {
            std::lock_guard lock(mutex_);
            link->title = title;
        }
        for (const auto& member : members())
            if (member->handlers.reports.title) member->handlers.reports.title(title);
    };
    reports.progress = [this, link, members](const ParsedProgress& progress) {
        {
            std::lock_guard lock(mutex_);
            link->progress = progress;
        }
        for (const auto& member : members())
            if (member->handlers.reports.progress) member->handlers.reports.progress(progress);
    };
    // This report and those below are not stored, so a late joiner hears only the ones still to
    // come.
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

// Only the first call for a link counts. A run's first link has begun already, so naming it here
// brings no second started call.
void JobQueue::begin_link(const std::shared_ptr<Link>& link) {
    std::vector<std::shared_ptr<Request>> members;
    {
        std::lock_guard lock(mutex_);
        if (link->begun || link->ended) return;
        link->begun = true;
        members = link->members;
    }
    for (const auto& member : members)
        if (member->handlers.started) member->handlers.started();
}

// A link's first outcome stands, held or final, and later ones are ignored. A final one reaches
// the members at once, while the rest of the run goes on.
void JobQueue::end_link(const std::shared_ptr<Link>& link, const LinkOutcome& outcome) {
    std::vector<std::shared_ptr<Request>> members;
    bool tell_start = false;
    {
        std::lock_guard lock(mutex_);
        if (link->ended || link->held) return;
        if (unfinished(outcome)) {
            // Runs again or ends cancelled: known once the whole run is over.
            link->held = outcome;
            return;
        }
        link->ended = true;
        // The runner may end a link it never reported as begun; its members still hear started
        // before finished.
        tell_start = !link->begun;
        link->begun = true;
        members = std::move(link->members);
        link->members.clear();
        // From here cancel() no longer finds these requests and returns false.
        for (const auto& member : members) member_of_.erase(member->id);
    }
    for (const auto& member : members) {
        if (tell_start && member->handlers.started) member->handlers.started();
        if (member->handlers.finished) member->handlers.finished(outcome);
    }
}

// Calls the runner for the whole run, then settles each link it left open with an outcome or a
// return to the queue. An index means the same link in requests, reports and run->links; late
// joiners add members, not links.
void JobQueue::execute(const std::shared_ptr<Run>& run) {
    SharedRun shared;
    {
        std::lock_guard lock(mutex_);
        for (const auto& link : run->links) shared.requests.push_back(link->request);
    }
    for (const auto& link : run->links) shared.reports.push_back(fan_out(link));
    shared.begun = [this, run](std::size_t index) {
        if (index < run->links.size()) begin_link(run->links[index]);
    };
    shared.ended = [this, run](std::size_t index, const LinkOutcome& outcome) {
        if (index < run->links.size()) end_link(run->links[index], outcome);
    };
    std::optional<LinkOutcome> fault;
    try {
        runner_(shared, *run->job);
    } catch (const std::exception& error) {
        // The job itself never throws; a runner a client wrote might.
        LinkOutcome outcome;
        outcome.state = run->job->cancel_requested() ? ItemState::Cancelled : ItemState::Failed;
        outcome.problem = Problem::EngineUnavailable;
        outcome.detail = QString::fromUtf8(error.what());
        fault = outcome;
    }
    run->job->mark_finished();
    std::vector<std::pair<std::vector<std::shared_ptr<Request>>, LinkOutcome>> endings;
    std::vector<Start> starts;
    {
        std::lock_guard lock(mutex_);
        run->closing = true;
        std::vector<std::shared_ptr<Request>> again;
        for (const auto& link : run->links) {
            if (link->ended) continue;
            link->ended = true;
            std::vector<std::shared_ptr<Request>> members = std::move(link->members);
            link->members.clear();
            for (const auto& member : members) member_of_.erase(member->id);
            // A thrown fault wins over a held outcome; links that ended earlier keep theirs.
            LinkOutcome outcome = fault ? *fault : link->held.value_or(LinkOutcome{});
            if (!fault && !link->held) outcome.problem = Problem::NoFile;  // a runner that forgot it
            // A link stopped only because another of its run was cancelled resumes first, and so does
            // one the run never reached. One that says it was cancelled when no one asked ends so: run
            // again, it would say the same for ever.
            const bool stopped_for_another =
                link->held && (link->held->state == ItemState::Waiting || run->job->cancel_requested());
            // Say a run holds A and B, and A's only request is cancelled. A is dropped and ends
            // here; B, if reported as Cancelled or Waiting, goes back. Its requests can then hear
            // started a second time, from their new link.
            if (!stopping_ && !link->dropped && !fault && stopped_for_another && !members.empty()) {
                again.insert(again.end(), members.begin(), members.end());
                continue;
            }
            // Waiting is no ending for a requester, so a link that cannot go back is told as
            // Cancelled.
            if (outcome.state == ItemState::Waiting) outcome.state = ItemState::Cancelled;
            if (!members.empty()) endings.emplace_back(std::move(members), outcome);
        }
        // Put at the front in link order, so requests that lost their run keep their turn.
        waiting_.insert(waiting_.begin(), again.begin(), again.end());
        std::erase(runs_, run);
        // Raised under the lock that removes the run, so there is no moment when the run is gone
        // and its untold endings are not counted.
        ++telling_end_;
        starts = schedule_locked();
    }
    for (const auto& [members, outcome] : endings) {
        for (const auto& member : members)
            if (member->handlers.finished) member->handlers.finished(outcome);
    }
    announce(starts);
    // Idle only once every request has heard its end, or a caller that waited sees no outcome yet.
    std::lock_guard lock(mutex_);
    --telling_end_;
    run_ended_.notify_all();
}

// Returns true for a request still waiting or on an open link. One that leaves without stopping a
// run hears finished before this returns; the last member of a link hears it later, from the
// worker.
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
            const std::shared_ptr<Link> link = found->second;
            if (link->members.size() > 1) {
                // Others are on this link: the run goes on for them.
                const auto member =
                    std::find_if(link->members.begin(), link->members.end(),
                                 [id](const std::shared_ptr<Request>& entry) { return entry->id == id; });
                left = *member;
                link->members.erase(member);
                member_of_.erase(found);
            } else {
                // The engine has the run's links already: the run stops, and the links that had not
                // ended go back to the queue when it is over.
                link->dropped = true;
                const auto run = std::find_if(runs_.begin(), runs_.end(), [&](const std::shared_ptr<Run>& r) {
                    return std::find(r->links.begin(), r->links.end(), link) != r->links.end();
                });
                if (run != runs_.end()) {
                    (*run)->closing = true;
                    (*run)->job->request_cancel();
                }
                // The link may still end by itself before the flag takes hold; its member then
                // hears that outcome.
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

// Counts the links ahead of each request that has not begun. Two begun links, one riding in a run
// and two waiting requests give the rider 2 and the others 3 and 4. Members of one link share a
// place.
std::vector<std::pair<RequestId, int>> JobQueue::places_locked() const {
    int ahead = 0;
    for (const auto& run : runs_) {
        for (const auto& link : run->links) {
            if (link->begun && !link->ended) ++ahead;
        }
    }
    std::vector<std::pair<RequestId, int>> places;
    for (const auto& run : runs_) {
        for (const auto& link : run->links) {
            if (link->begun || link->ended) continue;
            for (const auto& member : link->members) places.emplace_back(member->id, std::max(1, ahead));
            ++ahead;
        }
    }
    for (const auto& entry : waiting_) places.emplace_back(entry->id, std::max(1, ahead++));
    return places;
}

// Returns 0 for a request that has begun, has ended or is unknown; places themselves start at 1.
int JobQueue::place_of(RequestId id) const {
    std::lock_guard lock(mutex_);
    for (const auto& [request, place] : places_locked()) {
        if (request == id) return place;
    }
    return 0;
}

std::map<RequestId, int> JobQueue::places() const {
    std::lock_guard lock(mutex_);
    const auto list = places_locked();
    return {list.begin(), list.end()};
}

// A request riding in a run whose link has not begun counts too, though it has left waiting_.
bool JobQueue::is_waiting(RequestId id) const {
    std::lock_guard lock(mutex_);
    const auto list = places_locked();
    return std::any_of(list.begin(), list.end(), [id](const auto& place) { return place.first == id; });
}

int JobQueue::running() const {
    std::lock_guard lock(mutex_);
    return int(runs_.size());
}

int JobQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return int(places_locked().size());
}

// A negative wait counts as 0: the state is checked without waiting.
bool JobQueue::wait_idle(int wait_ms) {
    std::unique_lock lock(mutex_);
    return run_ended_.wait_for(lock, std::chrono::milliseconds(std::max(0, wait_ms)),
                               [this] { return idle_locked(); });
}

// Returns false when the time runs out with runs still ending. Requests in waiting_ are removed
// without a finished call, while those on a run still hear their end. The destructor's repeated
// call only raises the same flags again.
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
