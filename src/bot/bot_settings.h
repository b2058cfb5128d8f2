#pragma once
// The bot's settings record, `feishu.json`, as one typed value: what the window, its settings dialog
// and the worker read and write.
#include <QString>
#include <QStringList>
#include <set>

#include "settings_manager.h"

namespace bot_settings {

// "不使用": the bot uses no browser's login data.
inline const QString NO_BROWSER = QStringLiteral("不使用");
inline constexpr int DEFAULT_DOWNLOAD_TIMEOUT_SECONDS = 2 * 60 * 60;

struct BotSettings {
    QString app_id;
    QString app_secret;   // the stored form: a secret-store reference, a DPAPI blob or legacy Base64
    QString allowed_ids;  // as typed: ids separated by "," or "，"
    QString download_dir;
    QString browser = NO_BROWSER;
    bool send_files = true;
    bool auto_start = false;
    bool iphone_compatible = true;
    // A video or audio file over the upload limit is sent as a smaller copy made for the purpose.
    bool compress_large_videos = true;
    // One engine run as a whole; a run still going after this is stopped and its link fails.
    int download_timeout_seconds = DEFAULT_DOWNLOAD_TIMEOUT_SECONDS;
    // Keys whose stored value has the wrong type (a number where a text belongs); the worker refuses them.
    QStringList wrong_types;

    // Both credentials are stored; the secret is not unprotected here.
    bool has_credentials() const { return !app_id.isEmpty() && !app_secret.isEmpty(); }
};

// Missing keys take the defaults above; a truth value follows JSON's truth (false, 0, "", null, [] and
// {} are false).
BotSettings from_json(const settings_manager::Json& record);
// `base` with the record's keys written over it (in the record's order into an empty `base`).
settings_manager::Json to_json(const BotSettings& settings,
                               settings_manager::Json base = settings_manager::Json::object());

// The file's record; a missing or broken file gives the defaults.
BotSettings load(const QString& path);
// Writes the record as the whole file, owner-only: the record's keys in its order, nothing else.
// Throws tovalo::SystemCallError.
void save(const QString& path, const BotSettings& settings);
// Keeps an existing, non-empty bot file's folder in step with the window's; no file, nothing written.
void mirror_download_dir(const QString& path, const QString& folder);

// The allow-list: "，" read as ",", pieces trimmed, empty ones dropped.
std::set<QString> allowed_set(const QString& text);
// The browser choices of this system, in the order the dialog lists them.
QStringList browser_choices();

}  // namespace bot_settings
