// The bot in this process against the fake Feishu platform, with scripted engines found on PATH
// (the real engine cannot reach the supported hosts from here), and once with the real engine.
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

// Three bots are built from configurations that differ in a few keys. The first shows explicit
// values, the second what missing keys become, the third how a home-relative folder is resolved.
TEST_F(BotTest, ConfigurationIsReadInItsRules) {
    // The list mixes full-width and ASCII commas with blank entries, and only the two real ids may
    // remain. A blank entry kept as an id would make the list non-empty, and an empty list means
    // something else than a filled one. The number 0 turns send_files off.
    auto b = bot({{"allowed_ids", "ou_a，ou_b, ,  ,"}, {"browser", "Chrome"}, {"send_files", 0}});
    EXPECT_EQ(b->allowed_ids(), (std::set<QString>{QStringLiteral("ou_a"), QStringLiteral("ou_b")}));
    EXPECT_EQ(b->folder(), folder_);
    EXPECT_TRUE(QFileInfo(folder_).isDir());
    EXPECT_EQ(b->browser(), QStringLiteral("Chrome"));
    EXPECT_FALSE(b->send_files());
    // This bot gets false from the fixture's base configuration, not from a default: once the key
    // is erased below, the same question is answered with true.
    EXPECT_FALSE(b->iphone_compatible());

    Json plain = config();
    plain.erase("download_dir");
    plain.erase("iphone_compatible");
    // The constructor creates its folder, so the default Downloads directory exists under the
    // fixture's home as soon as the bot does.
    FeishuDownloadBot defaults(plain);
    EXPECT_EQ(defaults.folder(), QDir(home_->home()).filePath(QStringLiteral("Downloads")));
    EXPECT_TRUE(QFileInfo(defaults.folder()).isDir());
    EXPECT_TRUE(defaults.allowed_ids().empty());
    EXPECT_EQ(defaults.browser(), text("不使用"));
    EXPECT_TRUE(defaults.send_files());
    EXPECT_TRUE(defaults.iphone_compatible());

    // A leading ~ stands for the home directory. Left as plain text it would name a folder called
    // "~" below the working directory.
    plain["download_dir"] = "~/Movies/bot";
    EXPECT_EQ(FeishuDownloadBot(plain).folder(), QDir(home_->home()).filePath(QStringLiteral("Movies/bot")));
}

// A bot that could not work must fail while it is being built, with the application's own error
// type, and not at its first message.
TEST_F(BotTest, ConfigurationErrorsStopTheConstructor) {
    // A plain file cannot have children, so a download folder of plain-file/sub can never be
    // created, whatever rights the test runs with.
    test_support::write_file(scratch_.filePath(QStringLiteral("plain-file")), "x");
    // The changes are laid over a working configuration first and the named keys are erased after
    // that, so each case has one single fault.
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
        Json cfg = config(c.change);
        for (const std::string& key : c.remove) cfg.erase(key);
        // The braces matter: FeishuDownloadBot(cfg) as a statement would declare a new variable
        // named cfg instead of building a bot from this one.
        EXPECT_THROW(FeishuDownloadBot{cfg}, tovalo::AppError) << c.name;
    }
}

// The decision is made on the host of the parsed link, not on a search through its text.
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
    // Closing marks, quotes and brackets in ASCII and Chinese are cut from the end of a link.
    // Unsupported links are dropped before the limit of five is applied: of the eight links in the
    // fourth case two are vimeo, six remain, and the sixth is cut off. Repeats are kept, so the
    // same link given twice counts as two.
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
    // The long link has 14 + 5000 = 5014 characters. It is passed over as a whole, not shortened,
    // and the search goes on behind it.
    EXPECT_EQ(bot::links_of(huge + QStringLiteral(" https://x.com/ok")),
              QStringList{QStringLiteral("https://x.com/ok")});
    EXPECT_TRUE(bot::links_of(huge).isEmpty());
}

// Each case goes through the intake alone; no engine is set up, because none of these messages may
// get as far as a download.
TEST_F(BotTest, IntakeRefusesWhatItMust) {
    auto b = bot({{"allowed_ids", "ou_a，ou_b"}});
    // Every case with a chat uses a chat of its own, so a reply can be matched to the message that
    // caused it.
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
    MessageEvent broken = message(new_chat(), {});
    // The type still says text here, so the message passes the type check and fails only when its
    // content is parsed.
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
    // All messages are handed in before any reply is checked, which lets the replies arrive in any
    // order across the chats.
    for (const Case& c : cases) b->intake().on_message(c.event);
    for (const Case& c : cases) {
        // Without a chat id there is nowhere to look for a reply; that case is covered by the
        // count of remembered messages at the end.
        if (c.event.chat_id.isEmpty()) continue;
        const QStringList expected =
            c.reply.isEmpty() ? QStringList{} : QStringList{QStringLiteral("text:") + c.reply};
        // Replies arrive some time after on_message returns. The first wait sees the expected one
        // come in, and the settled list then shows that no second one followed.
        if (!c.reply.isEmpty()) bot_test::wait_replies(*fake_, c.event.chat_id, 1);
        EXPECT_EQ(settled_replies(c.event.chat_id), expected) << c.name;
    }
    // Refused messages are remembered; application messages and those without a chat never reach that step.
    EXPECT_EQ(b->intake().seen_count(), 5u);
}

// The intake's clock is replaced, so an hour passes by assignment and the edge can be tested to
// the second.
TEST_F(BotTest, RepeatedMessageIsIgnoredForAnHour) {
    auto b = bot({{"allowed_ids", "ou_only"}});
    // The clock function holds its own share of the value, because the bot, declared first, is
    // destroyed after this local pointer. The value is atomic since the bot may read the clock on
    // another thread.
    auto now = std::make_shared<std::atomic<double>>(1'000'000.0);
    b->intake().set_clock([now] { return now->load(); });
    const QString chat = new_chat();
    // The fixed message id makes each delivery a repeat of the first. The sender is not on the
    // list, so a delivery that is taken up shows itself as one refusal text and needs no engine.
    const MessageEvent event =
        message(chat, QStringLiteral("https://x.com/1"), QStringLiteral("ou_c"), QStringLiteral("om_dup"));
    b->intake().on_message(event);
    bot_test::wait_replies(*fake_, chat, 1);
    *now = 1'000'000.0 + 3599.0;
    // At 3599 seconds the message is still remembered and the delivery is dropped without a word.
    b->intake().on_message(event);
    EXPECT_EQ(settled_replies(chat).size(), 1);
    *now = 1'000'000.0 + 3600.0;
    // At exactly 3600 seconds the entry has run out, so the limit itself already counts as expired
    // and the message is handled as new.
    b->intake().on_message(event);
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 2).size(), 2);
    // The new delivery takes the place of the expired entry under the same id, so the memory does
    // not grow with repeats.
    EXPECT_EQ(b->intake().seen_count(), 1u);
}

