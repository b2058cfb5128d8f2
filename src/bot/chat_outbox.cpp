#include "chat_outbox.h"

#include <algorithm>

namespace bot {

ChatOutbox::ChatOutbox(int threads)
    : thread_limit_(std::max(1, threads)),
      urgent_reserve_(thread_limit_ > 1 ? std::max(1, thread_limit_ / 4) : 0) {}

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
    add(chat_id, {std::move(send), false});
}

void ChatOutbox::add(const QString& chat_id, Send send) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        auto& queue = pending_[chat_id];
        if (send.urgent) {
            // Behind the chat's urgent sends, ahead of its ordinary ones.
            auto at = std::find_if(queue.begin(), queue.end(), [](const Send& s) { return !s.urgent; });
            queue.insert(at, std::move(send));
        } else {
            queue.push_back(std::move(send));
        }
        if (queue.size() == 1) ready_.push_back(chat_id);
        // Threads are made as the work asks for them, up to the limit, and then stay.
        if (threads_.size() < std::size_t(thread_limit_) &&
            std::size_t(running_) + ready_.size() > threads_.size())
            threads_.emplace_back(WorkerThread([this] { serve(); }));
    }
    work_ready_.notify_all();
}

std::deque<QString>::iterator ChatOutbox::pick_locked() {
    const auto front_is = [this](const QString& chat, bool urgent) {
        const auto it = pending_.find(chat);
        return it != pending_.end() && !it->second.empty() && it->second.front().urgent == urgent;
    };
    const auto urgent = std::find_if(ready_.begin(), ready_.end(), [&](const QString& chat) {
        return front_is(chat, true) && !busy_urgent_.contains(chat);
    });
    if (urgent != ready_.end()) return urgent;
    if (running_ordinary_ >= thread_limit_ - urgent_reserve_) return ready_.end();
    // An ordinary send also waits for an urgent one of its chat: it may be that one's own reply.
    return std::find_if(ready_.begin(), ready_.end(), [&](const QString& chat) {
        return front_is(chat, false) && !busy_.contains(chat) && !busy_urgent_.contains(chat);
    });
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
    add(chat_id, {[send = std::move(send), done = std::move(done)] { send(); }, true});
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
        std::deque<QString>::iterator picked;
        work_ready_.wait(lock, [&] {
            if (stopping_ && ready_.empty()) return true;
            picked = pick_locked();
            return picked != ready_.end();
        });
        if (ready_.empty()) return;  // stopping, and nothing left
        const QString chat = *picked;
        ready_.erase(picked);
        auto& queue = pending_[chat];
        Send send = std::move(queue.front());
        queue.pop_front();
        // The chat waits its next turn behind the others.
        if (queue.empty())
            pending_.erase(chat);
        else
            ready_.push_back(chat);
        (send.urgent ? busy_urgent_ : busy_).insert(chat);
        ++running_;
        if (!send.urgent) ++running_ordinary_;
        lock.unlock();
        try {
            send.run();
        } catch (const std::exception& error) {
            if (on_error) on_error(error);
        }
        // Dropped here, outside the lock: an urgent send's count goes with it.
        send.run = nullptr;
        lock.lock();
        --running_;
        if (!send.urgent) --running_ordinary_;
        (send.urgent ? busy_urgent_ : busy_).erase(chat);
        // What waited for this chat, or for a thread, may go now.
        work_ready_.notify_all();
        if (ready_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace bot
