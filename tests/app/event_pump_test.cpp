// The event pump and the log panel.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>

#include "window_fixture.h"

namespace {

using dialogs::Kind;

class EventPumpTest : public WindowTest {};

TEST_F(EventPumpTest, HandlesEveryKindInQueueOrder) {
    DownloaderApp& w = open(QStringLiteral("zh-CN"));
    w.events.put(UiEvent::log(QStringLiteral("第一行")));
    w.events.put(UiEvent::status(QStringLiteral("准备中")));
    w.events.put(UiEvent::log(QString()));  // dropped
    w.events.put(UiEvent::feishu_log(QStringLiteral("已连接")));
    w.events.put(UiEvent{QStringLiteral("unknown"), QStringLiteral("ignored"), 0, {}, 0});
    w.events.put(UiEvent::progress_of({10, QStringLiteral("1MiB/s"), QStringLiteral("00:05"), 1, 1}));
    w.events.put(UiEvent::log(QStringLiteral("第二行")));
    pump();
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("第一行\n[飞书] 已连接\n第二行"));
    // The progress event came after the status event, so its text is the one left.
    EXPECT_EQ(w.status_text(), QStringLiteral("正在下载 · 1MiB/s · 剩余 00:05"));
    EXPECT_TRUE(w.events.empty());

    w.events.put(UiEvent::progress_of({10, QStringLiteral("1MiB/s"), QStringLiteral("00:05"), 1, 1}));
    w.events.put(UiEvent::status(QStringLiteral("合并中")));
    pump();
    EXPECT_EQ(w.status_text(), QStringLiteral("合并中"));
    EXPECT_TRUE(shown().empty());
}

TEST_F(EventPumpTest, ProgressTextsInBothLanguages) {
    struct Case {
        const char* language;
        ProgressInfo info;
        const char* status;
        const char* percent;
        int bar;  // per mille
    };
    const Case cases[] = {
        {"en-US", {42, "1.5MiB/s", "00:12", 1, 1}, "Downloading · 1.5MiB/s · 00:12 remaining", "42.0%", 420},
        {"en-US",
         {42, "1.5MiB/s", "00:12", 2, 3},
         "Downloading · Item 2/3 · 1.5MiB/s · 00:12 remaining",
         "42.0%",
         420},
        {"zh-CN", {42.5, "--", "--", 1, 1}, "正在下载 · -- · 剩余 --", "42.5%", 425},
        {"zh-CN",
         {7.3, "800KiB/s", "01:02", 3, 3},
         "正在下载 · 第 3/3 个 · 800KiB/s · 剩余 01:02",
         "7.3%",
         73},
        {"zh-CN",
         {100, "2MiB/s", "00:00", 1, 2},
         "正在下载 · 第 1/2 个 · 2MiB/s · 剩余 00:00",
         "100.0%",
         1000},
    };
    for (const Case& c : cases) {
        DownloaderApp& w = open(QString::fromLatin1(c.language));
        w.events.put(UiEvent::progress_of(c.info));
        pump();
        EXPECT_EQ(w.status_text(), QString::fromUtf8(c.status)) << c.status;
        EXPECT_EQ(w.progress_text(), QString::fromUtf8(c.percent)) << c.status;
        EXPECT_EQ(w.progress->value(), c.bar) << c.status;
    }
}

TEST_F(EventPumpTest, FeishuLinesCarryTheBotNameOfTheLanguage) {
    DownloaderApp& w = open(QStringLiteral("en-US"));
    w.events.put(UiEvent::feishu_log(QStringLiteral("connected")));
    pump();
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("[Feishu] connected"));
}