// process() is called directly and returns when the whole message is done, so the replies are read
// without waiting.
TEST_F(BotTest, RepliesInOrderForAFailedAndAGoodLink) {
    // For the bad link the script prints nothing and still exits with 0: a clean exit alone is no
    // success, a file has to be named. The good file has 1,572,864 bytes, which is 1.5 times
    // 1,048,576 and appears as 1.5 MB in the reply.
    engine(
        QStringLiteral("case \"$link\" in *good*) head -c 1572864 /dev/zero > \"$out/clip.mp4\"; "
                       "echo \"__DOWNLOADED_FILE__:$out/clip.mp4\";; esac\nexit 0\n"));
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/bad"), QStringLiteral("https://x.com/good")});
    const QStringList got = bot_test::replies(*fake_, chat);
    // The size is asserted, not just expected, because the lines below index into the list and
    // would run past its end.
    ASSERT_EQ(got.size(), 5) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(got[0], text("text:已收到 2 个链接，正在下载…"));
    EXPECT_EQ(got[1], text("text:第 1 个链接下载失败。\n平台未返回可下载的视频。"));
    ASSERT_TRUE(got[2].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(got[3], text("text:下载完成：clip.mp4（1.5 MB）"));
    EXPECT_EQ(got[4], text("text:任务结束：成功 1/2。"));
    // A file reply is recorded as "file:" and the key of the upload. Cutting the five characters
    // leaves the key, by which the fake platform finds what was uploaded.
    const QJsonObject upload = bot_test::upload_of(*fake_, got[2].mid(5));
    EXPECT_EQ(upload.value(QStringLiteral("file_type")).toString(), QStringLiteral("mp4"));
    EXPECT_EQ(upload.value(QStringLiteral("file_name")).toString(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(upload.value(QStringLiteral("size")).toInteger(), 1572864);
}

TEST_F(BotTest, SizeLimitAndSendFilesOff) {
    engine(QStringLiteral("echo \"__DOWNLOADED_FILE__:$out/${link##*/}\"\nexit 0\n"));
    // This is 30 times 1,048,576 bytes. The limit is inclusive: a file of exactly this size is
    // still sent.
    const qint64 limit = 31'457'280;
    struct Case {
        const char* name;
        qint64 size;
        bool send_files;
        bool sent_as_file;
    };
    const std::vector<Case> cases = {
        {"exactly the limit", limit, true, true},
        {"one byte more", limit + 1, true, false},
        {"sending files off", 1000, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name per case keeps a file left by an earlier case from being taken for this one.
        const QString name = QStringLiteral("f%1.webm").arg(++n);
        const QString path = file_in_folder(name, c.size);
        auto b = bot({{"send_files", c.send_files}});
        const QString chat = new_chat();
        b->process(chat, {QStringLiteral("https://youtu.be/") + name});
        const QStringList got = bot_test::replies(*fake_, chat);
        // The limit and the limit plus one byte both print as 30.0, so the size in the text cannot
        // tell the two apart. The number and kind of the replies do.
        const QString size = QString::number(double(c.size) / 1048576.0, 'f', 1);
        // A sent file gives four replies: acknowledgement, file, confirmation and summary.
        // Otherwise there are three, and the middle one names the path on the host.
        if (c.sent_as_file) {
            ASSERT_EQ(got.size(), 4) << c.name;
            EXPECT_TRUE(got[1].startsWith(QStringLiteral("file:"))) << c.name;
            // A webm goes up under the general type "stream", unlike the mp4 in the test above,
            // which has a type of its own.
            EXPECT_EQ(
                bot_test::upload_of(*fake_, got[1].mid(5)).value(QStringLiteral("file_type")).toString(),
                QStringLiteral("stream"));
            EXPECT_EQ(got[2], text("text:下载完成：%1（%2 MB）").arg(name, size)) << c.name;
        } else {
            ASSERT_EQ(got.size(), 3) << c.name;
            EXPECT_EQ(got[1], text("text:下载完成，文件已保存到主机：\n%1\n大小：%2 MB").arg(path, size))
                << c.name;
        }
        // Whether the file could be sent does not matter to the count: a link whose file was saved
        // is a success.
        EXPECT_EQ(got.last(), text("text:任务结束：成功 1/1。")) << c.name;
    }
}

TEST_F(BotTest, FailureReplyCarriesTheLastErrorLine) {
    // One error line goes to the standard output and two to the error stream, followed by a
    // warning. The reply must take the last ERROR line of the error stream, not the first, not the
    // last line of all and not the one from the output.
    engine(
        QStringLiteral("echo 'ERROR: from output'\necho 'ERROR: first on errors' >&2\n"
                       "echo 'ERROR: last on errors' >&2\necho 'WARNING: not this' >&2\nexit 1\n"));
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    EXPECT_EQ(bot_test::replies(*fake_, chat),
              (QStringList{text("text:已收到 1 个链接，正在下载…"),
                           text("text:第 1 个链接下载失败。\nERROR: last on errors"),
                           text("text:任务结束：成功 0/1。")}));
}

// What the engine prints is only a claim. A named file must really lie in the download folder
// before it may be uploaded to a chat.
TEST_F(BotTest, OnlyFilesInsideTheFolderAreSent) {
    // A file elsewhere on the host, named by a marker line and by a bare line; a link out of the
    // folder pointing at it; and a bare line naming a real download.
    const QString secret_file = scratch_.filePath(QStringLiteral("host-secret.txt"));
    test_support::write_file(secret_file, "do not send");
    const QString inside = file_in_folder(QStringLiteral("real.mp4"), 2048);
    // The link's own path lies in the folder, but its target does not. Comparing path text alone
    // would let it through, so the path has to be resolved first.
    QFile::link(secret_file, QDir(folder_).filePath(QStringLiteral("sneaky.mp4")));
    // arg() replaces both places of %1 with the outside file. The last line wraps the real
    // download in spaces and quotes, which must be stripped before the path can be found.
    engine(QStringLiteral("echo \"__DOWNLOADED_FILE__:%1\"\necho '%1'\necho \"$out/sneaky.mp4\"\n"
                          "echo \"  \\\"$out/real.mp4\\\"  \"\nexit 0\n")
               .arg(secret_file));
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    const QStringList got = bot_test::replies(*fake_, chat);
    // Four replies mean one single upload: each further accepted path would have added a file and
    // a confirmation.
    ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(bot_test::upload_of(*fake_, got[1].mid(5)).value(QStringLiteral("file_name")).toString(),
              QStringLiteral("real.mp4"));
    EXPECT_EQ(got[2], text("text:下载完成：real.mp4（0.0 MB）"));
    // Being refused must not cost a file its existence, and being sent must not either: both are
    // still on the disk.
    EXPECT_TRUE(QFileInfo::exists(secret_file));
    EXPECT_TRUE(QFileInfo::exists(inside));
}

// When the browser's cookies cannot be read, the link gets a second run without them, and nothing
// else on the command line may change.
TEST_F(BotTest, CookieFallbackRunsTheSameListWithoutCookies) {
    // The script looks through its arguments and fails with a cookie database error as soon as it
    // finds the cookie option. It can only succeed in a run that was started without it.
    engine(
        QStringLiteral("for a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && "
                       "{ echo 'ERROR: could not find chrome cookies database' >&2; exit 1; }; done\n"
                       "head -c 100 /dev/zero > \"$out/v.mp4\"; echo \"__DOWNLOADED_FILE__:$out/v.mp4\"\n"));
    auto b = bot({{"browser", "Chrome"}});
    const QString chat = new_chat();
    const QString link = QStringLiteral("https://x.com/a/status/1");
    b->process(chat, {link});

    // The arguments are compared as a whole and in order, so a new, missing or moved option fails
    // here. A deliberate change to the engine's command line has to be repeated in this list.
    QStringList expected = {
        QDir(bin_).filePath(QStringLiteral("yt-dlp")),
        QStringLiteral("--encoding"),
        QStringLiteral("utf-8"),
        QStringLiteral("--newline"),
        QStringLiteral("--no-color"),
        QStringLiteral("--windows-filenames"),
        QStringLiteral("--no-playlist"),
        QStringLiteral("--socket-timeout"),
        QStringLiteral("20"),
        QStringLiteral("--retries"),
        QStringLiteral("3"),
        QStringLiteral("--ignore-errors"),
        QStringLiteral("--progress"),
        QStringLiteral("--progress-delta"),
        QStringLiteral("1"),
        QStringLiteral("--progress-template"),
        QStringLiteral("download:__TVL_PROGRESS__:%(progress._percent_str)s|%(progress._speed_str)s|"
                       "%(progress._eta_str)s"),
        QStringLiteral("--print"),
        QStringLiteral("before_dl:__TVL_TITLE__:%(title)j"),
        QStringLiteral("--print"),
        QStringLiteral("after_move:__TVL_LINK__:%(original_url)j"),
        QStringLiteral("--print"),
        QStringLiteral("after_move:__DOWNLOADED_FILE__:%(filepath)s"),
        QStringLiteral("--output"),
        filename_policy::safe_output_template(folder_),
        QStringLiteral("--format"),
        QStringLiteral("bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo+bestaudio/best"),
        QStringLiteral("--merge-output-format"),
        QStringLiteral("mp4")};
    // The ffmpeg option is only there when a location is found on the machine running the test, so
    // the expectation asks the same function.
    const QString ffmpeg_dir = media_compat::ffmpeg_location();
    if (!ffmpeg_dir.isEmpty()) expected << QStringLiteral("--ffmpeg-location") << ffmpeg_dir;
    // The copy is taken before the cookie option is added, which gives the two lists one common
    // beginning. The "--" before the link ends the options, so a link can never be read as one.
    QStringList anonymous = expected;
    anonymous.removeFirst();  // the engine sees its own path as $0, not among its arguments
    anonymous << QStringLiteral("--") << link;
    expected.removeFirst();
    expected << QStringLiteral("--cookies-from-browser") << QStringLiteral("chrome") << QStringLiteral("--")
             << link;

    const QList<QStringList> got = runs();
    // Exactly two runs: the fallback is tried once, and a success ends it.
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[1], anonymous);
    EXPECT_EQ(bot_test::replies(*fake_, chat).last(), text("text:任务结束：成功 1/1。"));
}

// The platform accepts the connection but turns the upload down. The file is on the disk by then,
// so the user gets its path instead of a failure.
TEST_F(BotTest, RefusedUploadFallsBackToTheSavedPath) {
    engine(QStringLiteral("echo \"__DOWNLOADED_FILE__:$out/r.mp3\"\n"));
    const QString path = file_in_folder(QStringLiteral("r.mp3"), 5000);
    fake_->configure(
        {{QStringLiteral("upload_refusal"),
          QJsonObject{{QStringLiteral("code"), 234001}, {QStringLiteral("msg"), QStringLiteral("no")}}}});
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    // Null takes the refusal back, so that it does not stay set in the fake platform after this
    // message.
    fake_->configure({{QStringLiteral("upload_refusal"), QJsonValue::Null}});
    const QStringList got = bot_test::replies(*fake_, chat);
    ASSERT_EQ(got.size(), 3);
    // The 5000 bytes round to 0.0 MB. The text is the same one that a file over the limit gets.
    EXPECT_EQ(got[1], text("text:下载完成，文件已保存到主机：\n%1\n大小：0.0 MB").arg(path));
}

TEST_F(BotTest, EngineThatCannotBeInstalledEndsTheMessageAfterTheAcknowledgement) {
    // PATH is narrowed to the fixture's own directory, in which this test puts no script. The
    // download address points to a local port with no server, so the attempt to install fails
    // quickly and without the network.
    qputenv("PATH", bin_.toUtf8());  // no engine anywhere, and the release endpoint is closed
    qputenv("TOVALO_ENGINE_API_BASE", "http://127.0.0.1:9");
    auto b = bot();
    const QString chat = new_chat();
    // The missing engine concerns the message and not one link, so it leaves process() as an
    // exception instead of becoming two failure replies.
    EXPECT_THROW(b->process(chat, {QStringLiteral("https://x.com/1"), QStringLiteral("https://x.com/2")}),
                 std::exception);
    // The environment belongs to the whole test process; left set, the closed address would apply
    // to later tests too.
    qunsetenv("TOVALO_ENGINE_API_BASE");
    EXPECT_EQ(bot_test::replies(*fake_, chat), QStringList{text("text:已收到 2 个链接，正在下载…")});
}

TEST_F(BotTest, MessagesDownloadAtTheSameTime) {
    // Each run waits until two runs have started: one message at a time would never finish.
    engine(QStringLiteral(
        "touch \"$out/started-${link##*/}\"\n"
        "for i in $(seq 100); do [ $(ls \"$out\" | grep -c started-) -ge 2 ] && break; sleep 0.1; done\n"
        "[ $(ls \"$out\" | grep -c started-) -ge 2 ] || { echo 'ERROR: alone' >&2; exit 1; }\n"
        "head -c 10 /dev/zero > \"$out/${link##*/}.mp4\"; echo "
        "\"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n"));
    auto b = bot();
    const QString chat_one = new_chat(), chat_two = new_chat();
    // on_message must return before the download ends. If it blocked, the second message would not
    // be handed in until the first run had given up.
    b->intake().on_message(message(chat_one, QStringLiteral("https://x.com/one")));
    b->intake().on_message(message(chat_two, QStringLiteral("https://x.com/two")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat_one, 4).last(), text("text:任务结束：成功 1/1。"));
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat_two, 4).last(), text("text:任务结束：成功 1/1。"));
}

// An engine that notes how many runs are under way when it starts, then takes `seconds`.
QString counting_engine(const QString& state, const QString& seconds) {
    // $$ is the process id of the shell, so each run has a marker of its own. It is set before
    // counting, so a run counts itself, and removed after the file is written. The counts file
    // lies one level above the markers, where ls does not list it. The file name comes from the
    // link, so runs do not overwrite each other.
    return QStringLiteral(
               "mkdir -p %1; touch %1/run.$$\nls %1 | grep -c '^run\\.' >> %1/../counts\n"
               "sleep %2\nname=${link##*/}; head -c 2048 /dev/urandom > \"$out/$name.mp4\"\n"
               "rm %1/run.$$\necho \"__DOWNLOADED_FILE__:$out/$name.mp4\"\n")
        .arg(state, seconds);
}

// Each run wrote one number. The last newline leaves an empty piece behind, which toInt() turns
// into 0 and which cannot change the maximum.
int most_at_once(const QString& counts_file) {
    int most = 0;
    for (const QString& line :
         QString::fromUtf8(test_support::read_file(counts_file)).split(QLatin1Char('\n')))
        most = std::max(most, line.toInt());
    return most;
}

// Twelve chats send a link each, faster than the links can be downloaded, which fills the three
// places and builds a line of nine.
TEST_F(BotTest, ABurstWaitsInLineThreeAtATimeAndEveryChatIsAnswered) {
    const QString state = scratch_.filePath(QStringLiteral("state/runs"));
    engine(counting_engine(state, QStringLiteral("1")));
    auto b = bot();
    QStringList chats;
    for (int i = 0; i < 12; ++i) {
        chats << new_chat();
        // The links differ by number, since equal links would share one run and no line would
        // form.
        b->intake().on_message(message(chats.last(), QStringLiteral("https://x.com/a/status/%1").arg(i)));
    }
    // Acknowledged at once, each saying how many links are before it.
    for (int i = 0; i < 12; ++i) {
        // Links 0 to 2 find a free place. From link 3 on the text counts everything before it,
        // running links included: link 3 is told 3, link 11 is told 11.
        const QStringList got = bot_test::wait_replies(*fake_, chats[i], 1);
        ASSERT_FALSE(got.isEmpty()) << i;
        EXPECT_EQ(got.first(), i < 3 ? text("text:已收到 1 个链接，正在下载…")
                                     : text("text:已收到 1 个链接，排队中（前面还有 %1 个）…").arg(i))
            << i;
    }
    // Twelve runs of about one second, three at a time, take about four rounds, so the minute
    // allowed here is only a margin. value(3) gives an empty string when a reply is missing, so
    // the comparison fails without running past the list.
    for (const QString& chat : chats)
        EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 4, 60000).value(3), text("text:任务结束：成功 1/1。"));
    // Exactly three is asked for: fewer would mean that places stay empty, more that the limit
    // does not hold.
    EXPECT_EQ(most_at_once(scratch_.filePath(QStringLiteral("state/counts"))), 3);
    EXPECT_EQ(runs().size(), 12);
}

