/*
 * Exercises the settings file from raw JSON up to the language and download folder stored in it,
 * using real files in an isolated home. Many tests write exact bytes, call one load or save
 * function and compare the file byte for byte, so key order, indentation and escapes are part of
 * what is fixed here. Loading falls back to defaults when the content is bad, while saving refuses
 * bad values with an exception and leaves the file alone. The folder tests also depend on the
 * working directory and on XDG variables, which they set before the call.
 */
#include "settings_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "errors.h"
#include "platform_utils.h"
#include "test_support.h"

using settings_manager::Json;
using test_support::read_file;
using test_support::write_file;

namespace {

// Readable and writable by its owner, by nobody else.
[[maybe_unused]] bool owner_only(const QString& path) {
    // Execute bits are not looked at; any read or write bit for group or others is enough to fail.
    const QFileDevice::Permissions others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    return (permissions & others) == 0 && (permissions & QFileDevice::ReadOwner) &&
           (permissions & QFileDevice::WriteOwner);
}

class SettingsTest : public ::testing::Test {
  protected:
    test_support::IsolatedHome home;
    QString settings = QDir(home.config_dir()).filePath(QStringLiteral("settings.json"));
    QString feishu = QDir(home.config_dir()).filePath(QStringLiteral("feishu.json"));

