#pragma once
// A stop request from outside the worker (SIGTERM, SIGINT) ends it the way a window's close ends a
// job: the downloads are stopped and their children end with them, instead of running on orphaned.
#include <functional>

namespace worker_signals {

// How long the process may take after a stop request before it ends regardless.
inline constexpr int EXIT_DEADLINE_MS = 3000;

// From now on, the first SIGTERM or SIGINT runs `on_stop` on a thread of its own; the process then
// ends with status 0 once `on_stop` has returned and the main thread has had EXIT_DEADLINE_MS to
// finish. A second signal ends it at once. Nothing is installed on Windows, where the children's
// job object ends them with the worker.
void install(std::function<void()> on_stop);

}  // namespace worker_signals
