#pragma once
// File moves and removals that survive a virus scanner or Explorer holding the file for a moment.
#include <QString>
#include <chrono>
#include <functional>

namespace file_ops {

// How long a rename or removal keeps trying while another program holds the file.
inline constexpr std::chrono::milliseconds LOCK_PATIENCE{5000};

// Runs `attempt` until it succeeds, fails for a reason other than a passing lock (sharing violation,
// lock violation, access denied on Windows), or `patience` has gone by. Returns its last result.
bool retry_while_locked(const std::function<bool()>& attempt,
                        std::chrono::milliseconds patience = LOCK_PATIENCE);

// Moves `from` over `to` (replacing it). Throws tovalo::OsError naming `to`.
void rename_replacing(const QString& from, const QString& to);
// Removes a file; a missing one is not an error. Throws tovalo::OsError naming `path`.
void remove_file(const QString& path);
// Marks a file hidden where hiding is an attribute (Windows); elsewhere a leading dot does it.
void hide(const QString& path);

// The system's own message for an error code (FormatMessageW on Windows, strerror elsewhere).
QString system_error_text(unsigned long code);

}  // namespace file_ops
