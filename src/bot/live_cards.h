#pragma once
// The live cards of the messages under way: each card's state, sent once as an interactive message
// and then updated in place as the pacing and the app's update budget allow. One thread of its own
// decides when; the updates themselves go out through `post`, one card's never two at a time. An
// update the platform refuses for now is tried again later without holding a thread meanwhile; a card
// that keeps being refused is given up, and its owner learns what the chat last saw of it.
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

namespace bot {

// How the platform took one update.
enum class CardUpdateResult {
    Done,
    Busy,     // refused for now (a rate limit, a passing fault): may be tried again
    Refused,  // refused for good (too large, no such message, no permission)
};

struct CardTransport {
    // Sends a card to a chat; the new message's id, or empty when the platform refused it.
    std::function<QString(const QString& chat_id, const QJsonObject& card)> send;
    // Replaces the card of a message, in one try.
    std::function<CardUpdateResult(const QString& message_id, const QJsonObject& card)> update;
};

// Waiting messages whose place in the line is still updated when the budget is short: about what a
// chat shows at once.
inline constexpr int PLACE_SCREEN = 10;

class LiveCards {
  public:
    using Post = std::function<void(const QString& lane, std::function<void()> send)>;

    // The chat last saw the card as `shown`, and will not see it change any more.
    using Abandoned = std::function<void(const CardState& shown)>;

    LiveCards(CardTransport transport, Post post, CardPacer::Clock clock);
    ~LiveCards();
    LiveCards(const LiveCards&) = delete;
    LiveCards& operator=(const LiveCards&) = delete;

    bool enabled() const { return bool(transport_.send) && bool(transport_.update); }

    // Sends a card that never changes; its message id, empty when refused or without cards.
    QString send(const QString& chat_id, const QJsonObject& card) const;
    // A card for the message `id`, not sent yet. `abandoned` runs (on a sending thread) when its
    // updates are given up.
    void add(const void* id, CardState state, Abandoned abandoned = {});
    // Sends the card, on the calling thread; its message id, or empty (and the card forgotten) when
    // it was refused.
    QString open(const void* id, const QString& chat_id);
    // The message has a card in the chat.
    bool is_open(const void* id) const;
    // Changes the card; when `edit` says it changed something, an update follows as the pacing
    // allows. Nothing for a message without a card.
    void change(const void* id, const std::function<bool(CardState&)>& edit,
                CardChange kind = CardChange::State);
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
        CardState shown;  // as the platform last took it
        QString message_id;
        std::unique_ptr<CardPacer> pacer;
        Abandoned abandoned;
        bool finished = false;
        int refusals = 0;  // updates refused in a row
    };
    void serve();
    void dispatch(const void* id, Card& card);
    void settle(const void* id, CardUpdateResult result, const CardState& sent);

    const CardTransport transport_;
    const Post post_;
    const CardPacer::Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<const void*, Card> cards_;
    UpdateBudget budget_;  // spent when an update is sent
    int queued_ = 0;       // updates handed to `post` and not sent yet
    bool stopping_ = false;
    WorkerThread thread_;
};

}  // namespace bot
