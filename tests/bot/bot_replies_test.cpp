// The bot's replies for what its downloads leave, and how its downloads share the queue.
#include "bot_replies.h"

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

// Calls process() directly rather than through the intake. The replies are read without waiting,
// so process() must not return before its last reply has been sent.
TEST_F(BotTest, RepliesInOrderForAFailedAndAGoodLink) {
    // For the bad link the engine prints nothing and still exits with 0, so the failure has to be
    // noticed from the missing file, not from the exit code. The good one leaves 1572864 bytes,
    // which is 1.5 times 1048576 and shows as 1.5 MB.
    engine(
        QStringLiteral("case \"$link\" in *good*) head -c 1572864 /dev/zero > \"$out/clip.mp4\"; "
                       "echo \"__DOWNLOADED_FILE__:$out/clip.mp4\";; esac\nexit 0\n"));
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/bad"), QStringLiteral("https://x.com/good")});
    const QStringList got = bot_test::replies(*fake_, chat);
    // The five are the acknowledgement, the failure of link 1, the file of link 2, its text and
    // the closing count. The assertion also guards the indexing below.
    ASSERT_EQ(got.size(), 5) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(got[0], text("text:已收到 2 个链接，正在下载…"));
    EXPECT_EQ(got[1], text("text:第 1 个链接下载失败。\n平台未返回可下载的视频。"));
    ASSERT_TRUE(got[2].startsWith(QStringLiteral("file:")));
    EXPECT_EQ(got[3], text("text:下载完成：clip.mp4（1.5 MB）"));
    EXPECT_EQ(got[4], text("text:任务结束：成功 1/2。"));
    // mid(5) cuts the "file:" that replies_in puts in front, leaving the key under which the
    // upload was recorded.
    const QJsonObject upload = bot_test::upload_of(*fake_, got[2].mid(5));
    EXPECT_EQ(upload.value(QStringLiteral("file_type")).toString(), QStringLiteral("mp4"));
    EXPECT_EQ(upload.value(QStringLiteral("file_name")).toString(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(upload.value(QStringLiteral("size")).toInteger(), 1572864);
}

TEST_F(BotTest, SizeLimitAndSendFilesOff) {
    engine(QStringLiteral("echo \"__DOWNLOADED_FILE__:$out/${link##*/}\"\nexit 0\n"));
    // 30 times 1048576 bytes. The limit itself may still be sent; one byte more may not.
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
        // A new name for each case, f1.webm to f3.webm, so no case can pick up the file of the one
        // before.
        const QString name = QStringLiteral("f%1.webm").arg(++n);
        const QString path = file_in_folder(name, c.size);
        auto b = bot({{"send_files", c.send_files}});
        const QString chat = new_chat();
        b->process(chat, {QStringLiteral("https://youtu.be/") + name});
        const QStringList got = bot_test::replies(*fake_, chat);
        // The size is worked out as the reply shows it, with one decimal: the limit and the limit
        // plus one both read 30.0, and 1000 bytes read 0.0. The text alone could not tell the
        // first two apart; the number of replies does.
        const QString size = QString::number(double(c.size) / 1048576.0, 'f', 1);
        // A sent file makes four replies: acknowledgement, file, text and closing count. A webm is
        // uploaded as "stream", unlike the mp4 above, which has a type of its own.
        if (c.sent_as_file) {
            ASSERT_EQ(got.size(), 4) << c.name;
            EXPECT_TRUE(got[1].startsWith(QStringLiteral("file:"))) << c.name;
            EXPECT_EQ(
                bot_test::upload_of(*fake_, got[1].mid(5)).value(QStringLiteral("file_type")).toString(),
                QStringLiteral("stream"));
            EXPECT_EQ(got[2], text("text:下载完成：%1（%2 MB）").arg(name, size)) << c.name;
        } else {
            // Without an upload there are three replies, and the text names the full path on the
            // host instead of the file's name.
            ASSERT_EQ(got.size(), 3) << c.name;
            EXPECT_EQ(got[1], text("text:下载完成，文件已保存到主机：\n%1\n大小：%2 MB").arg(path, size))
                << c.name;
        }
        // A file that was only saved still counts as a success.
        EXPECT_EQ(got.last(), text("text:任务结束：成功 1/1。")) << c.name;
    }
}

TEST_F(BotTest, FailureReplyCarriesTheLastErrorLine) {
    // Two streams and four lines: the reply must take the last line that starts with ERROR on the
    // error stream. The warning after it must not win merely by being last.
    engine(
        QStringLiteral("echo 'ERROR: from output'\necho 'ERROR: first on errors' >&2\n"
                       "echo 'ERROR: last on errors' >&2\necho 'WARNING: not this' >&2\nexit 1\n"));
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    // The whole list is compared, so an extra reply, such as one for each error line, would fail
    // the test as well.
    EXPECT_EQ(bot_test::replies(*fake_, chat),
              (QStringList{text("text:已收到 1 个链接，正在下载…"),
                           text("text:第 1 个链接下载失败。\nERROR: last on errors"),
                           text("text:任务结束：成功 0/1。")}));
}

TEST_F(BotTest, OnlyFilesInsideTheFolderAreSent) {
    // A file elsewhere on the host, named by a marker line and by a bare line; a link out of the
    // folder pointing at it; and a bare line naming a real download.
    const QString secret_file = scratch_.filePath(QStringLiteral("host-secret.txt"));
    test_support::write_file(secret_file, "do not send");
    // 2048 bytes, so the size in the reply rounds to 0.0 MB.
    const QString inside = file_in_folder(QStringLiteral("real.mp4"), 2048);
    // The link's own path lies in the folder while its target does not, so comparing path prefixes
    // is not enough: the link has to be followed before the folder is checked.
    QFile::link(secret_file, QDir(folder_).filePath(QStringLiteral("sneaky.mp4")));
    // The marker gives no right to leave the folder: the outside file is named once with it and
    // once without. The last line wraps the real path in spaces and quotes, which have to come off
    // before it is recognised as a file.
    engine(QStringLiteral("echo \"__DOWNLOADED_FILE__:%1\"\necho '%1'\necho \"$out/sneaky.mp4\"\n"
                          "echo \"  \\\"$out/real.mp4\\\"  \"\nexit 0\n")
               .arg(secret_file));
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    const QStringList got = bot_test::replies(*fake_, chat);
    // Four replies leave room for exactly one file, so none of the other three lines led to an
    // upload or to a saved path in the chat.
    ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(bot_test::upload_of(*fake_, got[1].mid(5)).value(QStringLiteral("file_name")).toString(),
              QStringLiteral("real.mp4"));
    EXPECT_EQ(got[2], text("text:下载完成：real.mp4（0.0 MB）"));
    // Refusing a file, or sending one, must not remove it from the host.
    EXPECT_TRUE(QFileInfo::exists(secret_file));
    EXPECT_TRUE(QFileInfo::exists(inside));
}

TEST_F(BotTest, CookieFallbackRunsTheSameListWithoutCookies) {
    // The engine fails whenever it is given the cookie option and succeeds otherwise, so a file
    // can only come from a second run without that option.
    engine(
        QStringLiteral("for a in \"$@\"; do [ \"$a\" = --cookies-from-browser ] && "
                       "{ echo 'ERROR: could not find chrome cookies database' >&2; exit 1; }; done\n"
                       "head -c 100 /dev/zero > \"$out/v.mp4\"; echo \"__DOWNLOADED_FILE__:$out/v.mp4\"\n"));
    auto b = bot({{"browser", "Chrome"}});
    const QString chat = new_chat();
    const QString link = QStringLiteral("https://x.com/a/status/1");
    b->process(chat, {link});

    // The full command line, compared in order. A change to the bot's engine options has to be
    // repeated here, and the marker prefixes have to match what the bot looks for in the output.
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
                       "%(progress._eta_str)s|%(info.original_url)s"),
        QStringLiteral("--print"),
        QStringLiteral("before_dl:__TVL_START__:%(original_url)j"),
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
    // Whether this option is there depends on the machine running the test, so the expected list
    // asks the same function as the bot.
    const QString ffmpeg_dir = media_compat::ffmpeg_location();
    if (!ffmpeg_dir.isEmpty()) expected << QStringLiteral("--ffmpeg-location") << ffmpeg_dir;
    // The copy is taken before the cookie options are added below, so the two lists differ in
    // those two arguments alone.
    QStringList anonymous = expected;
    anonymous.removeFirst();  // the engine sees its own path as $0, not among its arguments
    // Everything after "--" is a link, so one that began with a dash could not be read as an
    // option.
    anonymous << QStringLiteral("--") << link;
    expected.removeFirst();
    // The setting says "Chrome", while the engine is given the name in lower case.
    expected << QStringLiteral("--cookies-from-browser") << QStringLiteral("chrome") << QStringLiteral("--")
             << link;

    // The run with cookies has to come first and the one without second, with no third. The failed
    // first run leaves no trace in the count: the link still ends as a success.
    const QList<QStringList> got = runs();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0], expected);
    EXPECT_EQ(got[1], anonymous);
    EXPECT_EQ(bot_test::replies(*fake_, chat).last(), text("text:任务结束：成功 1/1。"));
}