TEST_F(BotTest, OneLinkFromManyChatsIsDownloadedOnceAndSentToEach) {
    // The file is written in pieces while the engine runs, as a real download is.
    engine(QStringLiteral(
        "for i in 1 2 3 4 5; do head -c 100000 /dev/urandom >> \"$out/shared.mp4\"; sleep 0.2; done\n"
        "echo \"__DOWNLOADED_FILE__:$out/shared.mp4\"\n"));
    auto b = bot();
    QStringList chats;
    for (int i = 0; i < 20; ++i) {
        chats << new_chat();
        // The same link comes from twenty chats while the first run is still going, so the later
        // ones join it instead of starting their own.
        b->intake().on_message(message(chats.last(), QStringLiteral("https://x.com/a/status/same")));
    }
    const QString finished = QDir(folder_).filePath(QStringLiteral("shared.mp4"));
    for (const QString& chat : chats) {
        const QStringList got = bot_test::wait_replies(*fake_, chat, 4, 60000);
        ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(got[1].startsWith(QStringLiteral("file:")));
        // The fake platform's hash of what it received is compared with the file on the disk, for
        // each chat, which rules out a partial copy in any one of them.
        EXPECT_EQ(bot_test::upload_of(*fake_, got[1].mid(5)).value(QStringLiteral("sha256")).toString(),
                  fakes::sha256_hex(test_support::read_file(finished)));
        EXPECT_EQ(got[3], text("text:任务结束：成功 1/1。"));
    }
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(BotTest, ARunPastItsTimeOutIsStoppedAndItsLinkFails) {
    const QString pid_file = scratch_.filePath(QStringLiteral("engine.pid"));
    // exec replaces the shell by sleep under the same process id, so the recorded number is that
    // of the process that has to be stopped.
    engine(QStringLiteral("echo $$ > %1\nexec sleep 60\n").arg(pid_file));
    auto b = bot({{"download_timeout_seconds", 1}});
    const QString chat = new_chat();
    // The script would take a minute. With a limit of one second process() comes back early, and
    // the time-out is reported as the failure of that link, with the configured number in the
    // text.
    b->process(chat, {QStringLiteral("https://x.com/1")});
    EXPECT_EQ(bot_test::replies(*fake_, chat),
              (QStringList{text("text:已收到 1 个链接，正在下载…"),
                           text("text:第 1 个链接下载失败。\n下载超时：超过 1 秒仍未完成，已停止。"),
                           text("text:任务结束：成功 0/1。")}));
    const QString pid = QString::fromUtf8(test_support::read_file(pid_file)).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // An ended process keeps its entry under /proc until its parent has collected it. No entry
    // therefore means that it was stopped and also waited for.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid));
    // A time-out is final for the link: no second run is tried.
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(BotTest, ShutdownStopsRunningAndWaitingWork) {
    const QString pid_file = scratch_.filePath(QStringLiteral("engine.pids"));
    // The shell records itself, starts a child in the background and waits for it, so each engine
    // is a small process tree and not a single process.
    engine(QStringLiteral("echo $$ >> %1\nsleep 60 & wait\n").arg(pid_file));
    auto b = bot();
    const QString chat = new_chat();
    // Five links for three places: three start and two wait, so the shutdown meets both kinds of
    // work.
    for (int i = 0; i < 5; ++i)
        b->intake().on_message(message(new_chat(), QStringLiteral("https://x.com/a/status/%1").arg(i)));
    // Three lines in the file mean that three engines are really running. Shutting down before
    // that would test much less.
    ASSERT_TRUE(test_support::wait_until(
        [&] { return QString::fromUtf8(test_support::read_file(pid_file)).count(QLatin1Char('\n')) == 3; },
        20000));
    // The counts and the processes are checked at once, without waiting, because shutdown() must
    // not return before its work has ended.
    EXPECT_TRUE(b->shutdown());
    EXPECT_EQ(b->tracker().running(), 0);
    EXPECT_EQ(b->tracker().waiting(), 0);
    for (const QString& pid :
         QString::fromUtf8(test_support::read_file(pid_file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid)) << pid.toStdString();
    // No more intake once stopped.
    b->intake().on_message(message(chat, QStringLiteral("https://x.com/late")));
    EXPECT_TRUE(settled_replies(chat).isEmpty());
    // The two waiting links never started an engine, neither before the shutdown nor in the course
    // of it.
    EXPECT_EQ(runs().size(), 3);
}

// Stopping is tested together with the rule on who may do it: the same word is sent first by
// another person, then by the sender of the links.
TEST_F(BotTest, CancelStopsTheRunningLinkAndDropsTheWaitingOnes) {
    // The engine leaves an unfinished file and waits on a child of its own.
    const QString pids = scratch_.filePath(QStringLiteral("pids"));
    // Both the shell and its child are recorded, because ending the shell alone would leave the
    // child running. The .part file stands for a download that was broken off.
    engine(QStringLiteral("echo $$ >> %1\nhead -c 5000 /dev/zero > \"$out/${link##*/}.mp4.part\"\n"
                          "sleep 60 & echo $! >> %1\nwait\n")
               .arg(pids));
    auto b = bot();
    const QString chat = new_chat();
    // The three links of one message are worked through in turn, so the first is running and two
    // have not started when the cancellation comes.
    b->intake().on_message(message(chat,
                                   QStringLiteral("https://x.com/a/1 https://x.com/a/2 https://x.com/a/3"),
                                   QStringLiteral("ou_a")));
    ASSERT_TRUE(test_support::wait_until([&] { return lines_of(pids).size() == 2; }, 20000));

    // Someone else in the chat may not.
    b->intake().on_message(message(chat, text("取消"), QStringLiteral("ou_b")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 2).value(1),
              QStringLiteral("text:") + bot::MSG_ONLY_OWN_CANCELLED);
    // The refusal has arrived by now, so a wrongly accepted cancellation would have had its chance
    // to end these processes.
    for (const QString& pid : lines_of(pids)) EXPECT_TRUE(alive(pid)) << pid.toStdString();

    // In a group the text begins with a placeholder for the mentioned bot. It has to be taken off
    // before the word is compared.
    b->intake().on_message(message(chat, text("@_user_1 取消"), QStringLiteral("ou_a")));
    const QStringList got = bot_test::wait_replies(*fake_, chat, 5);
    // The first two replies are the acknowledgement and the refusal to ou_b. The cancellation then
    // gives three: the stopped link with its unfinished file, the number of links never started,
    // and the summary.
    EXPECT_EQ(
        got.mid(2),
        (QStringList{text("text:第 1 个链接已取消。\n未完成的文件（再次发送链接可继续下载）：\n1.mp4.part"),
                     text("text:另有 2 个链接未开始，已取消。"), text("text:任务结束：成功 0/3。")}));
    // Each process gets some time to vanish, since a killed one stays visible until it has been
    // collected.
    for (const QString& pid : lines_of(pids))
        EXPECT_TRUE(test_support::wait_until([&] { return !alive(pid); }, 10000)) << pid.toStdString();
    // The reply promises that the download can be continued, so the unfinished file must stay
    // where it is.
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
    // Each run polls for the release file and writes nothing before it appears. The test thus
    // decides when the places become free and does not depend on timing.
    engine(QStringLiteral("while [ ! -f %1 ]; do sleep 0.05; done\n"
                          "head -c 100 /dev/zero > \"$out/${link##*/}.mp4\"\n"
                          "echo \"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n")
               .arg(release));
    auto b = bot({{"allowed_ids", "ou_a，ou_b"}});
    const QString shared_one = new_chat(), shared_two = new_chat(), waiting = new_chat();
    // Two messages with the same link share one run. With the two busy links that makes three runs
    // for four messages, so the places are full and the late link has to wait.
    b->intake().on_message(
        message(shared_one, QStringLiteral("https://x.com/s/shared"), QStringLiteral("ou_a")));
    b->intake().on_message(
        message(shared_two, QStringLiteral("https://x.com/s/shared"), QStringLiteral("ou_a")));
    for (int i = 0; i < 2; ++i)
        b->intake().on_message(message(new_chat(), QStringLiteral("https://x.com/s/busy%1").arg(i)));
    b->intake().on_message(message(waiting, QStringLiteral("https://x.com/s/late"), QStringLiteral("ou_a")));
    // Three runs and one waiting link are the starting position for everything below; without it
    // the cancellations would meet another state.
    ASSERT_TRUE(test_support::wait_until([&] { return runs().size() == 3; }, 20000));
    ASSERT_EQ(b->tracker().waiting(), 1);

    // Another allowed sender may use the bot but not end someone else's download.
    b->intake().on_message(message(waiting, text("取消"), QStringLiteral("ou_b")));
    EXPECT_EQ(bot_test::wait_replies(*fake_, waiting, 2).value(1),
              QStringLiteral("text:") + bot::MSG_ONLY_OWN_CANCELLED);
    EXPECT_EQ(b->tracker().waiting(), 1);
    // Its sender may: the waiting link goes without a run.
    b->intake().on_message(message(waiting, text("取消"), QStringLiteral("ou_a")));
    // A waiting link has no process to stop, so it is answered with a text of its own, and its
    // place in the line is given up at once.
    EXPECT_EQ(bot_test::wait_replies(*fake_, waiting, 4).mid(2),
              (QStringList{text("text:已取消，1 个链接未开始下载。"), text("text:任务结束：成功 0/1。")}));
    EXPECT_EQ(b->tracker().waiting(), 0);

    // One of two chats waiting for the same run leaves it; the run goes on for the other.
    b->intake().on_message(message(shared_one, text("取消"), QStringLiteral("ou_a")));
    // Only this chat's interest in the run ends. Its message is closed with 0/1 while the engine
    // goes on working.
    EXPECT_EQ(bot_test::wait_replies(*fake_, shared_one, 3).mid(1),
              (QStringList{text("text:第 1 个链接已取消。"), text("text:任务结束：成功 0/1。")}));
    // Still three: the shared run and the two busy ones. Had the shared run been stopped, this
    // would be two.
    EXPECT_EQ(b->tracker().running(), 3);
    test_support::write_file(release, "go");
    const QStringList other = bot_test::wait_replies(*fake_, shared_two, 4);
    ASSERT_EQ(other.size(), 4);
    EXPECT_TRUE(other[1].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(other[3], text("text:任务结束：成功 1/1。"));
    // The link is the last argument of every run, so this shows that the cancelled link was not
    // started when the places became free.
    for (const QStringList& run : runs()) EXPECT_NE(run.last(), QStringLiteral("https://x.com/s/late"));
}

TEST_F(BotTest, HelpForTheAskingAndForPlainWords) {
    auto b = bot();
    // The word counts in both languages, in any letter case, with the mention placeholder and
    // spaces around it. A sentence without any link gets the help too, whereas the intake test
    // shows that an unsupported link gets a different answer.
    for (const char* asked : {"帮助", "help", "@_user_1 HELP ", "你好，这个怎么用？"}) {
        const QString chat = new_chat();
        b->intake().on_message(message(chat, text(asked)));
        EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 1),
                  QStringList{QStringLiteral("text:") + bot::MSG_HELP})
            << asked;
    }
    // The help has to name the limit of five links and the word for cancelling, since users learn
    // of both from it.
    EXPECT_TRUE(bot::MSG_HELP.contains(text("最多 5 个")));
    EXPECT_TRUE(bot::MSG_HELP.contains(text("取消")));
}

TEST_F(BotTest, OneCardFollowsTheLinksWhileFilesArriveAsFiles) {
    // Progress for about four seconds, then the file; a link with "bad" fails with a known cause.
    engine(QStringLiteral(
        "case \"$link\" in *bad*) echo 'ERROR: [x] 1: HTTP Error 404: Not Found' >&2; exit 1;; esac\n"
        "for i in 1 2 3 4 5 6 7 8; do echo \"__TVL_PROGRESS__: ${i}0.0%|1.00MiB/s|00:0$((9 - i))\"; "
        "sleep 0.5; done\n"
        "head -c 2048 /dev/zero > \"$out/${link##*/}.mp4\"; echo "
        "\"__DOWNLOADED_FILE__:$out/${link##*/}.mp4\"\n"));
    // The recorder stands in for the platform's card calls. It is declared before the bot and so
    // outlives it, which the bot's transport relies on.
    CardRecorder recorder;
    auto b = bot();
    b->replies().set_card_transport(recorder.transport());

    const QString one = new_chat();
    b->intake().on_message(message(one, QStringLiteral("https://x.com/v/clip")));
    const auto versions = recorder.wait_title(one, text("1/1 完成"));
    // At least three versions: the first card, one or more with progress, and the finished one.
    ASSERT_GE(versions.size(), 3u);
    EXPECT_EQ(CardRecorder::rows_of(versions.back().card),
              QStringList{text("**1.** https://x.com/v/clip\n已发送：clip.mp4（0.0 MB）")});
    EXPECT_TRUE(buttons_absent(versions.back().card));
    // Progress alone goes out at most every two seconds (the pacing itself is tested on its own
    // clock; here arrival times carry the outbox's delays, so the count is what is checked).
    int downloading = 0;
    // Only versions whose row shows a running download are counted; those for the start, the
    // sending and the end are not held to the pace.
    for (const auto& version : versions) {
        const QString row = CardRecorder::rows_of(version.card).value(0);
        if (!row.contains(text("下载中 "))) continue;
        ++downloading;
        EXPECT_TRUE(row.contains(QStringLiteral("1.00MiB/s"))) << row.toStdString();
    }
    EXPECT_GE(downloading, 1);
    // One update every two seconds plus a margin of two. With 4.4 seconds between the first and
    // the last version this allows int(2.2) + 2 = 4, fewer than the eight progress lines the
    // script prints.
    EXPECT_LE(downloading, int((versions.back().at - versions.front().at) / 2.0) + 2);
    // The chat got the file and no text.
    const QStringList got = bot_test::wait_replies(*fake_, one, 1);
    // The card has taken over the acknowledgement, the confirmation and the summary, so the file
    // itself is all that is left to send.
    ASSERT_EQ(settled_replies(one).size(), 1);
    EXPECT_TRUE(got[0].startsWith(QStringLiteral("file:")));
    // Nothing changes any more: no more updates.
    QThread::msleep(2500);
    // The wait is longer than the two-second pace, so an update that had merely been held back
    // would have come out by now.
    EXPECT_EQ(recorder.versions_in(one).size(), versions.size());

    const QString three = new_chat();
    b->intake().on_message(
        message(three, QStringLiteral("https://x.com/v/a https://x.com/v/bad https://x.com/v/b")));
    const auto last = recorder.wait_title(three, text("2/3 完成，1 个失败")).back().card;
    // The expected texts are looked up in the table of causes and not repeated here, so a new
    // wording there does not break this test.
    const auto cause = download::cause_of(QStringLiteral("HTTP Error 404"));
    ASSERT_TRUE(cause.has_value());
    // The failed link stands between two good ones, which shows that it does not end the message
    // and that each row keeps its number. Its row has the engine's line first, then the cause and
    // the remedy.
    EXPECT_EQ(
        CardRecorder::rows_of(last),
        (QStringList{text("**1.** https://x.com/v/a\n已发送：a.mp4（0.0 MB）"),
                     text("**2.** https://x.com/v/bad\n失败：ERROR: [x] 1: HTTP Error 404: Not Found\n") +
                         cause->zh_cause + QLatin1Char('\n') + cause->zh_fix,
                     text("**3.** https://x.com/v/b\n已发送：b.mp4（0.0 MB）")}));
    // The header colour follows the outcome as a whole: some finished and some failed gives
    // orange.
    EXPECT_EQ(last[QStringLiteral("header")][QStringLiteral("template")].toString(),
              QStringLiteral("orange"));
}

TEST_F(BotTest, ARefusedCardLeavesTheTextRepliesOfThatMessage) {
    engine(
        QStringLiteral("case \"$link\" in *good*) head -c 1572864 /dev/zero > \"$out/clip.mp4\"; "
                       "echo \"__DOWNLOADED_FILE__:$out/clip.mp4\";; esac\nexit 0\n"));
    CardRecorder recorder;
    // The transport is there but turns every card down, so the bot finds out only when it tries to
    // send one.
    recorder.refuse = true;
    auto b = bot();
    b->replies().set_card_transport(recorder.transport());
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/bad"), QStringLiteral("https://x.com/good")});
    // These are the same five replies that a bot without cards gives for these two links: nothing
    // is lost by the failed attempt and nothing is said twice.
    const QStringList got = bot_test::replies(*fake_, chat);
    ASSERT_EQ(got.size(), 5) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(got[0], text("text:已收到 2 个链接，正在下载…"));
    EXPECT_EQ(got[1], text("text:第 1 个链接下载失败。\n平台未返回可下载的视频。"));
    EXPECT_TRUE(got[2].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(got[3], text("text:下载完成：clip.mp4（1.5 MB）"));
    EXPECT_EQ(got[4], text("text:任务结束：成功 1/2。"));
}

// A press carries the message it means in its value, and that value can be sent by anyone from
// anywhere. Who pressed and on which card therefore has to be checked as well.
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
    // Two running engines with two processes each make four lines. The second link of the first
    // message has not started.
    ASSERT_TRUE(test_support::wait_until([&] { return lines_of(pids).size() == 4; }, 20000));
    // The last of the refused presses names the card in the other chat, so that card must have
    // been sent and have an id.
    ASSERT_TRUE(test_support::wait_until([&] { return !recorder.card_in(other).isEmpty(); }, 10000));
    const QJsonObject value = bot::cancel_value(event.message_id);
    // The value is the same for every press and names the first message. Only the person and the
    // card it comes from vary, so a difference in the answer can only be due to those.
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
    // The three presses come before the permitted one, while both downloads are still running and
    // could be stopped by mistake.
    for (const auto& refused_press : refused_presses) {
        const QJsonObject refused = press(refused_press.who, refused_press.in_chat);
        EXPECT_EQ(refused[QStringLiteral("toast")][QStringLiteral("type")].toString(),
                  QStringLiteral("error"))
            << refused_press.who;
        EXPECT_EQ(refused[QStringLiteral("toast")][QStringLiteral("content")].toString(),
                  text("只有发送这条消息的人可以取消。"));
        // An answer with a card would replace the one on the screen; a refusal must leave it as it
        // is.
        EXPECT_FALSE(refused.contains(QStringLiteral("card")));
    }
    for (const QString& pid : lines_of(pids)) EXPECT_TRUE(alive(pid));
    EXPECT_EQ(b->tracker().running(), 2);

    // The answer itself brings a new card without buttons, so the user sees an effect at once and
    // cannot press again while the engine is being stopped.
    const QJsonObject answer = press("ou_a", chat);
    EXPECT_EQ(answer[QStringLiteral("toast")][QStringLiteral("type")].toString(), QStringLiteral("success"));
    const QJsonObject shown = answer[QStringLiteral("card")][QStringLiteral("data")].toObject();
    EXPECT_EQ(CardRecorder::title_of(shown), text("正在取消…"));
    EXPECT_TRUE(buttons_absent(shown));

    // Both links count as cancelled although only the first had an engine. The unfinished file
    // appears in the row of the link it belongs to.
    const auto last = recorder.wait_title(chat, text("0/2 完成，2 个已取消")).back().card;
    EXPECT_EQ(
        CardRecorder::rows_of(last),
        (QStringList{
            text("**1.** https://x.com/c/1\n已取消\n未完成的文件（再次发送链接可继续下载）：1.mp4.part"),
            text("**2.** https://x.com/c/2\n已取消")}));
    // Its engine ended, and is reaped soon after (an orphaned child is reaped by init); the other
    // chat's goes on.
    const QStringList started = lines_of(pids);
    int ended = 0;
    // Exactly two of the four processes must end. The count is taken anew at each try, since the
    // engine and its child may disappear at different times.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            ended = int(std::count_if(started.begin(), started.end(),
                                      [](const QString& pid) { return !alive(pid); }));
            return ended == 2;
        },
        10000));
    // The run of the other chat is untouched, although its sender is the same person.
    EXPECT_EQ(b->tracker().running(), 1);
    EXPECT_EQ(runs().size(), 2);
    EXPECT_TRUE(settled_replies(chat).isEmpty());
    // Pressed again once it has ended.
    EXPECT_EQ(press("ou_a", chat)[QStringLiteral("toast")][QStringLiteral("type")].toString(),
              QStringLiteral("info"));
}

