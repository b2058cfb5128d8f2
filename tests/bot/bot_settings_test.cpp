// The bot's settings record: defaults, the truth of stored values, saving over unknown keys, and the
// download folder kept in step with the window's.
#include "bot_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "test_support.h"

namespace {

using settings_manager::Json;
using test_support::read_file;
using test_support::write_file;

// The one reader is run twice: an empty object shows the fallback of each field, and an object of
// oddly typed values shows how each of them is coerced.
TEST(BotSettings, StoredValuesOverDefaults) {
    const bot_settings::BotSettings defaults = bot_settings::from_json(Json::object());
    EXPECT_TRUE(defaults.app_id.isEmpty());
    EXPECT_EQ(defaults.browser, QStringLiteral("不使用"));
    EXPECT_TRUE(defaults.send_files);
    EXPECT_TRUE(defaults.iphone_compatible);
    EXPECT_TRUE(defaults.compress_large_videos);
    EXPECT_FALSE(defaults.auto_start);
    EXPECT_EQ(defaults.download_timeout_seconds, 7200);
    EXPECT_FALSE(defaults.has_credentials());

    // Flags go by truthiness and not by JSON type: 0 and "" read as false, [1] as true. A null
    // browser takes the default. The number 7 for allowed_ids is reported by key in wrong_types,
    // and the other fields still load.
    const bot_settings::BotSettings stored = bot_settings::from_json(Json::parse(
        R"({"app_id": "cli_1", "app_secret": "keychain:u", "send_files": 0, "iphone_compatible": "", "compress_large_videos": false,
            "auto_start": [1], "browser": null, "download_timeout_seconds": 90, "allowed_ids": 7})"));
    EXPECT_TRUE(stored.has_credentials());
    EXPECT_FALSE(stored.send_files);
    EXPECT_FALSE(stored.iphone_compatible);
    EXPECT_FALSE(stored.compress_large_videos);
    EXPECT_TRUE(stored.auto_start);
    EXPECT_EQ(stored.browser, QStringLiteral("不使用"));
    EXPECT_EQ(stored.download_timeout_seconds, 90);
    EXPECT_EQ(stored.wrong_types, QStringList{QStringLiteral("allowed_ids")});

    // The five pieces are split at both the ASCII and the full-width comma, then trimmed. The two
    // blank ones are dropped and the second ou_a merges with the first, which leaves two ids.
    EXPECT_EQ(bot_settings::allowed_set(QStringLiteral(" ou_a，ou_b, ,,ou_a ")),
              (std::set<QString>{QStringLiteral("ou_a"), QStringLiteral("ou_b")}));
}

TEST(BotSettings, SaveWritesTheWholeRecordAndMirroringTouchesOnlyARealBotFile) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("feishu.json"));

    // No bot file: mirroring creates none.
    bot_settings::mirror_download_dir(path, QStringLiteral("/w"));
    EXPECT_FALSE(QFileInfo::exists(path));
    // An empty or broken bot file stays as it was.
    for (const QByteArray& untouched : {QByteArray("{}"), QByteArray("[1]"), QByteArray("{broken")}) {
        // Each of these is rewritten before its call, so one case cannot affect the next. The
        // comparison is of raw bytes, so even a harmless reformatting would fail.
        write_file(path, untouched);
        bot_settings::mirror_download_dir(path, QStringLiteral("/w"));
        EXPECT_EQ(read_file(path), untouched);
    }

    write_file(path, R"({"extra": 1, "app_id": "old", "download_dir": "/old"})");
    bot_settings::mirror_download_dir(path, QStringLiteral("/new"));
    // The byte comparison fixes the key order and the two-space indent as well as the values.
    // Mirroring edits the parsed object in place, so a key the record does not know survives it.
    EXPECT_EQ(read_file(path),
              QByteArray("{\n  \"extra\": 1,\n  \"app_id\": \"old\",\n  \"download_dir\": \"/new\"\n}"));

    // The folder mirrored above is picked up by this load and must pass through the save
    // unchanged, while "extra" has no field to travel in and is lost.
    bot_settings::BotSettings settings = bot_settings::load(path);
    settings.app_id = QStringLiteral("cli_2");
    settings.allowed_ids = QStringLiteral("ou_a");
    bot_settings::save(path, settings);
    const Json saved = settings_manager::read_json(path);
    EXPECT_FALSE(saved.contains("extra"));  // a save writes the whole record
    EXPECT_EQ(saved["app_id"], "cli_2");
    EXPECT_EQ(saved["download_dir"], "/new");
    EXPECT_FALSE(saved.contains("download_timeout_seconds"));
    const bot_settings::BotSettings again = bot_settings::load(path);
    EXPECT_EQ(again.allowed_ids, QStringLiteral("ou_a"));
    EXPECT_EQ(again.download_dir, QStringLiteral("/new"));
#ifndef Q_OS_WIN
    // The record names its secret: only its owner may read it, whatever the file allowed before.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    bot_settings::mirror_download_dir(path, QStringLiteral("/again"));
    // The mask keeps just the two read bits in question, so equality with the empty set means that
    // neither others nor the group can read the file.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    bot_settings::save(path, again);
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
#endif
}

}  // namespace