    // The temporary's name starts with a dot, so without QDir::Hidden the pattern would never find
    // it and the check would pass for nothing.
    QStringList leftovers() const {
        return QDir(home.config_dir()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    }
};

TEST_F(SettingsTest, WritesTheFileFormatByteForByte) {
    // The keys go in out of alphabetical order, "n" before "flag", so a writer that sorted them
    // would fail the comparison.
    Json value = Json::object();
    value["download_dir"] = "/tmp/视频 \"a\"\\b";
    value["language"] = "zh-CN";
    value["n"] = Json::object();
    value["flag"] = true;
    settings_manager::atomic_write_json(settings, value);
    // Chinese text stays as plain UTF-8; only the quotes and the backslash are escaped. An empty
    // object stays on one line, and no newline ends the file.
    EXPECT_EQ(read_file(settings).toStdString(),
              "{\n  \"download_dir\": \"/tmp/视频 \\\"a\\\"\\\\b\",\n  \"language\": \"zh-CN\",\n"
              "  \"n\": {},\n  \"flag\": true\n}");
    settings_manager::atomic_write_json(settings, Json::object());
    EXPECT_EQ(read_file(settings), QByteArray("{}"));
    EXPECT_TRUE(leftovers().isEmpty());
#ifndef Q_OS_WIN
    // Owner-only also over a readable target and a readable leftover temporary.
    const QString temp = QDir(home.config_dir()).filePath(QStringLiteral(".settings.json.tmp"));
    write_file(temp, "old");
    // A rename carries the temporary's permissions over to the target, so the ReadOther set here
    // would end up on the settings file if the old temporary were reused as it is.
    QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    settings_manager::atomic_write_json(settings, Json::object(), settings_manager::FileAccess::OwnerOnly);
    EXPECT_TRUE(owner_only(settings));
    EXPECT_EQ(read_file(settings), QByteArray("{}"));
#endif
}

TEST_F(SettingsTest, BadFilesReadAsEmptyObjects) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    // The array and the number are valid JSON but not objects. In the last case 0xC3 opens a
    // two-byte character and 0x28 cannot continue it.
    const Case cases[] = {
        {"empty", ""},
        {"broken", "{\"language\": "},
        {"array", "[\"zh-CN\"]"},
        {"number", "42"},
        {"bom", "\xEF\xBB\xBF{\"language\": \"zh-CN\"}"},
        {"invalid utf-8", "{\"download_dir\": \"\xC3\x28\"}"},
    };
    for (const Case& c : cases) {
        write_file(settings, c.content);
        EXPECT_TRUE(settings_manager::read_json(settings).empty()) << c.name;
        // The next save replaces the bad content with an object holding only the saved key.
        settings_manager::save_language(settings, QStringLiteral("en-US"));
        EXPECT_EQ(read_file(settings), QByteArray("{\n  \"language\": \"en-US\"\n}")) << c.name;
    }
    // A file that does not exist reads the same way as a bad one, without an exception.
    EXPECT_TRUE(
        settings_manager::read_json(QDir(home.home()).filePath(QStringLiteral("missing.json"))).empty());
}

TEST_F(SettingsTest, UnreadableFileReadsAsEmpty) {
    // Root reads every file: the test runs again as an unprivileged user.
    if (test_support::rerun_unprivileged()) return;
    write_file(settings, "{\"language\": \"zh-CN\"}");
    // All permission bits are cleared only after the content is written, so the file holds a good
    // language that must not be returned.
    QFile::setPermissions(settings, QFileDevice::Permissions());
    EXPECT_TRUE(settings_manager::read_json(settings).empty());
}

TEST_F(SettingsTest, ReadsCrLfFiles) {
    // JSON counts the carriage return as white space, so files with Windows line ends need no
    // conversion.
    write_file(settings, "{\r\n  \"language\": \"zh-CN\"\r\n}");
    EXPECT_EQ(settings_manager::load_language(settings), QStringLiteral("zh-CN"));
}

TEST_F(SettingsTest, FailedWriteLeavesTargetUntouched) {
    write_file(settings, "{\"language\": \"zh-CN\"}");
    // A directory where the temporary must go makes the write fail before the rename.
    QDir().mkpath(QDir(home.config_dir()).filePath(QStringLiteral(".settings.json.tmp")));
    // Unlike a failed read, a failed save must reach the caller, who would otherwise believe the
    // language was stored.
    EXPECT_THROW(settings_manager::save_language(settings, QStringLiteral("en-US")), tovalo::SystemCallError);
    EXPECT_EQ(read_file(settings), QByteArray("{\"language\": \"zh-CN\"}"));
}

TEST_F(SettingsTest, WritesKeepKeyOrderAndUnknownKeys) {
    // "zzz" is a key the settings code has no use for. It keeps its place and values, though the
    // array is laid out anew with one element per line.
    write_file(settings, "{\"download_dir\": \"/x\", \"zzz\": [1, 2], \"language\": \"zh-CN\"}");
    settings_manager::save_language(settings, QStringLiteral("en-US"));
    EXPECT_EQ(read_file(settings),
              QByteArray("{\n  \"download_dir\": \"/x\",\n  \"zzz\": [\n    1,\n    2\n  ],\n"
                         "  \"language\": \"en-US\"\n}"));
}

TEST_F(SettingsTest, LanguageRules) {
    EXPECT_THROW(settings_manager::save_language(settings, QStringLiteral("zh-cn")),
                 tovalo::InvalidInputError);
    EXPECT_THROW(settings_manager::save_language(settings, QStringLiteral("en")), tovalo::InvalidInputError);
    // The code is checked before anything is written, so a refused save does not even create the
    // file.
    EXPECT_FALSE(QFileInfo::exists(settings));
    // Written directly, because saving would refuse this value. Loading does not throw for it but
    // returns the default.
    write_file(settings, "{\"language\": \"zh-cn\"}");
    EXPECT_EQ(settings_manager::load_language(settings), settings_manager::default_language());
    // Each Chinese locale leads to the one Chinese language on offer, whatever its region or case.
    for (const char* zh : {"zh_CN", "zh_TW", "ZH", "zh"}) {
        EXPECT_EQ(settings_manager::language_for_locale(QString::fromLatin1(zh)), QStringLiteral("zh-CN"))
            << zh;
    }
    // Everything else gives English, including an empty name and "z", which is too short to match.
    for (const char* other : {"", "C", "fr_FR", "en_US", "z"}) {
        EXPECT_EQ(settings_manager::language_for_locale(QString::fromLatin1(other)), QStringLiteral("en-US"))
            << other;
    }
    // A value of the wrong type is treated like an unknown code and must not throw.
    write_file(settings, "{\"language\": 7}");
    EXPECT_EQ(settings_manager::load_language(settings), settings_manager::default_language());
}

TEST_F(SettingsTest, NormalizesFolders) {
    const QString home_dir = home.home();
    // Relative folders are resolved against the working directory, which has to be the isolated
    // home for the expected paths to hold.
    QDir::setCurrent(home_dir);
    QDir(home_dir).mkpath(QStringLiteral("real"));
    QFile::link(QDir(home_dir).filePath(QStringLiteral("real")),
                QDir(home_dir).filePath(QStringLiteral("link")));
    struct Case {
        QString input;
        QString expected;
    };
    // An absolute path is only tidied: blanks, doubled slashes and "." go, but ".." stays, since
    // dropping it could name another folder if "/data" were a link. A relative path is resolved in
    // full: in "link/new/../x" the link becomes "real", the ".." cancels "new", which need not
    // exist, and "real/x" remains.
    const Case cases[] = {
        {QStringLiteral("  /data/videos/  "), QStringLiteral("/data/videos")},
        {QStringLiteral("/data//videos/./x"), QStringLiteral("/data/videos/x")},
        {QStringLiteral("/data/../videos"), QStringLiteral("/data/../videos")},
        {QStringLiteral("~"), home_dir},
        {QStringLiteral("~/影片"), home_dir + QStringLiteral("/影片")},
        {QStringLiteral("sub/dir"), home_dir + QStringLiteral("/sub/dir")},
        {QStringLiteral("link/new/../x"), home_dir + QStringLiteral("/real/x")},
        {QStringLiteral("./a/../b"), home_dir + QStringLiteral("/b")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_manager::normalize_download_dir(c.input), c.expected) << c.input.toStdString();
    }
    // The fallback is normalized as well and loses its closing slash.
    EXPECT_EQ(settings_manager::normalize_download_dir(QStringLiteral("  "), QStringLiteral("/fallback/")),
              QStringLiteral("/fallback"));
    // The message is compared too, so the exception is caught by hand. FAIL() is needed because a
    // call that does not throw would otherwise pass.
    try {
        settings_manager::normalize_download_dir(QStringLiteral(" \t "));
        FAIL() << "an empty folder must be refused";
    } catch (const tovalo::InvalidInputError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("保存位置不能为空。"));
    }
}

