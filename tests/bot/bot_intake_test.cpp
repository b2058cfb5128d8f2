// The bot's intake: its configuration, the links and commands it takes from messages, and what it
// refuses.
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

// The fixture's settings, with a few overridden, go through the real constructor, and the getters
// show what it made of them. Both the full-width and the ASCII comma split the id list, and
// entries left blank after trimming are dropped, so "ou_a，ou_b, ,  ," yields two ids.
TEST_F(BotTest, ConfigurationIsReadInItsRules) {
    auto b = bot({{"allowed_ids", "ou_a，ou_b, ,  ,"}, {"browser", "Chrome"}, {"send_files", 0}});
    EXPECT_EQ(b->allowed_ids(), (std::set<QString>{QStringLiteral("ou_a"), QStringLiteral("ou_b")}));
    EXPECT_EQ(b->folder(), folder_);
    EXPECT_TRUE(QFileInfo(folder_).isDir());
    EXPECT_EQ(b->browser(), QStringLiteral("Chrome"));
    EXPECT_FALSE(b->send_files());
    EXPECT_FALSE(b->iphone_compatible());

    // The fixture's configuration names a folder and turns iPhone compatibility off, so both keys
    // have to go before the constructor's own defaults show. An empty list of allowed ids is a
    // valid setting, not an error.
    Json plain = config();
    plain.erase("download_dir");
    plain.erase("iphone_compatible");
    FeishuDownloadBot defaults(plain);
    EXPECT_EQ(defaults.folder(), QDir(home_->home()).filePath(QStringLiteral("Downloads")));
    EXPECT_TRUE(QFileInfo(defaults.folder()).isDir());
    EXPECT_TRUE(defaults.allowed_ids().empty());
    EXPECT_EQ(defaults.browser(), text("不使用"));
    EXPECT_TRUE(defaults.send_files());
    EXPECT_TRUE(defaults.iphone_compatible());

    // A leading "~" stands for the home directory, so "~/Movies/bot" becomes Movies/bot under the
    // test's home.
    plain["download_dir"] = "~/Movies/bot";
    EXPECT_EQ(FeishuDownloadBot(plain).folder(), QDir(home_->home()).filePath(QStringLiteral("Movies/bot")));
}

TEST_F(BotTest, ConfigurationErrorsStopTheConstructor) {
    // No directory can be made below a regular file, so the last case fails whatever rights the
    // test runs with.
    test_support::write_file(scratch_.filePath(QStringLiteral("plain-file")), "x");
    struct Case {
        const char* name;
        Json change;
        std::vector<std::string> remove;
    };
    const std::vector<Case> cases = {
        {"no app id", Json::object(), {"app_id"}},
        {"no secret", Json::object(), {"app_secret"}},
        {"secret that cannot be read", {{"app_secret", "%%% not base64 %%%"}}, {}},
        {"folder below a file",
         {{"download_dir", scratch_.filePath(QStringLiteral("plain-file/sub")).toStdString()}},
         {}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh, complete configuration, so the exception can only come
        // from the one setting changed or removed.
        Json cfg = config(c.change);
        for (const std::string& key : c.remove) cfg.erase(key);
        // The braces matter: as a statement, FeishuDownloadBot(cfg) would declare a new variable
        // named cfg instead of building a bot from the configuration.
        EXPECT_THROW(FeishuDownloadBot{cfg}, tovalo::AppError) << c.name;
    }
}

TEST_F(BotTest, SupportedHosts) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://www.youtube.com/watch?v=1", true},
        {"https://youtu.be/abc", true},
        {"HTTPS://WWW.TIKTOK.COM/@u/video/1", true},
        {"https://m.facebook.com/watch/?v=1", true},
        {"https://fb.watch/x", true},
        {"https://www.instagram.com/reel/x/", true},
        {"https://twitter.com/a/status/1", true},
        {"https://x.com/a/status/1", true},
        {"https://youtube.com./watch?v=1", true},
        {"https://user:pw@x.com:443/a", true},
        {"https://x.com@evil.example/a", false},
        {"https://notyoutube.com/watch", false},
        {"https://youtube.com.evil.example/", false},
        {"https://evil.example/?u=https://youtube.com", false},
        {"https://vimeo.com/1", false},
        {"youtube.com/watch", false},
    };
    for (const auto& [link, expected] : cases) EXPECT_EQ(bot::supported_link(text(link)), expected) << link;
}

