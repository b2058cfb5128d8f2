#include "live_cards.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace bot {

namespace {
// Waits before trying a refused update again; once they are used up, the card is given up.
constexpr double RETRY_DELAYS[] = {1.0, 2.0, 4.0};
constexpr int MAX_REFUSALS = int(std::size(RETRY_DELAYS));
// Updates handed to the sending threads and not begun yet. Few, so that the budget is spent when a
// request really goes: a backlog let out at once would arrive together, over the platform's limit.
constexpr int MAX_QUEUED = 8;

// Links that begin before the card's first waiting link; none when nothing of it waits.
std::optional<int> first_place(const CardState& state) {
    for (const CardLink& link : state.links) {
        if (link.state == CardLink::Waiting) return link.place;
    }
    return std::nullopt;
}
}  // namespace

LiveCards::LiveCards(CardTransport transport, Post post, CardPacer::Clock clock)
    : transport_(std::move(transport)), post_(std::move(post)), clock_(std::move(clock)), budget_(clock_) {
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

void LiveCards::add(const void* id, CardState state, Abandoned abandoned) {
    std::lock_guard lock(mutex_);
    Card card;
    card.state = std::move(state);
    card.pacer = std::make_unique<CardPacer>(clock_);
    card.abandoned = std::move(abandoned);
    cards_.insert_or_assign(id, std::move(card));
}

QString LiveCards::open(const void* id, const QString& chat_id) {
    QJsonObject card;
    CardState sending;
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(id);
        if (it == cards_.end() || !enabled()) return {};
        sending = it->second.state;
        card = build_card(sending);
        // What changes while it is being sent waits for it.
        it->second.pacer->changed(CardChange::State);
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
        if (it == cards_.end()) return message_id;
        if (message_id.isEmpty()) {
            cards_.erase(it);
            return {};
        }
        it->second.message_id = message_id;
        it->second.shown = std::move(sending);
        it->second.pacer->sent();
    }
    wake_.notify_all();
    return message_id;
}

bool LiveCards::is_open(const void* id) const {
    std::lock_guard lock(mutex_);
    const auto it = cards_.find(id);
    return it != cards_.end() && !it->second.message_id.isEmpty();
}

void LiveCards::change(const void* id, const std::function<bool(CardState&)>& edit, CardChange kind) {
    {
        std::lock_guard lock(mutex_);
        const auto it = cards_.find(id);
        if (it == cards_.end() || !edit(it->second.state)) return;
        it->second.pacer->changed(kind);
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

void LiveCards::dispatch(const void* id, Card& card) {
    const QString message_id = card.message_id;
    const CardState sending = card.state;
    const QJsonObject body = build_card(sending);
    ++queued_;
    post_(QStringLiteral("card:") + message_id, [this, id, message_id, body, sending] {
        {
            std::lock_guard lock(mutex_);
            --queued_;
            budget_.spend();
        }
        CardUpdateResult result = CardUpdateResult::Busy;
        try {
            result = transport_.update(message_id, body);
        } catch (const std::exception&) {
        }
        settle(id, result, sending);
    });
}

void LiveCards::settle(const void* id, CardUpdateResult result, const CardState& sent) {
    Abandoned abandoned;
    CardState shown;
    {
        std::lock_guard lock(mutex_);
        const auto found = cards_.find(id);
        if (found == cards_.end()) return;
        Card& card = found->second;
        if (result == CardUpdateResult::Done) {
            card.refusals = 0;
            card.shown = sent;
            card.pacer->sent();
        } else if (result == CardUpdateResult::Busy && card.refusals < MAX_REFUSALS) {
            // Waits on the card's pacer, not on a thread: other updates and sends go on meanwhile.
            card.pacer->retry(RETRY_DELAYS[card.refusals++]);
        } else {
            abandoned = std::move(card.abandoned);
            shown = std::move(card.shown);
            cards_.erase(found);
        }
    }
    wake_.notify_all();
    if (abandoned) abandoned(shown);
}

void LiveCards::serve() {
    struct Due {
        const void* id;
        CardChange change;
        int rank;  // waiting messages ahead of it; 0 for a card with nothing waiting
    };
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        double wait_s = 3600;
        std::vector<int> places;  // first places of the cards with something waiting
        for (const auto& [id, card] : cards_) {
            if (const auto place = first_place(card.state); place && !card.message_id.isEmpty())
                places.push_back(*place);
        }
        std::sort(places.begin(), places.end());
        std::vector<Due> due;
        for (auto it = cards_.begin(); it != cards_.end();) {
            Card& card = it->second;
            const std::optional<double> in = card.message_id.isEmpty() ? std::nullopt : card.pacer->due_in();
            if (!in) {
                // Its last update has gone and nothing is pending: the card is done with.
                const bool idle = !card.message_id.isEmpty() && !card.pacer->busy() && card.finished;
                it = idle ? cards_.erase(it) : std::next(it);
                continue;
            }
            if (*in > 0) {
                wait_s = std::min(wait_s, *in);
            } else {
                const auto place = first_place(card.state);
                const int rank =
                    place ? int(std::lower_bound(places.begin(), places.end(), *place) - places.begin()) : 0;
                due.push_back({it->first, card.pacer->pending(), rank});
            }
            ++it;
        }
        // States before progress before places; nearer the front of the line first.
        std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
            return a.change != b.change ? a.change < b.change : a.rank < b.rank;
        });
        // What is handed out but not sent yet counts as spent already.
        const int room = budget_.available() - queued_;
        int left = std::min(room, MAX_QUEUED - queued_);
        const bool tight = room < int(due.size());
        for (const Due& one : due) {
            if (left <= 0) {
                // A sent update wakes this thread; an empty budget fills up again with time.
                if (room <= 0 && queued_ == 0) wait_s = std::min(wait_s, std::max(budget_.wait(), 0.01));
                break;
            }
            // Far down the line a new place means little: it waits until the budget has room.
            if (one.change == CardChange::Place && tight && one.rank >= PLACE_SCREEN) {
                wait_s = std::min(wait_s, 1.0);
                continue;
            }
            Card& card = cards_.at(one.id);
            if (!card.pacer->take()) continue;
            --left;
            dispatch(one.id, card);
        }
        wake_.wait_for(lock, std::chrono::duration<double>(wait_s));
    }
}

}  // namespace bot
