#pragma once
// The retry policy of a download: a failed run with browser cookies is repeated anonymously; an
// anonymous run that failed with Instagram's empty media response forces one engine update and,
// when the engine changed, runs once more.
#include <functional>

#include "engine_run.h"

namespace download {

enum class RetryStep {
    Anonymous,  // the browser run failed; the anonymous run follows
    Updating,   // the forced engine update begins
    Rerun,      // the update changed the engine; the same run follows once more
};

struct RetryHooks {
    // One engine run; use_browser false for the anonymous run.
    std::function<EngineRunResult(bool use_browser)> run;
    // Forced engine update; true when the engine changed. May throw.
    std::function<bool()> force_update;
    std::function<void(RetryStep)> on_step;
    std::function<bool()> cancelled;
};

// The latest run's result. With a cancel before the first run, a result with `stopped` set.
EngineRunResult run_with_retries(bool with_browser, const RetryHooks& hooks);

}  // namespace download
