#pragma once
// Records that background threads put on the window's queue; only the UI thread takes them.
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

struct UiEvent {
    QString kind;  // "log", "status", "feishu_log"
    QString text;
    // "log" only: a saved file that the line ends with; the panel links that text to the file.
    QString file = {};

    static UiEvent log(const QString& text) { return {QStringLiteral("log"), text}; }
    static UiEvent log_file(const QString& text, const QString& file) {
        return {QStringLiteral("log"), text, file};
    }
    static UiEvent status(const QString& text) { return {QStringLiteral("status"), text}; }
    static UiEvent feishu_log(const QString& line) { return {QStringLiteral("feishu_log"), line}; }
};

// Thread-safe first-in-first-out queue of UiEvent.
class EventQueue {
  public:
    void put(UiEvent event) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
        // Only the first event after a take: whoever drains the queue is then told once per batch.
        if (queue_.size() == 1 && notify_) notify_();
    }
    // Called from the putting thread, under the queue's lock, when an event lands in an empty queue.
    // Cleared with an empty function; once that returns, no call is in progress.
    void set_notify(std::function<void()> notify) {
        std::lock_guard lock(mutex_);
        notify_ = std::move(notify);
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
    std::function<void()> notify_;
};
