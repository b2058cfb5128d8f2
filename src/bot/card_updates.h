#pragma once
// When live cards may be updated. Per card: a change of state goes out at once, progress at most every
// `progress_gap` seconds, a new place in the line at most every `place_gap`, and never two updates of
// one card closer than `min_gap` (the platform takes five a second per message). However many changes
// come meanwhile, one update is pending at most: it carries the newest state when it goes. Nothing
// changes, nothing is sent. For the whole worker: UpdateBudget keeps all cards' updates together under
// the platform's limits for the app.
#include <deque>
#include <functional>
#include <optional>

namespace bot {

// What changed on a card, most important first.
enum class CardChange { State, Progress, Place };

class CardPacer {
  public:
    using Clock = std::function<double()>;  // seconds, from any fixed origin

    explicit CardPacer(Clock clock, double progress_gap = 2.0, double min_gap = 0.5, double place_gap = 1.0);

    void changed(CardChange change);
    // Seconds until the pending update may go (0: now); nothing when no update is pending or one is
    // being sent.
    std::optional<double> due_in() const;
    // The most important change the pending update carries; only meaningful while one is pending.
    CardChange pending() const { return pending_; }
    // Takes the pending update when it is due: the caller sends the newest card, then calls sent().
    bool take();
    // The update taken last has gone (or failed for good): the next may follow.
    void sent();
    // The update taken last was refused for now: it is pending again, not before `after` seconds.
    void retry(double after);
    // An update is pending or being sent.
    bool busy() const { return has_pending_ || in_flight_; }

  private:
    Clock clock_;
    const double progress_gap_;
    const double min_gap_;
    const double place_gap_;
    bool has_pending_ = false;
    CardChange pending_ = CardChange::Place;
    CardChange taken_ = CardChange::Place;
    bool in_flight_ = false;
    double last_sent_ = -1e18;
    double last_progress_ = -1e18;
    double not_before_ = -1e18;
};

// The app's card updates over the last minute: at most `per_second` in any second and `per_minute` in
// any minute, below the platform's own limits (50 and 1,000) so that other calls keep their room and
// clocks that differ a little do not meet a refusal.
class UpdateBudget {
  public:
    using Clock = std::function<double()>;

    explicit UpdateBudget(Clock clock, int per_second = 40, int per_minute = 800);

    // Updates that may go now.
    int available();
    // One update goes now.
    void spend();
    // Seconds until one more may go (0: now).
    double wait();

  private:
    void forget_old(double now);

    Clock clock_;
    const int per_second_;
    const int per_minute_;
    std::deque<double> sent_;  // times of the updates of the last minute
};

}  // namespace bot
