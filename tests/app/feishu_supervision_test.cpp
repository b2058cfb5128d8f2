// The bot worker as the window sees it: starting, its status, stopping, restarting, auto-start, its output.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>

#include "fake_feishu.h"
#include "feishu_fixture.h"
#include "parent_watch.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// Runs until it is asked to stop, as the worker does: a "stop" line on its standard input.
const QString LONG_RUNNING = QStringLiteral("echo started\nread request\nexit 0");
// Stops on nothing but a kill.
const QString STUBBORN = QStringLiteral("trap '' TERM INT\necho started\nexec sleep 60 </dev/null");

// Every distinct status in the order the supervisor set it.
struct StatusLog {
    QStringList seen;
    QObject listener;
    explicit StatusLog(BotSupervisor& bot) {
        QObject::connect(&bot, &BotSupervisor::status_changed, &listener, [this](const QString& status) {
            if (seen.isEmpty() || seen.last() != status) seen << status;
        });
    }
    std::string text() const { return seen.join(QLatin1Char('|')).toStdString(); }
};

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
        MainWindow& w = open_with_worker(program);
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
        QStringLiteral("printf 'args=%s|%s\\n' \"$1\" \"$2\"\nprintf 'watch=%s\\n' \"$%1\"\n"
                       "sleep 0.3\necho 'status: connected'\nread request\necho \"asked: $request\"")
            .arg(parent_watch::PARENT_PID_VARIABLE));
    MainWindow& w = open_with_worker(program);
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

    // Running once it says it is connected; the status line itself is not for the log.
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人运行中"); }, 4000));
    EXPECT_EQ(log_lines(),
              (QStringList{QStringLiteral("[飞书] args=--feishu-worker|%1").arg(feishu),
                           QStringLiteral("[飞书] watch=%1").arg(QCoreApplication::applicationPid())}));

    // A stop asks the worker on its standard input and leaves it the time to end by itself.
    const qint64 pid = pid_of(first);
    w.bot().stop();
    EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));
    EXPECT_EQ(w.bot().worker(), nullptr);
    EXPECT_TRUE(wait_for([&] { return !running(pid); }, 2000));
    EXPECT_TRUE(wait_for([&] { return log_lines().contains(QStringLiteral("[飞书] asked: stop")); }, 1000))
        << log_lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(FeishuTest, AWorkerThatDoesNotStopWhenAskedIsKilledAfterTheWait) {
    save_credentials();
    {
        MainWindow& w = open_with_worker(worker_script(QStringLiteral("w.sh"), STUBBORN));
        w.bot().start();
        const qint64 pid = pid_of(w.bot().worker());
        ASSERT_TRUE(wait_for([&] { return log_lines().contains(QStringLiteral("[飞书] started")); }));
        QElapsedTimer clock;
        clock.start();
        w.bot().stop();
        ASSERT_TRUE(wait_for([&] { return !running(pid); }, 10000));
        EXPECT_GE(clock.elapsed(), BotSupervisor::STOP_WAIT_MS - 100);
        EXPECT_LT(clock.elapsed(), BotSupervisor::STOP_WAIT_MS + 2000);
        EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));
        window.reset();
    }
    {
        // Closing the window: the same wait, then the kill, before the window is gone.
        MainWindow& w = open_with_worker(worker_script(QStringLiteral("w2.sh"), STUBBORN));
        w.bot().start();
        const qint64 pid = pid_of(w.bot().worker());
        ASSERT_TRUE(wait_for([&] { return log_lines().contains(QStringLiteral("[飞书] started")); }));
        QElapsedTimer clock;
        clock.start();
        window.reset();
        EXPECT_GE(clock.elapsed(), BotSupervisor::STOP_WAIT_MS - 100);
        EXPECT_TRUE(wait_for([&] { return !running(pid); }, 1000));
    }
}

TEST_F(FeishuTest, OutputLinesSplitAtAnyLineEndTrimmedAndWithoutBlanks) {
    save_credentials();
    // LF, CR LF and a lone CR end lines; blank and space-only lines vanish; a bad byte is replaced;
    // a last line without an end still arrives when the pipe closes.
    const QString program = worker_script(
        QStringLiteral("w.sh"),
        QStringLiteral("printf 'one\\ntwo\\r\\nthree\\rfour\\n\\n   \\r\\n\\r\\r  padded  \\n'\n"
                       "printf 'bad \\377 byte\\n'\necho 到 stderr >&2\nsleep 0.3\nprintf 'partial'"));
    MainWindow& w = open_with_worker(program);
    w.bot().start();
    ASSERT_TRUE(wait_for([&] { return !w.bot().running(); }));
    QTest::qWait(50);
    EXPECT_EQ(log_lines(),
              (QStringList{QStringLiteral("[飞书] one"), QStringLiteral("[飞书] two"),
                           QStringLiteral("[飞书] three"), QStringLiteral("[飞书] four"),
                           QStringLiteral("[飞书] padded"), QStringLiteral("[飞书] bad \uFFFD byte"),
                           QStringLiteral("[飞书] 到 stderr"), QStringLiteral("[飞书] partial")}));
}

