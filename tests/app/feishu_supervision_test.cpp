// The bot worker as the window sees it: starting, checking, stopping, restarting, auto-start, its output.
#include <QFileInfo>

#include "feishu_fixture.h"
#include "parent_watch.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// Runs until it is stopped.
const QString LONG_RUNNING = QStringLiteral("echo started\nexec sleep 60");

TEST_F(FeishuTest, MissingCredentialsStartNothing) {
    const QString marker = scripts.filePath(QStringLiteral("ran"));
    const QString program = worker_script(QStringLiteral("w.sh"), QStringLiteral("touch '%1'").arg(marker));
    const QList<QByteArray> files = {
        {},  // no bot file at all
        R"({"app_id": "", "app_secret": "c2VjcmV0"})",
        R"({"app_id": "cli_1", "app_secret": ""})",
        R"({"app_id": "cli_1", "app_secret": null})",
        R"({"app_secret": "c2VjcmV0"})",
        R"([1, 2])",
    };
    for (const QByteArray& content : files) {
        QFile::remove(feishu);
        if (!content.isEmpty()) write_file(feishu, content);
        DownloaderApp& w = open_with_worker(program);
        w.bot().start();
        EXPECT_EQ(w.bot().status(), QStringLiteral("请先填写并保存飞书凭证")) << content.toStdString();
        EXPECT_EQ(w.bot().worker(), nullptr);
        w.bot().restart();
        EXPECT_EQ(w.bot().status(), QStringLiteral("请先填写并保存飞书凭证"));
        EXPECT_EQ(w.bot().worker(), nullptr);
        window.reset();
    }
    QTest::qWait(200);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(FeishuTest, StartRunsTheWorkerCommandAndReportsItRunning) {
    save_credentials();
    const QString program = worker_script(
        QStringLiteral("w.sh"),
        QStringLiteral("printf 'args=%s|%s\\n' \"$1\" \"$2\"\nprintf 'watch=%s\\n' \"$%1\"\nexec sleep 60")
            .arg(parent_watch::PARENT_PID_VARIABLE));
    DownloaderApp& w = open_with_worker(program);
    EXPECT_EQ(w.bot().worker_command(), (QStringList{program, QStringLiteral("--feishu-worker"), feishu}));

    w.bot().start();
    ASSERT_NE(w.bot().worker(), nullptr);
    EXPECT_TRUE(w.bot().running());
    EXPECT_EQ(w.bot().status(), QStringLiteral("正在连接飞书…"));
    const QProcess* first = w.bot().worker();

    // A second start while it runs starts no second process.
    w.bot().start();
    EXPECT_EQ(w.bot().status(), QStringLiteral("飞书机器人已在运行"));
    EXPECT_EQ(w.bot().worker(), first);

    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人运行中"); }, 4000));
    const QStringList lines = log_lines();
    EXPECT_EQ(lines,
              (QStringList{QStringLiteral("[飞书] args=--feishu-worker|%1").arg(feishu),
                           QStringLiteral("[飞书] watch=%1").arg(QCoreApplication::applicationPid())}));

    const qint64 pid = pid_of(first);
    w.bot().stop();
    EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));
    EXPECT_EQ(w.bot().worker(), nullptr);
    EXPECT_TRUE(wait_for([&] { return !running(pid); }));
}

TEST_F(FeishuTest, OutputLinesSplitAtAnyLineEndTrimmedAndWithoutBlanks) {
    save_credentials();
    // LF, CR LF and a lone CR end lines; blank and space-only lines vanish; a bad byte is replaced;
    // a last line without an end still arrives when the pipe closes.
    const QString program = worker_script(
        QStringLiteral("w.sh"),
        QStringLiteral("printf 'one\\ntwo\\r\\nthree\\rfour\\n\\n   \\r\\n\\r\\r  padded  \\n'\n"
                       "printf 'bad \\377 byte\\n'\necho 到 stderr >&2\nsleep 0.3\nprintf 'partial'"));
    DownloaderApp& w = open_with_worker(program);
    w.bot().start();
    ASSERT_TRUE(wait_for([&] { return !w.bot().running(); }));
    QTest::qWait(50);
    EXPECT_EQ(log_lines(),
              (QStringList{QStringLiteral("[飞书] one"), QStringLiteral("[飞书] two"),
                           QStringLiteral("[飞书] three"), QStringLiteral("[飞书] four"),
                           QStringLiteral("[飞书] padded"), QStringLiteral("[飞书] bad \uFFFD byte"),
                           QStringLiteral("[飞书] 到 stderr"), QStringLiteral("[飞书] partial")}));
}

