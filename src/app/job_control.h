#pragma once
// One download job's own cancel flag and engine-process state, shared by the UI thread and that
// job's worker. Each job gets a fresh one, so a cancelled worker that is still ending never touches
// a later job. The worker alone owns the engine process object: the UI thread only asks for
// termination, and the worker carries it out within its next read wait.
#include <atomic>
#include <cstdint>

class JobControl {
  public:
    explicit JobControl(std::uint64_t id) : id_(id) {}
    std::uint64_t id() const { return id_; }

    // UI thread: Cancel or close. Returns whether an engine process was running at that moment.
    bool request_cancel() {
        cancel_.store(true);
        return engine_running_.load();
    }
    bool cancel_requested() const { return cancel_.load(); }

    // True while the job's engine process exists and has not exited.
    bool engine_running() const { return engine_running_.load(); }
    void set_engine_running(bool running) { engine_running_.store(running); }

  private:
    const std::uint64_t id_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> engine_running_{false};
};
