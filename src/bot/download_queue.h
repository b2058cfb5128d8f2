#pragma once
// The bot's downloads: every accepted message joins one queue, at most `slots` links download at the
// same time, in the order they arrived, and a message's own links one after another. A link that is
// already downloading for another message is not run twice: the later message waits for that run and
// gets its result, so no two engines or conversions ever write one file.
#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "job_control.h"

namespace feishu_bot {

// What one link's download left.
struct LinkOutcome {
    QStringList files;
    QString error;  // the failure line; may be set even with files
    // A file over the upload limit: the smaller copy made to be sent in its place, or why there is none.
    QHash<QString, QString> send_copies;
    QHash<QString, QString> fit_notes;
    bool cancelled = false;
    QStringList partial_files;  // unfinished downloads a cancel left behind, by name
};

// A text reply that a message's card carried instead; sent after all if the card is given up.
struct WithheldReply {
    int index = -1;  // the link it tells of; -1 for the message as a whole
    QString file;    // the file row it tells of, if it tells of one
    QString text;
};

// One accepted message as the queue keeps it. The fields below `links` belong to the queue's lock.
struct QueuedMessage {
    QString message_id;
    QString chat_id;
    QString sender;
    QStringList links;

    int handed_out = 0;  // links begun (or attached to another message's run)
    int finished = 0;
    bool running = false;  // one of its links is downloading now
    int current = -1;      // the link begun last
    bool ended = false;    // every link finished, or the message was dropped
    bool cancelled = false;
    int dropped = 0;  // links a cancel took off before they began
    std::exception_ptr error;
    std::shared_ptr<JobControl> job;  // the run of its current link, while it runs
    // How the bot answers this message: 0 not decided yet, 1 on a live card, 2 in text replies.
    // Set once on its chat's outbox lane, read there by every later reply.
    std::shared_ptr<std::atomic<int>> answer_mode = std::make_shared<std::atomic<int>>(0);
    // Read and changed only on its chat's outbox lane.
    std::shared_ptr<std::vector<WithheldReply>> withheld = std::make_shared<std::vector<WithheldReply>>();
};

class DownloadQueue {
  public:
    // Runs on a queue thread; may throw, which ends the message (see `on_error`).
    using Download = std::function<LinkOutcome(const QString& link, JobControl& job)>;

    struct Hooks {
        Download download;
        // A link begins: its own run, or waiting for the same link's run of another message.
        std::function<void(const QueuedMessage&, int index)> on_start;
        // A link's outcome, on the thread that ran it; `last` when it was the message's last link.
        std::function<void(QueuedMessage&, int index, const LinkOutcome&, bool last)> on_done;
        // A download threw: the message ends here, its later links dropped.
        std::function<void(QueuedMessage&, const std::exception&)> on_error;
    };

    DownloadQueue(int slots, Hooks hooks);
    // Waits for the runs under way (see shutdown()).
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Adds the message. `acknowledge` is called before any of its links begins, with the number of
    // links ahead of it (0 when its first link begins at once). False once shut down.
    bool submit(const std::shared_ptr<QueuedMessage>& message,
                const std::function<void(int ahead)>& acknowledge);
    struct Cancelled {
        bool any = false;           // something of the message was still waiting or running
        int dropped = 0;            // its links that had not begun
        bool stopping_run = false;  // its running link's engine or conversion is being stopped
        bool ended_now = false;     // nothing of it was running: it has ended, with no outcome to come
    };
    // Cancels the message: its links that have not begun are dropped, and its running link's job is
    // cancelled, unless another message waits for that same run, in which case this message leaves
    // the run and its link ends at once as cancelled. A message with nothing running ends here;
    // otherwise it ends when the stopped run does, its outcome marked cancelled.
    Cancelled cancel(const std::shared_ptr<QueuedMessage>& message);
    // Links that begin before the message's next waiting link: 0 when it is next.
    int place_of(const QueuedMessage& message) const;

    bool ended(const QueuedMessage& message) const;
    // The messages, with their link's index, that wait for the run under `job`.
    std::vector<std::pair<std::shared_ptr<QueuedMessage>, int>> members_of(const JobControl& job) const;
    // Waits until the message has ended; false on time-out.
    bool wait_ended(const QueuedMessage& message, int timeout_ms);

    // Takes no more work, drops what waits, stops the runs under way (their engine and conversion end
    // through the job's cancel flag) and waits up to `wait_ms` for them. True when all have ended.
    bool shutdown(int wait_ms);

    int running() const;
    int waiting() const;

  private:
    struct SharedRun;
    struct Start {
        std::shared_ptr<QueuedMessage> message;
        int index;
        std::shared_ptr<SharedRun> run;  // empty for a message attached to another's run
    };

    std::vector<Start> schedule_locked();
    void begin(std::vector<Start> starts);
    void run_link(QString link, std::shared_ptr<SharedRun> run);
    void end_link(const std::shared_ptr<QueuedMessage>& message, int index, const LinkOutcome* outcome,
                  std::exception_ptr error);

    const int slots_;
    Hooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<QueuedMessage>> waiting_;       // messages with links not yet begun
    std::map<QString, std::shared_ptr<SharedRun>> in_flight_;  // link → its run
    int running_ = 0;  // links downloading now, each on a thread of its own
    int threads_ = 0;  // those threads, until they have left this object
    bool stopping_ = false;
};

}  // namespace feishu_bot
