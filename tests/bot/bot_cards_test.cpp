// The live card of each message: its versions, its button and its fall-back to text.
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
#include "words.h"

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

// Two messages run through one bot: a single link for the pacing and the end state, then three
// links with a failure in the middle. The script body runs in a subshell for each link, so the
// exit 1 for "bad" ends only that link and b is still fetched after it.
TEST_F(BotTest, OneCardFollowsTheLinksWhileFilesArriveAsFiles) {
    // Progress for about four seconds, then the file; a link with "bad" fails with a known cause.
    engine(QStringLiteral(
        "case \"$link\" in *bad*) echo 'ERROR: [x] 1: HTTP Error 404: Not Found' >&2; exit 1;; esac\n"
        "for i in 1 2 3 4 5 6 7 8; do echo \"__TVL_PROGRESS__: ${i}0.0%|1.00MiB/s|00:0$((9 - i))\"; "
        "sleep 0.5; done\n"
        "head -c 2048 /dev/zero > \"$out/${link##*/}.mp4\"; echo "
        "\"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n"));
    // Declared before the bot so that it is destroyed after it: the transport's functions hold a
    // pointer to the recorder, and the bot may call them until it is gone.
    CardRecorder recorder;
    auto b = bot();
    b->replies().set_card_transport(recorder.transport());

    const QString one = new_chat();
    b->intake().on_message(message(one, QStringLiteral("https://x.com/v/clip")));
    // wait_title looks only at the newest version and gives back whatever it has after 30 seconds
    // without failing by itself, so the assertions that follow are what catch a card that never
    // got there.
    const auto versions = recorder.wait_title(one, text("1/1 完成"));
    ASSERT_GE(versions.size(), 3u);
    // The size is rounded to one decimal: 2048 bytes are about 0.002 MB and show as 0.0.
    EXPECT_EQ(CardRecorder::rows_of(versions.back().card),
              QStringList{text("**1.** https://x.com/v/clip\n已发送：clip.mp4（0.0 MB）")});
    EXPECT_TRUE(buttons_absent(versions.back().card));
    // Progress alone goes out at most every two seconds (the pacing itself is tested on its own
    // clock; here arrival times carry the outbox's delays, so the count is what is checked).
    int downloading = 0;
    // Versions without a progress row, such as the last one with the sent file, are skipped;
    // value(0) gives an empty string for a card without rows, so it is skipped too.
    for (const auto& version : versions) {
        const QString row = CardRecorder::rows_of(version.card).value(0);
        if (!row.contains(text("下载中 "))) continue;
        ++downloading;
        EXPECT_TRUE(row.contains(QStringLiteral("1.00MiB/s"))) << row.toStdString();
    }
    EXPECT_GE(downloading, 1);
    // A span of s seconds holds at most s/2 + 1 updates spaced two seconds apart, and one more is
    // allowed as slack. For a span of 4.6 seconds that is int(2.3) + 2 = 4, while the engine
    // printed eight progress lines.
    EXPECT_LE(downloading, int((versions.back().at - versions.front().at) / 2.0) + 2);
    // The chat got the file and no text.
    const QStringList got = bot_test::wait_replies(*fake_, one, 1);
    ASSERT_EQ(settled_replies(one).size(), 1);
    EXPECT_TRUE(got[0].startsWith(QStringLiteral("file:")));
    // Nothing changes any more: no more updates.
    QThread::msleep(2500);
    // The pause is longer than the two-second pacing, so a progress update still held back when
    // the file was sent would have shown up as an extra version by now.
    EXPECT_EQ(recorder.versions_in(one).size(), versions.size());

    const QString three = new_chat();
    b->intake().on_message(
        message(three, QStringLiteral("https://x.com/v/a https://x.com/v/bad https://x.com/v/b")));
    const auto last = recorder.wait_title(three, text("2/3 完成，1 个失败")).back().card;
    // The cause is looked up from the bare HTTP error, and the expected row takes its wording from
    // the same tables as the bot, so rewording an explanation does not break this test.
    const auto cause = download::cause_of(QStringLiteral("HTTP Error 404"));
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(
        CardRecorder::rows_of(last),
        (QStringList{text("**1.** https://x.com/v/a\n已发送：a.mp4（0.0 MB）"),
                     text("**2.** https://x.com/v/bad\n失败：ERROR: [x] 1: HTTP Error 404: Not Found\n") +
                         words::cause(*cause) + QLatin1Char('\n') + words::fix(*cause),
                     text("**3.** https://x.com/v/b\n已发送：b.mp4（0.0 MB）")}));
    // A mixed result has its own header colour: two links were sent and one failed.
    EXPECT_EQ(last[QStringLiteral("header")][QStringLiteral("template")].toString(),
              QStringLiteral("orange"));
}

