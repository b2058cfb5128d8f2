#pragma once
// A background thread for code that touches Qt objects, with std::thread's join/detach shape.
// On Windows, Qt's clean-up of a foreign thread (std::thread) that ran Qt code races with that thread's
// own exit and now and then crashes the program; a QThread ends inside Qt's own bookkeeping.
#include <functional>
#include <memory>

class QThread;

class WorkerThread {
  public:
    WorkerThread() noexcept;
    // Starts the body at once; throws std::system_error when no thread can be had.
    explicit WorkerThread(std::function<void()> body);
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    // Waits for a thread still joined to it.
    ~WorkerThread();

    bool joinable() const noexcept;
    void join();
    // The thread runs on alone and its object goes when it ends.
    void detach();

  private:
    std::unique_ptr<QThread> thread_;
};
