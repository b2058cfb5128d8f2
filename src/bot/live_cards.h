#pragma once
// The live cards of the messages under way: each card's state, sent once as an interactive message
// and then updated in place as the pacing allows. One thread of its own decides when; the updates
// themselves go out through `post` (the chat outbox), one card's never two at a time.
#include <QJsonObject>
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "bot_card.h"
#include "card_updates.h"
#include "worker_thread.h"

namespace feishu_bot {

struct CardTransport {
    // Sends a card to a chat; the new message's id, or empty when the platform refused it.
    std::function<QString(const QString& chat_id, const QJsonObject& card)> send;
    // Replaces the card of a message; false when refused.
    std::function<bool(const QString& message_id, const QJsonObject& card)> update;
};

class LiveCards {
  public:
    using Post = std::function<void(const QString& lane, std::function<void()> send)>;

    LiveCards(CardTransport transport, Post post, CardPacer::Clock clock);
    ~LiveCards();
    LiveCards(const LiveCards&) = delete;
    LiveCards& operator=(const LiveCards&) = delete;

    bool enabled() const { return bool(transport_.send) && bool(transport_.update); }

    // Sends a card that never changes; its message id, empty when refused or without cards.
    QString send(const QString& chat_id, const QJsonObject& card) const;
    // A card for the message `id`, not sent yet.
    void add(const void* id, CardState state);
    // Sends the card, on the calling thread; false (and the card forgotten) when it was refused.
    bool open(const void* id, const QString& chat_id);
    // The message has a card in the chat.
    bool is_open(const void* id) const;
    // Changes the card; when `edit` says it changed something, an update follows as the pacing
    // allows. Nothing for a message without a card.
    void change(const void* id, const std::function<bool(CardState&)>& edit, bool progress_only = false);
    std::optional<CardState> state_of(const void* id) const;
    // Once its newest state has gone out, the card is forgotten.
    void finish(const void* id);
    // Waits up to `wait_ms` until every open card's newest state has gone out (a stopping worker's
    // last words); true when they have.
    bool drain(int wait_ms);
    // No more updates; the thread ends.
    void stop();

  private:
    struct Card {
        CardState state;
        QString message_id;
        std::unique_ptr<CardPacer> pacer;
        bool finished = false;
        int refusals = 0;  // updates refused in a row
    };
    void serve();

    const CardTransport transport_;
    const Post post_;
    const CardPacer::Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<const void*, Card> cards_;
    bool stopping_ = false;
    WorkerThread thread_;
};

}  // namespace feishu_bot
