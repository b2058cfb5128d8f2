// A helper process told to follow the window ends soon after the window is gone, however it went.
#include "parent_watch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <thread>

namespace {

// Well above the watcher's poll, well below anything a user would call lingering.
constexpr int ENDS_WITHIN_MS = 5000;

QString probe_path() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("parent_watch_probe"));
}

// The test run may itself carry the variable, so each case starts from a copy without it and adds
// only the value it wants.
QProcessEnvironment without_variable() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(parent_watch::PARENT_PID_VARIABLE);
    return env;
}

// Starts the probe with `env` and returns its first line.
QString start_probe(QProcess& probe, const QProcessEnvironment& env) {
    probe.setProcessEnvironment(env);
    probe.start(probe_path(), {});
    EXPECT_TRUE(probe.waitForStarted(5000));
    // Waiting for new output would run into the time-out if the line had already arrived, so the
    // buffer is checked first.
    if (!probe.canReadLine()) probe.waitForReadyRead(5000);
    return QString::fromUtf8(probe.readLine()).trimmed();
}

// Whether `pid` runs: an orphan that ended may stay a zombie when nothing reaps it here.
bool running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself contain spaces or a ")", so the last
    // ")" is the one to trust. The state letter follows two characters on: in "42 (sleep) S 1" the
    // bracket is at 9 and the state at 11.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// Does nothing for a process that has already ended, so tests call it as a final clean-up too. The
// wait also reaps the killed child, which would otherwise stay in the process table as a zombie.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
}

}  // namespace

TEST(ParentWatch, EndsWhenTheNamedProcessIsKilled) {
    QProcess window;
    window.start(QStringLiteral("sleep"), {QStringLiteral("120")});
    ASSERT_TRUE(window.waitForStarted(5000));
    QProcessEnvironment env = without_variable();
    env.insert(parent_watch::PARENT_PID_VARIABLE, QString::number(window.processId()));

    QProcess probe;
    // Its own children must not inherit the watch.
    EXPECT_EQ(start_probe(probe, env), QStringLiteral("watching inherited=[]"));
    EXPECT_FALSE(probe.waitForFinished(1500)) << "ended while the window was still there";

    stop(window);
    EXPECT_TRUE(probe.waitForFinished(ENDS_WITHIN_MS));
    // The probe returns 3 when its minute of sleep runs out, and a signal would give CrashExit. A
    // normal exit with 0 therefore shows that the watcher ended it.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    stop(probe);
}

TEST(ParentWatch, EndsWhenItsParentWindowDiesWithoutStoppingIt) {
    // The real arrangement: the window is the helper's parent and dies by SIGKILL.
    QProcess window;
    window.setProcessEnvironment(without_variable());
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The shell puts its own process id ($$) in the variable, starts the probe in the background
    // and prints the probe's id ($!). The probe's path arrives as $0, the first argument after the
    // script. The last sleep keeps the parent alive until the test kills it.
    const QString script =
        QStringLiteral("%1=$$ \"$0\" & echo $!; sleep 120").arg(parent_watch::PARENT_PID_VARIABLE);
    window.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, probe_path()});
    ASSERT_TRUE(window.waitForStarted(5000));
    ASSERT_TRUE(window.waitForReadyRead(5000));
    const qint64 probe_pid = QString::fromUtf8(window.readLine()).trimmed().toLongLong();
    // Text that is no number converts to 0, which stops the test here before it looks up a wrong
    // process.
    ASSERT_GT(probe_pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(running(probe_pid)) << "ended while the window was still there";

    stop(window);
    bool gone = false;
    // The probe is the shell's child, not this test's, so no QProcess can wait for it; its state
    // is polled every 100 ms instead.
    for (int waited = 0; waited < ENDS_WITHIN_MS && !gone; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = !running(probe_pid);
    }
    EXPECT_TRUE(gone) << "the helper outlived its window";
}

TEST(ParentWatch, NamedProcessAlreadyGoneEndsAtOnce) {
    QProcess window;
    window.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    // The shell prints its own id and exits. Waiting for it also reaps it, so the id names no
    // process by the time the probe starts.
    ASSERT_TRUE(window.waitForFinished(5000));
    const QString gone_pid = QString::fromUtf8(window.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(gone_pid.isEmpty());
    QProcessEnvironment env = without_variable();
    env.insert(parent_watch::PARENT_PID_VARIABLE, gone_pid);
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(probe_path(), {});
    EXPECT_TRUE(probe.waitForFinished(ENDS_WITHIN_MS));
    EXPECT_EQ(probe.exitCode(), 0);
    stop(probe);
}

TEST(ParentWatch, HelperStartedByHandIsNotAffected) {
    // A null string stands for a variable that is not set at all; the other two are set but name
    // no process to follow.
    for (const QString& value : {QString(), QStringLiteral("not-a-pid"), QStringLiteral("0")}) {
        QProcessEnvironment env = without_variable();
        if (!value.isNull()) env.insert(parent_watch::PARENT_PID_VARIABLE, value);
        QProcess probe;
        EXPECT_TRUE(start_probe(probe, env).startsWith(QStringLiteral("not-watching")))
            << value.toStdString();
        EXPECT_FALSE(probe.waitForFinished(1500)) << value.toStdString();
        stop(probe);
    }
}