TEST_F(BotTest, RefusedUploadFallsBackToTheSavedPath) {
    engine(QStringLiteral("echo \"__DOWNLOADED_FILE__:$out/r.mp3\"\n"));
    const QString path = file_in_folder(QStringLiteral("r.mp3"), 5000);
    // The fake platform answers the upload with an error code, as it would a file it will not
    // take. The download itself has worked, so the user is told where the file is.
    fake_->configure(
        {{QStringLiteral("upload_refusal"),
          QJsonObject{{QStringLiteral("code"), 234001}, {QStringLiteral("msg"), QStringLiteral("no")}}}});
    auto b = bot();
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    // Lifted before the first assertion: a failing ASSERT_EQ leaves the test at once and would
    // leave the refusal switched on.
    fake_->configure({{QStringLiteral("upload_refusal"), QJsonValue::Null}});
    const QStringList got = bot_test::replies(*fake_, chat);
    ASSERT_EQ(got.size(), 3);
    // 5000 bytes are about 0.005 MB and show as 0.0.
    EXPECT_EQ(got[1], text("text:下载完成，文件已保存到主机：\n%1\n大小：0.0 MB").arg(path));
}

TEST_F(BotTest, EngineThatCannotBeInstalledEndsTheMessageAfterTheAcknowledgement) {
    qputenv("PATH", bin_.toUtf8());  // no engine anywhere, and the release endpoint is closed
    qputenv("TOVALO_ENGINE_API_BASE", "http://127.0.0.1:9");
    auto b = bot();
    const QString chat = new_chat();
    // Nothing can be downloaded for any link, so the error goes to the caller of process() instead
    // of being turned into a reply for each link.
    EXPECT_THROW(b->process(chat, {QStringLiteral("https://x.com/1"), QStringLiteral("https://x.com/2")}),
                 std::exception);
    // The variable belongs to the whole process, so it is removed before the check for the tests
    // that follow.
    qunsetenv("TOVALO_ENGINE_API_BASE");
    // Only the acknowledgement went out: neither a failure for a link nor a closing count follows
    // it.
    EXPECT_EQ(bot_test::replies(*fake_, chat), QStringList{text("text:已收到 2 个链接，正在下载…")});
}

