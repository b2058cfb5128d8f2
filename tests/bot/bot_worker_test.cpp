// `tovalo --feishu-worker PATH` as the window starts it, but with no display at all, against the
// fake Feishu platform, a fake engine installed on first use from a local release endpoint, and the
// real ffmpeg for the conversion of a ".webm" download.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <csignal>

#include "bot_replies.h"
#include "clips.h"
#include "engine_manager.h"
#include "fake_engine.h"
#include "fake_feishu.h"
#include "fake_release_server.h"
#include "platform_utils.h"
#include "test_support.h"

namespace {

// Decodes a literal as UTF-8, which the Chinese texts need: read as Latin-1, each of their
// characters would turn into several wrong ones and no comparison with the worker's output would
// match.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Marks in a worker's log that it got as far as connecting. Tests look for it to show that a
// worker started, and for its absence to show that one gave up earlier.
const QString CONNECTING = text("飞书机器人正在连接…");

// Gives each test its own scratch directory, fake platform, release endpoint and process tag,
// since gtest builds a new fixture object per test. A test first calls serve_engine() and writes a
// configuration, then starts a worker, waits for its socket, pushes messages and reads the replies
// back from the fake platform.
class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = scratch_.path();
        // "home" and "data" become the worker's HOME and XDG_DATA_HOME, "tools" its whole PATH,
        // and "videos" its download directory, so nothing it stores there mixes with the user's
        // own files.
        for (const char* dir : {"home", "data", "config", "tools", "videos"})
            QDir(root_).mkpath(QString::fromLatin1(dir));
        folder_ = path("videos");
        config_path_ = path("config/feishu.json");
        runs_log_ = path("runs.log");
        // The worker finds ffmpeg and ffprobe on its PATH, and no engine there: it must install one.
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            const QString found = platform_utils::find_executable(QString::fromLatin1(tool));
            // A fatal failure in SetUp() makes gtest skip the test body, so a machine without the
            // tool reports the tool's name instead of a confusing conversion error later.
            ASSERT_FALSE(found.isEmpty()) << tool;
            QFile::link(found, path("tools/") + QString::fromLatin1(tool));
        }
        // These cases read the text replies, as a bot without the card permission sends them; the
        // live card has a case of its own.
        fake_.configure({{QStringLiteral("card_refusal"),
                          QJsonObject{{QStringLiteral("code"), 99991672},
                                      {QStringLiteral("msg"), QStringLiteral("Access denied")}}}});
    }
    // Runs after a failed ASSERT too. The workers must be gone before the fixture's members are
    // destroyed, because they still talk to the fake servers and write into the scratch directory.
    // For a process that has already ended, kill() does nothing.
    void TearDown() override {
        for (QProcess* p : workers_) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
    }

    QString path(const QString& relative) const { return QDir(root_).filePath(relative); }
    // Takes plain literals. They are read as Latin-1, so names passed this way must be ASCII.
    QString path(const char* relative) const { return path(QString::fromLatin1(relative)); }

    void write_config(const QByteArray& json) { test_support::write_file(config_path_, json); }
    // The two allowed senders are separated by a full-width comma, as a Chinese keyboard types it;
    // a later message from ou_b depends on that being split. The two values go into one arg()
    // call, so a "%1" inside the folder's path would not be replaced in turn.
    void write_good_config() {
        write_config(
            QStringLiteral("{\"app_id\": \"%1\", \"app_secret\": \"ZmQcLK7bSSIlQPY=\", "
                           "\"allowed_ids\": \"ou_a，ou_b\", \"download_dir\": \"%2\", "
                           "\"browser\": \"Chrome\", \"send_files\": true, \"iphone_compatible\": true, "
                           "\"auto_start\": true}")
                .arg(fakes::FakeFeishu::app_id(), folder_)
                .toUtf8());
    }

    // The environment of a server: no display of any kind.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A parent's process id left over in the caller's environment would make the worker watch
        // an unrelated process. The stop test puts its own value back where it needs one.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TOVALO_PARENT_PID"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        // Replaces PATH rather than extending it, so an engine installed on the test machine is
        // not found and the first-use install really happens.
        env.insert(QStringLiteral("PATH"), path("tools"));
        env.insert(QStringLiteral("TOVALO_FEISHU_DOMAIN"), fake_.domain());
        env.insert(QStringLiteral("TOVALO_FEISHU_ACCOUNTS_DOMAIN"), fake_.domain());
        env.insert(QStringLiteral("TOVALO_ENGINE_API_BASE"), releases_.base_url());
        // A secret-store account of its own, and a tag that every process the worker starts inherits.
        env.insert(QStringLiteral("LOGNAME"), QStringLiteral("tovalo-worker-test"));
        env.insert(QStringLiteral("TOVALO_TEST_TAG"), tag_);
        return env;
    }

    // Starts a worker whose output goes to "<name>.out" and "<name>.err" in the scratch directory,
    // where it can be read while the worker runs. Workers of one test need different names, or a
    // later one truncates the files of an earlier one.
    QProcess* start_worker(const QString& name) {
        auto* p = new QProcess;
        // Listed before it is started, so that TearDown() ends and deletes it whatever happens
        // next.
        workers_ << p;
        p->setProcessEnvironment(environment());
        p->setStandardOutputFile(path(name + QStringLiteral(".out")));
        p->setStandardErrorFile(path(name + QStringLiteral(".err")));
        // The extra last argument shows that a worker still starts when something follows the
        // configuration's path.
        p->start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo")),
                 {QStringLiteral("--feishu-worker"), config_path_, QStringLiteral("ignored")});
        // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that
        // return void.
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    // Finds the worker and its descendants by the tag they inherit in their environment. Unlike a
    // walk down the process tree, this still finds a helper that was handed to another parent when
    // the worker died.
    QStringList tagged_processes() const {
        return test_support::processes_with_environment(QStringLiteral("TOVALO_TEST_TAG=") + tag_);
    }
    QString output_of(const QString& name) const {
        return QString::fromUtf8(test_support::read_file(path(name + QStringLiteral(".out"))));
    }
    QString errors_of(const QString& name) const {
        return QString::fromUtf8(test_support::read_file(path(name + QStringLiteral(".err"))));
    }

    // The engine that the release endpoint serves: answers --version, records every run, refuses
    // browser cookies, "downloads" the test clip for links with "clip" and fails links with "fail".
    void serve_engine() {
        // VP9 with Opus in a .webm is what the conversion to .mp4 has to change: the first test
        // later finds H.264 and AAC in the file it receives.
        test_support::make_clip(path("clip.webm"), test_support::VP9_OPUS);
        // Long enough that its conversion is still running when a test stops the worker.
        test_support::make_clip(path("long.mkv"),
                                {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
                                 QStringLiteral("libopus")},
                                QStringLiteral("640x360"), QStringLiteral("40"));
        // The script sets its own PATH first, because the worker's holds no cp, head or sleep.
        // --version exits before the logging line, so the run log holds download runs only. Each
        // run is one line with its arguments ended by byte 037, which keeps spaces inside an
        // argument intact. Each link runs in a subshell, so its "exit" ends that link alone and a
        // failure only sets the final code to 1. "seen" is set after the link check, so "--"
        // itself is not taken for a link. For ".../watch?v=clip1", "${link##*=}" gives "clip1" and
        // the file "clip1.webm".
        const QByteArray body =
            QStringLiteral(
                "PATH=/usr/bin:/bin\n"
                "[ \"$1\" = --version ] && { echo 2026.03.04; exit 0; }\n"
                "line=$(printf '%s\\037' \"$@\"); echo \"$line\" >> %1\n"
                "out=%3\n"
                "for a; do [ \"$a\" = --cookies-from-browser ] && "
                "{ echo 'ERROR: could not find chrome cookies database' >&2; exit 1; }; done\n"
                // Each link after "--" in turn, as the engine takes them.
                "code=0; seen=\nfor a; do\nif [ -n \"$seen\" ]; then link=$a; "
                "echo \"__TVL_START__:\\\"$link\\\"\"; (\n"
                "case \"$link\" in\n"
                "*clip*) name=${link##*=}; cp %2 \"$out/$name.webm\"; echo "
                "\"__DOWNLOADED_FILE__:$out/$name.webm\"; "
                "exit 0;;\n"
                "*long*) cp %4 \"$out/long.mkv\"; echo \"__DOWNLOADED_FILE__:$out/long.mkv\"; exit 0;;\n"
                "*tiny*) name=${link##*/}; printf 0123456789 > \"$out/$name.mp4\"; "
                "echo \"__DOWNLOADED_FILE__:$out/$name.mp4\"; exit 0;;\n"
                "*slow*) head -c 1000 /dev/zero > \"$out/slow.mp4.part\"; sleep 60 & wait; exit 0;;\n"
                "*fail*) echo \"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found "
                "(${link##*/})\" >&2; exit 1;;\n"
                "esac\necho 'ERROR: unexpected link' >&2; exit 1\n"
                ") || code=1; fi\n[ \"$a\" = -- ] && seen=1\ndone\nexit $code\n")
                .arg(QString::fromUtf8(fakes::shell_quote(runs_log_)),
                     QString::fromUtf8(fakes::shell_quote(path("clip.webm"))),
                     QString::fromUtf8(fakes::shell_quote(folder_)),
                     QString::fromUtf8(fakes::shell_quote(path("long.mkv"))))
                .toUtf8();
        // The served version is the same one that the script prints for --version.
        releases_.serve_release(QStringLiteral("2026.03.04"), fakes::engine_script(body));
    }

    // One entry per engine run, in the order of the runs, each holding that run's arguments.
    QList<QStringList> runs() const { return bot_test::engine_runs(runs_log_); }

    // Waits for exactly this many open sockets, not at least this many. A socket still open from
    // an earlier worker counts as well.
    bool wait_connected(int sockets = 1) {
        return fake_.wait_until(
            [sockets](const QJsonObject& r) {
                return r.value(QStringLiteral("open_sockets")).toInt() == sockets;
            },
            15000);
    }
    // For showing that no further reply comes. An absence cannot be polled for, so this waits a
    // fixed half second and then takes what is there.
    QStringList settled(const QString& chat) {
        QThread::msleep(500);
        return bot_test::replies(fake_, chat);
    }
    // An empty message_id leaves the field out. Only a test that wants to deliver the same message
    // twice sets it.
    QJsonObject push(const QString& chat, const QString& message_text,
                     const QString& sender = QStringLiteral("ou_a"), const QString& message_id = {}) {
        QJsonObject fields{{QStringLiteral("chat_id"), chat},
                           {QStringLiteral("text"), message_text},
                           {QStringLiteral("sender_open_id"), sender}};
        if (!message_id.isEmpty()) fields.insert(QStringLiteral("message_id"), message_id);
        return fake_.push_message(fields);
    }

    // Declared first and so destroyed last: the directory is removed after the fake servers are
    // gone.
    QTemporaryDir scratch_;
    QString root_, folder_, config_path_, runs_log_;
    // Random for each fixture, so processes of another test or of a parallel run are not mistaken
    // for this test's.
    const QString tag_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    fakes::FakeFeishu fake_;
    fakes::FakeReleaseServer releases_;
    // Owns its processes through plain pointers; TearDown() deletes them.
    QList<QProcess*> workers_;
};