#ifndef Q_OS_WIN
// A Downloads folder the desktop moved (here the Chinese desktop's "下载") is the default, not the
// home's "Downloads".
TEST_F(SettingsTest, TheDefaultFolderIsTheDesktopsDownloadsFolder) {
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    // With this variable set, the desktop's folder list would be looked up there and not in the
    // home's .config, where the test puts it.
    qunsetenv("XDG_CONFIG_HOME");
    // "$HOME" is written to the file as it stands, so the code under test has to expand it.
    write_file(QDir(home.home()).filePath(QStringLiteral(".config/user-dirs.dirs")),
               "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    const QString moved = home.home() + QStringLiteral("/下载");
    EXPECT_EQ(platform_utils::default_download_dir(), moved);
    EXPECT_EQ(settings_manager::load_download_dir(settings, QString()), moved);
    EXPECT_FALSE(QFileInfo::exists(moved));
    // The variable is process-wide, so a value it had before is put back for the tests that
    // follow.
    if (!old_config.isEmpty()) qputenv("XDG_CONFIG_HOME", old_config);
}
#endif

TEST_F(SettingsTest, LoadsTheFolderFromSettingsThenTheLegacyValueThenDefault) {
    const QString downloads = home.home() + QStringLiteral("/Downloads");
    EXPECT_EQ(settings_manager::load_download_dir(settings, QString()), downloads);
    // Loading a default must not store it; otherwise it would later count as the user's own
    // choice.
    EXPECT_FALSE(QFileInfo::exists(settings));

    // An empty folder counts as not set, so the legacy value is next in line, normalized like a
    // chosen one.
    write_file(settings, "{\"download_dir\": \"\"}");
    EXPECT_EQ(settings_manager::load_download_dir(settings, QStringLiteral("/bot/folder/")),
              QStringLiteral("/bot/folder"));

    // Blanks alone count as not set too. With no legacy value either, the fallback argument wins
    // over the Downloads folder.
    write_file(settings, "{\"download_dir\": \"   \"}");
    EXPECT_EQ(settings_manager::load_download_dir(settings, QString(), QStringLiteral("/fb")),
              QStringLiteral("/fb"));

    // Once the settings hold a real folder, the legacy value no longer matters.
    write_file(settings, "{\"download_dir\": \"/chosen\"}");
    EXPECT_EQ(settings_manager::load_download_dir(settings, QStringLiteral("/bot")),
              QStringLiteral("/chosen"));
}

TEST_F(SettingsTest, SavingTheFolderNormalizesItAndRefusesAnEmptyOne) {
    // The returned text is the normalized one that went into the file, so a caller can show it
    // without loading again.
    EXPECT_EQ(settings_manager::save_download_dir(settings, QStringLiteral(" /v/视频 ")),
              QStringLiteral("/v/视频"));
    EXPECT_EQ(read_file(settings), QStringLiteral("{\n  \"download_dir\": \"/v/视频\"\n}").toUtf8());
    EXPECT_FALSE(QFileInfo::exists(feishu));

    const QByteArray before = read_file(settings);
    EXPECT_THROW(settings_manager::save_download_dir(settings, QStringLiteral("  ")),
                 tovalo::InvalidInputError);
    EXPECT_EQ(read_file(settings), before);
    EXPECT_TRUE(leftovers().isEmpty());
}

// The second argument chooses the Windows or the POSIX rules, so the Windows cases run on every
// system and need no files.
TEST(SettingsPaths, WindowsDriveRootStaysTheRoot) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A drive root keeps its separator, because "C:" alone means the current directory on that
    // drive. Deeper paths lose the closing one, and a network path keeps both leading separators.
    const Case cases[] = {
        {"C:/", "C:\\"},
        {"C://", "C:\\"},
        {"d:/./", "d:\\"},
        {"C:/Videos/", "C:\\Videos"},
        {"//server/share/x", "\\\\server\\share\\x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_manager::path_text(QString::fromUtf8(c.in), true), QString::fromUtf8(c.out))
            << c.in;
    }
    EXPECT_EQ(settings_manager::path_text(QStringLiteral("/a//./b/"), false), QStringLiteral("/a/b"));
    // The root consists of nothing but its slash, so trimming closing slashes must stop before it
    // becomes empty.
    EXPECT_EQ(settings_manager::path_text(QStringLiteral("/"), false), QStringLiteral("/"));
}

}  // namespace
