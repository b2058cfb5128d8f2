/*
 * Gives tests a private home, file helpers, a way to run without root's rights, and a view of
 * other processes through /proc. The home works by changing this process's environment, which
 * child processes inherit, so it must outlive whatever relies on it. Both process searches share
 * one scan of /proc and differ in the test they pass to it. That scan depends on the file reader
 * returning empty data for a file it cannot open, as processes may end while they are being
 * listed.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#ifdef Q_OS_WIN
#include <cstdlib>
#endif

namespace test_support {

IsolatedHome::IsolatedHome() {
    old_home_ = qgetenv("HOME");
    // qgetenv gives an empty value for both an unset and an empty variable, so this flag keeps the
    // two apart for the destructor.
    had_data_home_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    old_data_home_ = qgetenv("XDG_DATA_HOME");
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QDir(dir_.path()).mkpath(QStringLiteral("data"));
    qputenv("HOME", home().toUtf8());
    qputenv("XDG_DATA_HOME", data_home().toUtf8());
#ifdef Q_OS_WIN
    // Windows keeps both kinds of per-user files under the data home here, as Linux does.
    old_appdata_ = qEnvironmentVariable("APPDATA");
    old_local_appdata_ = qEnvironmentVariable("LOCALAPPDATA");
    // The temporary string behind utf16() lives until the end of the full statement, long enough
    // for the call to copy it.
    _wputenv_s(L"APPDATA", reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(data_home()).utf16()));
    _wputenv_s(L"LOCALAPPDATA",
               reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(data_home()).utf16()));
#endif
}

IsolatedHome::~IsolatedHome() {
#ifdef Q_OS_WIN
    // An empty value removes the variable here, so one that was unset before becomes unset again.
    _wputenv_s(L"APPDATA", reinterpret_cast<const wchar_t*>(old_appdata_.utf16()));
    _wputenv_s(L"LOCALAPPDATA", reinterpret_cast<const wchar_t*>(old_local_appdata_.utf16()));
#endif
    qputenv("HOME", old_home_);
    if (had_data_home_) {
        qputenv("XDG_DATA_HOME", old_data_home_);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
}

QString IsolatedHome::home() const { return dir_.filePath(QStringLiteral("home")); }
QString IsolatedHome::data_home() const { return dir_.filePath(QStringLiteral("data")); }
// Only the path is built: the constructor creates the home and data folders, not this one or the
// engine's.
QString IsolatedHome::config_dir() const { return QDir(data_home()).filePath(QStringLiteral("Tovalo")); }
QString IsolatedHome::engine_dir() const {
    return QDir(data_home()).filePath(QStringLiteral("TovaloPro/bin"));
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE leaves only this function: the test is marked as failed, but the caller carries
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QString bin_dir() { return qEnvironmentVariable("TOVALO_BIN_DIR"); }
QString source_dir() { return qEnvironmentVariable("TOVALO_SOURCE_DIR"); }

}  // namespace test_support

namespace test_support {

bool rerun_unprivileged() {
#ifdef Q_OS_WIN
    // File permissions hold for every user there.
    return false;
#else
    // This also ends the recursion: the child runs as nobody, gets false here and goes on into the
    // test body.
    if (::getuid() != 0) return false;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Selects exactly the current test: suite Files and test Denied give
    // --gtest_filter=Files.Denied.
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    QProcess child;
    // Both output channels go into one stream, so the failure messages below show everything the
    // child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child makes its own temporary home; it cannot enter root's.
    env.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    // A test may have narrowed PATH to a folder of its own, which the other user cannot enter.
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(QStringLiteral("/tmp"));
    child.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), filter});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches no test also exits with 0, so the summary line is needed to prove that
    // one test ran and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    // True means the child was used, even if a check above failed; the caller should then return
    // without running its own body.
    return true;
#endif
}

namespace {

// Live processes other than this one whose /proc entry passes `matches`.
QStringList live_processes(const std::function<bool(const QString& proc_dir)>& matches) {
    QStringList found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString pid = it.fileName();
        bool numeric = false;
        // /proc also holds folders that are not processes; only numeric names are process ids.
        pid.toInt(&numeric);
        if (!numeric || pid == self) continue;
        const QByteArray stat = read_file(it.filePath() + QStringLiteral("/stat"));
        // The process name stands in parentheses and may contain some itself, so the last one is
        // the end mark. In "42 (a) b) S 1" it is at index 8, and the state S is at index 10.
        const qsizetype close = stat.lastIndexOf(')');
        // An empty stat means the process has already gone, giving -1 here; Z marks a zombie.
        if (close < 0 || stat.mid(close + 2, 1) == "Z") continue;
        if (!matches(it.filePath())) continue;
        QByteArray cmdline = read_file(it.filePath() + QStringLiteral("/cmdline"));
        cmdline.replace('\0', ' ');
        found << pid + QLatin1Char(' ') + QString::fromUtf8(cmdline);
    }
    return found;
}

}  // namespace

QStringList processes_with_environment(const QString& entry) {
    const QByteArray wanted = entry.toUtf8();
    return live_processes([&](const QString& dir) {
        // Entries are compared whole, so TAG=1 does not match a process that has TAG=12.
        const QList<QByteArray> entries = read_file(dir + QStringLiteral("/environ")).split('\0');
        return entries.contains(wanted);
    });
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The condition is tested before the clock, so it is tried at least once even with a
        // timeout of 0, and once more after the last sleep.
        if (condition()) return true;
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

QStringList processes_with(const QString& text) {
    return live_processes([&](const QString& dir) {
        QByteArray cmdline = read_file(dir + QStringLiteral("/cmdline"));
        // With spaces in place of the NUL separators, the text may span several arguments, such as
        // "ffmpeg -v".
        cmdline.replace('\0', ' ');
        return QString::fromUtf8(cmdline).contains(text);
    });
}

}  // namespace test_support
