/*
 * Checks the platform paths and the process runner against real directories, environment variables
 * and child programs. The tests that read the home first set up an isolated one and then change
 * XDG_DATA_HOME or PATH, which hold for the whole process, so the order of those steps matters.
 * The opener test puts a small script in front of the search path and reads back what the script
 * recorded. The runner test covers one good run, one time-out and one program that does not exist.
 */
#include "platform_utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "errors.h"
#include "process_runner.h"
#include "test_support.h"

namespace {

TEST(PlatformPaths, FollowTheDataHome) {
    test_support::IsolatedHome home;
    qputenv("XDG_DATA_HOME", "/data");
    EXPECT_EQ(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME),
              QStringLiteral("/data/Tovalo"));
    EXPECT_EQ(platform_utils::app_support_dir(platform_utils::APP_SUPPORT_NAME, true),
              QStringLiteral("/data/TovaloPro"));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform_utils::app_support_dir(), home.home() + QStringLiteral("/.local/share/TovaloPro"));
    // Asking for the directory only computes its path; nothing is created on disk.
    EXPECT_FALSE(QFileInfo::exists(home.home() + QStringLiteral("/.local")));
}

TEST(PlatformPaths, HelpersOnThisSystem) {
    EXPECT_EQ(platform_utils::hidden_process_flags(), 0UL);
    EXPECT_EQ(platform_utils::engine_filename(), QStringLiteral("download-engine"));
    EXPECT_FALSE(platform_utils::is_macos());
}

TEST(PlatformPaths, ResourceDirIsAbsoluteAndResolved) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    QDir().mkpath(real);
    QFile::link(real, dir.filePath(QStringLiteral("link")));
    platform_utils::set_resource_dir_override(dir.filePath(QStringLiteral("link")));
    // The expected side is made canonical as well, since the temporary directory may itself lie
    // behind a link.
    EXPECT_EQ(platform_utils::resource_dir(), QFileInfo(real).canonicalFilePath());
    // An empty override brings back the default directory, and also keeps this test's path from
    // reaching later ones.
    platform_utils::set_resource_dir_override({});
    EXPECT_TRUE(QDir::isAbsolutePath(platform_utils::resource_dir()));
    EXPECT_TRUE(platform_utils::resource_dir().endsWith(QStringLiteral("/resources")));
}

TEST(PlatformPaths, OpenPathPassesTheExpandedPathToTheOpener) {
    // A stand-in xdg-open on PATH records what it was given.
    test_support::IsolatedHome home;
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("opened.txt"));
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    // The script records its argument count and first argument, so a leading "1|" shows that the
    // path with a space arrived in one piece. Only %1 is filled in by arg(); the %s marks stay for
    // the shell's printf.
    test_support::write_file(
        opener, QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1'\n").arg(record).toUtf8());
    platform_utils::ensure_executable(opener);
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":/usr/bin:/bin");
    platform_utils::open_path(QStringLiteral("~/Downloads/a b"));
    // The opener runs as a separate process, so its record is awaited for up to 100 × 20 ms, or 2
    // seconds.
    for (int i = 0; i < 100 && !QFileInfo::exists(record); ++i) QThread::msleep(20);
    EXPECT_EQ(QString::fromUtf8(test_support::read_file(record)),
              QStringLiteral("1|") + home.home() + QStringLiteral("/Downloads/a b"));

    // Without an opener the failure reaches the caller.
    qputenv("PATH", bin.filePath(QStringLiteral("none")).toUtf8());
    EXPECT_THROW(platform_utils::open_path(QStringLiteral("/tmp")), tovalo::SystemCallError);
    qputenv("PATH", old_path);
}

TEST(ProcessRunner, CapturesKillsAndReportsStartFailures) {
    // The shell's printf turns \377 into the byte 0xFF, which is never valid in UTF-8 and must
    // come out as the replacement character U+FFFD.
    auto ok = process_runner::run(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("printf 'a\\377b'; echo e >&2")});
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.out, QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(ok.err, QStringLiteral("e\n"));

    // With exec the sleep takes the shell's place, so the process ended after 300 ms is the sleep
    // itself.
    auto hung = process_runner::run(QStringLiteral("/bin/sh"),
                                    {QStringLiteral("-c"), QStringLiteral("exec sleep 30")}, 300);
    EXPECT_TRUE(hung.timed_out);
    EXPECT_FALSE(hung.ok());

    auto missing = process_runner::run(QStringLiteral("/nonexistent/program"), {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.isEmpty());
}

}  // namespace
