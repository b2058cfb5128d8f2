#pragma once
// File operations of engine installs: copy with metadata, rename in one step, quiet removal.
#include <QString>

namespace engine_manager::files {

// Copies content, permission bits and access/modification times, replacing `to`.
// Throws tovalo::OsError.
void copy_with_metadata(const QString& from, const QString& to);
// Renames `from` over `to` in one atomic replace. Throws tovalo::OsError.
void replace(const QString& from, const QString& to);
// Deletes the file when it exists; failures are ignored (a leftover is overwritten next time).
void remove_quietly(const QString& path);

}  // namespace engine_manager::files