TEST_F(BotTest, LinksOfAText) {
    // Links come back in the order of the text, without the brackets, quotes and punctuation
    // around them. The cap of five counts supported links only: of the eight in the long case the
    // two vimeo ones take no place, x.com/1 to x.com/5 are kept and x.com/6 is dropped. A link
    // given twice stays twice.
    const std::vector<std::pair<const char*, QStringList>> cases = {
        {"看看这个 https://youtu.be/a。 还有 https://x.com/b，\n谢谢",
         {QStringLiteral("https://youtu.be/a"), QStringLiteral("https://x.com/b")}},
        {"(see https://fb.watch/c)!? and <https://tiktok.com/d>",
         {QStringLiteral("https://fb.watch/c"), QStringLiteral("https://tiktok.com/d")}},
        {"'https://youtube.com/e' \"https://x.com/f\"",
         {QStringLiteral("https://youtube.com/e"), QStringLiteral("https://x.com/f")}},
        {"https://vimeo.com/1 https://x.com/1 https://vimeo.com/2 https://x.com/2 https://x.com/3 "
         "https://x.com/4 https://x.com/5 https://x.com/6",
         {QStringLiteral("https://x.com/1"), QStringLiteral("https://x.com/2"),
          QStringLiteral("https://x.com/3"), QStringLiteral("https://x.com/4"),
          QStringLiteral("https://x.com/5")}},
        {"https://x.com/1 https://x.com/1",
         {QStringLiteral("https://x.com/1"), QStringLiteral("https://x.com/1")}},
        {"no links at all", {}},
        // Any Unicode space ends a link, and the trailing marks go after that.
        {"看 https://youtu.be/a\u3000https://x.com/b",
         {QStringLiteral("https://youtu.be/a"), QStringLiteral("https://x.com/b")}},
        {"https://youtu.be/a\u00a0https://x.com/b\u2028https://fb.watch/c\thttps://tiktok.com/d",
         {QStringLiteral("https://youtu.be/a"), QStringLiteral("https://x.com/b"),
          QStringLiteral("https://fb.watch/c"), QStringLiteral("https://tiktok.com/d")}},
        {"https://youtu.be/a。\u3000https://x.com/b！\u2029",
         {QStringLiteral("https://youtu.be/a"), QStringLiteral("https://x.com/b")}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(bot::links_of(text(input)), expected) << input;

    // A link past any real length is no link; a shorter one beside it still counts.
    const QString huge = QStringLiteral("https://x.com/") + QString(5000, QLatin1Char('a'));
    // The long link has 14 + 5000 = 5014 characters. It has to be dropped whole, since a shortened
    // one would point somewhere else.
    EXPECT_EQ(bot::links_of(huge + QStringLiteral(" https://x.com/ok")),
              QStringList{QStringLiteral("https://x.com/ok")});
    EXPECT_TRUE(bot::links_of(huge).isEmpty());
}

TEST_F(BotTest, IntakeRefusesWhatItMust) {
    // The default sender of message() has to be on this list; otherwise the picture and the
    // unsupported link would get the permission reply before their own checks were reached.
    auto b = bot({{"allowed_ids", "ou_a，ou_b"}});
    struct Case {
        const char* name;
        MessageEvent event;
        QString reply;  // empty: no reply at all
    };
    MessageEvent from_app = message(new_chat(), QStringLiteral("https://x.com/1"));
    from_app.sender_type = QStringLiteral("app");
    MessageEvent no_chat = message(QString(), QStringLiteral("https://x.com/1"));
    MessageEvent picture = message(new_chat(), {});
    picture.message_type = QStringLiteral("image");
    picture.content = QStringLiteral("{\"image_key\":\"img_1\"}");
    // The message keeps its usual type and a permitted sender, so only the parsing of its content
    // can stop it.
    MessageEvent broken = message(new_chat(), {});
    broken.content = QStringLiteral("{not json");
    const std::vector<Case> cases = {
        {"application sender", from_app, {}},
        {"no chat", no_chat, {}},
        {"unauthorised sender",
         message(new_chat(), QStringLiteral("https://x.com/1"), QStringLiteral("ou_c")),
         text("你没有使用此下载机器人的权限。")},
        {"letter case of the open id counts",
         message(new_chat(), QStringLiteral("https://x.com/1"), QStringLiteral("OU_A")),
         text("你没有使用此下载机器人的权限。")},
        {"picture", picture, text("请发送公开视频链接，每条消息最多 5 个。")},
        {"no supported link", message(new_chat(), QStringLiteral("https://vimeo.com/1 and text")),
         text("没有识别到支持的视频链接。支持 TikTok、Instagram、Facebook、X 和 YouTube。")},
        {"content that is not JSON", broken, {}},
    };
    // All events go in before any reply is checked, and each case has its own chat, so the replies
    // cannot mix.
    for (const Case& c : cases) b->intake().on_message(c.event);
    for (const Case& c : cases) {
        // Without a chat id there is nowhere to look for a reply; for this case only the count at
        // the end tells how far the event got.
        if (c.event.chat_id.isEmpty()) continue;
        const QStringList expected =
            c.reply.isEmpty() ? QStringList{} : QStringList{QStringLiteral("text:") + c.reply};
        // An expected reply is waited for first, so a slow one is not mistaken for silence.
        if (!c.reply.isEmpty()) bot_test::wait_replies(*fake_, c.event.chat_id, 1);
        EXPECT_EQ(settled_replies(c.event.chat_id), expected) << c.name;
    }
    // Refused messages are remembered; application messages and those without a chat never reach that step.
    EXPECT_EQ(b->intake().seen_count(), 5u);
}

TEST_F(BotTest, RepeatedMessageIsIgnoredForAnHour) {
    // The sender ou_c is not on the list, so every time the message is taken up it gives exactly
    // one refusal and starts no download. That makes the number of replies a count of how often it
    // was handled.
    auto b = bot({{"allowed_ids", "ou_only"}});
    // The clock function holds its own share of the value, so it stays valid for as long as the
    // bot keeps it, and the atomic lets the test move time while another thread reads it.
    auto now = std::make_shared<std::atomic<double>>(1'000'000.0);
    b->intake().set_clock([now] { return now->load(); });
    const QString chat = new_chat();
    const MessageEvent event =
        message(chat, QStringLiteral("https://x.com/1"), QStringLiteral("ou_c"), QStringLiteral("om_dup"));
    b->intake().on_message(event);
    bot_test::wait_replies(*fake_, chat, 1);
    *now = 1'000'000.0 + 3599.0;
    // One second short of the hour the message is still a repeat. Ignoring it must not restart the
    // hour, or the next step, one second later, would be ignored too.
    b->intake().on_message(event);
    EXPECT_EQ(settled_replies(chat).size(), 1);
    *now = 1'000'000.0 + 3600.0;
    // At exactly 3600 seconds the message counts as new. Its old entry is replaced, not joined by
    // a second, so the count stays at one.
    b->intake().on_message(event);
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 2).size(), 2);
    EXPECT_EQ(b->intake().seen_count(), 1u);
}

TEST_F(BotTest, HelpForTheAskingAndForPlainWords) {
    auto b = bot();
    // A mention in front, capitals and spaces at the end do not hide the word. The last text is no
    // help word at all, but holds no link either. Each gets a new chat, so the one reply found
    // there belongs to it.
    for (const char* asked : {"帮助", "help", "@_user_1 HELP ", "你好，这个怎么用？"}) {
        const QString chat = new_chat();
        b->intake().on_message(message(chat, text(asked)));
        EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 1),
                  QStringList{QStringLiteral("text:") + bot::MSG_HELP})
            << asked;
    }
    // The help has to name the same limit of five links that links_of applies.
    EXPECT_TRUE(bot::MSG_HELP.contains(text("最多 5 个")));
    EXPECT_TRUE(bot::MSG_HELP.contains(text("取消")));
}

}  // namespace
