// The bot's live cards: one per message, moved along by the queue's events, the engine's progress
// lines and the replies; answered in text instead when the card cannot be sent.
#include <QUuid>
#include <chrono>

#include "engine_output.h"
#include "feishu_bot.h"

namespace feishu_bot {
namespace {

// The steady clock does not jump when the host's time is set, so differences between two readings
// stay usable as intervals.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Lets _card_link report an edit that altered nothing as no change, such as a progress line with
// the same figures. Further files are compared by count alone, since rows are only added there.
bool same(const CardLink& a, const CardLink& b) {
    return a.state == b.state && a.place == b.place && a.percent == b.percent && a.speed == b.speed &&
           a.eta == b.eta && a.name == b.name && a.bytes == b.bytes && a.path == b.path && a.note == b.note &&
           a.error == b.error && a.partial_files == b.partial_files &&
           a.more_files.size() == b.more_files.size();
}

QJsonObject toast(const QString& type, const QString& content) {
    return {{QStringLiteral("toast"),
             QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("content"), content}}}};
}

}  // namespace

// Card updates run on updates_, apart from the chat replies on outbox_. Both lambdas and the clock
// are called later, so updates_ must exist by the time a card is sent.
void FeishuDownloadBot::_set_card_transport(CardTransport transport) {
    cards_ = std::make_unique<LiveCards>(
        std::move(transport),
        [this](const QString& lane, std::function<void()> send) { updates_->post(lane, std::move(send)); },
        steady_seconds);
}

// The mode is read when the task runs on the chat's lane, not when it is posted: 1 means a card is
// live and the text is kept back, 2 means text goes out. The shared pointers are copied because
// the message may be gone by then.
void FeishuDownloadBot::_reply_about(const QueuedMessage& message, const QString& text, int index,
                                     bool always) {
    const auto mode = message.answer_mode;
    const auto withheld = message.withheld;
    const QString chat_id = message.chat_id;
    outbox_->post(chat_id, [this, chat_id, mode, withheld, text, index, always] {
        if (*mode == 1 && !always) return withheld->push_back({index, QString(), text});
        _send_text(chat_id, text);
    });
}

void FeishuDownloadBot::_card_given_up(const QString& chat_id,
                                       const std::shared_ptr<std::atomic<int>>& answer_mode,
                                       const std::shared_ptr<std::vector<WithheldReply>>& withheld,
                                       const CardState& shown) {
    // On the chat's lane: the replies posted before this have either been kept back (and are judged
    // here) or sent; those after it see the text mode.
    outbox_->post(chat_id, [this, chat_id, answer_mode, withheld, shown] {
        *answer_mode = 2;
        log(QStringLiteral("飞书卡片无法更新，改用文字回复"));
        // Only what the card did not get to show is sent: with link 0 shown as failed and link 1
        // still downloading, the text kept for link 0 is dropped and the one for link 1 goes out.
        for (const WithheldReply& reply : *withheld) {
            if (!card_shows(shown, reply.index, reply.file)) _send_text(chat_id, reply.text);
        }
        withheld->clear();
    });
}

// Sets up the message's card, or the text mode if there can be none. The address of answer_mode is
// the card's key in cards_ from here to finish, so that object must live as long as the card does.
void FeishuDownloadBot::_acknowledge(const std::shared_ptr<QueuedMessage>& message, int ahead) {
    const auto mode = message->answer_mode;
    const QString chat_id = message->chat_id;
    const qsizetype n = message->links.size();
    if (!cards_->enabled()) {
        *mode = 2;
        const QString text = acknowledgement(n, ahead);
        return outbox_->post_urgent(chat_id, [this, chat_id, text] { _send_text(chat_id, text); });
    }
    CardState state;
    state.key = message->message_id;
    for (qsizetype i = 0; i < n; ++i) {
        CardLink link;
        link.link = message->links.at(i);
        // Links of one message queue behind each other: with 2 ahead, its three links start at
        // places 2, 3 and 4.
        link.place = ahead + int(i);
        state.links.push_back(link);
    }
    const auto withheld = message->withheld;
    // Added before the opening is posted, so that queue events arriving in between already have a
    // state to change.
    cards_->add(mode.get(), std::move(state), [this, chat_id, mode, withheld](const CardState& shown) {
        _card_given_up(chat_id, mode, withheld, shown);
    });
    outbox_->post_urgent(chat_id, [this, message, chat_id, mode, n, ahead] {
        if (const QString card_id = cards_->open(mode.get(), chat_id); !card_id.isEmpty()) {
            {
                // Stored before the mode turns to 1. _on_card_action compares a press with this id
                // and refuses the press when there is none. The lock covers the map alone, not the
                // network call above.
                std::lock_guard guard(tally_mutex_);
                card_ids_[message.get()] = card_id;
            }
            *mode = 1;
            return;
        }
        // No card (no permission, or the platform refused it): the text replies carry everything.
        *mode = 2;
        log(QStringLiteral("飞书卡片未能发送，改用文字回复"));
        _send_text(chat_id, acknowledgement(n, ahead));
    });
}

