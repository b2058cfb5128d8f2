// Cancelling a message, by its sender or by the worker's stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bot_fixture.h"
#include "bot_replies.h"
#include "error_causes.h"
#include "errors.h"
#include "fake_engine.h"
#include "fake_feishu.h"
#include "feishu_bot.h"
#include "filename_policy.h"
#include "media_compat.h"
#include "media_test_support.h"
#include "platform_utils.h"
#include "process_runner.h"
#include "test_support.h"

using bot::FeishuDownloadBot;
using bot_test::ack_of;
using bot_test::alive;
using bot_test::BotTest;
using bot_test::buttons_absent;
using bot_test::CardRecorder;
using bot_test::Json;
using bot_test::lines_of;
using bot_test::text;
using feishu::MessageEvent;

namespace {

TEST_F(BotTest, ShutdownStopsRunningAndWaitingWork) {
    const QString pid_file = scratch_.filePath(QStringLiteral("engine.pids"));
    // Each run adds its shell's process id as a line of its own and then blocks, so the lines in
    // the file count the runs that have started.
    engine(QStringLiteral("echo $$ >> %1\nsleep 60 & wait\n").arg(pid_file));
    auto b = bot();
    const QString chat = new_chat();
    // Five chats with five different links, so no run is shared: three take the slots and two are
    // left waiting.
    for (int i = 0; i < 5; ++i)
        b->intake().on_message(message(new_chat(), QStringLiteral("https://x.com/a/status/%1").arg(i)));
    ASSERT_TRUE(test_support::wait_until(
        [&] { return QString::fromUtf8(test_support::read_file(pid_file)).count(QLatin1Char('\n')) == 3; },
        20000));
    EXPECT_TRUE(b->shutdown());
    // Checked straight after shutdown returns, without polling: by then the running work must have
    // ended and the waiting work been dropped.
    EXPECT_EQ(b->tracker().running(), 0);
    EXPECT_EQ(b->tracker().waiting(), 0);
    // A process keeps its /proc entry until its parent has collected it, so the engines must be
    // reaped and not just killed. Empty parts are skipped because the final newline would leave
    // one, and the bare "/proc/" exists.
    for (const QString& pid :
         QString::fromUtf8(test_support::read_file(pid_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid)) << pid.toStdString();
    // No more intake once stopped.
    b->intake().on_message(message(chat, QStringLiteral("https://x.com/late")));
    // This chat was not used before the stop, so any reply in it could only come from the late
    // message.
    EXPECT_TRUE(settled_replies(chat).isEmpty());
    // Still the three from before: neither the two waiting links nor the late one started an
    // engine.
    EXPECT_EQ(runs().size(), 3);
}

TEST_F(BotTest, CancelStopsTheRunningLinkAndDropsTheWaitingOnes) {
    // The engine leaves an unfinished file and waits on a child of its own.
    const QString pids = scratch_.filePath(QStringLiteral("pids"));
    engine(QStringLiteral("echo $$ >> %1\nhead -c 5000 /dev/zero > \"$out/${link##*/}.mp4.part\"\n"
                          "sleep 60 & echo $! >> %1\nwait\n")
               .arg(pids));
    auto b = bot();
    const QString chat = new_chat();
    b->intake().on_message(message(chat,
                                   QStringLiteral("https://x.com/a/1 https://x.com/a/2 https://x.com/a/3"),
                                   QStringLiteral("ou_a")));
    // The second line is written after the partial file, so from here on both processes and
    // 1.mp4.part exist.
    ASSERT_TRUE(test_support::wait_until([&] { return lines_of(pids).size() == 2; }, 20000));

    // Someone else in the chat may not.
    b->intake().on_message(message(chat, text("取消"), QStringLiteral("ou_b")));
    // wait_replies is given the chat's total so far: the first reply belongs to the links, the
    // second is the refusal. value(1) gives an empty string if it is missing, so the test fails
    // instead of crashing.
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 2).value(1),
              QStringLiteral("text:") + bot::MSG_ONLY_OWN_CANCELLED);
    // The refusal must not have touched the download: shell and child both still run.
    for (const QString& pid : lines_of(pids)) EXPECT_TRUE(alive(pid)) << pid.toStdString();

