/*
 * Turns a chat message with one or more links into queue requests, follows each link from waiting
 * to running to done or dropped, and reports the course of it through the reply composer. submit()
 * queues the links and acknowledges the message; what the queue tells before that is held in the
 * entry and replayed by open(). started(), finished() and cancel() move the link states under the
 * tracker's mutex, copy out what they need, and make their replies and queue cancellations after
 * letting it go. A message leaves the active list through end_locked(), which also wakes
 * wait_ended().
 */
#include "message_tracker.h"

#include <QUuid>
#include <algorithm>
#include <chrono>

#include "reply_composer.h"
#include "words.h"
#include "worker_log.h"

namespace bot {

void Answer::set_card_id(const QString& id) {
    std::lock_guard guard(mutex_);
    card_id_ = id;
}

QString Answer::card_id() const {
    std::lock_guard guard(mutex_);
    // Returned by value, so the caller holds no reference to a string another thread may replace.
    return card_id_;
}

// What the tracker keeps behind the const Message that callers hold. `requests` and `states` share
// the index of `links`. finished + dropped reaches the number of links when none is left, except
// after an engine failure: the links dropped there are not counted, as the message ends at once.
struct MessageTracker::Entry : Message, std::enable_shared_from_this<Entry> {
    // Under the tracker's mutex.
    std::vector<download::RequestId> requests;
    std::vector<LinkState> states;
    int finished = 0;
    int successes = 0;
    int dropped = 0;  // links a cancel took off before they began
    bool cancelled = false;
    bool ended = false;
    std::optional<QString> engine_failure;

    // What was told of the message before its acknowledgement, in order.
    std::mutex gate;
    // Guarded by `gate`, not by the tracker's mutex; it turns true once, in open(), and never
    // back.
    bool open = false;
    std::vector<std::function<void()>> held;
};

namespace {

// finished() ends the whole message on this outcome; any other failure counts against its own
// link, and the later links go on.
bool engine_unavailable(const download::LinkOutcome& outcome) {
    return outcome.state == download::ItemState::Failed &&
           outcome.problem == download::Problem::EngineUnavailable;
}

}  // namespace

MessageTracker::MessageTracker(int slots, download::JobQueue::Runner runner, RequestFor request_for,
                               ReplyComposer& replies)
    : replies_(replies), request_for_(std::move(request_for)), queue_(slots, std::move(runner)) {}

MessageTracker::MessageTracker(int slots, download::JobQueue::SharedRunner runner, RequestFor request_for,
                               ReplyComposer& replies)
    : replies_(replies), request_for_(std::move(request_for)), queue_(slots, std::move(runner)) {}

MessageTracker::~MessageTracker() { shutdown(0); }

// The message must be one that submit() returned and still owned by a shared_ptr: the downcast is
// unchecked. Dropping const is sound because submit() creates the entry as a non-const object.
std::shared_ptr<MessageTracker::Entry> MessageTracker::entry_of(const Message& message) {
    return std::const_pointer_cast<Entry>(static_cast<const Entry&>(message).shared_from_this());
}

std::shared_ptr<const Message> MessageTracker::submit(const QString& message_id, const QString& chat_id,
                                                      const QString& sender, const QStringList& links) {
    auto entry = std::make_shared<Entry>();
    // A message without an id gets a unique one, since find() never matches an empty id.
    entry->message_id = message_id.isEmpty()
                            ? QStringLiteral("local_") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                            : message_id;
    entry->chat_id = chat_id;
    entry->sender = sender;
    entry->links = links;
    // Sized before the first request is queued, because the handlers index it by link.
    entry->states.assign(std::size_t(links.size()), LinkState::Waiting);
    std::uint64_t group = 0;
    {
        std::lock_guard guard(mutex_);
        if (stopping_) return nullptr;
        group = next_group_++;
    }
    std::vector<download::RequestId> requests;
    std::shared_ptr<void> hold = queue_.hold_starts();  // the message's links can share one run
    for (qsizetype i = 0; i < links.size(); ++i) {
        const download::RequestId id =
            queue_.submit(request_for_(links.at(i)), handlers_for(entry, int(i)), group);
        if (id == 0) return nullptr;  // shut down meanwhile: nothing of it will be told
        requests.push_back(id);
    }
    // From here runs may begin while the acknowledgement is still being written; their events wait
    // in `held`.
    hold.reset();
    std::vector<int> places;
    {
        std::lock_guard guard(mutex_);
        // Must be complete before open() lets events through: finished() looks up the requests of
        // later links by index.
        entry->requests = requests;
        places = places_of(*entry);
    }
    // Before anything else of the message, so that the acknowledgement is the first thing the chat hears.
    replies_.acknowledge(*entry, places.empty() ? 0 : places.front(), places);
    {
        // Listed only after the acknowledgement, so that another message's start, through
        // refresh_places(), cannot redraw this one's places before the chat has heard of it.
        std::lock_guard guard(mutex_);
        active_.push_back(entry);
    }
    open(entry);
    return entry;
}

// The handlers share ownership of the entry, so it lives as long as the queue keeps them, even if
// the caller lets go of the message. Progress and outcome are copied into the inner function
// because deliver() may store it and run it after the queue's own reference is gone.
download::RequestHandlers MessageTracker::handlers_for(const std::shared_ptr<Entry>& entry, int index) {
    download::RequestHandlers handlers;
    handlers.started = [this, entry, index] {
        deliver(entry, [this, entry, index] { started(entry, index); });
    };
    handlers.reports.progress = [this, entry, index](const download::ParsedProgress& progress) {
        deliver(entry, [this, entry, index, progress] { replies_.link_progress(*entry, index, progress); });
    };
    handlers.reports.converting = [this, entry, index] {
        deliver(entry, [this, entry, index] { replies_.link_converting(*entry, index); });
    };
    handlers.finished = [this, entry, index](const download::LinkOutcome& outcome) {
        deliver(entry, [this, entry, index, outcome] { finished(entry, index, outcome); });
    };
    return handlers;
}

// Runs the event on the calling thread once the entry is open, and stores it until then. It runs
// outside the gate, so a slow reply does not block other threads delivering for the same message.
void MessageTracker::deliver(const std::shared_ptr<Entry>& entry, std::function<void()> event) {
    {
        std::lock_guard guard(entry->gate);
        if (!entry->open) return entry->held.push_back(std::move(event));
    }
    event();
}

// Replays in rounds, because events may arrive while a batch runs; those join `held` and go in the
// next round. The entry opens only when `held` is found empty under the gate, so no new event can
// overtake a stored one.
void MessageTracker::open(const std::shared_ptr<Entry>& entry) {
    for (;;) {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard guard(entry->gate);
            if (entry->held.empty()) {
                entry->open = true;
                return;
            }
            held.swap(entry->held);
        }
        for (const auto& event : held) event();
    }
}

