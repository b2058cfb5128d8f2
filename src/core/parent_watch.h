#pragma once
// Lets a helper process end with the window that started it, even when the window dies without
// stopping it (a crash, a kill). The window names itself in the child's environment; a helper started
// by hand has no such entry and is never affected.
#include <QProcessEnvironment>
#include <QString>
#include <functional>

namespace parent_watch {

// The environment entry holding the process id of the window to follow.
inline const QString PARENT_PID_VARIABLE = QStringLiteral("TOVALO_PARENT_PID");
// How often the watcher looks.
inline constexpr int POLL_INTERVAL_MS = 500;

// The environment for a child that should end with this process.
QProcessEnvironment child_environment(
    const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment());

// Reads and removes the entry (so that the helper's own children do not inherit it) and, when it names a
// process, starts a background thread that ends this process with `exit_code` within about a second of
// that process being gone, after `before_exit` (when given) has returned: the helper's own clean-up,
// which should be brief. Returns whether a watch was started. Call once, early.
bool watch_parent(int exit_code = 0, std::function<void()> before_exit = {});

// Ends this process at once with `exit_code`, after flushing the standard streams: no exit handlers, and
// on Windows no library clean-up either, which can wait forever on threads that still run.
[[noreturn]] void end_now(int exit_code);

// Whether the process `pid` exists (a zombie counts as existing).
bool process_exists(qint64 pid);

}  // namespace parent_watch