    // The command also counts when a mention stands before it.
    b->intake().on_message(message(chat, text("@_user_1 取消"), QStringLiteral("ou_a")));
    const QStringList got = bot_test::wait_replies(*fake_, chat, 5);
    // Skips the first reply and the refusal. The rest must come in this order: the stopped link
    // with its partial file, the 2 that had not begun, then the end, 0 of 1 + 2 = 3.
    EXPECT_EQ(
        got.mid(2),
        (QStringList{text("text:第 1 个链接已取消。\n未完成的文件（再次发送链接可继续下载）：\n1.mp4.part"),
                     text("text:另有 2 个链接未开始，已取消。"), text("text:任务结束：成功 0/3。")}));
    // Both ids are checked, since ending only the shell would leave its sleep running for up to a
    // minute. Polled, as the processes may go a little after the replies.
    for (const QString& pid : lines_of(pids))
        EXPECT_TRUE(test_support::wait_until([&] { return !alive(pid); }, 10000)) << pid.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("1.mp4.part"))));
    EXPECT_EQ(runs().size(), 1);
    EXPECT_EQ(b->tracker().running(), 0);
    EXPECT_EQ(b->tracker().waiting(), 0);
    // Nothing is left to cancel now.
    b->intake().on_message(message(chat, text("取消"), QStringLiteral("ou_a")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 6).value(5), text("text:没有正在进行的下载。"));
}

