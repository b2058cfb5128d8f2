#pragma once
// Records that background threads put on the window's queue; only the UI thread takes them.
#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>

struct ProgressInfo {
    double percent = 0.0;
    QString speed;
    QString eta;
    int current_item = 0;
    int total_items = 0;
};

struct UiEvent {
    QString kind;  // "log", "status", "progress", "done", "fatal", "feishu_log"
    QString text;  // payload of "log", "status", "fatal", "feishu_log"
    int code = 0;  // payload of "done"
    ProgressInfo progress;
    // The job that queued the event (0: none). Lets the pump ignore what a cancelled job still sends.
    std::uint64_t job_id = 0;
    // "log" only: a saved file that the line ends with; the panel links that text to the file.
    QString file = {};

    static UiEvent log(const QString& text, std::uint64_t job = 0) {
        return {QStringLiteral("log"), text, 0, {}, job};
    }
    static UiEvent log_file(const QString& text, const QString& file, std::uint64_t job = 0) {
        return {QStringLiteral("log"), text, 0, {}, job, file};
    }
    static UiEvent status(const QString& text, std::uint64_t job = 0) {
        return {QStringLiteral("status"), text, 0, {}, job};
    }
    static UiEvent fatal(const QString& text, std::uint64_t job = 0) {
        return {QStringLiteral("fatal"), text, 0, {}, job};
    }
    static UiEvent done(int code, std::uint64_t job = 0) {
        return {QStringLiteral("done"), {}, code, {}, job};
    }
    static UiEvent progress_of(const ProgressInfo& info, std::uint64_t job = 0) {
        return {QStringLiteral("progress"), {}, 0, info, job};
    }
    static UiEvent feishu_log(const QString& line) { return {QStringLiteral("feishu_log"), line, 0, {}, 0}; }
};

// Thread-safe first-in-first-out queue of UiEvent.
class EventQueue {
  public:
    void put(UiEvent event) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    // Takes everything queued so far in one step, oldest first.
    std::deque<UiEvent> take_all() {
        std::deque<UiEvent> taken;
        std::lock_guard lock(mutex_);
        taken.swap(queue_);
        return taken;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return queue_.empty();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<UiEvent> queue_;
};