// The engine polls 100 times with 0.1 seconds between, so a run left alone gives up after about
// ten seconds with an error. A bot that handled one message at a time would therefore fail the
// test, not hang it.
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
    // on_message has to return while its download is still running. If it waited for the end, the
    // second message would come too late for the first run.
    b->intake().on_message(message(chat_one, QStringLiteral("https://x.com/one")));
    b->intake().on_message(message(chat_two, QStringLiteral("https://x.com/two")));
    // Four replies make a finished message: acknowledgement, file, text and closing count.
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat_one, 4).last(), text("text:任务结束：成功 1/1。"));
    EXPECT_EQ(bot_test::wait_replies(*fake_, chat_two, 4).last(), text("text:任务结束：成功 1/1。"));
}

// An engine that notes how many runs are under way when it starts, then takes `seconds`.
QString counting_engine(const QString& state, const QString& seconds) {
    // Each run puts down a marker file named by its process id, counts all markers, its own
    // included, and takes its marker away before it reports the file. With two others running it
    // notes 3. The count goes to the parent of the state folder, so for state/runs it is found in
    // state/counts and is not itself counted.
    return QStringLiteral(
               "mkdir -p %1; touch %1/run.$$\nls %1 | grep -c '^run\\.' >> %1/../counts\n"
               "sleep %2\nname=${link##*/}; head -c 2048 /dev/urandom > \"$out/$name.mp4\"\n"
               "rm %1/run.$$\necho \"__DOWNLOADED_FILE__:$out/$name.mp4\"\n")
        .arg(state, seconds);
}

