#pragma once
// One download job's own cancel flag and child-process state, shared by the thread that owns the
// job (the window's UI thread, or the bot) and that job's worker. Each job gets a fresh one, so a
// cancelled worker that is still ending never touches a later job. The worker alone owns its child
// processes: the owner only raises the flag, and the process driver ends the child within its next
// poll.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class JobControl {
  public:
    explicit JobControl(std::uint64_t id) : id_(id) {}
    std::uint64_t id() const { return id_; }

    // Cancel or close. Returns whether a child process was running at that moment.
    bool request_cancel() {
        cancel_.store(true);
        return busy();
    }
    bool cancel_requested() const { return cancel_.load(); }
    // The flag the process driver watches.
    const std::atomic<bool>& cancel_flag() const { return cancel_; }

    // True while the job's engine process exists and has not exited.
    bool engine_running() const { return engine_running_.load(); }
    void set_engine_running(bool running) { engine_running_.store(running); }
    // True while the job converts its files.
    bool converting() const { return converting_.load(); }
    void set_converting(bool value) { converting_.store(value); }
    // A job counts as running while the engine runs or its conversion pass goes on.
    bool busy() const { return engine_running() || converting(); }

    // The worker has ended (set last, by the worker's thread).
    void mark_finished() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_all();
    }
    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    // Waits up to `limit` for the worker to end; true when it has.
    bool wait_finished(std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return finished_changed_.wait_for(lock, limit, [this] { return finished_; });
    }

  private:
    const std::uint64_t id_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> engine_running_{false};
    std::atomic<bool> converting_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_changed_;
    bool finished_ = false;
};
