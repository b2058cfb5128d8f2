#include "card_updates.h"

#include <algorithm>
#include <utility>

namespace feishu_bot {

CardPacer::CardPacer(Clock clock, double progress_gap, double min_gap)
    : clock_(std::move(clock)), progress_gap_(progress_gap), min_gap_(min_gap) {}

void CardPacer::changed(bool progress_only) {
    pending_ = true;
    if (!progress_only) pending_state_ = true;
}

std::optional<double> CardPacer::due_in() const {
    if (!pending_ || in_flight_) return std::nullopt;
    const double now = clock_();
    double at = last_sent_ + min_gap_;
    if (!pending_state_) at = std::max(at, last_progress_ + progress_gap_);
    return std::max(0.0, at - now);
}

bool CardPacer::take() {
    const std::optional<double> due = due_in();
    if (!due || *due > 0) return false;
    in_flight_ = true;
    pending_ = false;
    pending_state_ = false;
    last_sent_ = clock_();
    // Any update shows the newest progress too: the next progress-only one waits its full gap.
    last_progress_ = last_sent_;
    return true;
}

void CardPacer::sent() { in_flight_ = false; }

}  // namespace feishu_bot
