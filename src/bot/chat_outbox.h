#pragma once
// Sends to the chats from a few threads of its own: what is posted for one chat goes out in the order
// it was posted, one at a time, while different chats go out side by side. Whoever posts never waits
// for the platform, so intake stays immediate and a slow or retried reply holds up only its own chat.
// Urgent sends (acknowledgements) go first: ahead of the ordinary sends waiting in their chat, ahead of
// other chats' ordinary sends, beside an ordinary send of their chat that is under way, and on threads
// that ordinary sends never all take, so a file or a retried text cannot hold one up. (What is posted
// after an urgent send waits for it.)
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "worker_thread.h"

namespace bot {

class ChatOutbox {
  public:
    explicit ChatOutbox(int threads = 4);
    // Waits for what was posted to go out, unless stop() came first.
    ~ChatOutbox();
    ChatOutbox(const ChatOutbox&) = delete;
    ChatOutbox& operator=(const ChatOutbox&) = delete;

    // `send` runs on an outbox thread after everything posted earlier for `chat_id`. An error it
    // throws goes to `on_error`.
    void post(const QString& chat_id, std::function<void()> send);
    // As post(), for a send that heavier work should not hold up (an acknowledgement): it goes after
    // the chat's earlier urgent sends, before its waiting ordinary ones and without waiting for one
    // under way; see also wait_urgent().
    void post_urgent(const QString& chat_id, std::function<void()> send);
    // Waits until no urgent send is waiting or under way (each made, failed or dropped), at most
    // timeout_ms; false on time-out.
    bool wait_urgent(int timeout_ms);
    // Drops what has not begun; a send under way finishes.
    void stop();
    // True once nothing is waiting or being sent.
    bool wait_idle(int timeout_ms);

    std::function<void(const std::exception&)> on_error;

  private:
    struct Send {
        std::function<void()> run;
        bool urgent = false;
    };
    void serve();
    void add(const QString& chat_id, Send send);
    // The ready chat a free thread should serve now, or ready_.end().
    std::deque<QString>::iterator pick_locked();

    const int thread_limit_;
    // Threads that only urgent sends may take when the rest are busy.
    const int urgent_reserve_;
    // Apart from mutex_: a dropped urgent send is counted off while mutex_ is held. Declared before
    // the sends, so that it outlives them.
    std::mutex urgent_mutex_;
    std::condition_variable urgent_done_;
    int urgent_ = 0;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::map<QString, std::deque<Send>> pending_;
    std::deque<QString> ready_;      // chats with sends waiting, served in turn
    std::set<QString> busy_;         // chats an ordinary send is under way for
    std::set<QString> busy_urgent_;  // chats an urgent send is under way for
    std::vector<WorkerThread> threads_;
    int running_ = 0;
    int running_ordinary_ = 0;
    bool stopping_ = false;
};

}  // namespace bot