TEST_F(WorkerTest, ServesWithoutDisplayFromAFirstRunInstall) {
    serve_engine();
    write_good_config();
    // The engine is not installed yet at this point. The first link triggers the install, so the
    // wait for its replies covers download, install and conversion together.
    QProcess* worker = start_worker(QStringLiteral("worker"));
    ASSERT_TRUE(wait_connected()) << errors_of(QStringLiteral("worker")).toStdString();
    EXPECT_TRUE(output_of(QStringLiteral("worker")).contains(CONNECTING + QLatin1Char('\n')));
    // The legacy Base64 secret moves into the secret store beside the connection; the file keeps only
    // the reference.
    EXPECT_TRUE(test_support::wait_until(
        [this] {
            return QString::fromUtf8(test_support::read_file(config_path_))
                .contains(QStringLiteral("\"keychain:"));
        },
        10000))
        << output_of(QStringLiteral("worker")).toStdString();

    // A link that downloads a .webm: converted to .mp4, sent as a file, then the summary.
    const QString chat_ok = QStringLiteral("oc_ok");
    // The Chinese full stop follows the link with no space. The log line checked below, which ends
    // in "clip1", shows that it is not taken as part of the link.
    push(chat_ok, text("看看 https://www.youtube.com/watch?v=clip1。"), QStringLiteral("ou_a"),
         QStringLiteral("om_once"));
    // Four replies: the receipt, the file, the line naming the finished file, and the summary.
    QStringList got = bot_test::wait_replies(fake_, chat_ok, 4, 60000);
    ASSERT_EQ(got.size(), 4) << got.join(QLatin1Char('|')).toStdString()
                             << output_of(QStringLiteral("worker")).toStdString()
                             << errors_of(QStringLiteral("worker")).toStdString();
    EXPECT_EQ(got[0], text("text:已收到 1 个链接，正在下载…"));
    ASSERT_TRUE(got[1].startsWith(QStringLiteral("file:")));
    // mid(5) cuts off "file:", five characters, and leaves the key under which the fake platform
    // keeps the upload.
    const QJsonObject upload = bot_test::upload_of(fake_, got[1].mid(5));
    EXPECT_EQ(upload.value(QStringLiteral("file_type")).toString(), QStringLiteral("mp4"));
    // The engine saved "clip1.webm"; the conversion keeps the base name and changes the extension.
    EXPECT_EQ(upload.value(QStringLiteral("file_name")).toString(), QStringLiteral("clip1.mp4"));
    const QString sent = path("sent.mp4");
    // The received bytes are written out because the codec probe works on a file. Checking them,
    // and not the file in the download folder, covers the upload too.
    test_support::write_file(sent, fake_.uploaded_bytes(got[1].mid(5)));
    EXPECT_EQ(test_support::probe_codec(sent, QStringLiteral("v:0")), QStringLiteral("h264"));
    EXPECT_EQ(test_support::probe_codec(sent, QStringLiteral("a:0")), QStringLiteral("aac"));
    // The size depends on the encoder, so only its form is checked: digits, a point, one decimal
    // and "MB".
    EXPECT_TRUE(
        QRegularExpression(text("^text:下载完成：clip1\\.mp4（\\d+\\.\\d MB）$")).match(got[2]).hasMatch())
        << got[2].toStdString();
    EXPECT_EQ(got[3], text("text:任务结束：成功 1/1。"));

    // The engine came from the release endpoint on first use, and its messages reached the log.
    const QString log = output_of(QStringLiteral("worker"));
    EXPECT_TRUE(log.contains(text("首次使用：正在安装视频下载运行组件，请稍候…"))) << log.toStdString();
    EXPECT_TRUE(log.contains(text("视频下载运行组件安装完成")));
    EXPECT_EQ(releases_.hits(QStringLiteral("/download/yt-dlp")), 1);
    EXPECT_TRUE(log.contains(text("飞书任务 1/1：https://www.youtube.com/watch?v=clip1")));

    // The same message delivered again is ignored.
    push(chat_ok, text("看看 https://www.youtube.com/watch?v=clip1。"), QStringLiteral("ou_a"),
         QStringLiteral("om_once"));
    // Still the four replies from before; a second round of the task would have added at least a
    // receipt.
    EXPECT_EQ(settled(chat_ok).size(), 4);

    // Refusals: an application's message, a stranger, a picture, a text without links, broken content.
    fake_.push_message({{QStringLiteral("chat_id"), QStringLiteral("oc_app")},
                        {QStringLiteral("text"), QStringLiteral("https://x.com/a/fail0")},
                        {QStringLiteral("sender_type"), QStringLiteral("app")}});
    // The link itself is of a supported site, so the refusal can only come from the sender's id.
    push(QStringLiteral("oc_stranger"), QStringLiteral("https://x.com/a/fail0"),
         QStringLiteral("ou_stranger"));
    fake_.push_message({{QStringLiteral("chat_id"), QStringLiteral("oc_picture")},
                        {QStringLiteral("sender_open_id"), QStringLiteral("ou_b")},
                        {QStringLiteral("message_type"), QStringLiteral("image")},
                        {QStringLiteral("content"), QStringLiteral("{\"image_key\":\"img_v2_1\"}")}});
    // ou_b is the second allowed id, so the answer about links, not the one about permission,
    // shows that the list was split at the full-width comma. The address is a real link, but of a
    // site that is not supported.
    push(QStringLiteral("oc_nolink"), text("你好 https://vimeo.com/1"), QStringLiteral("ou_b"));
    fake_.push_message({{QStringLiteral("chat_id"), QStringLiteral("oc_broken")},
                        {QStringLiteral("sender_open_id"), QStringLiteral("ou_a")},
                        {QStringLiteral("content"), QStringLiteral("{\"text\": ")}});
    EXPECT_EQ(bot_test::wait_replies(fake_, QStringLiteral("oc_stranger"), 1),
              QStringList{text("text:你没有使用此下载机器人的权限。")});
    EXPECT_EQ(bot_test::wait_replies(fake_, QStringLiteral("oc_picture"), 1),
              QStringList{text("text:请发送公开视频链接，每条消息最多 5 个。")});
    EXPECT_EQ(
        bot_test::wait_replies(fake_, QStringLiteral("oc_nolink"), 1),
        QStringList{text("text:没有识别到支持的视频链接。支持 TikTok、Instagram、Facebook、X 和 YouTube。")});
    // An application's message gets no answer at all, not even a refusal.
    EXPECT_TRUE(settled(QStringLiteral("oc_app")).isEmpty());
    EXPECT_TRUE(settled(QStringLiteral("oc_broken")).isEmpty());
    // The message with cut-off JSON is reported in the log only, and the worker goes on to serve
    // the next messages.
    EXPECT_TRUE(output_of(QStringLiteral("worker")).contains(text("处理飞书消息失败：")));

    // Six links: five are handled, each failing with the engine's error after the cookie-less retry.
    const QString chat_six = QStringLiteral("oc_six");
    QStringList six;
    for (int i = 1; i <= 6; ++i) six << QStringLiteral("https://x.com/u/status/fail%1").arg(i);
    // The log already holds the runs for clip1, so the runs of this message are counted from here.
    const int runs_before = int(runs().size());
    push(chat_six, six.join(QStringLiteral(" ")) + text("，"));
    // Seven replies: one receipt, five failures and one summary. The sixth link gets none.
    got = bot_test::wait_replies(fake_, chat_six, 7, 60000);
    ASSERT_EQ(got.size(), 7);
    EXPECT_EQ(got[0], text("text:已收到 5 个链接，正在下载…"));
    for (int i = 1; i <= 5; ++i) {
        // The engine's line, then the known cause of a 404 and what to do about it.
        EXPECT_TRUE(got[i].startsWith(text("text:第 %1 个链接下载失败。\nERROR: [generic] Unable to download "
                                           "webpage: HTTP Error 404: Not Found (fail%1)\n")
                                          .arg(i)))
            << got[i].toStdString();
        // Three line breaks make four lines: the heading, the engine's error, the cause and the
        // advice.
        EXPECT_EQ(got[i].count(QLatin1Char('\n')), 3) << got[i].toStdString();
    }
    EXPECT_EQ(got[6], text("text:任务结束：成功 0/5。"));
    EXPECT_EQ(settled(chat_six).size(), 7);

    // One run took the five links with the browser's cookies; each then ran once more on its own without
    // them, and nothing else changed.
    const QList<QStringList> all = runs();
    const QList<QStringList> mine = all.mid(runs_before);
    // Six runs: one for the five links together, then one retry for each of them.
    ASSERT_EQ(mine.size(), 6);
    QStringList with = mine[0];
    const qsizetype at = with.indexOf(QStringLiteral("--cookies-from-browser"));
    ASSERT_GE(at, 0);
    // The configuration says "Chrome"; the engine gets the name in lower case.
    EXPECT_EQ(with.at(at + 1), QStringLiteral("chrome"));
    EXPECT_EQ(with.mid(with.indexOf(QStringLiteral("--")) + 1), six.mid(0, 5));
    // Removes the option and its value. What is left up to "--" is what each retry must have been
    // called with, followed by its single link. The position of "--" is looked up again afterwards
    // because the removal moved it two places forward.
    with.remove(at, 2);
    const QStringList options = with.mid(0, with.indexOf(QStringLiteral("--")) + 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mine[1 + i], options + QStringList{six[i]}) << i;
    EXPECT_EQ(worker->state(), QProcess::Running);
}

