/*
 * Makes at most three engine runs: with browser cookies if asked for, then anonymously, then
 * anonymously again after an update that changed the engine. A later run follows only a failed one
 * without a cancel, and the caller gets the result of the latest run.
 */
#include "retry_policy.h"

namespace download {

EngineRunResult run_with_retries(bool with_browser, const RetryHooks& hooks) {
    auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    auto step = [&](RetryStep s) {
        if (hooks.on_step) hooks.on_step(s);
    };
    EngineRunResult latest;
    // Returned as it is when a cancel comes before any run has filled in a real result.
    latest.stopped = true;
    bool update_used = false;
    const bool attempts[] = {true, false};
    for (const bool use_browser : attempts) {
        if (use_browser && !with_browser) continue;
        if (cancelled()) return latest;
        if (!use_browser && with_browser) step(RetryStep::Anonymous);
        for (;;) {
            latest = hooks.run(use_browser);
            // Only a failed anonymous run with the Instagram sign goes on to the update;
            // update_used keeps a second such failure from starting another.
            if (latest.exit_code == 0 || !latest.instagram_seen || use_browser || update_used || cancelled())
                break;
            update_used = true;
            step(RetryStep::Updating);
            if (!hooks.force_update() || cancelled()) break;
            step(RetryStep::Rerun);
        }
        if (latest.exit_code == 0 || cancelled()) break;
    }
    return latest;
}

}  // namespace download
