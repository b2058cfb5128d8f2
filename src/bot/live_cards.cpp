#include "live_cards.h"

#include <chrono>

namespace feishu_bot {

namespace {
constexpr int MAX_REFUSALS = 3;
}

LiveCards::LiveCards(CardTransport transport, Post post, CardPacer::Clock clock)
    : transport_(std::move(transport)), post_(std::move(post)), clock_(std::move(clock)) {
    if (enabled()) thread_ = WorkerThread([this] { serve(); });
}

LiveCards::~LiveCards() {
    stop();
    thread_.join();
}

QString LiveCards::send(const QString& chat_id, const QJsonObject& card) const {
    return enabled() ? transport_.send(chat_id, card) : QString();
}

void LiveCards::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

bool LiveCards::drain(int wait_ms) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] {
        for (const auto& [id, card] : cards_) {
            if (!card.message_id.isEmpty() && card.pacer->busy()) return false;
        }
        return true;
    });
}

void LiveCards::add(const void* id, CardState state) {
    std::lock_guard lock(mutex_);
    Card card;
    card.state = std::move(state);
    card.pacer = std::make_unique<CardPacer>(clock_);
    cards_.insert_or_assign(id, std::move(card));
}

bool LiveCards::open(const void* id, const QString& chat_id) {
    QJsonObject card;
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(id);
        if (it == cards_.end() || !enabled()) return false;
        card = build_card(it->second.state);
        // What changes while it is being sent waits for it.
        it->second.pacer->changed(false);
        it->second.pacer->take();
    }
    QString message_id;
    try {
        message_id = transport_.send(chat_id, card);
    } catch (const std::exception&) {
        // As a refusal: the message is answered in text.
    }
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(id);
        if (it == cards_.end()) return !message_id.isEmpty();
        if (message_id.isEmpty()) {
            cards_.erase(it);
            return false;
        }
        it->second.message_id = message_id;
        it->second.pacer->sent();
    }
    wake_.notify_all();
    return true;
}

bool LiveCards::is_open(const void* id) const {
    std::lock_guard lock(mutex_);
    const auto it = cards_.find(id);
    return it != cards_.end() && !it->second.message_id.isEmpty();
}

void LiveCards::change(const void* id, const std::function<bool(CardState&)>& edit, bool progress_only) {
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(id);
        if (it == cards_.end() || !edit(it->second.state)) return;
        it->second.pacer->changed(progress_only);
    }
    wake_.notify_all();
}

std::optional<CardState> LiveCards::state_of(const void* id) const {
    std::lock_guard lock(mutex_);
    const auto it = cards_.find(id);
    if (it == cards_.end()) return std::nullopt;
    return it->second.state;
}

void LiveCards::finish(const void* id) {
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(id);
        if (it == cards_.end()) return;
        it->second.finished = true;
    }
    wake_.notify_all();
}

void LiveCards::serve() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        double wait_s = 3600;
        for (auto it = cards_.begin(); it != cards_.end();) {
            Card& card = it->second;
            const std::optional<double> due = card.message_id.isEmpty() ? std::nullopt : card.pacer->due_in();
            if (!due) {
                // Its last update has gone and nothing is pending: the card is done with.
                const bool idle = !card.message_id.isEmpty() && !card.pacer->busy() && card.finished;
                it = idle ? cards_.erase(it) : std::next(it);
                continue;
            }
            if (*due > 0) {
                wait_s = std::min(wait_s, *due);
            } else if (card.pacer->take()) {
                const void* id = it->first;
                const QString message_id = card.message_id;
                const QJsonObject body = build_card(card.state);
                post_(QStringLiteral("card:") + message_id, [this, id, message_id, body] {
                    bool ok = false;
                    try {
                        ok = transport_.update(message_id, body);
                    } catch (const std::exception&) {
                    }
                    {
                        std::lock_guard done(mutex_);
                        if (const auto found = cards_.find(id); found != cards_.end()) {
                            Card& sent = found->second;
                            sent.pacer->sent();
                            // A refused update (the platform's rate limit, a moment's fault) is tried
                            // again a few times, so that the card does not stay behind.
                            sent.refusals = ok ? 0 : sent.refusals + 1;
                            if (!ok && sent.refusals <= MAX_REFUSALS) sent.pacer->changed(false);
                        }
                    }
                    wake_.notify_all();
                });
            }
            ++it;
        }
        wake_.wait_for(lock, std::chrono::duration<double>(wait_s));
    }
}

}  // namespace feishu_bot