TEST_F(WorkerTest, AnswersOnALiveCardWhenThePlatformTakesCards) {
    serve_engine();
    write_good_config();
    // Takes back the refusal that SetUp() configured, before the worker starts and sends its first
    // card.
    fake_.configure({{QStringLiteral("card_refusal"), QJsonValue::Null}});
    start_worker(QStringLiteral("worker"));
    ASSERT_TRUE(wait_connected()) << errors_of(QStringLiteral("worker")).toStdString();

    const QString chat = QStringLiteral("oc_card");
    push(chat, QStringLiteral("https://www.youtube.com/watch?v=clip1"));
    // The card is one message that is updated in place, so progress shows in its latest version
    // and not in new replies.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const QList<QJsonObject> versions = bot_test::card_versions(fake_, chat);
            return !versions.isEmpty() && bot_test::card_title(versions.last()) == text("1/1 完成");
        },
        60000))
        << output_of(QStringLiteral("worker")).toStdString();
    // Read again after the wait, to check the first version as well: the card must have appeared
    // before the link was done.
    const QList<QJsonObject> versions = bot_test::card_versions(fake_, chat);
    EXPECT_EQ(bot_test::card_title(versions.first()), text("0/1 完成"));
    // The card and the file reach the chat; the texts of a card-less bot do not.
    const QStringList got = settled(chat);
    // Two replies for the chat: the card, with its updates not counted apart, and then the file.
    ASSERT_EQ(got.size(), 2) << got.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(got[1].startsWith(QStringLiteral("file:")));
}