TEST_F(FeishuTest, WorkerEndingEarlyOrLateAgainstTheCheck) {
    save_credentials();
    {
        DownloaderApp& w = open_with_worker(
            worker_script(QStringLiteral("early.sh"), QStringLiteral("echo 凭证无效\nexit 1")));
        w.bot().start();
        ASSERT_TRUE(
            wait_for([&] { return w.bot().status() == QStringLiteral("飞书连接已停止，请查看日志"); }, 4000));
        // The handle stays until the next start or stop.
        EXPECT_NE(w.bot().worker(), nullptr);
        EXPECT_FALSE(w.bot().running());
        EXPECT_EQ(log_lines(), QStringList{QStringLiteral("[飞书] 凭证无效")});
        // A new start from Ended works.
        w.bot().start();
        EXPECT_EQ(w.bot().status(), QStringLiteral("正在连接飞书…"));
        window.reset();
    }
    {
        DownloaderApp& w =
            open_with_worker(worker_script(QStringLiteral("late.sh"), QStringLiteral("sleep 2.4\nexit 0")));
        w.bot().start();
        ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人运行中"); }, 4000));
        ASSERT_TRUE(wait_for([&] { return !w.bot().running(); }));
        QTest::qWait(300);
        // A later end is told at once, not left looking as if the bot still ran.
        EXPECT_EQ(w.bot().status(), QStringLiteral("飞书连接已停止，请查看日志"));
    }
}

TEST_F(FeishuTest, StatusFollowsTheWorkersConnection) {
    save_credentials();
    // Connecting past the check, connected, then the link lost and found again.
    const QString program = worker_script(
        QStringLiteral("w.sh"),
        QStringLiteral("echo '飞书长连接：正在连接…'\nsleep 2.5\necho '飞书长连接：已连接'\nsleep 1\n"
                       "echo '飞书长连接：连接已断开'\necho '飞书长连接：1.0 秒后重连'\nsleep 1\n"
                       "echo '飞书长连接：正在连接…'\necho '飞书长连接：已连接'\nexec sleep 60"));
    DownloaderApp& w = open_with_worker(program);
    QStringList seen;
    // Goes before `seen`: the worker's end at tear-down changes the status once more.
    QObject listener;
    QObject::connect(&w.bot(), &BotSupervisor::status_changed, &listener, [&](const QString& status) {
        if (seen.isEmpty() || seen.last() != status) seen << status;
    });
    w.bot().start();
    ASSERT_TRUE(wait_for([&] { return seen.size() >= 4; }, 15000))
        << seen.join(QLatin1Char('|')).toStdString();
    // The 1.8 s check finds the worker still connecting and leaves the status alone.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("正在连接飞书…"), QStringLiteral("飞书机器人运行中"),
                                 QStringLiteral("正在连接飞书…"), QStringLiteral("飞书机器人运行中")}));
}

TEST_F(FeishuTest, StartFailureLeavesOnlyTheStatus) {
    save_credentials();
    DownloaderApp& w = open_with_worker(scripts.filePath(QStringLiteral("missing-worker")));
    w.bot().start();
    EXPECT_TRUE(w.bot().status().startsWith(QStringLiteral("启动失败："))) << w.bot().status().toStdString();
    EXPECT_GT(w.bot().status().size(), QStringLiteral("启动失败：").size());
    EXPECT_EQ(w.bot().worker(), nullptr);
    QTest::qWait(100);
    EXPECT_EQ(log_lines(), QStringList{});
}

TEST_F(FeishuTest, StopAndRestartWithoutAWorker) {
    save_credentials();
    DownloaderApp& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
    w.bot().stop();
    EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));
    // No worker runs: a restart starts one at once, without the restart notice.
    w.bot().restart();
    EXPECT_EQ(w.bot().status(), QStringLiteral("正在连接飞书…"));
    EXPECT_TRUE(w.bot().running());
}