void MessageTracker::started(const std::shared_ptr<Entry>& entry, int index) {
    {
        std::lock_guard guard(mutex_);
        // A cancel may have dropped the link before this event came through; then its start is not
        // told.
        if (entry->states[std::size_t(index)] != LinkState::Waiting) return;
        entry->states[std::size_t(index)] = LinkState::Running;
    }
    replies_.link_started(*entry, index);
    // Every waiting card moves up; those changes yield to this one's.
    refresh_places();
}

void MessageTracker::finished(const std::shared_ptr<Entry>& entry, int index,
                              const download::LinkOutcome& outcome) {
    std::vector<download::RequestId> left;
    bool last = false, failed = false;
    int successes = 0, dropped = 0;
    {
        std::lock_guard guard(mutex_);
        LinkState& state = entry->states[std::size_t(index)];
        // A cancel or an engine failure has settled a dropped link already, so a late outcome for
        // it must not be counted or answered again.
        if (state == LinkState::Dropped || state == LinkState::Done) return;
        state = LinkState::Done;
        ++entry->finished;
        failed = engine_unavailable(outcome);
        if (failed) {
            // The message ends here, its later links dropped, without more replies.
            entry->engine_failure = outcome.detail;
            for (std::size_t i = 0; i < entry->states.size(); ++i) {
                if (entry->states[i] != LinkState::Waiting) continue;
                entry->states[i] = LinkState::Dropped;
                left.push_back(entry->requests[i]);
            }
        } else {
            // Files decide, not the state: a link that failed after saving some still counts as a
            // success, a cancelled one does not.
            if (!outcome.files.isEmpty() && outcome.state != download::ItemState::Cancelled)
                ++entry->successes;
            successes = entry->successes;
            dropped = entry->dropped;
            // With three links, one running and two dropped by a cancel, the end of the running
            // one gives 1 + 2 >= 3, so it is the last.
            last = entry->finished + entry->dropped >= entry->links.size();
        }
    }
    if (failed) {
        // The window shows the reason from standard error.
        log_error(words::error(outcome.detail));
        // These links are marked as dropped already, so finished() ignores whatever the queue
        // tells of them. The mutex is not held, as such a call would take it again.
        for (const download::RequestId id : left) queue_.cancel(id);
    } else {
        replies_.link_done(*entry, index, outcome);
        // The dropped count is passed on only if the running link was itself cancelled; if it
        // ended otherwise before the cancel reached it, the count given is 0.
        if (last)
            replies_.message_done(*entry, successes,
                                  outcome.state == download::ItemState::Cancelled ? dropped : 0);
    }
    {
        // Ends the message after its replies have been made, so that whoever wakes in wait_ended()
        // finds message_done() already called.
        std::lock_guard guard(mutex_);
        // A stopping worker starts none of the message's later links.
        if (last || failed || stopping_) end_locked(entry);
    }
    // No places are redrawn here: the run that ends hands its slot to the next waiting link, whose start
    // redraws them once; redrawing now too would show every waiting card a place that lasts a moment.
}

// The caller holds the tracker's mutex. Ending an entry twice does no harm: the second time there
// is nothing to erase.
void MessageTracker::end_locked(const std::shared_ptr<Entry>& entry) {
    entry->ended = true;
    std::erase(active_, entry);
    changed_.notify_all();
}