TEST_F(WorkerTest, OneWorkerPerConfiguration) {
    serve_engine();
    write_good_config();
    QProcess* first = start_worker(QStringLiteral("first"));
    ASSERT_TRUE(wait_connected());

    QProcess* second = start_worker(QStringLiteral("second"));
    // The second worker must end by itself, with an error that names the cause and without a line
    // about connecting.
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(errors_of(QStringLiteral("second")).contains(text("另一个飞书机器人正在使用此配置运行")))
        << errors_of(QStringLiteral("second")).toStdString();
    EXPECT_FALSE(output_of(QStringLiteral("second")).contains(CONNECTING));
    // The refused worker neither opened a socket of its own nor disturbed the first one's.
    EXPECT_EQ(fake_.open_sockets(), 1);
    EXPECT_EQ(first->state(), QProcess::Running);

    // A restart: the old worker is killed and the new one takes over at once.
    first->kill();
    first->waitForFinished(5000);
    start_worker(QStringLiteral("third"));
    EXPECT_TRUE(wait_connected());
    EXPECT_TRUE(output_of(QStringLiteral("third")).contains(CONNECTING));
}

// Each unusable configuration must end the worker with status 1 and a message on standard error,
// before it tries to connect.
TEST_F(WorkerTest, UnusableConfigurationEndsWithStatusOne) {
    struct Case {
        const char* name;
        QByteArray json;  // empty: no file at all
    };
    const std::vector<Case> cases = {
        {"missing file", {}},
        {"not JSON", "{\"app_id\": "},
        {"no secret", "{\"app_id\": \"cli_x\"}"},
        {"secret that cannot be read", "{\"app_id\": \"cli_x\", \"app_secret\": \"***\"}"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Without this the file of the previous case would still be there, and a case without JSON
        // would not test a missing file.
        QFile::remove(config_path_);
        if (!c.json.isEmpty()) write_config(c.json);
        const QString name = QStringLiteral("bad%1").arg(++n);
        QProcess* worker = start_worker(name);
        ASSERT_TRUE(worker->waitForFinished(20000)) << c.name;
        EXPECT_EQ(worker->exitCode(), 1) << c.name;
        EXPECT_FALSE(errors_of(name).trimmed().isEmpty()) << c.name;
        EXPECT_FALSE(output_of(name).contains(CONNECTING)) << c.name;
    }
    // Counted over all the cases together: none of the workers asked the platform for a
    // connection.
    EXPECT_EQ(fake_.requests().value(QStringLiteral("connects")).toInt(), 0);
}

// Crosses the ways to stop a worker with the two kinds of work it can be busy with. In each case
// the worker has 4.5 seconds to end, its helpers one more, and no conversion temporary may stay
// behind.
TEST_F(WorkerTest, StopRequestsEndEveryChildAndTemporaryWithinSeconds) {
    serve_engine();
    write_good_config();
    enum class Stop { Term, Interrupt, ParentGone, Request, InputEnd };
    struct Case {
        const char* name;
        Stop stop;
        const char* link;  // "slow": the engine is downloading; "long": ffmpeg is converting
    };
    const std::vector<Case> cases = {
        {"SIGTERM while downloading", Stop::Term, "slow"},
        {"SIGINT while downloading", Stop::Interrupt, "slow"},
        {"parent gone while downloading", Stop::ParentGone, "slow"},
        {"SIGTERM while converting", Stop::Term, "long"},
        {"SIGINT while converting", Stop::Interrupt, "long"},
        {"parent gone while converting", Stop::ParentGone, "long"},
        // As the window asks: a line on standard input, or its end when the window lets go.
        {"stop line while downloading", Stop::Request, "slow"},
        {"stop line while converting", Stop::Request, "long"},
        {"input closed while downloading", Stop::InputEnd, "slow"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("stop%1").arg(++n);
        // Local to the round, so a failed ASSERT that leaves the test destroys it, which also ends
        // its sleep process. It is started without the tag and so is not counted among the
        // worker's processes.
        QProcess parent;  // stands in for the window whose end the worker watches
        QProcessEnvironment env = environment();
        if (c.stop == Stop::ParentGone) {
            parent.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
            ASSERT_TRUE(parent.waitForStarted(5000));
            env.insert(QStringLiteral("TOVALO_PARENT_PID"), QString::number(parent.processId()));
        }
        // The worker is told to take requests on standard input only in these cases. In the others
        // the signal or the parent's end has to be enough.
        if (c.stop == Stop::Request || c.stop == Stop::InputEnd)
            env.insert(QStringLiteral("TOVALO_WORKER_REQUESTS"), QStringLiteral("1"));
        // Started by hand and not through start_worker(), because the environment differs from
        // case to case. It goes into workers_ all the same, for TearDown().
        auto* worker = new QProcess;
        workers_ << worker;
        worker->setProcessEnvironment(env);
        worker->setStandardOutputFile(path(name + QStringLiteral(".out")));
        worker->setStandardErrorFile(path(name + QStringLiteral(".err")));
        worker->start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo")),
                      {QStringLiteral("--feishu-worker"), config_path_});
        ASSERT_TRUE(worker->waitForStarted(5000));
        ASSERT_TRUE(wait_connected()) << c.name << errors_of(name).toStdString();
        const QString chat = QStringLiteral("oc_") + name;
        // The round's number makes each link different: round 4 sends "long4", which still matches
        // the engine script's "*long*".
        push(chat, QStringLiteral("https://www.youtube.com/watch?v=%1%2").arg(QLatin1String(c.link)).arg(n));
        // Wait for the engine's sleeping child, or for ffmpeg's hidden temporary.
        const bool converting = QLatin1String(c.link) == QLatin1String("long");
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                // Three tagged processes are the least that a running download has: the worker,
                // the engine's shell and its sleep. Stopping before they exist would not test that
                // they are ended.
                if (!converting)
                    return !test_support::processes_with(QStringLiteral("sleep 60")).isEmpty() &&
                           tagged_processes().size() >= 3;
                // The temporary's name begins with a dot, so the listing needs QDir::Hidden to see
                // it. Its presence means that the conversion has begun.
                return !QDir(folder_)
                            .entryList({QStringLiteral(".*iphone-temp*")}, QDir::Files | QDir::Hidden)
                            .isEmpty();
            },
            60000))
            << c.name << output_of(name).toStdString();

        switch (c.stop) {
            case Stop::Term:
                ::kill(pid_t(worker->processId()), SIGTERM);
                break;
            case Stop::Interrupt:
                ::kill(pid_t(worker->processId()), SIGINT);
                break;
            case Stop::ParentGone:
                parent.kill();
                // The wait also reaps the ended process. Until that happens its id would still
                // exist as a zombie.
                parent.waitForFinished(5000);
                break;
            case Stop::Request:
                // Standard input stays open after the line, so it is the request itself that stops
                // the worker and not the end of the input.
                worker->write("stop\n");
                break;
            case Stop::InputEnd:
                // Nothing was written before, so the worker sees just the end of its input.
                worker->closeWriteChannel();
                break;
        }
        EXPECT_TRUE(worker->waitForFinished(4500)) << c.name;
        // Polled, because helpers may vanish a moment after the worker itself has ended.
        EXPECT_TRUE(test_support::wait_until([&] { return tagged_processes().isEmpty(); }, 1000))
            << c.name << tagged_processes().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            QDir(folder_).entryList({QStringLiteral(".*iphone-temp*")}, QDir::Files | QDir::Hidden).isEmpty())
            << c.name;
        if (converting) {
            // Only the temporary is thrown away: the finished download, from which the conversion
            // was reading, must be kept.
            EXPECT_TRUE(QFileInfo::exists(QDir(folder_).filePath(QStringLiteral("long.mkv")))) << c.name;
        }
        // Clears the download for the next converting round. After a "slow" round there is no such
        // file and nothing happens.
        QFile::remove(QDir(folder_).filePath(QStringLiteral("long.mkv")));
    }
}