// With refuse set, the recorder returns an empty message id for the first card, which is how a
// failed send looks to the bot. It must then tell the whole story of the message in text, in link
// order.
TEST_F(BotTest, ARefusedCardLeavesTheTextRepliesOfThatMessage) {
    // For "bad" the script prints nothing and still exits 0, so the failure has to be noticed from
    // the missing file line, not from an exit code or an error text. The good file is 1572864
    // bytes, 1.5 times 1048576, hence the 1.5 MB below.
    engine(
        QStringLiteral("case \"$link\" in *good*) head -c 1572864 /dev/zero > \"$out/clip.mp4\"; "
                       "echo \"__DOWNLOADED_FILE__:$out/clip.mp4\";; esac\nexit 0\n"));
    CardRecorder recorder;
    recorder.refuse = true;
    auto b = bot();
    b->replies().set_card_transport(recorder.transport());
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/bad"), QStringLiteral("https://x.com/good")});
    const QStringList got = bot_test::replies(*fake_, chat);
    // Fatal, because the lines below index the list. The five are the receipt, the failure of link
    // 1, the file of link 2, its text and the closing count.
    ASSERT_EQ(got.size(), 5) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(got[0], text("text:已收到 2 个链接，正在下载…"));
    EXPECT_EQ(got[1], text("text:第 1 个链接下载失败。\n平台未返回可下载的视频。"));
    EXPECT_TRUE(got[2].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(got[3], text("text:下载完成：clip.mp4（1.5 MB）"));
    EXPECT_EQ(got[4], text("text:任务结束：成功 1/2。"));
}

// The engine holds on its first link, so the cancel meets one link in progress and one never
// started. A second chat's download runs alongside to show that a cancel reaches only its own
// message.
TEST_F(BotTest, OnlyTheSendersPressOnItsOwnCardCancels) {
    const QString pids = scratch_.filePath(QStringLiteral("pids"));
    // The other chat's run leaves no unfinished file, so that the cancelled card lists only its own.
    engine(QStringLiteral("echo $$ >> %1\ncase \"$link\" in *other) ;; *) head -c 5000 /dev/zero > "
                          "\"$out/${link##*/}.mp4.part\";; esac\nsleep 60 & echo $! >> %1\nwait\n")
               .arg(pids));
    CardRecorder recorder;
    // With an allow-list: ou_b may use the bot, ou_c may not.
    auto b = bot({{"allowed_ids", "ou_a，ou_b"}});
    b->replies().set_card_transport(recorder.transport());
    const QString chat = new_chat(), other = new_chat();
    const MessageEvent event =
        message(chat, QStringLiteral("https://x.com/c/1 https://x.com/c/2"), QStringLiteral("ou_a"));
    b->intake().on_message(event);
    b->intake().on_message(message(other, QStringLiteral("https://x.com/c/other"), QStringLiteral("ou_a")));
    // Each run writes two process ids, the script's own ($$ stays that of the script inside a
    // subshell) and that of its sleep. Two runs make four lines; the second link of the first
    // message adds none, since the first one is still waiting.
    ASSERT_TRUE(test_support::wait_until([&] { return lines_of(pids).size() == 4; }, 20000));
    // The third refused press below needs the id of the other chat's card, and card_in gives an
    // empty string until that card has been sent.
    ASSERT_TRUE(test_support::wait_until([&] { return !recorder.card_in(other).isEmpty(); }, 10000));
    const QJsonObject value = bot::cancel_value(event.message_id);
    // The button value names the same message in every press; only the user and the chat vary.
    // Card id and chat id always belong together, so a press from the other chat differs from a
    // real one only in the message its value names.
    const auto press = [&](const char* who, const QString& in_chat) {
        feishu::CardActionEvent action;
        action.operator_open_id = QString::fromUtf8(who);
        action.action_value = value;
        action.open_chat_id = in_chat;
        action.open_message_id = recorder.card_in(in_chat);
        return b->intake().on_card_action(action);
    };

    // A stranger, an allowed user who did not send it, and the sender's press that names this message
    // from the card in another chat: a toast says who may, nothing stops.
    const struct {
        const char* who;
        QString in_chat;
    } refused_presses[] = {{"ou_c", chat}, {"ou_b", chat}, {"ou_a", other}};
    for (const auto& refused_press : refused_presses) {
        const QJsonObject refused = press(refused_press.who, refused_press.in_chat);
        EXPECT_EQ(refused[QStringLiteral("toast")][QStringLiteral("type")].toString(),
                  QStringLiteral("error"))
            << refused_press.who;
        EXPECT_EQ(refused[QStringLiteral("toast")][QStringLiteral("content")].toString(),
                  text("只有发送这条消息的人可以取消。"));
        // No card in the answer means that a refused press does not change what the chat sees,
        // button included.
        EXPECT_FALSE(refused.contains(QStringLiteral("card")));
    }
    for (const QString& pid : lines_of(pids)) EXPECT_TRUE(alive(pid));
    // The tracker counts messages here, not links: three links are pending, but in two messages.
    EXPECT_EQ(b->tracker().running(), 2);

    // The answer to the press already carries the replacement card without its button, so the
    // sender sees the cancel at once, before the engine has ended.
    const QJsonObject answer = press("ou_a", chat);
    EXPECT_EQ(answer[QStringLiteral("toast")][QStringLiteral("type")].toString(), QStringLiteral("success"));
    const QJsonObject shown = answer[QStringLiteral("card")][QStringLiteral("data")].toObject();
    EXPECT_EQ(CardRecorder::title_of(shown), text("正在取消…"));
    EXPECT_TRUE(buttons_absent(shown));

    // Only the first link had written a .part file, so only its row names one; the second was
    // cancelled before it began.
    const auto last = recorder.wait_title(chat, text("0/2 完成，2 个已取消")).back().card;
    EXPECT_EQ(
        CardRecorder::rows_of(last),
        (QStringList{
            text("**1.** https://x.com/c/1\n已取消\n未完成的文件（再次发送链接可继续下载）：1.mp4.part"),
            text("**2.** https://x.com/c/2\n已取消")}));
    // Its engine ended, and is reaped soon after (an orphaned child is reaped by init); the other
    // chat's goes on.
    const QStringList started = lines_of(pids);
    // The two runs write their ids in no fixed order, so the test counts how many of the four have
    // gone instead of picking them by position. Exactly two must go: the script and the sleep of
    // the cancelled run.
    int ended = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            ended = int(std::count_if(started.begin(), started.end(),
                                      [](const QString& pid) { return !alive(pid); }));
            return ended == 2;
        },
        10000));
    EXPECT_EQ(b->tracker().running(), 1);
    // Still two engine starts: cancelling did not launch another run for the link that was left.
    EXPECT_EQ(runs().size(), 2);
    EXPECT_TRUE(settled_replies(chat).isEmpty());
    // Pressed again once it has ended.
    EXPECT_EQ(press("ou_a", chat)[QStringLiteral("toast")][QStringLiteral("type")].toString(),
              QStringLiteral("info"));
}