// The highest number in the file. The empty piece after the last line break converts to 0 and so
// cannot change the result; an empty file gives 0.
int most_at_once(const QString& counts_file) {
    int most = 0;
    for (const QString& line :
         QString::fromUtf8(test_support::read_file(counts_file)).split(QLatin1Char('\n')))
        most = std::max(most, line.toInt());
    return most;
}

TEST_F(BotTest, ABurstWaitsInLineThreeAtATimeAndEveryChatIsAnswered) {
    const QString state = scratch_.filePath(QStringLiteral("state/runs"));
    // One second for each run is long enough for the twelve messages to arrive while the first
    // three are still busy.
    engine(counting_engine(state, QStringLiteral("1")));
    auto b = bot();
    QStringList chats;
    for (int i = 0; i < 12; ++i) {
        chats << new_chat();
        b->intake().on_message(message(chats.last(), QStringLiteral("https://x.com/a/status/%1").arg(i)));
    }
    // Acknowledged at once, each saying how many links are before it.
    for (int i = 0; i < 12; ++i) {
        // The first three start at once. From the fourth on, the number in front includes the
        // links already downloading, so message 3, counted from 0, says 3, and the last says 11.
        const QStringList got = bot_test::wait_replies(*fake_, chats[i], 1);
        ASSERT_FALSE(got.isEmpty()) << i;
        EXPECT_EQ(got.first(), i < 3 ? text("text:已收到 1 个链接，正在下载…")
                                     : text("text:已收到 1 个链接，排队中（前面还有 %1 个）…").arg(i))
            << i;
    }
    // value(3) gives an empty string when fewer than four replies came in time, so a late chat
    // fails the comparison instead of reading past the end.
    for (const QString& chat : chats)
        EXPECT_EQ(bot_test::wait_replies(*fake_, chat, 4, 60000).value(3), text("text:任务结束：成功 1/1。"));
    // Exactly three: fewer would mean that free places stayed unused, more that the limit was
    // broken.
    EXPECT_EQ(most_at_once(scratch_.filePath(QStringLiteral("state/counts"))), 3);
    // Those that waited shared their runs; every link was in exactly one.
    const QList<QStringList> got = runs();
    EXPECT_LT(got.size(), 12);
    qsizetype links = 0;
    // The links of a run are the arguments behind "--". With 12 arguments and "--" at index 9,
    // that is 12 - 9 - 1 = 2 links.
    for (const QStringList& run : got) links += run.size() - run.indexOf(QStringLiteral("--")) - 1;
    EXPECT_EQ(links, 12);
}

