#pragma once
// When a live card may be updated: a change of state goes out at once, progress at most every
// `progress_gap` seconds, and never two updates of one card closer than `min_gap` (the platform
// takes five a second per message). However many changes come meanwhile, one update is pending at
// most: it carries the newest state when it goes. Nothing changes, nothing is sent.
#include <functional>
#include <optional>

namespace feishu_bot {

class CardPacer {
  public:
    using Clock = std::function<double()>;  // seconds, from any fixed origin

    explicit CardPacer(Clock clock, double progress_gap = 2.0, double min_gap = 0.5);

    // Something on the card changed; `progress_only` when only a link's percent, speed or time left did.
    void changed(bool progress_only);
    // Seconds until the pending update may go (0: now); nothing when no update is pending or one is
    // being sent.
    std::optional<double> due_in() const;
    // Takes the pending update when it is due: the caller sends the newest card, then calls sent().
    bool take();
    // The update taken last has gone (or failed): the next may follow.
    void sent();
    // An update is pending or being sent.
    bool busy() const { return pending_ || in_flight_; }

  private:
    Clock clock_;
    const double progress_gap_;
    const double min_gap_;
    bool pending_ = false;
    bool pending_state_ = false;  // the pending update carries a change of state
    bool in_flight_ = false;
    double last_sent_ = -1e18;
    double last_progress_ = -1e18;
};

}  // namespace feishu_bot
