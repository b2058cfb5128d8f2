#pragma once
// File operations of engine installs: copy with metadata, rename in one step, quiet removal; and
// the engine versions this process has learned, by file digest.
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace engine_manager::files {

// Copies content, permission bits and access/modification times, replacing `to`.
// Throws tovalo::SystemCallError.
void copy_with_metadata(const QString& from, const QString& to);
// Renames `from` over `to` in one atomic replace; on Windows an engine that is running is renamed
// aside first (file_ops::replace_in_use). Throws tovalo::SystemCallError.
void replace(const QString& from, const QString& to);
// Deletes the file when it exists; failures are ignored (a leftover is overwritten next time).
void remove_quietly(const QString& path);

// Version texts of engine files this process has run, keyed by the file's SHA-256 digest. Only
// successful runs are kept; the newest REMEMBERED_VERSIONS entries survive. Thread-safe.
inline constexpr int REMEMBERED_VERSIONS = 8;
std::optional<QString> remembered_version(const QString& digest);
void remember_version(const QString& digest, const QString& version);
// Oldest first.
std::vector<std::pair<QString, QString>> remembered_versions();
void forget_versions();

}  // namespace engine_manager::files
