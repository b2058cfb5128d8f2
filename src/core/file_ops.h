#pragma once
// File moves and removals that survive a virus scanner or Explorer holding the file for a moment.
#include <QString>
#include <chrono>
#include <functional>

namespace file_ops {

// How long a rename or removal keeps trying while another program holds the file.
inline constexpr std::chrono::milliseconds LOCK_PATIENCE{5000};
// The same for the settings files: a write the user is waiting for gives up sooner.
inline constexpr std::chrono::milliseconds SETTINGS_LOCK_PATIENCE{2000};

// Runs `attempt` until it succeeds, fails for a reason other than a passing lock (sharing violation,
// lock violation, access denied on Windows), or `patience` has gone by. Returns its last result.
bool retry_while_locked(const std::function<bool()>& attempt,
                        std::chrono::milliseconds patience = LOCK_PATIENCE);

// Moves `from` over `to` (replacing it). Throws tovalo::SystemCallError naming `to`.
void rename_replacing(const QString& from, const QString& to);
// Moves `from` over `to` when `to` may be a running program (the engine while the bot or a job runs
// it). Windows refuses to replace a running program's file but lets it be renamed: then `to` goes
// aside to "<to>.old-<n>" first and `from` takes its place; the set-aside file is deleted at once
// when nothing runs it any more, else by remove_set_aside later. Elsewhere a plain rename does it.
// Throws tovalo::SystemCallError naming `to`; on failure `to` is as it was.
void replace_in_use(const QString& from, const QString& to);
// Deletes what replace_in_use set aside for `to` and is no longer in use; never throws.
void remove_set_aside(const QString& to);

// Removes a file; a missing one is not an error. Throws tovalo::SystemCallError naming `path`.
void remove_file(const QString& path);
// Marks a file hidden where hiding is an attribute (Windows); elsewhere a leading dot does it.
void hide(const QString& path);

// The system's own message for an error code (FormatMessageW on Windows, strerror elsewhere).
QString system_error_text(unsigned long code);

}  // namespace file_ops
