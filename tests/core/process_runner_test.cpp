// The process driver with real children: time-out, stop, output apart or merged, and the end of a
// child's whole tree even when it ignores the polite request.
#include "process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include "test_support.h"

namespace {

const QString BASH = QStringLiteral("/bin/bash");

bool alive(qint64 pid) {
    const QByteArray stat = test_support::read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) != "Z";
}

TEST(ProcessRunner, OutputApartOrMergedAndTheExitCode) {
    const QStringList script = {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")};
    const auto apart = process_runner::run(BASH, script);
    EXPECT_TRUE(apart.started);
    EXPECT_EQ(apart.exit_code, 3);
    EXPECT_FALSE(apart.ok());
    EXPECT_EQ(apart.out, QStringLiteral("out\n"));
    EXPECT_EQ(apart.err, QStringLiteral("err\n"));

    const auto merged = process_runner::run(BASH, script, -1, true);
    EXPECT_TRUE(merged.out.contains(QStringLiteral("out\n")) && merged.out.contains(QStringLiteral("err\n")));
    EXPECT_TRUE(merged.err.isEmpty());

    const auto missing = process_runner::run(QStringLiteral("/no/such/program"), {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.isEmpty());
}

TEST(ProcessRunner, StreamsOutputAsItArrives) {
    process_runner::Options options;
    QByteArray seen;
    bool started = false;
    options.on_started = [&] { started = true; };
    options.on_output = [&](const QByteArray& chunk) { seen += chunk; };
    const auto result = process_runner::run(
        BASH, {QStringLiteral("-c"), QStringLiteral("printf 'a\\r'; sleep 0.2; echo b")}, options);
    EXPECT_TRUE(started);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(seen, QByteArray("a\rb\n"));
    EXPECT_TRUE(result.out.isEmpty());
}

TEST(ProcessRunner, TimeOutEndsTheChild) {
    QElapsedTimer timer;
    timer.start();
    const auto result = process_runner::run(QStringLiteral("sleep"), {QStringLiteral("30")}, 300);
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.ok());
    EXPECT_LT(timer.elapsed(), 10000);
}

// A child that ignores SIGTERM, with a grandchild that ignores it too: the stop reaches both,
// the kill after the grace ends them, and the run returns.
TEST(ProcessRunner, StopTerminatesThenKillsTheWholeTree) {
    QTemporaryDir dir;
    const QString pid_file = dir.filePath(QStringLiteral("grandchild"));
    const QString script =
        QStringLiteral("trap '' TERM; sleep 300 & echo $! > '%1'; echo ready; while :; do sleep 1; done")
            .arg(pid_file);
    std::atomic<bool> stop{false};
    process_runner::Options options;
    options.stop = &stop;
    options.on_output = [&](const QByteArray& chunk) {
        if (chunk.contains("ready")) stop = true;
    };
    QElapsedTimer timer;
    timer.start();
    const auto result = process_runner::run(BASH, {QStringLiteral("-c"), script}, options);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.ok());
    // Not before the grace (it ignored the request), not much after it.
    EXPECT_GE(timer.elapsed(), process_runner::STOP_GRACE_MS - 100);
    EXPECT_LT(timer.elapsed(), process_runner::STOP_GRACE_MS + 5000);
    const qint64 grandchild = test_support::read_file(pid_file).trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 50 && alive(grandchild); ++i) QThread::msleep(20);
    EXPECT_FALSE(alive(grandchild)) << "the child's own child outlived the stop";
}

// A child that honours SIGTERM ends at once; its child that ignores it still goes.
TEST(ProcessRunner, StopReachesChildrenOfAPoliteChild) {
    QTemporaryDir dir;
    const QString pid_file = dir.filePath(QStringLiteral("grandchild"));
    std::atomic<bool> stop{false};
    process_runner::Options options;
    options.stop = &stop;
    options.on_output = [&](const QByteArray& chunk) {
        if (chunk.contains("ready")) stop = true;
    };
    const QString script =
        QStringLiteral("bash -c \"trap '' TERM; exec sleep 300\" & echo $! > '%1'; echo ready; wait")
            .arg(pid_file);
    const auto result = process_runner::run(BASH, {QStringLiteral("-c"), script}, options);
    EXPECT_TRUE(result.stopped);
    const qint64 grandchild = test_support::read_file(pid_file).trimmed().toLongLong();
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 50 && alive(grandchild); ++i) QThread::msleep(20);
    EXPECT_FALSE(alive(grandchild));
}

// A child that ends by itself and leaves a helper running in its group: the run does not return with
// the helper left behind, orphaned and watched by no one.
TEST(ProcessRunner, NothingOfTheGroupOutlivesARunThatEndsByItself) {
    QTemporaryDir dir;
    const QString pid_file = dir.filePath(QStringLiteral("helper"));
    const auto result = process_runner::run(
        BASH, {QStringLiteral("-c"), QStringLiteral("sleep 300 & echo $! > '%1'; exit 0").arg(pid_file)});
    EXPECT_TRUE(result.ok());
    const qint64 helper = test_support::read_file(pid_file).trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    for (int i = 0; i < 50 && alive(helper); ++i) QThread::msleep(20);
    EXPECT_FALSE(alive(helper));
}

}  // namespace

TEST(ProcessRunner, AFailedStartKeepsNoDescriptor) {
    const auto open_descriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size();
    };
    // One argument past the kernel's limit for a single argument: exec fails with E2BIG.
    const QString huge(200 * 1024, QLatin1Char('a'));
    process_runner::run(BASH, {QStringLiteral("-c"), QStringLiteral("true"), huge});
    const qsizetype before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        const auto result = process_runner::run(BASH, {QStringLiteral("-c"), QStringLiteral("true"), huge});
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.error.isEmpty());
    }
    EXPECT_EQ(open_descriptors(), before);

    // The whole list past the system's bound fails the same way, and a list that fits still runs.
    QStringList many(40, QString(100 * 1024, QLatin1Char('b')));
    EXPECT_FALSE(
        process_runner::run(BASH, QStringList{QStringLiteral("-c"), QStringLiteral("true")} + many).started);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(process_runner::run(BASH, {QStringLiteral("-c"), QStringLiteral("exit 0"),
                                           QString(100 * 1024, QLatin1Char('c'))})
                    .ok());
}
