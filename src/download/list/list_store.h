#pragma once
// The download list on disk: one JSON object per line, the file replaced atomically on each save.
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "list_item.h"
#include "worker_thread.h"

namespace download {

// Throws tovalo::SystemCallError when the file cannot be written.
void save_items(const QString& path, const std::vector<ListItem>& items);

// Writes the file on a thread of its own: a whole rewrite made durable can take longer than a frame on a
// slow disk, and only the latest rows matter, so a write not yet begun is replaced by a newer one.
class StoreWriter {
  public:
    StoreWriter();
    // Writes what is still pending, then ends its thread.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // The rows are copied as they stand (their strings are shared, not duplicated) and turned into the
    // file's bytes on the writer's thread: for a long list that takes longer than a frame.
    void write(const QString& path, std::vector<ListItem> items);
    // Waits until every write asked for so far is on disk (or has failed).
    void flush();

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::pair<QString, std::vector<ListItem>>> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    WorkerThread thread_;
};

// The rows of the file, oldest first; unreadable lines are skipped, a missing file is empty.
std::vector<ListItem> load_items(const QString& path);

}  // namespace download
