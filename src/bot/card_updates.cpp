/*
 * Works out when card updates may go, but sends nothing and runs no timer: the caller asks, waits
 * and reports back. For one card, changes merge into a single pending update, take() puts it in
 * flight, and sent() or retry() must follow before another can go. The budget for all cards is
 * separate and counts past sends in sliding windows of a second and a minute. Neither class takes
 * a lock.
 */
#include "card_updates.h"

#include <algorithm>
#include <utility>

namespace bot {

CardPacer::CardPacer(Clock clock, double progress_gap, double min_gap, double place_gap)
    : clock_(std::move(clock)), progress_gap_(progress_gap), min_gap_(min_gap), place_gap_(place_gap) {}

void CardPacer::changed(CardChange change) {
    // A smaller enum value matters more: Place followed by State becomes State, and a later
    // Progress does not lower it again.
    if (!has_pending_ || change < pending_) pending_ = change;
    has_pending_ = true;
}

// With the default gaps and a last update at 10.0, at 10.2 a State change has 0.3 seconds left, a
// Place 0.8 and a Progress 1.8. A delay set by retry() holds back even a State change.
std::optional<double> CardPacer::due_in() const {
    if (!has_pending_ || in_flight_) return std::nullopt;
    const double now = clock_();
    double at = std::max(last_sent_ + min_gap_, not_before_);
    if (pending_ == CardChange::Progress) at = std::max(at, last_progress_ + progress_gap_);
    // Any update shows the newest places too: a place alone waits its gap after the last update.
    if (pending_ == CardChange::Place) at = std::max(at, last_sent_ + place_gap_);
    return std::max(0.0, at - now);
}

bool CardPacer::take() {
    const std::optional<double> due = due_in();
    if (!due || *due > 0) return false;
    in_flight_ = true;
    // Cleared before the send, so a change that arrives meanwhile becomes a new pending update and
    // is not lost.
    has_pending_ = false;
    taken_ = pending_;
    last_sent_ = clock_();
    // Any update shows the newest progress too: the next progress-only one waits its full gap.
    last_progress_ = last_sent_;
    return true;
}

void CardPacer::sent() { in_flight_ = false; }

void CardPacer::retry(double after) {
    in_flight_ = false;
    // Merges with what changed during the send, so the more important of the two is kept.
    changed(taken_);
    not_before_ = clock_() + after;
}

UpdateBudget::UpdateBudget(Clock clock, int per_second, int per_minute)
    : clock_(std::move(clock)), per_second_(per_second), per_minute_(per_minute) {}

void UpdateBudget::forget_old(double now) {
    while (!sent_.empty() && now - sent_.front() >= 60.0) sent_.pop_front();
}

int UpdateBudget::available() {
    const double now = clock_();
    forget_old(now);
    const auto last_second =
        int(std::count_if(sent_.begin(), sent_.end(), [now](double at) { return now - at < 1.0; }));
    return std::max(0, std::min(per_second_ - last_second, per_minute_ - int(sent_.size())));
}

void UpdateBudget::spend() { sent_.push_back(clock_()); }

double UpdateBudget::wait() {
    if (available() > 0) return 0;
    const double now = clock_();
    double at = now;
    // The minute's oldest update, or the second's, has to leave the window first.
    if (int(sent_.size()) >= per_minute_)
        at = std::max(at, sent_[sent_.size() - std::size_t(per_minute_)] + 60.0);
    const auto last_second =
        int(std::count_if(sent_.begin(), sent_.end(), [now](double t) { return now - t < 1.0; }));
    // With a limit of 40 and 42 sends in the last second, the 40th from the end must leave the
    // window; 39 then remain and one more fits.
    if (last_second >= per_second_) at = std::max(at, sent_[sent_.size() - std::size_t(per_second_)] + 1.0);
    return std::max(0.0, at - now);
}

}  // namespace bot