// Here the cards and presses pass through the fake platform and its connection, which covers the
// encoding and the acknowledgements that the recorder tests leave out.
TEST_F(BotTest, TheLiveCardOnThePlatformAndItsButtonOverTheLongConnection) {
    const QString pids = scratch_.filePath(QStringLiteral("pids"));
    // A slow link records its shell and child and then hangs until it is stopped. Any other link
    // shows progress for about three seconds and then delivers clip.mp4.
    engine(QStringLiteral(
               "case \"$link\" in *slow*) echo $$ >> %1; head -c 100 /dev/zero > \"$out/slow.mp4.part\"; "
               "sleep 60 & echo $! >> %1; wait; exit 1;; esac\n"
               "for i in 1 2 3 4 5 6; do echo \"__TVL_PROGRESS__: ${i}0.0%|2.00MiB/s|00:0$((7 - i))\"; "
               "sleep 0.5; done\n"
               "head -c 2048 /dev/zero > \"$out/clip.mp4\"; echo \"__DOWNLOADED_FILE__:$out/clip.mp4\"\n")
               .arg(pids));
    auto b = bot(Json::object(), true);
    // run() serves until it is stopped, so it needs a thread of its own while the test plays the
    // users.
    std::thread serving([&] { b->run(); });
    // A failed ASSERT returns from the middle of the test, and destroying a thread that was not
    // joined ends the whole process. This object is declared last and destroyed first, so it stops
    // the bot and joins the thread on every way out. The stop has to come first, or the join would
    // wait forever.
    struct Stop {
        FeishuDownloadBot& bot;
        std::thread& thread;
        ~Stop() {
            bot.stop();
            thread.join();
        }
    } stop{*b, serving};
    // A message can only be delivered over an open connection, so nothing is pushed before the
    // platform has counted one.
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
    // The first card goes out with 0/1 before any result is known; later versions replace it in
    // the same place.
    EXPECT_EQ(CardRecorder::title_of(versions.first()), text("0/1 完成"));
    EXPECT_TRUE(versions.first()[QStringLiteral("config")][QStringLiteral("update_multi")].toBool());
    EXPECT_EQ(CardRecorder::rows_of(versions.last()),
              QStringList{text("**1.** https://x.com/v/clip\n已发送：clip.mp4（0.0 MB）")});
    bool progress_shown = false;
    for (const QJsonObject& version : versions)
        progress_shown =
            progress_shown || CardRecorder::rows_of(version).value(0).contains(QStringLiteral("2.00MiB/s"));
    // It is enough that one version showed the speed, because how many progress updates get
    // through depends on timing.
    EXPECT_TRUE(progress_shown);
    // The platform refused no update, and the chat holds the card and the file, no text.
    for (const QJsonValue& update : fake_->updates())
        EXPECT_FALSE(update.toObject().contains(QStringLiteral("refused")));
    const QStringList got = settled_replies(chat);
    // The card counts as a reply here, so it comes first and the file second. A third entry would
    // be a text sent in addition.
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
    // Both processes of the slow engine have to be up before the press, so that there is something
    // to stop.
    ASSERT_TRUE(test_support::wait_until([&] { return lines_of(pids).size() == 2; }, 20000));
    QJsonObject value;
    // The value is taken from the button on the card the platform holds, not built by the test.
    // This proves that what the bot puts on the card is what it later accepts. The search is
    // repeated until a version with a filled button has arrived.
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
    // The bot answers a press within its acknowledgement of the pushed event, so the answer is
    // looked up by the id of that event.
    const auto press = [&](const QString& who) {
        const QJsonObject pushed =
            fake_->push_card({{QStringLiteral("operator_open_id"), who},
                              {QStringLiteral("value"), value},
                              {QStringLiteral("open_message_id"), bot_test::card_message_id(*fake_, slow)},
                              {QStringLiteral("open_chat_id"), slow}});
        return ack_of(*fake_, pushed[QStringLiteral("message_id")].toString())[QStringLiteral("response")]
            .toObject();
    };
    const QJsonObject refused = press(QStringLiteral("ou_b"));
    EXPECT_EQ(refused[QStringLiteral("toast")][QStringLiteral("content")].toString(),
              bot::MSG_ONLY_SENDER_CANCELS);
    // The refusal came back over the connection and the engine's processes are still there.
    for (const QString& pid : lines_of(pids)) EXPECT_TRUE(alive(pid));
    const QJsonObject answer = press(QStringLiteral("ou_a"));
    EXPECT_EQ(answer[QStringLiteral("toast")][QStringLiteral("type")].toString(), QStringLiteral("success"));
    EXPECT_EQ(CardRecorder::title_of(answer[QStringLiteral("card")][QStringLiteral("data")].toObject()),
              text("正在取消…"));
    // The answer to the press only announces the cancellation. The final card follows as a normal
    // update once the engine has ended.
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
    for (const QString& pid : lines_of(pids))
        EXPECT_TRUE(test_support::wait_until([&] { return !alive(pid); }, 10000)) << pid.toStdString();
}

