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
#include <vector>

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

// The loader's hold on a running program's file: others may read and rename it, not replace it.
HANDLE hold_as_running(const QString& path) {
    return CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(PassingLocks, ARunningProgramsFileIsRenamedAsideAndReplaced) {
    const QString aside = to + QStringLiteral(".old-1");
    const HANDLE held = hold_as_running(to);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(file_ops::replace_in_use(from, to));
    EXPECT_EQ(test_support::read_file(to), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(test_support::read_file(aside), QByteArray("old"));
    // Still running: a later clean-up leaves it, and the next replacement takes the next name.
    file_ops::remove_set_aside(to);
    EXPECT_TRUE(QFileInfo::exists(aside));
    test_support::write_file(from, "newer");
    EXPECT_NO_THROW(file_ops::replace_in_use(from, to));
    EXPECT_EQ(test_support::read_file(to), QByteArray("newer"));

    CloseHandle(held);
    file_ops::remove_set_aside(to);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("片段.mp4")});
}

TEST(WindowsFiles, SettingsWritesWaitForAFileHeldForAMomentOnly) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.json"));
    settings_manager::atomic_write_json(settings, {{"language", "zh-CN"}});
    const QByteArray before = test_support::read_file(settings);

    HANDLE held = hold_exclusively(settings);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        std::this_thread::sleep_for(400ms);
        CloseHandle(held);
    });
    EXPECT_NO_THROW(settings_manager::atomic_write_json(settings, {{"language", "en-US"}}));
    release.join();
    EXPECT_EQ(settings_manager::read_json(settings)["language"], "en-US");

    // Held for good: the write gives up after a bounded wait and the file stays as it was.
    const QByteArray current = test_support::read_file(settings);
    held = hold_exclusively(settings);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(settings_manager::atomic_write_json(settings, {{"language", "zh-CN"}}),
                 tovalo::SystemCallError);
    const auto waited = std::chrono::steady_clock::now() - started;
    CloseHandle(held);
    EXPECT_GE(waited, file_ops::SETTINGS_LOCK_PATIENCE);
    EXPECT_LT(waited, file_ops::SETTINGS_LOCK_PATIENCE + 3s);
    EXPECT_EQ(test_support::read_file(settings), current);
    EXPECT_NE(current, before);
}

// A Downloads folder moved to another place (Properties > Location in Explorer) is the default.
TEST(WindowsPaths, TheDefaultFolderIsTheShellsDownloadsFolderWhereverItWasMoved) {
    QTemporaryDir moved_root;
    const QString moved = QDir::toNativeSeparators(moved_root.filePath(QStringLiteral("我的下载")));
    ASSERT_TRUE(QDir().mkpath(moved));
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const wchar_t* downloads = L"{374DE290-123F-4565-9164-39C4925E467B}";
    HKEY folders = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &folders,
                              nullptr),
              ERROR_SUCCESS);
    std::vector<wchar_t> old(1024);
    DWORD old_size = static_cast<DWORD>(old.size() * sizeof(wchar_t));
    DWORD old_type = 0;
    const bool had = RegQueryValueExW(folders, downloads, nullptr, &old_type,
                                      reinterpret_cast<BYTE*>(old.data()), &old_size) == ERROR_SUCCESS;
    const std::wstring value = moved.toStdWString();
    ASSERT_EQ(
        RegSetValueExW(folders, downloads, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);

    const QString found = QDir::toNativeSeparators(platform_utils::default_download_dir());
    const QString loaded = settings_manager::load_download_dir(
        QDir(moved_root.path()).filePath(QStringLiteral("settings.json")), {});

    if (had) {
        RegSetValueExW(folders, downloads, 0, old_type, reinterpret_cast<const BYTE*>(old.data()), old_size);
    } else {
        RegDeleteValueW(folders, downloads);
    }
    RegCloseKey(folders);
    EXPECT_EQ(found.toLower(), moved.toLower());
    EXPECT_EQ(loaded.toLower(), moved.toLower());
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
    } catch (const tovalo::SystemCallError& error) {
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
    EXPECT_TRUE(settings_manager::read_json(config).empty());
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