TEST_F(FeishuTest, AWorkerThatEndsIsToldAtOnceAndNeverLookedRunning) {
    save_credentials();
    {
        MainWindow& w = open_with_worker(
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
        // Silent for longer than a start used to be given: still connecting, never running, then down.
        MainWindow& w =
            open_with_worker(worker_script(QStringLiteral("late.sh"), QStringLiteral("sleep 2.4\nexit 0")));
        StatusLog log(w.bot());
        w.bot().start();
        ASSERT_TRUE(wait_for([&] { return !w.bot().running(); }));
        QTest::qWait(300);
        EXPECT_EQ(log.seen, (QStringList{QStringLiteral("正在连接飞书…"),
                                         QStringLiteral("飞书连接已停止，请查看日志")}))
            << log.text();
    }
}

TEST_F(FeishuTest, StatusFollowsTheWorkersStatusLinesOnly) {
    save_credentials();
    // The prose of the log says nothing to the status; the status lines say everything, a loss and a
    // failure for good included. An unknown word is an ordinary line.
    const QString program = worker_script(
        QStringLiteral("w.sh"),
        QStringLiteral(
            "echo 'status: connecting'\necho '飞书长连接：已连接'\necho 'status: unknown'\nsleep 0.5\n"
            "echo 'status: connected'\nsleep 0.5\n"
            "echo 'status: disconnected'\nsleep 0.5\necho 'status: connected'\nsleep 0.5\n"
            "echo 'status: failed'\nread request"));
    MainWindow& w = open_with_worker(program);
    StatusLog log(w.bot());
    w.bot().start();
    ASSERT_TRUE(wait_for([&] { return log.seen.size() >= 5; }, 10000)) << log.text();
    EXPECT_EQ(log.seen, (QStringList{QStringLiteral("正在连接飞书…"), QStringLiteral("飞书机器人运行中"),
                                     QStringLiteral("正在连接飞书…"), QStringLiteral("飞书机器人运行中"),
                                     QStringLiteral("飞书连接已停止，请查看日志")}))
        << log.text();
    EXPECT_EQ(log_lines(), (QStringList{QStringLiteral("[飞书] 飞书长连接：已连接"),
                                        QStringLiteral("[飞书] status: unknown")}));
}

TEST_F(FeishuTest, StartFailureLeavesOnlyTheStatus) {
    save_credentials();
    MainWindow& w = open_with_worker(scripts.filePath(QStringLiteral("missing-worker")));
    w.bot().start();
    EXPECT_TRUE(w.bot().status().startsWith(QStringLiteral("启动失败："))) << w.bot().status().toStdString();
    EXPECT_GT(w.bot().status().size(), QStringLiteral("启动失败：").size());
    EXPECT_EQ(w.bot().worker(), nullptr);
    QTest::qWait(100);
    EXPECT_EQ(log_lines(), QStringList{});
}

TEST_F(FeishuTest, StopAndRestartWithoutAWorker) {
    save_credentials();
    MainWindow& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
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
    MainWindow& w = open_with_worker(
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

TEST_F(FeishuTest, AStoppedOrReplacedWorkerSpeaksForNothing) {
    save_credentials();
    // Says it is connected only once it has been asked to stop, and again while it ends.
    const QString program =
        worker_script(QStringLiteral("w.sh"),
                      QStringLiteral("echo started\nread request\necho 'status: connected'\nsleep 0.3\n"
                                     "echo 'status: connected'\nexit 0"));
    MainWindow& w = open_with_worker(program);
    w.bot().start();
    const qint64 first = pid_of(w.bot().worker());
    ASSERT_TRUE(wait_for([&] { return log_lines().contains(QStringLiteral("[飞书] started")); }));
    w.bot().stop();
    ASSERT_TRUE(wait_for([&] { return !running(first); }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(w.bot().status(), QStringLiteral("已停止"));

    // A restart while one runs: the old one's last words do not make the new one look connected.
    w.bot().start();
    ASSERT_TRUE(wait_for([&] { return log_lines().count(QStringLiteral("[飞书] started")) == 2; }));
    w.bot().restart();
    EXPECT_EQ(w.bot().status(), QStringLiteral("设置已更新，正在重新连接飞书…"));
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("正在连接飞书…"); }, 2000));
    QTest::qWait(600);
    EXPECT_EQ(w.bot().status(), QStringLiteral("正在连接飞书…"));
}

// The real worker against the fake platform: the badge says running only while the platform has it.
TEST_F(FeishuTest, TheRealWorkersBadgeTellsTheTruth) {
    // The platform's address for the workers of this case only.
    struct Restore {
        QByteArray domain = qgetenv("TOVALO_FEISHU_DOMAIN"),
                   accounts = qgetenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN");
        ~Restore() {
            for (const auto& [name, value] : {std::pair{"TOVALO_FEISHU_DOMAIN", domain},
                                              std::pair{"TOVALO_FEISHU_ACCOUNTS_DOMAIN", accounts}}) {
                if (value.isNull()) {
                    qunsetenv(name);
                } else {
                    qputenv(name, value);
                }
            }
        }
    } restore;
    const QString tovalo = QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo"));
    const auto credentials = [&] {
        write_file(feishu, QStringLiteral(R"({"app_id": "%1", "app_secret": "%2", "download_dir": "%3"})")
                               .arg(fakes::FakeFeishu::app_id(),
                                    QString::fromLatin1(fakes::FakeFeishu::app_secret().toUtf8().toBase64()),
                                    QDir(home.home()).filePath(QStringLiteral("videos")))
                               .toUtf8());
    };
    {
        // Nothing listens where the platform should be.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        qputenv("TOVALO_FEISHU_DOMAIN", nowhere.toUtf8());
        qputenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN", nowhere.toUtf8());
        credentials();
        MainWindow& w = open_with_worker(tovalo);
        StatusLog log(w.bot());
        w.bot().start();
        ASSERT_TRUE(wait_for([&] {
            return log_lines().join(QLatin1Char('\n')).contains(QStringLiteral("飞书长连接失败"));
        })) << log_lines().join(QLatin1Char('\n')).toStdString();
        QTest::qWait(2500);
        EXPECT_TRUE(w.bot().running());
        EXPECT_EQ(log.seen, QStringList{QStringLiteral("正在连接飞书…")}) << log.text();
        window.reset();
    }
    fakes::FakeFeishu fake;
    fake.export_environment();
    // Reconnects at once after a loss.
    fake.configure({{QStringLiteral("client_config"), QJsonObject{{QStringLiteral("ReconnectCount"), -1},
                                                                  {QStringLiteral("ReconnectInterval"), 1},
                                                                  {QStringLiteral("ReconnectNonce"), 0},
                                                                  {QStringLiteral("PingInterval"), 120}}}});
    credentials();
    MainWindow& w = open_with_worker(tovalo);
    StatusLog log(w.bot());
    w.bot().start();
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人运行中"); }, 20000))
        << log.text() << log_lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(fake.open_sockets(), 1);
    // The human lines still reach the log.
    EXPECT_TRUE(log_lines().contains(QStringLiteral("[飞书] 飞书长连接：已连接")));

    // The worker reconnects at once, possibly between two looks at the badge: its changes are read from
    // the log of every status it showed.
    const qsizetype before_drop = log.seen.size();
    fake.drop_connections();
    ASSERT_TRUE(wait_for([&] { return log.seen.size() > before_drop; }, 5000)) << log.text();
    EXPECT_EQ(log.seen.at(before_drop), QStringLiteral("正在连接飞书…")) << log.text();
    ASSERT_TRUE(wait_for([&] { return w.bot().status() == QStringLiteral("飞书机器人运行中"); }, 10000))
        << log.text();

    // Asked to stop, it ends by itself, well within the wait.
    const qint64 pid = pid_of(w.bot().worker());
    QElapsedTimer clock;
    clock.start();
    w.bot().stop();
    ASSERT_TRUE(wait_for([&] { return !running(pid); }, 10000));
    EXPECT_LT(clock.elapsed(), BotSupervisor::STOP_WAIT_MS - 500);
    EXPECT_TRUE(wait_for([&] { return fake.open_sockets() == 0; }, 2000));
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
        MainWindow& w = open_with_worker(program, c.language);
        w.bot().auto_start();
        EXPECT_EQ(w.bot().running(), c.starts) << c.extra.toStdString() << ' ' << c.language.toStdString();
        window.reset();
    }
}

TEST_F(FeishuTest, ClosingTheWindowEndsTheWorker) {
    save_credentials();
    MainWindow& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
    w.show();
    w.bot().start();
    const qint64 pid = pid_of(w.bot().worker());
    ASSERT_TRUE(running(pid));
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(wait_for([&] { return !running(pid); }));
}

TEST_F(FeishuTest, FolderChangeRestartsARunningWorkerAndALanguageSwitchKeepsIt) {
    save_credentials();
    MainWindow& w = open_with_worker(worker_script(QStringLiteral("w.sh"), LONG_RUNNING));
    w.bot().start();
    const qint64 first = pid_of(w.bot().worker());

    // The same folder again: no restart.
    w.folder().persist();
    EXPECT_EQ(pid_of(w.bot().worker()), first);

    w.folder().set_value(QDir(home.home()).filePath(QStringLiteral("新文件夹")));
    w.folder().persist();
    EXPECT_EQ(w.bot().status(), QStringLiteral("设置已更新，正在重新连接飞书…"));
    ASSERT_TRUE(wait_for([&] { return w.bot().running(); }, 2000));
    EXPECT_NE(pid_of(w.bot().worker()), first);
    EXPECT_EQ(settings_manager::read_json(feishu)["download_dir"],
              QDir(home.home()).filePath(QStringLiteral("新文件夹")).toStdString());

    const qint64 second = pid_of(w.bot().worker());
    w.switch_language();
    EXPECT_EQ(w.bot().status(), QStringLiteral("Not connected"));
    EXPECT_TRUE(running(second));
}

}  // namespace
