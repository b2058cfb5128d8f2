// What only a Windows system shows: per-user folders under a Chinese user name, the program's wide
// command line, files held for a moment by another program, and the system's own messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "errors.h"
#include "file_ops.h"
#include "platform_utils.h"
#include "process_runner.h"
#include "settings_manager.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

const QString CHINESE_USER = QStringLiteral("用户\\张三");

std::wstring wide(const QString& text) { return QDir::toNativeSeparators(text).toStdWString(); }

// A handle that shares nothing, as a virus scanner's or Explorer's first look at a new file.
HANDLE hold_exclusively(const QString& path) {
    return CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST(WindowsPaths, PerUserFoldersUnderAChineseUserNameStayIntact) {
    QTemporaryDir root;
    const QString roaming = QDir(root.path()).filePath(CHINESE_USER + QStringLiteral("\\AppData\\Roaming"));
    const QString local = QDir(root.path()).filePath(CHINESE_USER + QStringLiteral("\\AppData\\Local"));
    const QString old_roaming = qEnvironmentVariable("APPDATA"),
                  old_local = qEnvironmentVariable("LOCALAPPDATA");
    _wputenv_s(L"APPDATA", wide(roaming).c_str());
    _wputenv_s(L"LOCALAPPDATA", wide(local).c_str());

    const QString config = platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME);
    const QString engine = platform_utils::app_support_dir(platform_utils::APP_SUPPORT_NAME, true);
    EXPECT_EQ(config, QDir::toNativeSeparators(QDir(roaming).filePath(QStringLiteral("Tovalo"))));
    EXPECT_EQ(engine, QDir::toNativeSeparators(QDir(local).filePath(QStringLiteral("TovaloPro"))));
    const QString settings = QDir(config).filePath(QStringLiteral("settings.json"));
    settings_manager::save_language(settings, QStringLiteral("zh-CN"));
    EXPECT_TRUE(QFileInfo::exists(settings)) << settings.toStdString();

    _wputenv_s(L"APPDATA", wide(old_roaming).c_str());
    _wputenv_s(L"LOCALAPPDATA", wide(old_local).c_str());
}

TEST(WindowsPaths, TheProgramTakesAChineseAppDataAndWritesItsSettingsThere) {
    QTemporaryDir root;
    const QString roaming = QDir(root.path()).filePath(CHINESE_USER + QStringLiteral("\\AppData\\Roaming"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), QDir::toNativeSeparators(roaming));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo.exe")),
                  {QStringLiteral("--set-language"), QStringLiteral("zh-CN")});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(test_support::read_file(QDir(roaming).filePath(QStringLiteral("Tovalo/settings.json"))),
              QByteArray("{\r\n  \"language\": \"zh-CN\"\r\n}"));
}

TEST(WindowsPaths, TheWorkersConfigurationPathArrivesWholeAndComesBackInUtf8) {
    QTemporaryDir root;
    const QString config = QDir::toNativeSeparators(root.filePath(QStringLiteral("飞书机器人/feishu.json")));
    QProcess program;
    program.start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo.exe")),
                  {QStringLiteral("--feishu-worker"), config});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("无法读取飞书配置 ") + config)) << err.toStdString();
}

class PassingLocks : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString from = dir.filePath(QStringLiteral(".clip.iphone-temp.mp4"));
    QString to = dir.filePath(QStringLiteral("片段.mp4"));
    void SetUp() override {
        test_support::write_file(from, "new");
        test_support::write_file(to, "old");
    }
};

TEST_F(PassingLocks, ARenameWaitsForAFileHeldForAMoment) {
    const HANDLE held = hold_exclusively(to);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        std::this_thread::sleep_for(400ms);
        CloseHandle(held);
    });
    EXPECT_NO_THROW(file_ops::rename_replacing(from, to));
    release.join();
    EXPECT_EQ(test_support::read_file(to), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(from));
}

TEST_F(PassingLocks, ARemovalWaitsForAFileHeldForAMoment) {
    const HANDLE held = hold_exclusively(to);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        std::this_thread::sleep_for(400ms);
        CloseHandle(held);
    });
    EXPECT_NO_THROW(file_ops::remove_file(to));
    release.join();
    EXPECT_FALSE(QFileInfo::exists(to));
}

TEST_F(PassingLocks, ALockThatStaysEndsInTheSystemsMessage) {
    const HANDLE held = hold_exclusively(to);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    const bool moved = file_ops::retry_while_locked(
        [&] { return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0; },
        300ms);
    const DWORD code = GetLastError();
    CloseHandle(held);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) << code;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(WindowsFiles, HiddenMeansTheAttribute) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".clip.iphone-temp.mp4"));
    test_support::write_file(path, "x");
    file_ops::hide(path);
    EXPECT_TRUE(GetFileAttributesW(wide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST(WindowsFiles, SystemMessagesAreTheSystemsOwnText) {
    const QString text = file_ops::system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.startsWith(QStringLiteral("Windows error")));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    try {
        file_ops::rename_replacing(QStringLiteral("C:\\无此文件夹\\a"), QStringLiteral("C:\\无此文件夹\\b"));
        FAIL() << "a missing file was moved";
    } catch (const tovalo::OsError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("无此文件夹"))) << error.what();
    }
}

}  // namespace

namespace {

TEST(WindowsPaths, OnlyARealProgramOnPathIsTakenAsTheEngine) {
    QTemporaryDir dir;
    test_support::write_file(dir.filePath(QStringLiteral("yt-dlp.cmd")), "@echo off\r\n");
    test_support::write_file(dir.filePath(QStringLiteral("yt-dlp.bat")), "@echo off\r\n");
    const QString old_path = qEnvironmentVariable("PATH");
    _wputenv_s(L"PATH", wide(dir.path()).c_str());
    EXPECT_EQ(platform_utils::find_executable(QStringLiteral("yt-dlp")), QString());
    test_support::write_file(dir.filePath(QStringLiteral("yt-dlp.exe")), "MZ");
    EXPECT_EQ(platform_utils::find_executable(QStringLiteral("yt-dlp")),
              QDir::toNativeSeparators(dir.filePath(QStringLiteral("yt-dlp.exe"))));
    _wputenv_s(L"PATH", wide(old_path).c_str());
}

}  // namespace

namespace {

// Notepad once wrote a byte-order mark; the window counts such a file as invalid, and so must the worker.
TEST(WindowsPaths, TheWorkerRefusesAFeishuFileWithAByteOrderMarkAsTheWindowDoes) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("feishu.json"));
    test_support::write_file(config, "\xEF\xBB\xBF{\"app_id\": \"cli_x\", \"app_secret\": \"s\"}");
    EXPECT_TRUE(settings_manager::_read_json(config).empty());
    QProcess program;
    program.start(QDir(test_support::bin_dir()).filePath(QStringLiteral("tovalo.exe")),
                  {QStringLiteral("--feishu-worker"), QDir::toNativeSeparators(config)});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("飞书配置不是有效的 JSON"))) << err.toStdString();
}

}  // namespace

namespace {

// The child is made suspended, placed in its job and only then let run: a run that never resumed it
// would end in the time-out, one that lost it would give no output.
TEST(WindowsProcesses, AChildRunsInsideItsJobAndReportsBack) {
    process_runner::Options options;
    options.timeout_ms = 60000;
    const process_runner::Result result = process_runner::run(
        QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("echo joined")}, options);
    ASSERT_TRUE(result.started) << result.error.toStdString();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.trimmed(), QStringLiteral("joined"));
}

}  // namespace
