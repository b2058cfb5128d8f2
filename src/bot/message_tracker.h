#pragma once
// The messages under way. Each accepted message's links are requests of one group on the download
// queue, so that they run one after another; the tracker follows them until the message ends (and
// then forgets it), cancels them on request and tells the replies what happened, in order.
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "job_queue.h"

namespace bot {

class ReplyComposer;

// A text reply that a message's card carried instead; sent after all if the card is given up.
struct WithheldReply {
    int index = -1;  // the link it tells of; -1 for the message as a whole
    QString file;    // the file row it tells of, if it tells of one
    QString text;
};

// How the bot answers one message: decided once on its chat's outbox lane, read there by every
// later reply. Its address also names the message's live card.
struct Answer {
    enum Mode { Undecided, OnCard, InText };
    std::atomic<int> mode{Undecided};
    std::vector<WithheldReply> withheld;  // on the chat's lane only

    void set_card_id(const QString& id);
    QString card_id() const;

  private:
    mutable std::mutex mutex_;
    QString card_id_;  // the card's own message id, once sent
};

// One accepted message.
struct Message {
    virtual ~Message() = default;

    QString message_id;  // also the name its card's button gives it
    QString chat_id;
    QString sender;
    QStringList links;
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
};

class MessageTracker {
  public:
    // The request for one link, as the bot's settings of the moment make it.
    using RequestFor = std::function<download::DownloadRequest(const QString& link)>;

    MessageTracker(int slots, download::JobQueue::Runner runner, RequestFor request_for,
                   ReplyComposer& replies);
    // Waiting links with the same options share engine runs, within and across messages.
    MessageTracker(int slots, download::JobQueue::SharedRunner runner, RequestFor request_for,
                   ReplyComposer& replies);
    // Stops what runs and joins the queue's threads.
    ~MessageTracker();
    MessageTracker(const MessageTracker&) = delete;
    MessageTracker& operator=(const MessageTracker&) = delete;

    // Queues the message's links and acknowledges it before anything of it is told; empty after
    // shutdown. A message without an id gets one of its own.
    std::shared_ptr<const Message> submit(const QString& message_id, const QString& chat_id,
                                          const QString& sender, const QStringList& links);
    // Cancels the message: its links that have not begun are dropped, and its running link leaves
    // its run, which stops unless another message shares it. Answers for what ends now; false when
    // nothing of it was left to cancel.
    bool cancel(const Message& message);

    // Messages not ended yet, oldest first: those of a chat, and the one named `message_id`.
    std::vector<std::shared_ptr<const Message>> active(const QString& chat_id) const;
    std::shared_ptr<const Message> find(const QString& message_id) const;
    std::size_t active_count() const;
    bool ended(const Message& message) const;
    // Waits until the message has ended; false on time-out.
    bool wait_ended(const Message& message, int timeout_ms);
    // Why the message ended early: the engine could not be had or started.
    std::optional<QString> engine_failure(const Message& message) const;

    // No more messages; what waits is dropped, what runs is stopped. True when the runs ended
    // within `wait_ms`.
    bool shutdown(int wait_ms);

    int running() const { return queue_.running(); }  // engine runs under way
    int waiting() const { return queue_.waiting(); }  // links that have not begun

  private:
    struct Entry;
    enum class LinkState { Waiting, Running, Done, Dropped };

    download::RequestHandlers handlers_for(const std::shared_ptr<Entry>& entry, int index);
    // Everything told of a message waits until it has been acknowledged, then goes in order.
    void deliver(const std::shared_ptr<Entry>& entry, std::function<void()> event);
    void open(const std::shared_ptr<Entry>& entry);
    void started(const std::shared_ptr<Entry>& entry, int index);
    void finished(const std::shared_ptr<Entry>& entry, int index, const download::LinkOutcome& outcome);
    // Ends the message and forgets it; under mutex_.
    void end_locked(const std::shared_ptr<Entry>& entry);
    // The places of the links that wait, on every message that shows them.
    void refresh_places();
    std::vector<int> places_of(const Entry& entry) const;
    // The tracker's own record of a message it made.
    static std::shared_ptr<Entry> entry_of(const Message& message);

    ReplyComposer& replies_;
    RequestFor request_for_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Entry>> active_;  // under mutex_
    std::uint64_t next_group_ = 1;                // under mutex_
    bool stopping_ = false;                       // under mutex_
    // Last: its threads call back into what is above.
    download::JobQueue queue_;
};

}  // namespace bot