// Here the cards go through the bot's own platform client and events arrive over the fake's
// socket, so this covers the wire format that the recorder in the other tests bypasses.
TEST_F(BotTest, TheLiveCardOnThePlatformAndItsButtonOverTheLongConnection) {
    const QString pids = scratch_.filePath(QStringLiteral("pids"));
    engine(QStringLiteral(
               "case \"$link\" in *slow*) echo $$ >> %1; head -c 100 /dev/zero > \"$out/slow.mp4.part\"; "
               "sleep 60 & echo $! >> %1; wait; exit 1;; esac\n"
               "for i in 1 2 3 4 5 6; do echo \"__TVL_PROGRESS__: ${i}0.0%|2.00MiB/s|00:0$((7 - i))\"; "
               "sleep 0.5; done\n"
               "head -c 2048 /dev/zero > \"$out/clip.mp4\"; echo \"__DOWNLOADED_FILE__:$out/clip.mp4\"\n")
               .arg(pids));
    auto b = bot(Json::object(), true);
    std::thread serving([&] { b->run(); });
    // A failed ASSERT returns from the test at once, and destroying a thread that is still
    // joinable ends the whole program. This guard is declared last, so it is destroyed first: it
    // stops the bot and joins the thread while both still exist.
    struct Stop {
        FeishuDownloadBot& bot;
        std::thread& thread;
        ~Stop() {
            bot.stop();
            thread.join();
        }
    } stop{*b, serving};
    // Events are pushed over the bot's socket, so the first push has to wait until one is open.
    ASSERT_TRUE(fake_->wait_until(
        [](const QJsonObject& r) { return r[QStringLiteral("open_sockets")].toInt() >= 1; }, 20000));

    const QString chat = new_chat();
    fake_->push_message({{QStringLiteral("chat_id"), chat},
                         {QStringLiteral("text"), QStringLiteral("https://x.com/v/clip")},
                         {QStringLiteral("sender_open_id"), QStringLiteral("ou_a")}});
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const auto versions = bot_test::card_versions(*fake_, chat);
            return !versions.isEmpty() && CardRecorder::title_of(versions.last()) == text("1/1 完成");
        },
        30000));
    const auto versions = bot_test::card_versions(*fake_, chat);
    EXPECT_EQ(CardRecorder::title_of(versions.first()), text("0/1 完成"));
    // Feishu needs this flag for a card that is updated after it was sent and looks the same to
    // everyone in the chat.
    EXPECT_TRUE(versions.first()[QStringLiteral("config")][QStringLiteral("update_multi")].toBool());
    EXPECT_EQ(CardRecorder::rows_of(versions.last()),
              QStringList{text("**1.** https://x.com/v/clip\n已发送：clip.mp4（0.0 MB）")});
    bool progress_shown = false;
    for (const QJsonObject& version : versions)
        progress_shown =
            progress_shown || CardRecorder::rows_of(version).value(0).contains(QStringLiteral("2.00MiB/s"));
    EXPECT_TRUE(progress_shown);
    // The platform refused no update, and the chat holds the card and the file, no text.
    for (const QJsonValue& update : fake_->updates())
        EXPECT_FALSE(update.toObject().contains(QStringLiteral("refused")));
    const QStringList got = settled_replies(chat);
    // The card itself counts as a message here, so the file is the second entry. With the
    // recorder, cards never reach the fake, which is why the first test expects one.
    ASSERT_EQ(got.size(), 2) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(got[1].startsWith(QStringLiteral("file:")));

    // Help comes on a card too, and not also in text.
    const QString asking = new_chat();
    fake_->push_message({{QStringLiteral("chat_id"), asking},
                         {QStringLiteral("text"), QStringLiteral("帮助")},
                         {QStringLiteral("sender_open_id"), QStringLiteral("ou_a")}});
    ASSERT_TRUE(
        test_support::wait_until([&] { return !bot_test::card_versions(*fake_, asking).isEmpty(); }, 10000));
    const QJsonObject help = bot_test::card_versions(*fake_, asking).first();
    EXPECT_EQ(bot_test::card_title(help), bot::MSG_HELP_TITLE);
    EXPECT_EQ(CardRecorder::rows_of(help), QStringList{bot::MSG_HELP});
    EXPECT_EQ(settled_replies(asking).size(), 1);

    // A press on the button of a running download: only its sender may.
    const QString slow = new_chat();
    fake_->push_message({{QStringLiteral("chat_id"), slow},
                         {QStringLiteral("text"), QStringLiteral("https://x.com/v/slow")},
                         {QStringLiteral("sender_open_id"), QStringLiteral("ou_a")}});
    ASSERT_TRUE(test_support::wait_until([&] { return lines_of(pids).size() == 2; }, 20000));
    QJsonObject value;
    // The value is read from the button on the newest card instead of being built with
    // cancel_value, so the press sends back exactly what the platform was given.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const auto shown = bot_test::card_versions(*fake_, slow);
            if (shown.isEmpty()) return false;
            for (const QJsonValue& element : shown.last()[QStringLiteral("elements")].toArray()) {
                if (element[QStringLiteral("tag")].toString() == QStringLiteral("action"))
                    value = element[QStringLiteral("actions")][0][QStringLiteral("value")].toObject();
            }
            return !value.isEmpty();
        },
        20000));
    // push_card returns the id of the pushed frame, and ack_of waits up to ten seconds for the
    // acknowledgement with that id. The bot's toast and card travel inside it; without an
    // acknowledgement the result is an empty object and the checks below fail.
    const auto press = [&](const QString& who) {
        const QJsonObject pushed =
            fake_->push_card({{QStringLiteral("operator_open_id"), who},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("open_message_id"), bot_test::card_message_id(*fake_, slow)},
                              {QStringLiteral("open_chat_id"), slow}});
        return ack_of(*fake_, pushed[QStringLiteral("message_id")].toString())[QStringLiteral("response")]
            .toObject();
    };
    // No allow-list is set for this bot, so ou_b is turned away only for not being the sender.
    const QJsonObject refused = press(QStringLiteral("ou_b"));
    EXPECT_EQ(refused[QStringLiteral("toast")][QStringLiteral("content")].toString(),
              bot::MSG_ONLY_SENDER_CANCELS);
    for (const QString& pid : lines_of(pids)) EXPECT_TRUE(alive(pid));
    const QJsonObject answer = press(QStringLiteral("ou_a"));
    EXPECT_EQ(answer[QStringLiteral("toast")][QStringLiteral("type")].toString(), QStringLiteral("success"));
    EXPECT_EQ(CardRecorder::title_of(answer[QStringLiteral("card")][QStringLiteral("data")].toObject()),
              text("正在取消…"));
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const auto shown = bot_test::card_versions(*fake_, slow);
            return !shown.isEmpty() && CardRecorder::title_of(shown.last()) == text("0/1 完成，1 个已取消");
        },
        20000));
    EXPECT_EQ(
        CardRecorder::rows_of(bot_test::card_versions(*fake_, slow).last()),
        QStringList{text(
            "**1.** https://x.com/v/slow\n已取消\n未完成的文件（再次发送链接可继续下载）：slow.mp4.part")});
    // Both the script and its sleep must be gone, so the cancel has to end the engine's child as
    // well and not just the script.
    for (const QString& pid : lines_of(pids))
        EXPECT_TRUE(test_support::wait_until([&] { return !alive(pid); }, 10000)) << pid.toStdString();
}