// The engine's own helper (a "sleep 60" it starts and waits for, as yt-dlp waits for ffmpeg) is a
// grandchild of the worker: it must end however the worker ends, also when no code of the worker runs
// any more (SIGKILL) and when a second Ctrl+C ends it at once.
TEST_F(WorkerTest, NoHelperOfAnEngineOutlivesTheWorker) {
    serve_engine();
    write_good_config();
    enum class End { Kill, DoubleInterrupt };
    // Whether a helper escapes depends on timing, so each ending is tried ten times, with a new
    // worker each time.
    constexpr int RUNS = 10;
    int n = 0;
    for (const End end : {End::Kill, End::DoubleInterrupt}) {
        const char* name = end == End::Kill ? "SIGKILL" : "two SIGINTs";
        for (int run = 0; run < RUNS; ++run) {
            // The number runs on over both endings, from 1 to 20, so output files, chats and links
            // stay different.
            const QString out = QStringLiteral("orphan%1").arg(++n);
            QProcess* worker = start_worker(out);
            ASSERT_TRUE(wait_connected()) << name << ' ' << run << errors_of(out).toStdString();
            push(QStringLiteral("oc_") + out,
                 QStringLiteral("https://www.youtube.com/watch?v=slow%1").arg(n));
            ASSERT_TRUE(test_support::wait_until(
                [&] {
                    // Waits until the helper itself is running; a worker killed earlier would
                    // leave nothing that could outlive it.
                    for (const QString& line : tagged_processes()) {
                        if (line.contains(QStringLiteral("sleep 60"))) return true;
                    }
                    return false;
                },
                60000))
                << name << ' ' << run << output_of(out).toStdString();
            const pid_t pid = pid_t(worker->processId());
            if (end == End::Kill) {
                ::kill(pid, SIGKILL);
            } else {
                ::kill(pid, SIGINT);
                // Equal signals do not queue: a second SIGINT sent while the first is still
                // pending would be merged with it. The pause lets the worker take the first one.
                QThread::msleep(20);
                ::kill(pid, SIGINT);
            }
            ASSERT_TRUE(worker->waitForFinished(5000)) << name << ' ' << run;
            EXPECT_TRUE(test_support::wait_until([&] { return tagged_processes().isEmpty(); }, 3000))
                << name << ' ' << run << ": " << tagged_processes().join(QLatin1Char('\n')).toStdString();
            // The next round waits for exactly one open socket. If this worker's were still
            // counted, that wait could end before the new worker has connected.
            ASSERT_TRUE(fake_.wait_until(
                [](const QJsonObject& r) { return r.value(QStringLiteral("open_sockets")).toInt() == 0; },
                10000));
        }
    }
}

