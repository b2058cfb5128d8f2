/*
 * Owns one QThread through a unique_ptr, where null means nothing to wait for: join and detach
 * both leave it null, so calling either again does nothing.
 */
#include "worker_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <cerrno>
#include <system_error>

WorkerThread::WorkerThread() noexcept = default;

WorkerThread::WorkerThread(std::function<void()> body) : thread_(QThread::create(std::move(body))) {
    thread_->start();
    // QThread reports a failed start only by not running.
    if (!thread_->isRunning() && !thread_->isFinished()) {
        thread_.reset();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept = default;

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        // The old thread must end before its object is replaced, so assignment can block.
        join();
        thread_ = std::move(other.thread_);
    }
    return *this;
}

WorkerThread::~WorkerThread() { join(); }

// Stays true after the body has returned, until join or detach.
bool WorkerThread::joinable() const noexcept { return thread_ != nullptr; }

void WorkerThread::join() {
    if (!thread_) return;
    thread_->wait();
    thread_.reset();
}

void WorkerThread::detach() {
    if (!thread_) return;
    QThread* thread = thread_.release();
    // Deleted by the application's loop, which outlives the thread that started it.
    if (QCoreApplication* app = QCoreApplication::instance()) thread->moveToThread(app->thread());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The thread may have ended before the connection was made, and its signal would then be
    // missed.
    if (thread->isFinished()) thread->deleteLater();
}