// The engines wait for release files, so the test decides when each run ends and the queue stands
// still while its places are read.
TEST_F(BotTest, QueuePlacesCountLinksAheadOnTheFirstCardAndOnItsUpdates) {
    // Every run holds until its own release file exists.
    engine(QStringLiteral("while [ ! -f %1/release-${link##*/} ]; do sleep 0.05; done\n"
                          "head -c 100 /dev/zero > \"$out/${link##*/}.mp4\"\n"
                          "echo \"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n")
               .arg(scratch_.path()));
    const auto release = [&](const char* name) {
        test_support::write_file(scratch_.filePath(QStringLiteral("release-") + QString::fromUtf8(name)),
                                 "go");
    };
    CardRecorder recorder;
    auto b = bot();
    b->replies().set_card_transport(recorder.transport());
    for (int i = 0; i < 3; ++i)
        b->intake().on_message(message(new_chat(), QStringLiteral("https://x.com/p/busy%1").arg(i)));
    // The three runs must be logged as started before more is queued; otherwise the places counted
    // below would depend on timing.
    ASSERT_TRUE(test_support::wait_until([&] { return runs().size() == 3; }, 20000));

    const QString pair = new_chat(), single = new_chat();
    // The order of these two calls matters: the pair has to be ahead of the single link in the
    // queue.
    b->intake().on_message(message(pair, QStringLiteral("https://x.com/p/a https://x.com/p/b")));
    b->intake().on_message(message(single, QStringLiteral("https://x.com/p/c")));
    // Reads the newest version only. A chat without a card gives an empty list, whose value(0) is
    // an empty string, so the checks fail instead of reading out of range.
    const auto rows = [&](const QString& chat) {
        const auto versions = recorder.versions_in(chat);
        return versions.empty() ? QStringList() : CardRecorder::rows_of(versions.back().card);
    };
    ASSERT_TRUE(test_support::wait_until([&] { return rows(single).size() == 1; }, 10000));
    // Three runs under way, then the pair's two links.
    EXPECT_TRUE(rows(pair).value(0).contains(text("排队中，前面还有 3 个")))
        << rows(pair).join('|').toStdString();
    EXPECT_TRUE(rows(pair).value(1).contains(text("排队中，前面还有 4 个")))
        << rows(pair).join('|').toStdString();
    // Three runs plus both links of the pair make 5. Counting messages instead of links would give
    // 4.
    EXPECT_TRUE(rows(single).value(0).contains(text("排队中，前面还有 5 个")))
        << rows(single).join('|').toStdString();

    // One run ends and the pair's first link takes its slot: still three runs, and only the pair's
    // second link waits before the single one.
    release("busy0");
    // Ahead of the single link are now busy1, busy2 and a, which are running, and b, which waits:
    // 4. Its card has to be updated although nothing happened to its own message.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return rows(single).value(0).contains(text("排队中，前面还有 4 个")); }, 10000))
        << rows(single).join('|').toStdString();
    EXPECT_TRUE(rows(pair).value(1).contains(text("排队中，前面还有 3 个")))
        << rows(pair).join('|').toStdString();

    // Links still queued find their release file already there and finish as soon as they start.
    // Waiting for both final titles lets the runs end before the bot and the scratch folder are
    // taken down.
    for (const char* name : {"busy1", "busy2", "a", "b", "c"}) release(name);
    recorder.wait_title(single, text("1/1 完成"));
    recorder.wait_title(pair, text("2/2 完成"));
}

}  // namespace