TEST_F(FeishuTest, TwoRestartsWithinTheDelayLeaveOneWorker) {
    save_credentials();
    const QString pids = scripts.filePath(QStringLiteral("pids"));
    DownloaderApp& w = open_with_worker(
        worker_script(QStringLiteral("w.sh"), QStringLiteral("echo $$ >> '%1'\nexec sleep 60").arg(pids)));
    w.bot().start();
    const qint64 first = pid_of(w.bot().worker());
    ASSERT_TRUE(wait_for([&] { return read_file(pids).count('\n') == 1; }));

    w.bot().restart();
    EXPECT_EQ(w.bot().status(), QStringLiteral("设置已更新，正在重新连接飞书…"));
    EXPECT_EQ(w.bot().worker(), nullptr);
    // The second restart finds nothing running and starts at once.
    w.bot().restart();
    EXPECT_EQ(w.bot().status(), QStringLiteral("正在连接飞书…"));
    const QProcess* second = w.bot().worker();
    ASSERT_NE(second, nullptr);

    // The first restart's delayed start then finds it running.
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人已在运行"); }, 2000));
    EXPECT_EQ(w.bot().worker(), second);
    EXPECT_TRUE(wait_for([&] { return !running(first); }));
    EXPECT_TRUE(running(pid_of(second)));
    ASSERT_TRUE(wait_for([&] { return read_file(pids).count('\n') >= 2; }));
    QTest::qWait(200);
    EXPECT_EQ(read_file(pids).count('\n'), 2) << "only the two started workers ran";
}

TEST_F(FeishuTest, CheckTimerAfterAStopOrAQuickRestart) {
    save_credentials();
    DownloaderApp& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
    w.bot().start();
    w.bot().stop();
    QTest::qWait(2100);
    EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));

    // A restart 100 ms after a start: the first check (at 1.8 s) reports on the new worker, which started
    // at 0.7 s and whose own check comes only at 2.5 s.
    w.bot().start();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(100);
    w.bot().restart();
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("正在连接飞书…"); }, 1500));
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人运行中"); }, 3000));
    EXPECT_LT(clock.elapsed(), 2400) << "only the new worker's own check reported";
}

TEST_F(FeishuTest, AutoStartFollowsTheStoredSwitchInBothLanguages) {
    const QString program = worker_script(QStringLiteral("w.sh"), LONG_RUNNING);
    struct Case {
        QString extra;
        QString language;
        bool starts;
    };
    const QList<Case> cases = {
        {QStringLiteral(R"(, "auto_start": true)"), QStringLiteral("zh-CN"), true},
        {QStringLiteral(R"(, "auto_start": true)"), QStringLiteral("en-US"), true},
        {QStringLiteral(R"(, "auto_start": false)"), QStringLiteral("zh-CN"), false},
        {QString(), QStringLiteral("zh-CN"), false},
    };
    for (const Case& c : cases) {
        save_credentials(c.extra);
        DownloaderApp& w = open_with_worker(program, c.language);
        w.bot().auto_start();
        EXPECT_EQ(w.bot().running(), c.starts) << c.extra.toStdString() << ' ' << c.language.toStdString();
        window.reset();
    }
}

TEST_F(FeishuTest, ClosingTheWindowEndsTheWorker) {
    save_credentials();
    DownloaderApp& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
    w.show();
    w.bot().start();
    const qint64 pid = pid_of(w.bot().worker());
    ASSERT_TRUE(running(pid));
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(wait_for([&] { return !running(pid); }));
}

TEST_F(FeishuTest, FolderChangeRestartsARunningWorkerAndALanguageSwitchKeepsIt) {
    save_credentials();
    DownloaderApp& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
    w.bot().start();
    const qint64 first = pid_of(w.bot().worker());

    // The same folder again: no restart.
    w._persist_download_dir();
    EXPECT_EQ(pid_of(w.bot().worker()), first);

    w.set_download_dir(QDir(home.home()).filePath(QStringLiteral("新文件夹")));
    w._persist_download_dir();
    EXPECT_EQ(w.bot().status(), QStringLiteral("设置已更新，正在重新连接飞书…"));
    ASSERT_TRUE(wait_for([&] { return w.bot().running(); }, 2000));
    EXPECT_NE(pid_of(w.bot().worker()), first);
    EXPECT_EQ(settings_manager::_read_json(feishu)["download_dir"],
              QDir(home.home()).filePath(QStringLiteral("新文件夹")).toStdString());

    const qint64 second = pid_of(w.bot().worker());
    w._switch_language();
    EXPECT_EQ(w.bot().status(), QStringLiteral("Not connected"));
    EXPECT_TRUE(running(second));
}

}  // namespace