double duration_of(const QString& path) {
    const auto result = process_runner::run(
        media_test::real_tool(QStringLiteral("ffprobe")),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    return result.out.trimmed().toDouble();
}

// A file over the upload limit is converted into a smaller copy next to it, and the copy is sent.
// Where that is impossible, useless or turned off, the user gets the path of the original.
TEST_F(BotTest, FilesOverTheLimitAreSentAsCopiesThatFit) {
    // The engine leaves a copy of a generated clip, named as the link's last part.
    engine(
        QStringLiteral("cp \"$CLIPS/${link##*/}\" \"$out/${link##*/}\"\n"
                       "echo \"__DOWNLOADED_FILE__:$out/${link##*/}\"\n"));
    QTemporaryDir clips;
    // The engine inherits the test's environment, and its script finds the prepared clips through
    // this variable.
    qputenv("CLIPS", clips.path().toUtf8());
    const qint64 real_limit = 31'457'280;
    // sent and note exclude each other: a note explains why there is no copy, and without either
    // the reply ends after the size.
    struct Case {
        const char* name;
        const char* clip;
        qint64 limit;
        bool compress;
        const char* sent;  // the copy's name, or nullptr when only the saved path is replied
        const char* note;  // the line after the saved path
    };
    // In the second case one minute would have to fit into 204,800 bytes, about 27 kilobits per
    // second for picture and sound together, so no copy is made. The limit appears in the text as
    // 204,800 / 1,048,576 = 0.195 MB. The last two cases use the same song and differ only in the
    // switch.
    const std::vector<Case> cases = {
        {"video over 30 MB", "noise_39mb.mkv", real_limit, true, "noise_39mb.send.mp4", nullptr},
        {"too long for a watchable copy", "minute.mkv", 200 * 1024, true, nullptr,
         "视频太长（1:00），压缩到 0.195 MB 以内画质太差，无法发送"},
        {"audio only", "song_cover.mp3", 1024 * 1024, true, "song_cover.send.mp3", nullptr},
        {"compressing turned off", "song_cover.mp3", 1024 * 1024, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.clip);
        // QFile::copy does not overwrite, and the song is used in two cases, so the earlier copy
        // has to go first.
        QFile::remove(clips.filePath(name));
        ASSERT_TRUE(QFile::copy(media_test::clip(name), clips.filePath(name)));
        // The folder is emptied for each case, since a copy left from the case before would spoil
        // the check that nothing was made beside the original.
        for (const QString& old : QDir(folder_).entryList(QDir::Files)) QDir(folder_).remove(old);
        auto b = bot({{"compress_large_videos", c.compress}});
        b->set_upload_limit(c.limit);
        const QString chat = new_chat();
        b->process(chat, {QStringLiteral("https://x.com/") + name});
        const QString original = QDir(folder_).filePath(name);
        ASSERT_TRUE(QFileInfo::exists(original));
        // Without this a clip that is too small would be sent unchanged and the case would test
        // nothing.
        ASSERT_GT(QFileInfo(original).size(), c.limit);
        const QString size = QString::number(double(QFileInfo(original).size()) / 1048576.0, 'f', 1);
        const QStringList got = bot_test::replies(*fake_, chat);
        if (c.sent) {
            ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
            const QString copy = QDir(folder_).filePath(QString::fromUtf8(c.sent));
            const QJsonObject upload = bot_test::upload_of(*fake_, got[1].mid(5));
            EXPECT_EQ(upload.value(QStringLiteral("file_name")).toString(), QString::fromUtf8(c.sent));
            // The copy has to fit the limit in fact, judged by the bytes the platform received and
            // not by an estimate made before converting.
            EXPECT_LE(upload.value(QStringLiteral("size")).toInteger(), c.limit);
            EXPECT_EQ(upload.value(QStringLiteral("sha256")).toString(),
                      fakes::sha256_hex(test_support::read_file(copy)));
            // All four values go into one arg() call, which fills them in together. In a chain of
            // calls a % in a file name could be taken for the next place.
            EXPECT_EQ(got[2], text("text:下载完成：%1（压缩后 %2 MB）\n原文件已保存到主机：\n%3\n大小：%4 MB")
                                  .arg(QString::fromUtf8(c.sent),
                                       QString::number(double(QFileInfo(copy).size()) / 1048576.0, 'f', 1),
                                       original, size));
            // The copy may lose quality but no length: cutting the video short would also make it
            // small enough.
            EXPECT_NEAR(duration_of(copy), duration_of(original), 1.0);
            // The video copies must hold one H.264 picture and one AAC sound stream. The song is
            // left out of this check, as its copy is an mp3.
            if (name.endsWith(QStringLiteral(".mkv"))) {
                const QJsonArray video = media_test::streams(copy, QStringLiteral("video"));
                const QJsonArray audio = media_test::streams(copy, QStringLiteral("audio"));
                ASSERT_EQ(video.size(), 1);
                ASSERT_EQ(audio.size(), 1);
                EXPECT_EQ(video[0][QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
                EXPECT_EQ(audio[0][QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
            }
        } else {
            ASSERT_EQ(got.size(), 3) << got.join(QLatin1Char('|')).toStdString();
            QString expected = text("text:下载完成，文件已保存到主机：\n%1\n大小：%2 MB").arg(original, size);
            if (c.note) expected += QLatin1Char('\n') + QString::fromUtf8(c.note);
            EXPECT_EQ(got[1], expected);
            // Nothing was made beside the original.
            EXPECT_EQ(QDir(folder_).entryList(QDir::Files), QStringList{name});
        }
        // A link counts as a success in every case, since the original is on the host whether or
        // not a copy could be sent.
        EXPECT_EQ(got.last(), text("text:任务结束：成功 1/1。"));
    }
    qunsetenv("CLIPS");
}

// The other tests script the engine's output; this one checks that the output of the real program
// is read in the same way.
TEST_F(BotTest, RealEngineFailureIsRepliedWithItsLastErrorLine) {
    // The fixture has put its own directory in PATH; the saved value brings the installed engine
    // back into reach.
    qputenv("PATH", old_path_);
    const QString real = platform_utils::find_executable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(real.isEmpty()) << "yt-dlp must be on PATH";
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")});
    const QStringList got = bot_test::replies(*fake_, chat);
    ASSERT_EQ(got.size(), 3);
    // Only the part up to the video id is fixed. The reason behind it depends on the engine and
    // the network, so it is printed on a mismatch but not compared.
    const QString prefix = text("text:第 1 个链接下载失败。\nERROR: [youtube] dQw4w9WgXcQ: ");
    EXPECT_TRUE(got[1].startsWith(prefix)) << got[1].toStdString();
    EXPECT_EQ(got[1].count(QLatin1Char('\n')), 1);  // one line: the last error, not the whole output
}

}  // namespace
