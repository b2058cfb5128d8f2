// The log panel keeps the newest lines only; the log file keeps them all.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "log_file.h"
#include "window_fixture.h"

namespace {

using LogPanelTest = WindowTest;

QStringList panel_lines(const MainWindow& w) { return w.log->toPlainText().split(QLatin1Char('\n')); }

TEST_F(LogPanelTest, KeepsTheNewestLinesInOrderWhileTheFileKeepsAll) {
    MainWindow& w = open();
    QStringList sent;
    const auto send = [&](int count) {
        for (int i = 0; i < count; ++i) {
            sent << QStringLiteral("line %1").arg(sent.size());
            w.events.put(UiEvent::log(sent.last()));
        }
        pump();
    };
    // A first burst beyond the limit, then passes that each push older lines out.
    send(7000);
    EXPECT_EQ(panel_lines(w), sent.mid(2000));
    for (int pass = 0; pass < 4; ++pass) send(1000 + pass * 111);
    send(334);
    ASSERT_EQ(sent.size(), 12'000);
    EXPECT_EQ(w.log->document()->blockCount(), 5000);
    EXPECT_EQ(panel_lines(w), sent.mid(7000));
    QScrollBar* bar = w.log->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    // A line carrying its own line breaks still leaves no more than the limit.
    w.events.put(UiEvent::log(QStringLiteral("multi\nline\ntext")));
    pump();
    EXPECT_EQ(w.log->document()->blockCount(), 5000);
    EXPECT_EQ(w.log->document()->lastBlock().text(), QStringLiteral("text"));
    sent << QStringLiteral("multi\nline\ntext");

    const QString path = log_file::default_path();
    window.reset();  // the file is complete once the window is gone
    QStringList logged;
    for (const QByteArray& line : test_support::read_file(path).split('\n')) {
        if (!line.isEmpty()) logged << QString::fromUtf8(line.mid(20));
    }
    EXPECT_EQ(logged.size(), 12'003);
    EXPECT_EQ(logged.mid(0, 12'000), sent.mid(0, 12'000));
    EXPECT_EQ(logged.mid(12'000),
              (QStringList{QStringLiteral("multi"), QStringLiteral("line"), QStringLiteral("text")}));
}

TEST_F(LogPanelTest, ABatchOfMixedEventsReachesPanelAndFileOnceAndInOrder) {
    MainWindow& w = open(QStringLiteral("en-US"));
    w.events.put(UiEvent::log(QStringLiteral("a 下载 😀")));
    w.events.put(UiEvent::feishu_log(QStringLiteral("b")));
    w.events.put(UiEvent::status(QStringLiteral("Installing")));
    w.events.put(UiEvent::log(QStringLiteral("c")));
    w.events.put(UiEvent::log(QString()));
    pump();
    w.append_log(QStringLiteral("d"));
    const QStringList expected{QStringLiteral("a 下载 😀"), QStringLiteral("[Feishu] b"), QStringLiteral("c"),
                               QStringLiteral("d")};
    EXPECT_EQ(panel_lines(w), expected);
    EXPECT_EQ(w.status_text(), QStringLiteral("Installing"));

    const QString path = log_file::default_path();
    window.reset();
    QStringList logged;
    for (const QByteArray& line : test_support::read_file(path).split('\n')) {
        if (!line.isEmpty()) logged << QString::fromUtf8(line.mid(20));
    }
    EXPECT_EQ(logged, expected);
}

}  // namespace