// Waiting links are dropped at once; a running one is asked to stop, and its finished() then
// closes the message. With nothing running no such event will come, so the message is ended and
// answered here. False means there was nothing to cancel.
bool MessageTracker::cancel(const Message& message) {
    const std::shared_ptr<Entry> entry = entry_of(message);
    std::vector<download::RequestId> dropped;
    download::RequestId running = 0;
    int running_index = -1;
    bool ended_now = false;
    int successes = 0;
    {
        std::lock_guard guard(mutex_);
        if (entry->ended || entry->cancelled) return false;
        for (std::size_t i = 0; i < entry->states.size(); ++i) {
            if (entry->states[i] == LinkState::Waiting) {
                entry->states[i] = LinkState::Dropped;
                dropped.push_back(entry->requests[i]);
            } else if (entry->states[i] == LinkState::Running) {
                running = entry->requests[i];
                running_index = int(i);
            }
        }
        // Possible while the message is still active: finished() marks the last link done first
        // and ends the message after its replies.
        if (dropped.empty() && running == 0) return false;
        entry->cancelled = true;
        // Set under the same lock as the states, so that a running link ending right now already
        // counts the dropped ones.
        entry->dropped = int(dropped.size());
        if (running == 0) {
            ended_now = true;
            successes = entry->successes;
            end_locked(entry);
        }
    }
    // The card shows the waiting links as cancelled now; the running one when it has stopped.
    replies_.cancelling(*entry);
    for (const download::RequestId id : dropped) queue_.cancel(id);
    bool stopping_run = false;
    if (running != 0) {
        queue_.cancel(running);
        // Another message shares the run: this one left it, and its link has ended already.
        std::lock_guard guard(mutex_);
        stopping_run = entry->states[std::size_t(running_index)] == LinkState::Running;
    }
    log(QStringLiteral("飞书任务已取消：%1 个链接未开始%2")
            .arg(dropped.size())
            .arg(stopping_run ? QStringLiteral("，正在停止进行中的下载") : QString()));
    if (ended_now) replies_.cancelled_before_start(*entry, int(dropped.size()), successes);
    refresh_places();
    return true;
}

std::vector<int> MessageTracker::places_of(const Entry& entry) const {
    std::vector<int> places;
    for (const download::RequestId id : entry.requests) places.push_back(queue_.place_of(id));
    return places;
}

// Takes all places in one snapshot, so that the cards agree with each other, and redraws them
// after the mutex is released; the copied pointers keep the entries alive meanwhile. A link the
// queue does not list gets 0.
void MessageTracker::refresh_places() {
    std::vector<std::pair<std::shared_ptr<Entry>, std::vector<int>>> shown;
    {
        std::lock_guard guard(mutex_);
        const std::map<download::RequestId, int> places = queue_.places();
        for (const auto& entry : active_) {
            std::vector<int> of_links;
            for (const download::RequestId id : entry->requests) {
                const auto found = places.find(id);
                of_links.push_back(found == places.end() ? 0 : found->second);
            }
            shown.emplace_back(entry, std::move(of_links));
        }
    }
    for (const auto& [entry, places] : shown) replies_.places(*entry, places);
}

std::vector<std::shared_ptr<const Message>> MessageTracker::active(const QString& chat_id) const {
    std::vector<std::shared_ptr<const Message>> found;
    std::lock_guard guard(mutex_);
    for (const auto& entry : active_) {
        if (entry->chat_id == chat_id) found.push_back(entry);
    }
    return found;
}

std::shared_ptr<const Message> MessageTracker::find(const QString& message_id) const {
    std::lock_guard guard(mutex_);
    for (const auto& entry : active_) {
        if (!message_id.isEmpty() && entry->message_id == message_id) return entry;
    }
    return nullptr;
}

std::size_t MessageTracker::active_count() const {
    std::lock_guard guard(mutex_);
    return active_.size();
}

bool MessageTracker::ended(const Message& message) const {
    std::lock_guard guard(mutex_);
    return static_cast<const Entry&>(message).ended;
}

// True at once if the message has ended already, false on timeout. The caller must keep the
// message alive during the wait, as only a reference to it is held.
bool MessageTracker::wait_ended(const Message& message, int timeout_ms) {
    const auto& entry = static_cast<const Entry&>(message);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return entry.ended; });
}

std::optional<QString> MessageTracker::engine_failure(const Message& message) const {
    std::lock_guard guard(mutex_);
    return static_cast<const Entry&>(message).engine_failure;
}

bool MessageTracker::shutdown(int wait_ms) {
    {
        std::lock_guard guard(mutex_);
        // Set before the queue is shut down, so that submit() refuses new messages and a link that
        // finishes during the wait ends its message even if others were waiting. The mutex is free
        // during that wait because the handlers need it.
        stopping_ = true;
    }
    const bool ended = queue_.shutdown(wait_ms);
    std::lock_guard guard(mutex_);
    // What waited was dropped without a word; what ran has told how it ended, or will.
    for (const auto& entry : std::vector(active_)) {
        const bool running = std::any_of(entry->states.begin(), entry->states.end(),
                                         [](LinkState state) { return state == LinkState::Running; });
        if (!running) end_locked(entry);
    }
    return ended;
}

}  // namespace bot