TEST_F(WorkerTest, HundredsOfMessagesUnderASmallDescriptorLimitAreAllAnswered) {
    serve_engine();
    // Conversion is off because the "tiny" downloads are ten bytes of text, which ffmpeg could not
    // read as video. Without allowed_ids the default sender is still served.
    write_config(
        QStringLiteral("{\"app_id\": \"%1\", \"app_secret\": \"ZmQcLK7bSSIlQPY=\", \"download_dir\": \"%2\", "
                       "\"iphone_compatible\": false}")
            .arg(fakes::FakeFeishu::app_id(), folder_)
            .toUtf8());
    auto* worker = new QProcess;
    workers_ << worker;
    worker->setProcessEnvironment(environment());
    worker->setStandardOutputFile(path("many.out"));
    worker->setStandardErrorFile(path("many.err"));
    // With "sh -c" the first argument after the script becomes $0, here the program, and the next
    // one $1, the configuration. "exec" replaces the shell, so the process that QProcess watches
    // is the worker itself, running under the lowered limit.
    worker->start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("ulimit -n 256 && exec \"$0\" --feishu-worker \"$1\""),
         QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo")), config_path_});
    ASSERT_TRUE(worker->waitForStarted(5000));
    ASSERT_TRUE(wait_connected()) << errors_of(QStringLiteral("many")).toStdString();
    // More messages than the 256 descriptors allowed, each in its own chat, so keeping even one
    // descriptor open per message or per chat would use them up.
    constexpr int MESSAGES = 300;
    // The messages are all sent before any reply is read, so that they pile up in the worker.
    for (int i = 0; i < MESSAGES; ++i)
        push(QStringLiteral("oc_many_%1").arg(i), QStringLiteral("https://x.com/u/status/tiny%1").arg(i));
    for (int i = 0; i < MESSAGES; ++i) {
        const QStringList got = bot_test::wait_replies(fake_, QStringLiteral("oc_many_%1").arg(i), 4, 240000);
        // value(3) gives an empty string when fewer than four replies came, so the check fails
        // with the message's number and the worker's errors instead of reading past the end of the
        // list.
        ASSERT_EQ(got.value(3), text("text:任务结束：成功 1/1。"))
            << i << got.join(QLatin1Char('|')).toStdString()
            << errors_of(QStringLiteral("many")).toStdString();
    }
    EXPECT_EQ(worker->state(), QProcess::Running) << errors_of(QStringLiteral("many")).toStdString();
}

}  // namespace