// Edits one link's row in place. An index outside the card is ignored, and the return value tells
// cards_ whether the row now differs.
void FeishuDownloadBot::_card_link(const QueuedMessage& message, int index,
                                   const std::function<void(CardLink&)>& edit, CardChange kind) {
    cards_->change(
        message.answer_mode.get(),
        [&](CardState& state) {
            if (index < 0 || std::size_t(index) >= state.links.size()) return false;
            CardLink& row = state.links[std::size_t(index)];
            const CardLink before = row;
            edit(row);
            return !same(before, row);
        },
        kind);
}

// Copies the active messages under the lock and renumbers them after releasing it, so neither the
// queue nor the cards are called for each message with tally_mutex_ held.
void FeishuDownloadBot::_card_places() {
    std::vector<std::shared_ptr<QueuedMessage>> messages;
    {
        std::lock_guard guard(tally_mutex_);
        _forget_ended_locked();
        messages = active_;
    }
    for (const auto& message : messages) {
        const int place = queue_->place_of(*message);
        cards_->change(
            message->answer_mode.get(),
            [place](CardState& state) {
                bool changed = false;
                // Rows that have started or ended take no number: at place 3, a card with one
                // running and two waiting links gives the waiting ones 3 and 4.
                int next = place;
                for (CardLink& link : state.links) {
                    if (link.state != CardLink::Waiting) continue;
                    // Compared before the next line overwrites the old place.
                    changed = changed || link.place != next;
                    link.place = next++;
                }
                return changed;
            },
            CardChange::Place);
    }
}

void FeishuDownloadBot::_card_progress(JobControl& job, const download::ParsedProgress& progress) {
    // One job can serve several messages that asked for the same link, so each of their cards
    // moves.
    for (const auto& [message, index] : queue_->members_of(job)) {
        _card_link(
            *message, index,
            [&](CardLink& row) {
                row.state = CardLink::Downloading;
                row.percent = progress.percent;
                row.speed = progress.speed;
                row.eta = progress.eta;
            },
            CardChange::Progress);
    }
}

void FeishuDownloadBot::_card_converting(JobControl& job) {
    for (const auto& [message, index] : queue_->members_of(job))
        _card_link(*message, index, [](CardLink& row) { row.state = CardLink::Converting; });
}

// Handles a press on a card and returns the body of the answer. A value that does not ask to
// cancel gets an empty object.
QJsonObject FeishuDownloadBot::_on_card_action(const CardActionEvent& action) {
    const QJsonObject& value = action.action_value;
    if (value.value(QStringLiteral("action")).toString() != QStringLiteral("cancel")) return {};
    const QString key = value.value(QStringLiteral("message")).toString();
    std::shared_ptr<QueuedMessage> found;
    QString card_id;
    {
        std::lock_guard guard(tally_mutex_);
        for (const auto& message : active_) {
            // An empty key is refused here, or it would match a message whose own id is empty.
            if (!key.isEmpty() && message->message_id == key) found = message;
        }
        if (found && card_ids_.contains(found.get())) card_id = card_ids_.at(found.get());
    }
    const QString over = QStringLiteral("这条消息的下载已经结束。");
    // active_ is not pruned on this path, so a message found there may already be over.
    if (!found || queue_->ended(*found)) return toast(QStringLiteral("info"), over);
    // The value is the button's own, but a callback can be made up: the press must come from the
    // message's card, in its chat, by its sender.
    const bool own_card =
        !card_id.isEmpty() && action.open_message_id == card_id && action.open_chat_id == found->chat_id;
    if (!own_card || !_may_cancel(*found, action.operator_open_id))
        return toast(QStringLiteral("error"), MSG_ONLY_SENDER_CANCELS);
    // The message can end between the check above and this call; the person then gets the same
    // answer as for one that was over already.
    if (!_cancel(found)) return toast(QStringLiteral("info"), over);
    QJsonObject answer = toast(QStringLiteral("success"), QStringLiteral("已取消"));
    // The new card rides along in the answer, so the press shows its effect without waiting for a
    // separate update.
    if (const auto state = cards_->state_of(found->answer_mode.get()))
        answer.insert(QStringLiteral("card"), QJsonObject{{QStringLiteral("type"), QStringLiteral("raw")},
                                                          {QStringLiteral("data"), build_card(*state)}});
    return answer;
}

}  // namespace feishu_bot
