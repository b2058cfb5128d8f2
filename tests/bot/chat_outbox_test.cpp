// The outbox on its own: order within a chat, and the urgent sends that a download waits for.
#include "chat_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "test_support.h"

namespace {

using bot::ChatOutbox;

TEST(ChatOutboxTest, AChatsSendsKeepTheirOrderWhileAnotherChatGoesAhead) {
    ChatOutbox outbox(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    QStringList sent;
    const auto note = [&](const QString& what) {
        std::lock_guard lock(mutex);
        sent << what;
    };
    outbox.post(QStringLiteral("a"), [&] {
        released.wait();
        note(QStringLiteral("a1"));
    });
    outbox.post(QStringLiteral("a"), [&] { note(QStringLiteral("a2")); });
    outbox.post(QStringLiteral("b"), [&] { note(QStringLiteral("b1")); });
    // The held send of chat a holds up only chat a.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return sent == QStringList{QStringLiteral("b1")};
        },
        5000));
    release.set_value();
    ASSERT_TRUE(outbox.wait_idle(5000));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("b1"), QStringLiteral("a1"), QStringLiteral("a2")}));
}

TEST(ChatOutboxTest, WaitingForUrgentSendsEndsWhenTheyAreMadeOrDropped) {
    ChatOutbox outbox(2);
    EXPECT_TRUE(outbox.wait_urgent(0));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> made{false};
    outbox.post_urgent(QStringLiteral("a"), [&] {
        released.wait();
        made = true;
    });
    // An ordinary send, however long, is not waited for.
    outbox.post(QStringLiteral("b"), [&] { released.wait(); });
    EXPECT_FALSE(outbox.wait_urgent(50));
    release.set_value();
    EXPECT_TRUE(outbox.wait_urgent(5000));
    EXPECT_TRUE(made);

    // One that throws, and ones that a stop drops before they begin, count as done too.
    outbox.on_error = [](const std::exception&) {};
    outbox.post_urgent(QStringLiteral("c"), [] { throw std::runtime_error("refused"); });
    EXPECT_TRUE(outbox.wait_urgent(5000));
    std::promise<void> hold;
    std::shared_future<void> held = hold.get_future().share();
    std::atomic<bool> holding{false};
    outbox.post_urgent(QStringLiteral("d"), [&] {
        holding = true;
        held.wait();
    });
    ASSERT_TRUE(test_support::wait_until([&] { return holding.load(); }, 5000));
    std::atomic<bool> dropped_ran{false};
    outbox.post_urgent(QStringLiteral("d"), [&] { dropped_ran = true; });
    EXPECT_FALSE(outbox.wait_urgent(50));
    outbox.stop();
    hold.set_value();
    EXPECT_TRUE(outbox.wait_urgent(5000));
    EXPECT_FALSE(dropped_ran);
}

TEST(ChatOutboxTest, UrgentSendsGoFirstAndOrdinaryOnesNeverTakeEveryThread) {
    ChatOutbox outbox(4);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    QStringList sent;
    const auto note = [&](const QString& what) {
        std::lock_guard lock(mutex);
        sent << what;
    };
    const auto sent_now = [&] {
        std::lock_guard lock(mutex);
        return sent;
    };
    // Ordinary sends that hang (a file upload, a retried text) in four chats: at most three run.
    for (const char* chat : {"a", "b", "c", "d"}) {
        outbox.post(QString::fromLatin1(chat), [&, chat] {
            note(QString::fromLatin1(chat) + QStringLiteral("1"));
            released.wait();
        });
    }
    ASSERT_TRUE(test_support::wait_until([&] { return sent_now().size() == 3; }, 5000));
    outbox.post(QStringLiteral("a"), [&] { note(QStringLiteral("a2")); });
    // An acknowledgement in a fifth chat goes out at once on the thread kept for it.
    outbox.post_urgent(QStringLiteral("e"), [&] { note(QStringLiteral("e-ack")); });
    ASSERT_TRUE(test_support::wait_until([&] { return sent_now().contains(QStringLiteral("e-ack")); }, 5000));
    EXPECT_EQ(sent_now().size(), 4);
    // One in a chat whose ordinary send hangs goes beside it, ahead of the chat's waiting ones.
    outbox.post_urgent(QStringLiteral("a"), [&] { note(QStringLiteral("a-ack")); });
    ASSERT_TRUE(test_support::wait_until([&] { return sent_now().contains(QStringLiteral("a-ack")); }, 5000));
    EXPECT_FALSE(sent_now().contains(QStringLiteral("a2")));
    release.set_value();
    ASSERT_TRUE(outbox.wait_idle(5000));
    const QStringList all = sent_now();
    EXPECT_EQ(all.size(), 7);
    EXPECT_LT(all.indexOf(QStringLiteral("a1")), all.indexOf(QStringLiteral("a-ack")));
    EXPECT_LT(all.indexOf(QStringLiteral("a-ack")), all.indexOf(QStringLiteral("a2")));
}

}  // namespace