TEST_F(BotTest, MessagesSentTogetherShareRunsAndEachCardEndsRight) {
    const QString state = scratch_.filePath(QStringLiteral("state/runs"));
    engine(counting_engine(state, QStringLiteral("0.3")));
    bot_test::CardRecorder recorder;
    auto b = bot();
    // Set before the first message goes in, so the recorder sees each card from its first version
    // on.
    b->replies().set_card_transport(recorder.transport());
    QStringList chats;
    for (int i = 0; i < 5; ++i) {
        chats << new_chat();
        // Ten different links in all, from x.com/m/0a to x.com/m/4b. The same names come back as
        // file names, which ties each row of a card to its link.
        b->intake().on_message(
            message(chats.last(), QStringLiteral("https://x.com/m/%1a https://x.com/m/%1b").arg(i)));
    }
    for (int i = 0; i < 5; ++i) {
        // Waits for the title of a finished card and then reads the last version, since earlier
        // ones show the links still on their way.
        const auto versions = recorder.wait_title(chats[i], text("2/2 完成"));
        ASSERT_FALSE(versions.empty()) << i;
        // With runs shared between messages, a result could land on the wrong card. The rows
        // therefore have to hold this chat's two links, in the order sent, each with its own file.
        EXPECT_EQ(bot_test::CardRecorder::rows_of(versions.back().card),
                  (QStringList{text("**1.** https://x.com/m/%1a\n已发送：%1a.mp4（0.0 MB）").arg(i),
                               text("**2.** https://x.com/m/%1b\n已发送：%1b.mp4（0.0 MB）").arg(i)}))
            << i;
    }
    // At most three, not exactly three: these runs are short, and shared ones may finish before
    // three are under way together.
    EXPECT_LE(most_at_once(scratch_.filePath(QStringLiteral("state/counts"))), 3);
    const QList<QStringList> got = runs();
    EXPECT_LT(got.size(), 10);
    QStringList links;
    for (const QStringList& run : got) links << run.mid(run.indexOf(QStringLiteral("--")) + 1);
    EXPECT_EQ(links.size(), 10) << links.join(QLatin1Char(' ')).toStdString();
    // removeDuplicates returns how many entries it took out. Together with the size of 10 checked
    // before, zero means that every link was run once and none twice.
    EXPECT_EQ(links.removeDuplicates(), 0);
}

