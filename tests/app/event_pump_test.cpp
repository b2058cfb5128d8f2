// The event pump and the log panel.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <thread>

#include "gated_runner.h"
#include "window_fixture.h"

namespace {

// Checks how queued events reach the window: anything may put an event on the queue, and a pass of
// the pump takes them out in order and updates the log or the status line. Some tests call a pass
// directly with pump() for an exact result, others only run the event loop, to show that passes
// get scheduled without help. The pump is expected to stay active while rows run and to go quiet
// when nothing does.
class EventPumpTest : public WindowTest {};

TEST_F(EventPumpTest, HandlesEveryKindInQueueOrder) {
    MainWindow& w = open(QStringLiteral("zh-CN"));
    w.events.put(UiEvent::log(QStringLiteral("第一行")));
    w.events.put(UiEvent::status(QStringLiteral("准备中")));
    w.events.put(UiEvent::log(QString()));  // dropped
    w.events.put(UiEvent::feishu_log(QStringLiteral("已连接")));
    w.events.put(UiEvent{QStringLiteral("unknown"), QStringLiteral("ignored")});
    w.events.put(UiEvent::log(QStringLiteral("第二行")));
    pump();
    // One pass handled the whole queue. Log and Feishu lines keep their order, and neither the
    // empty line nor the unknown kind leaves a trace.
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("第一行\n[飞书] 已连接\n第二行"));
    EXPECT_EQ(w.status_text(), QStringLiteral("准备中"));
    EXPECT_TRUE(w.events.empty());

    w.events.put(UiEvent::status(QStringLiteral("安装中")));
    w.events.put(UiEvent::status(QStringLiteral("合并中")));
    pump();
    // Both were handled in the same pass, in queue order, so the later status is the one that
    // stays.
    EXPECT_EQ(w.status_text(), QStringLiteral("合并中"));
    EXPECT_TRUE(shown().empty());
}

TEST_F(EventPumpTest, FeishuLinesCarryTheBotNameOfTheLanguage) {
    MainWindow& w = open(QStringLiteral("en-US"));
    w.events.put(UiEvent::feishu_log(QStringLiteral("connected")));
    pump();
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("[Feishu] connected"));
}

TEST_F(EventPumpTest, PassesRepeatOnTheirOwn) {
    MainWindow& w = open();
    w.events.put(UiEvent::log(QStringLiteral("a")));
    QElapsedTimer clock;
    clock.start();
    while (w.log->toPlainText().isEmpty() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("a"));
    // The pass re-armed itself: a later event is handled without any call from here.
    w.events.put(UiEvent::log(QStringLiteral("b")));
    // Gives the second wait its own ten seconds.
    clock.restart();
    while (!w.log->toPlainText().endsWith(QLatin1Char('b')) && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("a\nb"));
}

TEST_F(EventPumpTest, AnIdleWindowHasNoPassDueAndAnEventWakesIt) {
    MainWindow& w = open();
    w.show();
    QApplication::processEvents();
    // The starting point for the rest: with no pass due, only the event itself can bring about the
    // next one.
    EXPECT_FALSE(w.log_pump().active());

    // From another thread, as a worker puts it.
    std::thread([&] { w.events.put(UiEvent::log(QStringLiteral("from a worker"))); }).join();
    ASSERT_TRUE(test_support::wait_until(
        [&] { return w.log->toPlainText() == QStringLiteral("from a worker"); }, 10000));
    // Nothing runs: after the pass the pump is quiet again.
    ASSERT_TRUE(test_support::wait_until([&] { return !w.log_pump().active(); }, 10000));
    w.events.put(UiEvent::status(QStringLiteral("again")));
    ASSERT_TRUE(test_support::wait_until([&] { return w.status_text() == QStringLiteral("again"); }, 10000));
}

TEST_F(EventPumpTest, PassesRepeatWhileRowsRun) {
    MainWindow& w = open();
    test_support::GatedRunner gate;
    // The gated runner takes the engine's place, so the row stays running with no events until it
    // is cancelled.
    w.downloads().set_list_runner(gate.runner());
    w.downloads().list()->add({QStringLiteral("https://a.example/1")}, w.downloads().item_options());
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 1; }, 60000));
    // No event arrives, yet a pass is kept due while the row runs.
    QApplication::processEvents();
    pump();
    EXPECT_TRUE(w.log_pump().active());
    w.downloads().cancel();
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, 60000));
    EXPECT_TRUE(test_support::wait_until([&] { return !w.log_pump().active(); }, 10000));
}

TEST_F(EventPumpTest, LogPanelFollowsTheEndAndClears) {
    MainWindow& w = open();
    w.show();
    for (int i = 0; i < 300; ++i) w.events.put(UiEvent::log(QStringLiteral("line %1").arg(i)));
    pump();
    QApplication::processEvents();
    EXPECT_TRUE(w.log->isReadOnly());
    EXPECT_EQ(w.log->document()->blockCount(), 300);
    QScrollBar* bar = w.log->verticalScrollBar();
    // The text must be taller than the view, or the comparison of value and maximum below would
    // hold at 0 without any scrolling.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    w.append_log(QStringLiteral("direct"));
    EXPECT_TRUE(w.log->toPlainText().endsWith(QStringLiteral("line 299\ndirect")));
    EXPECT_EQ(bar->value(), bar->maximum());
    w.clear_log();
    EXPECT_TRUE(w.log->toPlainText().isEmpty());
    w.append_log(QStringLiteral("fresh"));
    // No blank line is left in front: the first line after clearing starts the log anew.
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("fresh"));
}

}  // namespace
