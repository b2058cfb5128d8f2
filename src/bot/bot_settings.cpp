/*
 * Turns the bot's JSON record into a typed value and back, and reads and writes the file that
 * holds it. Reading is lenient: a value that is absent or of the wrong type falls back to its
 * default, and a mistyped text also leaves its key in wrong_types for the caller to act on. A full
 * save builds a fresh record, whereas mirroring the folder changes one key and keeps the rest. The
 * last two functions parse the allow-list and list the browsers for the platform.
 */
#include "bot_settings.h"

#include <QFileInfo>

#include "platform_utils.h"

namespace bot_settings {
namespace {

using settings_manager::Json;

// Null counts as absent and is no error. Any other non-text, such as 123, adds the key to `wrong`
// and still gives the fallback, so reading goes on to the next key.
QString text_of(const Json& record, const char* key, const QString& fallback, QStringList& wrong) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return fallback;
    if (!it->is_string()) {
        wrong << QString::fromLatin1(key);
        return fallback;
    }
    return QString::fromStdString(it->get<std::string>());
}

// The fallback is for a missing key only: a stored null is false even where the default is true,
// as for send_files. Text counts by its length alone, so "false" and "0" are both true.
bool truth_of(const Json& record, const char* key, bool fallback) {
    const auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    if (it->is_null()) return false;
    return !it->empty();
}

}  // namespace

BotSettings from_json(const Json& record) {
    BotSettings s;
    if (!record.is_object()) return s;
    s.app_id = text_of(record, "app_id", {}, s.wrong_types);
    s.app_secret = text_of(record, "app_secret", {}, s.wrong_types);
    s.allowed_ids = text_of(record, "allowed_ids", {}, s.wrong_types);
    s.download_dir = text_of(record, "download_dir", {}, s.wrong_types);
    s.browser = text_of(record, "browser", NO_BROWSER, s.wrong_types);
    s.send_files = truth_of(record, "send_files", true);
    s.auto_start = truth_of(record, "auto_start", false);
    s.iphone_compatible = truth_of(record, "iphone_compatible", true);
    s.compress_large_videos = truth_of(record, "compress_large_videos", true);
    const auto timeout = record.find("download_timeout_seconds");
    // Anything else keeps the default and is not listed in wrong_types. The cap of seven days
    // (604800) is applied while the value is still a double, so a huge number cannot overflow the
    // int; 90.7 becomes 90.
    if (timeout != record.end() && timeout->is_number() && timeout->get<double>() >= 1)
        s.download_timeout_seconds = int(std::min(timeout->get<double>(), 7.0 * 24 * 3600));
    return s;
}

Json to_json(const BotSettings& s, Json base) {
    if (!base.is_object()) base = Json::object();
    base["app_id"] = s.app_id.toStdString();
    base["app_secret"] = s.app_secret.toStdString();
    base["allowed_ids"] = s.allowed_ids.toStdString();
    base["browser"] = s.browser.toStdString();
    base["send_files"] = s.send_files;
    base["auto_start"] = s.auto_start;
    base["iphone_compatible"] = s.iphone_compatible;
    base["compress_large_videos"] = s.compress_large_videos;
    base["download_dir"] = s.download_dir.toStdString();
    // Only when changed: the default stays out of a file that never asked for it.
    if (s.download_timeout_seconds != DEFAULT_DOWNLOAD_TIMEOUT_SECONDS ||
        base.contains("download_timeout_seconds"))
        base["download_timeout_seconds"] = s.download_timeout_seconds;
    return base;
}

BotSettings load(const QString& path) { return from_json(settings_manager::read_json(path)); }

void save(const QString& path, const BotSettings& settings) {
    // The record names the secret: its owner alone may read it.
    settings_manager::atomic_write_json(path, to_json(settings), settings_manager::FileAccess::OwnerOnly);
}

void mirror_download_dir(const QString& path, const QString& folder) {
    if (!QFileInfo::exists(path)) return;
    Json record = settings_manager::read_json(path);
    // An empty record is left as it is, so the file never turns into one that holds nothing but a
    // folder.
    if (record.empty()) return;
    record["download_dir"] = folder.toStdString();
    settings_manager::atomic_write_json(path, record, settings_manager::FileAccess::OwnerOnly);
}

std::set<QString> allowed_set(const QString& text) {
    QString normalized = text;
    normalized.replace(QStringLiteral("，"), QStringLiteral(","));
    // The set also merges duplicates: "a, b，a," gives a and b, and an empty text gives an empty
    // set.
    std::set<QString> ids;
    for (const QString& piece : normalized.split(QLatin1Char(','))) {
        const QString id = piece.trimmed();
        if (!id.isEmpty()) ids.insert(id);
    }
    return ids;
}

QStringList browser_choices() {
    if (platform_utils::is_macos()) {
        return {NO_BROWSER, QStringLiteral("Chrome"), QStringLiteral("Safari"), QStringLiteral("Firefox"),
                QStringLiteral("Edge")};
    }
    return {NO_BROWSER, QStringLiteral("Chrome"), QStringLiteral("Edge"), QStringLiteral("Firefox")};
}

}  // namespace bot_settings