TEST_F(BotTest, OneLinkFromManyChatsIsDownloadedOnceAndSentToEach) {
    // The file is written in pieces while the engine runs, as a real download is.
    engine(QStringLiteral(
        "for i in 1 2 3 4 5; do head -c 100000 /dev/urandom >> \"$out/shared.mp4\"; sleep 0.2; done\n"
        "echo \"__DOWNLOADED_FILE__:$out/shared.mp4\"\n"));
    auto b = bot();
    QStringList chats;
    // The engine takes about a second over its five pieces, so chats that ask later have to join a
    // download already under way.
    for (int i = 0; i < 20; ++i) {
        chats << new_chat();
        b->intake().on_message(message(chats.last(), QStringLiteral("https://x.com/a/status/same")));
    }
    const QString finished = QDir(folder_).filePath(QStringLiteral("shared.mp4"));
    for (const QString& chat : chats) {
        const QStringList got = bot_test::wait_replies(*fake_, chat, 4, 60000);
        ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(got[1].startsWith(QStringLiteral("file:")));
        // The content is random and grows while the engine runs, so a matching hash shows that the
        // chat got the finished file, not one uploaded halfway or made by another run.
        EXPECT_EQ(bot_test::upload_of(*fake_, got[1].mid(5)).value(QStringLiteral("sha256")).toString(),
                  fakes::sha256_hex(test_support::read_file(finished)));
        EXPECT_EQ(got[3], text("text:任务结束：成功 1/1。"));
    }
    // Twenty messages, one run.
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(BotTest, ARunPastItsTimeOutIsStoppedAndItsLinkFails) {
    const QString pid_file = scratch_.filePath(QStringLiteral("engine.pid"));
    // exec puts sleep in the place of the shell under the same process id, so the number in the
    // file is that of the process that has to be stopped.
    engine(QStringLiteral("echo $$ > %1\nexec sleep 60\n").arg(pid_file));
    auto b = bot({{"download_timeout_seconds", 1}});
    const QString chat = new_chat();
    b->process(chat, {QStringLiteral("https://x.com/1")});
    // The time-out is a failure of the link with its own text, which names the configured limit.
    // The message still gets its closing count.
    EXPECT_EQ(bot_test::replies(*fake_, chat),
              (QStringList{text("text:已收到 1 个链接，正在下载…"),
                           text("text:第 1 个链接下载失败。\n下载超时：超过 1 秒仍未完成，已停止。"),
                           text("text:任务结束：成功 0/1。")}));
    const QString pid = QString::fromUtf8(test_support::read_file(pid_file)).trimmed();
    // With an empty id the path below would be /proc/ itself, which exists, and the next check
    // would fail for the wrong reason.
    ASSERT_FALSE(pid.isEmpty());
    // On Linux a process keeps its entry in /proc until its parent has collected its exit status,
    // so the engine must be both stopped and waited for by the time process() returns.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid));
    // A run that timed out is not tried again.
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(BotTest, FilesOverTheLimitAreSentAsCopiesThatFit) {
    // The engine leaves a copy of a generated clip, named as the link's last part.
    engine(
        QStringLiteral("cp \"$CLIPS/${link##*/}\" \"$out/${link##*/}\"\n"
                       "echo \"__DOWNLOADED_FILE__:$out/${link##*/}\"\n"));
    QTemporaryDir clips;
    // The engine script is a child process and finds the clips through this variable.
    qputenv("CLIPS", clips.path().toUtf8());
    const qint64 real_limit = 31'457'280;
    struct Case {
        const char* name;
        const char* clip;
        qint64 limit;
        bool compress;
        const char* sent;  // the copy's name, or nullptr when only the saved path is replied
        const char* note;  // the line after the saved path
    };
    // The second limit is 200 * 1024 = 204800 bytes, or 0.195 MB, as the note has it; the minute
    // of video is its 1:00. The same song runs twice, with compressing on and off, so only the
    // setting can make the difference.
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
        // QFile::copy does not overwrite, and song_cover.mp3 is used by two cases, so the earlier
        // one has to go first.
        QFile::remove(clips.filePath(name));
        ASSERT_TRUE(QFile::copy(media_test::clip(name), clips.filePath(name)));
        // A copy left by an earlier case would spoil the check that nothing was made beside the
        // original.
        for (const QString& old : QDir(folder_).entryList(QDir::Files)) QDir(folder_).remove(old);
        auto b = bot({{"compress_large_videos", c.compress}});
        // Has to come before process(). It lets small clips stand in for files over the real
        // limit.
        b->set_upload_limit(c.limit);
        const QString chat = new_chat();
        b->process(chat, {QStringLiteral("https://x.com/") + name});
        const QString original = QDir(folder_).filePath(name);
        ASSERT_TRUE(QFileInfo::exists(original));
        // If a clip were within its limit it would be sent as it is, and the case would not touch
        // the compressing at all.
        ASSERT_GT(QFileInfo(original).size(), c.limit);
        const QString size = QString::number(double(QFileInfo(original).size()) / 1048576.0, 'f', 1);
        const QStringList got = bot_test::replies(*fake_, chat);
        if (c.sent) {
            ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString();
            const QString copy = QDir(folder_).filePath(QString::fromUtf8(c.sent));
            // What the platform got is compared with the copy on disk: its name, a size within the
            // limit and the same content. The copy must therefore still be in the folder after it
            // was sent.
            const QJsonObject upload = bot_test::upload_of(*fake_, got[1].mid(5));
            EXPECT_EQ(upload.value(QStringLiteral("file_name")).toString(), QString::fromUtf8(c.sent));
            EXPECT_LE(upload.value(QStringLiteral("size")).toInteger(), c.limit);
            EXPECT_EQ(upload.value(QStringLiteral("sha256")).toString(),
                      fakes::sha256_hex(test_support::read_file(copy)));
            // The text gives two sizes, the copy's and the original's, and the path of the
            // original, because the chat receives only the smaller version.
            EXPECT_EQ(got[2], text("text:下载完成：%1（压缩后 %2 MB）\n原文件已保存到主机：\n%3\n大小：%4 MB")
                                  .arg(QString::fromUtf8(c.sent),
                                       QString::number(double(QFileInfo(copy).size()) / 1048576.0, 'f', 1),
                                       original, size));
            // The copy has to fit through lower quality, not by leaving out the end; one second is
            // allowed for rounding in the containers.
            EXPECT_NEAR(media_test::duration_of(copy), media_test::duration_of(original), 1.0);
            // Only the mkv clip has a picture to convert. One video and one audio stream must
            // remain, in the codecs expected of the mp4.
            if (name.endsWith(QStringLiteral(".mkv"))) {
                const QJsonArray video = media_test::streams(copy, QStringLiteral("video"));
                const QJsonArray audio = media_test::streams(copy, QStringLiteral("audio"));
                ASSERT_EQ(video.size(), 1);
                ASSERT_EQ(audio.size(), 1);
                EXPECT_EQ(video[0][QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
                EXPECT_EQ(audio[0][QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
            }
        } else {
            // When no copy is sent, the reply gives the path and size of the original. The reason
            // follows on a line of its own only when compressing was tried and given up; when it
            // is turned off, c.note is null and nothing is added.
            ASSERT_EQ(got.size(), 3) << got.join(QLatin1Char('|')).toStdString();
            QString expected = text("text:下载完成，文件已保存到主机：\n%1\n大小：%2 MB").arg(original, size);
            if (c.note) expected += QLatin1Char('\n') + QString::fromUtf8(c.note);
            EXPECT_EQ(got[1], expected);
            // Nothing was made beside the original.
            EXPECT_EQ(QDir(folder_).entryList(QDir::Files), QStringList{name});
        }
        // In all four cases the link counts as a success, since the original was downloaded and
        // saved.
        EXPECT_EQ(got.last(), text("text:任务结束：成功 1/1。"));
    }
    qunsetenv("CLIPS");
}

TEST_F(BotTest, RealEngineFailureIsRepliedWithItsLastErrorLine) {
    // Brings back the PATH from before the fixture changed it, so the bot finds the installed
    // yt-dlp and not a scripted engine.
    qputenv("PATH", old_path_);
    const QString real = platform_utils::find_executable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(real.isEmpty()) << "yt-dlp must be on PATH";
    auto b = bot();
    const QString chat = new_chat();
    // The test needs yt-dlp to fail on this link, as it does without network access. It checks
    // that the real program's error output is read like the scripted one's.
    b->process(chat, {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")});
    const QStringList got = bot_test::replies(*fake_, chat);
    ASSERT_EQ(got.size(), 3);
    // Only the start is compared, because the rest of the line is the engine's own wording and
    // depends on why it failed.
    const QString prefix = text("text:第 1 个链接下载失败。\nERROR: [youtube] dQw4w9WgXcQ: ");
    EXPECT_TRUE(got[1].startsWith(prefix)) << got[1].toStdString();
    EXPECT_EQ(got[1].count(QLatin1Char('\n')), 1);  // one line: the last error, not the whole output
}

}  // namespace
