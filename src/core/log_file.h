#pragma once
// The window's log kept on disk for support: every line, in order, in "logs/tovalo.log" of the data
// directory, rotated by size with a few old files kept.
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "worker_thread.h"

namespace log_file {

inline constexpr qint64 MAX_BYTES = 2 * 1024 * 1024;
inline constexpr int KEPT_FILES = 3;

// <data directory>/logs/tovalo.log; follows the environment at each call.
QString default_path();

// Appends lines from a writer thread, so a slow disk never holds up the window. When the next line
// would take the file past `max_bytes`, "tovalo.log" becomes "tovalo.log.1", ".1" becomes ".2" and
// so on, the oldest of `kept_files` going away. Write errors drop lines silently: the log must
// never stop the program that it records.
class LogFile {
  public:
    explicit LogFile(const QString& path, qint64 max_bytes = MAX_BYTES, int kept_files = KEPT_FILES);
    ~LogFile();  // writes what is still waiting
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Calls its argument once per line, in order.
    using LineSource = std::function<void(const std::function<void(const QString&)>& line)>;

    // Each text becomes one line, prefixed by the local time.
    void append(const QStringList& lines);
    // The same for lines that `source` gives on the writer thread. The source is also destroyed
    // there, so a caller can hand over a large batch without paying for freeing it.
    void append(LineSource source);
    // Returns once everything appended so far is written.
    void flush();
    QString path() const { return path_; }

  private:
    void run();
    void write(const LineSource& source, const QByteArray& stamp);
    void rotate();

    const QString path_;
    const qint64 max_bytes_;
    const int kept_files_;
    qint64 size_ = -1;  // of the current file; -1 until first looked at

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<LineSource, QByteArray>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    WorkerThread writer_;
};

}  // namespace log_file