TEST_F(EventPumpTest, DoneAndFatalFinishTheJob) {
    DownloaderApp& w = open(QStringLiteral("en-US"));
    w._job = std::make_shared<JobControl>(7);
    w.download_button->setEnabled(false);
    w.cancel_button->setEnabled(true);
    w.events.put(UiEvent::done(0, 7));
    pump();
    EXPECT_EQ(w._job, nullptr);
    EXPECT_TRUE(w.download_button->isEnabled());
    EXPECT_FALSE(w.cancel_button->isEnabled());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Information);
    EXPECT_EQ(shown()[0].text, QStringLiteral("Download complete."));

    // "fatal": first the result of code 1, then the error with the message, both titled with the name.
    dialogs::clear_recorded();
    w._job = std::make_shared<JobControl>(8);
    w.events.put(UiEvent::fatal(QStringLiteral("Could not start the downloader: boom"), 8));
    pump();
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[0].kind, Kind::Warning);
    EXPECT_EQ(shown()[1].kind, Kind::Critical);
    EXPECT_EQ(shown()[1].text, QStringLiteral("Could not start the downloader: boom"));
    EXPECT_EQ(shown()[1].title, QStringLiteral("Tovalo Pro"));
    EXPECT_EQ(w.status_text(), QStringLiteral("Finished with one or more failed downloads"));
    EXPECT_EQ(w._job, nullptr);
}

TEST_F(EventPumpTest, DropsWhatAnEndedJobStillSends) {
    DownloaderApp& w = open(QStringLiteral("zh-CN"));
    w._job = std::make_shared<JobControl>(1);
    w._job->set_engine_running(true);
    w._cancel();  // the job ends at once; its engine may still be printing
    EXPECT_EQ(w.status_text(), QStringLiteral("已取消"));

    w._job = std::make_shared<JobControl>(2);  // a later job is running
    w.set_status_text(QStringLiteral("第二个任务"));
    w.events.put(UiEvent::progress_of({55, QStringLiteral("1MiB/s"), QStringLiteral("00:01"), 1, 1}, 1));
    w.events.put(UiEvent::status(QStringLiteral("旧任务状态"), 1));
    w.events.put(UiEvent::log(QStringLiteral("旧任务最后一行"), 1));
    w.events.put(UiEvent::done(0, 1));
    w.events.put(UiEvent::fatal(QStringLiteral("旧任务错误"), 1));
    pump();
    EXPECT_EQ(w.status_text(), QStringLiteral("第二个任务"));
    EXPECT_EQ(w.progress_text(), QStringLiteral("0%"));
    EXPECT_TRUE(w.log->toPlainText().endsWith(QStringLiteral("旧任务最后一行")));
    ASSERT_NE(w._job, nullptr);
    EXPECT_EQ(w._job->id(), 2u);
    EXPECT_TRUE(shown().empty());

    // With no job at all, job events of any job are stale too; events without a job are not.
    w._finish(-1);
    w.events.put(UiEvent::progress_of({55, QStringLiteral("1MiB/s"), QStringLiteral("00:01"), 1, 1}, 2));
    w.events.put(UiEvent::status(QStringLiteral("维护完成")));
    pump();
    EXPECT_EQ(w.status_text(), QStringLiteral("维护完成"));
    EXPECT_EQ(w.progress_text(), QStringLiteral("0%"));
}

TEST_F(EventPumpTest, PassesRepeatOnTheirOwn) {
    DownloaderApp& w = open();
    w.events.put(UiEvent::log(QStringLiteral("a")));
    QElapsedTimer clock;
    clock.start();
    while (w.log->toPlainText().isEmpty() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("a"));
    // The pass re-armed itself: a later event is handled without any call from here.
    w.events.put(UiEvent::log(QStringLiteral("b")));
    clock.restart();
    while (!w.log->toPlainText().endsWith(QLatin1Char('b')) && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("a\nb"));
}

TEST_F(EventPumpTest, LogPanelFollowsTheEndAndClears) {
    DownloaderApp& w = open();
    w.show();
    for (int i = 0; i < 300; ++i) w.events.put(UiEvent::log(QStringLiteral("line %1").arg(i)));
    pump();
    QApplication::processEvents();
    EXPECT_TRUE(w.log->isReadOnly());
    EXPECT_EQ(w.log->document()->blockCount(), 300);
    QScrollBar* bar = w.log->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    w._append_log(QStringLiteral("direct"));
    EXPECT_TRUE(w.log->toPlainText().endsWith(QStringLiteral("line 299\ndirect")));
    EXPECT_EQ(bar->value(), bar->maximum());
    w._clear_log();
    EXPECT_TRUE(w.log->toPlainText().isEmpty());
    w._append_log(QStringLiteral("fresh"));
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("fresh"));
}

}  // namespace