TEST_F(BotTest, CancelWhileWaitingAndOfALinkAnotherMessageShares) {
    // Runs hold until released, so that the three slots stay full.
    const QString release = scratch_.filePath(QStringLiteral("release"));
    // Only the existence of the release file counts, not its content; writing it once lets every
    // held run finish. The last echo reports the finished file's path to the bot.
    engine(QStringLiteral("while [ ! -f %1 ]; do sleep 0.05; done\n"
                          "head -c 100 /dev/zero > \"$out/${link##*/}.mp4\"\n"
                          "echo \"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n")
               .arg(release));
    // The two ids are separated by a full-width comma, which has to work as a separator.
    auto b = bot({{"allowed_ids", "ou_a，ou_b"}});
    const QString shared_one = new_chat(), shared_two = new_chat(), waiting = new_chat();
    b->intake().on_message(
        message(shared_one, QStringLiteral("https://x.com/s/shared"), QStringLiteral("ou_a")));
    b->intake().on_message(
        message(shared_two, QStringLiteral("https://x.com/s/shared"), QStringLiteral("ou_a")));
    for (int i = 0; i < 2; ++i)
        b->intake().on_message(message(new_chat(), QStringLiteral("https://x.com/s/busy%1").arg(i)));
    b->intake().on_message(message(waiting, QStringLiteral("https://x.com/s/late"), QStringLiteral("ou_a")));
    // Five messages but three runs: the shared link takes one slot for its two chats, busy0 and
    // busy1 take the others, and late is left waiting.
    ASSERT_TRUE(test_support::wait_until([&] { return runs().size() == 3; }, 20000));
    ASSERT_EQ(b->tracker().waiting(), 1);

    // Another allowed sender may use the bot but not end someone else's download.
    b->intake().on_message(message(waiting, text("取消"), QStringLiteral("ou_b")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, waiting, 2).value(1),
              QStringLiteral("text:") + bot::MSG_ONLY_OWN_CANCELLED);
    // The refused request leaves the waiting link in its queue.
    EXPECT_EQ(b->tracker().waiting(), 1);
    // Its sender may: the waiting link goes without a run.
    b->intake().on_message(message(waiting, text("取消"), QStringLiteral("ou_a")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, waiting, 4).mid(2),
              (QStringList{text("text:已取消，1 个链接未开始下载。"), text("text:任务结束：成功 0/1。")}));
    EXPECT_EQ(b->tracker().waiting(), 0);

    // One of two chats waiting for the same run leaves it; the run goes on for the other.
    b->intake().on_message(message(shared_one, text("取消"), QStringLiteral("ou_a")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, shared_one, 3).mid(1),
              (QStringList{text("text:第 1 个链接已取消。"), text("text:任务结束：成功 0/1。")}));
    // Unchanged at 3: the shared run was not stopped, and with late gone nothing else could have
    // taken its slot.
    EXPECT_EQ(b->tracker().running(), 3);
    test_support::write_file(release, "go");
    const QStringList other = bot_test::wait_replies(*fake_, shared_two, 4);
    ASSERT_EQ(other.size(), 4);
    EXPECT_TRUE(other[1].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(other[3], text("text:任务结束：成功 1/1。"));
    // A run's last argument is its link, so this shows that late was dropped without ever reaching
    // the engine.
    for (const QStringList& run : runs()) EXPECT_NE(run.last(), QStringLiteral("https://x.com/s/late"));
}

TEST_F(BotTest, OneOfTwoChatsCancelsASharedLinkAndTheOtherGetsItsFileFromTheSameRun) {
    const QString release = scratch_.filePath(QStringLiteral("release"));
    engine(QStringLiteral("while [ ! -f %1 ]; do sleep 0.05; done\n"
                          "head -c 100 /dev/zero > \"$out/${link##*/}.mp4\"\n"
                          "echo \"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n")
               .arg(release));
    auto b = bot();
    const QString leaving = new_chat(), staying = new_chat();
    const QString link = QStringLiteral("https://x.com/s/both");
    b->intake().on_message(message(leaving, link, QStringLiteral("ou_a")));
    b->intake().on_message(message(staying, link, QStringLiteral("ou_b")));
    // The run is now held on the release file, so the cancel below arrives while both chats depend
    // on it.
    ASSERT_TRUE(test_support::wait_until([&] { return runs().size() == 1; }, 20000));

    b->intake().on_message(message(leaving, text("取消"), QStringLiteral("ou_a")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, leaving, 3).mid(1),
              (QStringList{text("text:第 1 个链接已取消。"), text("text:任务结束：成功 0/1。")}));
    // The leaving chat already has its closing reply, yet the run must still be there for the
    // other.
    EXPECT_EQ(b->tracker().running(), 1);
    test_support::write_file(release, "go");
    const QStringList got = bot_test::wait_replies(*fake_, staying, 4);
    ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(got[1].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(got[3], text("text:任务结束：成功 1/1。"));
    // A second run would also have delivered the file; this proves that it came from the one both
    // chats shared.
    EXPECT_EQ(runs().size(), 1);
    EXPECT_TRUE(test_support::wait_until([&] { return b->tracker().active_count() == 0; }, 5000));
}

TEST_F(BotTest, ALinkSentAgainWhileItsCancelledRunEndsGetsARunOfItsOwn) {
    // The first run takes a while to end once told to stop; the second one downloads.
    const QString first = scratch_.filePath(QStringLiteral("first"));
    // The marker file tells the runs apart: the first creates it and blocks, a later one finds it
    // and downloads. The sleep runs in the background under wait because a shell handles a trapped
    // signal during wait at once, but only after a foreground command has ended. The trap then
    // holds the exit back by a second.
    engine(QStringLiteral(
               "if [ ! -f %1 ]; then touch %1; trap 'sleep 1; exit 1' TERM; sleep 60 & wait; exit 1; fi\n"
               "head -c 100 /dev/zero > \"$out/${link##*/}.mp4\"\n"
               "echo \"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n")
               .arg(first));
    auto b = bot();
    const QString chat = new_chat(), again = new_chat();
    const QString link = QStringLiteral("https://x.com/s/again");
    b->intake().on_message(message(chat, link, QStringLiteral("ou_a")));
    ASSERT_TRUE(test_support::wait_until([&] { return QFileInfo::exists(first); }, 20000));

    b->intake().on_message(message(chat, text("取消"), QStringLiteral("ou_a")));
    // Sent without waiting for the cancel to finish, so the old run may still be in its one-second
    // trap. Joining that run would bring this message the other's end instead of a file.
    b->intake().on_message(message(again, link, QStringLiteral("ou_a")));
    const QStringList resent = bot_test::wait_replies(*fake_, again, 4);
    ASSERT_EQ(resent.size(), 4) << resent.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(resent[1].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(resent[3], text("text:任务结束：成功 1/1。"));
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 3).mid(1),
              (QStringList{text("text:第 1 个链接已取消。"), text("text:任务结束：成功 0/1。")}));
    // The cancelled run and the new one: the resent link was not attached to the first.
    EXPECT_EQ(runs().size(), 2);
    // Ended messages are forgotten as they end: none is left to cancel.
    EXPECT_TRUE(test_support::wait_until([&] { return b->tracker().active_count() == 0; }, 5000));
}

}  // namespace
