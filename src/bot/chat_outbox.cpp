#include "chat_outbox.h"

namespace feishu_bot {

ChatOutbox::ChatOutbox(int threads) : thread_limit_(std::max(1, threads)) {}

ChatOutbox::~ChatOutbox() {
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return stopping_ || (ready_.empty() && running_ == 0); });
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (WorkerThread& thread : threads_) thread.join();
}

void ChatOutbox::post(const QString& chat_id, std::function<void()> send) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        pending_[chat_id].push_back(std::move(send));
        if (!busy_.contains(chat_id) && pending_[chat_id].size() == 1) ready_.push_back(chat_id);
        // Threads are made as the work asks for them, up to the limit, and then stay.
        if (threads_.size() < std::size_t(thread_limit_) &&
            std::size_t(running_) + ready_.size() > threads_.size())
            threads_.emplace_back(WorkerThread([this] { serve(); }));
    }
    work_ready_.notify_one();
}

void ChatOutbox::post_urgent(const QString& chat_id, std::function<void()> send) {
    {
        std::lock_guard lock(urgent_mutex_);
        ++urgent_;
    }
    // Counted off when the last copy of the send goes: after it ran, threw, or was dropped unsent.
    std::shared_ptr<void> done(nullptr, [this](void*) {
        {
            std::lock_guard lock(urgent_mutex_);
            --urgent_;
        }
        urgent_done_.notify_all();
    });
    post(chat_id, [send = std::move(send), done = std::move(done)] { send(); });
}

bool ChatOutbox::wait_urgent(int timeout_ms) {
    std::unique_lock lock(urgent_mutex_);
    return urgent_done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return urgent_ == 0; });
}

void ChatOutbox::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.clear();
        ready_.clear();
    }
    work_ready_.notify_all();
    idle_.notify_all();
}

bool ChatOutbox::wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return ready_.empty() && running_ == 0; });
}

void ChatOutbox::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        if (ready_.empty()) return;  // stopping, and nothing left
        const QString chat = ready_.front();
        ready_.pop_front();
        auto& queue = pending_[chat];
        if (queue.empty()) continue;
        std::function<void()> send = std::move(queue.front());
        queue.pop_front();
        busy_.insert(chat);
        ++running_;
        lock.unlock();
        try {
            send();
        } catch (const std::exception& error) {
            if (on_error) on_error(error);
        }
        lock.lock();
        --running_;
        busy_.erase(chat);
        auto it = pending_.find(chat);
        if (it != pending_.end()) {
            if (it->second.empty()) {
                pending_.erase(it);
            } else {
                ready_.push_back(chat);
                work_ready_.notify_one();
            }
        }
        if (ready_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace feishu_bot
