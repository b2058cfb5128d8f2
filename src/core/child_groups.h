#pragma once
// The process groups of the children that still run (Unix), so that none outlives this process: the
// stop path of a signal can end them with async-signal-safe calls, and a small watchdog process ends
// them when this process dies in a way that runs none of its code (SIGKILL). On Windows each child's
// job object, closed with this process, does the same and nothing here is needed.
namespace child_groups {

// Most groups followed at once; more than the program ever runs together.
inline constexpr int CAPACITY = 256;

// Forks the watchdog: a process that does nothing but wait for this one to end, then kills every
// group still followed. True when it runs (or already ran). Call early, in the process whose
// children must not outlive it; without it, the groups are still followed for kill_all().
bool start_watchdog();

// Follows / stops following the group of `leader`. From any thread.
void add(int leader);
void remove(int leader);

// SIGKILL to every followed group. Async-signal-safe: for a signal handler's last act.
void kill_all();

}  // namespace child_groups
