#pragma once
// The download list on disk: one JSON object per line, the file replaced atomically on each save.
#include <QString>
#include <vector>

#include "list_item.h"

namespace download {

// Throws tovalo::SystemCallError when the file cannot be written.
void save_items(const QString& path, const std::vector<ListItem>& items);

// The rows of the file, oldest first; unreadable lines are skipped, a missing file is empty.
std::vector<ListItem> load_items(const QString& path);

}  // namespace download
