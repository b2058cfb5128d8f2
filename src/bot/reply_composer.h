#pragma once
// The bot's side of the chat: acknowledgements, the live card of each message, the files and the
// texts, in the order the chat must see them. Text replies of a chat go out one after another on
// its outbox lane; card updates on threads of their own.
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "bot_settings.h"
#include "chat_outbox.h"
#include "engine_output.h"
#include "link_outcome.h"
#include "live_cards.h"
#include "message_tracker.h"

namespace feishu {
class ApiClient;
}

namespace bot {

class ReplyComposer {
  public:
    ReplyComposer(feishu::ApiClient& client, bot_settings::BotSettings settings, qint64 upload_limit);
    ~ReplyComposer();
    ReplyComposer(const ReplyComposer&) = delete;
    ReplyComposer& operator=(const ReplyComposer&) = delete;

    // Where live cards go; without both calls every message is answered in text replies.
    void set_card_transport(CardTransport transport);
    // Cards through the platform client: sent as interactive messages, updated in place.
    CardTransport platform_cards();
    void set_upload_limit(qint64 bytes) { upload_limit_ = bytes; }
    qint64 upload_limit() const { return upload_limit_; }

    // Replies that belong to no message.
    void reply(const QString& chat_id, const QString& text);
    // On a card where the platform takes cards, else in text.
    void reply_help(const QString& chat_id);

    // A message's course. Each is called once its events before it have been.
    void acknowledge(const Message& message, int ahead, const std::vector<int>& places);
    void link_started(const Message& message, int index);
    void link_progress(const Message& message, int index, const download::ParsedProgress& progress);
    void link_converting(const Message& message, int index);
    void link_done(const Message& message, int index, const download::LinkOutcome& outcome);
    // The last link is done; `dropped` links a cancel took off before they began.
    void message_done(const Message& message, int successes, int dropped);
    // A cancel was asked for: the waiting links show as cancelled, the running one when it stopped.
    void cancelling(const Message& message);
    // A cancel ended the message with nothing running.
    void cancelled_before_start(const Message& message, int dropped, int successes);
    // Places in the line of the message's links that wait (0 for the others).
    void places(const Message& message, const std::vector<int>& places);
    // The message's card as it stands, for the answer to a press.
    std::optional<QJsonObject> card_of(const Message& message) const;

    // Waits up to `wait_ms` for the acknowledgements under way to go out.
    void wait_acknowledgements(int wait_ms);
    // Waits up to `wait_ms` until every reply posted so far has gone out.
    bool wait_idle(int wait_ms);
    // The downloads are being stopped by the worker's own stop, not by a press or "取消".
    void set_stopping() { stopping_ = true; }
    // The cards show how their links ended, then every sending stops.
    void drain_and_stop();

  private:
    bool send_text(const QString& chat_id, const QString& text);
    bool send_file(const QString& chat_id, const QString& path);
    // A text reply about `message` (its link `index`, or -1 for the whole message): sent unless the
    // message is answered on its card, which then keeps it in case the card is given up. `always`:
    // sent in any case (the card shows it shortened).
    void reply_about(const Message& message, const QString& text, int index = -1, bool always = false);
    // The card of the message can no longer be updated: its replies from here on are texts, and what
    // the chat has not seen on the card goes out as text now.
    void card_given_up(const QString& chat_id, const std::shared_ptr<Answer>& answer, const CardState& shown);
    void card_link(const Message& message, int index, const std::function<void(CardLink&)>& edit,
                   CardChange kind = CardChange::State);
    // The reply for one downloaded file, sent from the outbox after what came before it.
    void reply_file(const QString& chat_id, const QString& file, const download::LinkOutcome& outcome,
                    const std::shared_ptr<Answer>& answer, int index);
    // The failure line of a link that did not end with a file.
    QString error_text(const download::LinkOutcome& outcome) const;

    feishu::ApiClient& client_;
    const bot_settings::BotSettings settings_;
    std::atomic<qint64> upload_limit_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};  // the sending has stopped
    // In this order: the outboxes' sends change cards, and card updates post to the chat's outbox
    // when a card is given up.
    std::unique_ptr<LiveCards> cards_;
    std::unique_ptr<ChatOutbox> outbox_;
    // Card updates go on threads of their own: they never wait for, nor hold up, the chats' sends.
    std::unique_ptr<ChatOutbox> updates_;
};

}  // namespace bot
