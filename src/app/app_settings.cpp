/*
 * Reads and writes the window's settings one key at a time, with no copy kept in memory: get and
 * set go to the files, so a change made on disk shows at the next get. Reads forgive, turning an
 * unusable speed limit or proxy into its default, while set throws on such values before it
 * writes. The download folder is the one key that also involves the bot's file, which get consults
 * and set updates.
 */
#include "app_settings.h"

#include <QDir>

#include "bot_settings.h"
#include "download_request.h"
#include "errors.h"
#include "platform_utils.h"
#include "settings_manager.h"

namespace {

constexpr const char* SPEED_LIMIT_KEY = "speed_limit";
constexpr const char* PROXY_KEY = "proxy";

// A hand-edited file may hold anything: what is not a usable value reads as the default.
qint64 load_speed_limit(const QString& path) {
    const settings_manager::Json settings = settings_manager::read_json(path);
    const auto it = settings.find(SPEED_LIMIT_KEY);
    // Just JSON integers count: 2048 is kept, while 2048.5 or the text "2048" gives 0, which means
    // no limit.
    if (it == settings.end() || !it->is_number_integer()) return 0;
    const std::int64_t value = it->get<std::int64_t>();
    return value > 0 ? static_cast<qint64>(value) : 0;
}

QString load_proxy(const QString& path) {
    const settings_manager::Json settings = settings_manager::read_json(path);
    const auto it = settings.find(PROXY_KEY);
    if (it == settings.end() || !it->is_string()) return {};
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    // An empty text is not Ok either, so a cleared proxy and a bad one both come back as the empty
    // string.
    return download::check_proxy(text) == download::ProxyCheck::Ok ? text : QString();
}

template <typename Value>
void save_key(const QString& path, const char* key, const Value& value) {
    // The whole object is read first because the write takes the whole object; starting from an
    // empty one would drop the other keys.
    settings_manager::Json settings = settings_manager::read_json(path);
    settings[key] = value;
    settings_manager::atomic_write_json(path, settings);
}

}  // namespace

AppSettings::AppSettings(const QString& config_dir)
    : config_dir_(config_dir),
      path_(QDir(config_dir).filePath(QStringLiteral("settings.json"))),
      bot_path_(QDir(config_dir).filePath(QStringLiteral("feishu.json"))) {}

QVariant AppSettings::default_value(Key key) {
    switch (key) {
        case Key::Language:
            return settings_manager::default_language();
        case Key::DownloadDir:
            return platform_utils::default_download_dir();
        case Key::IphoneCompatible:
            return true;
        case Key::SpeedLimit:
            return qint64(0);
        case Key::Proxy:
            return QString();
    }
    return {};
}

QVariant AppSettings::get(Key key) const {
    switch (key) {
        case Key::Language:
            return settings_manager::load_language(path_);
        case Key::DownloadDir:
            return settings_manager::load_download_dir(path_, bot_settings::load(bot_path_).download_dir);
        case Key::IphoneCompatible:
            return settings_manager::load_iphone_compatible(path_);
        case Key::SpeedLimit:
            return load_speed_limit(path_);
        case Key::Proxy:
            return load_proxy(path_);
    }
    return default_value(key);
}

QVariant AppSettings::set(Key key, const QVariant& value) {
    switch (key) {
        case Key::Language:
            return settings_manager::save_language(path_, value.toString());
        case Key::DownloadDir: {
            // settings.json is written first: if that throws, the bot's file keeps its old folder.
            // The folder as saved is passed on, not the caller's text, so the bot gets the same
            // normalized path.
            const QString folder = settings_manager::save_download_dir(path_, value.toString());
            // The bot downloads into the window's folder: an existing bot file follows it.
            bot_settings::mirror_download_dir(bot_path_, folder);
            return folder;
        }
        case Key::IphoneCompatible:
            settings_manager::save_iphone_compatible(path_, value.toBool());
            return value.toBool();
        case Key::SpeedLimit: {
            bool ok = false;
            const qint64 limit = value.toLongLong(&ok);
            if (!ok || limit < 0) throw tovalo::InvalidInputError(QStringLiteral("Invalid speed limit"));
            save_key(path_, SPEED_LIMIT_KEY, static_cast<std::int64_t>(limit));
            return limit;
        }
        case Key::Proxy: {
            const QString proxy = value.toString().trimmed();
            const download::ProxyCheck check = download::check_proxy(proxy);
            // Empty is let through here so that a proxy can be cleared: it is stored as "" and
            // load_proxy reads that back as an empty string.
            if (check != download::ProxyCheck::Ok && check != download::ProxyCheck::Empty)
                throw tovalo::InvalidInputError(QStringLiteral("Invalid proxy"));
            save_key(path_, PROXY_KEY, proxy.toStdString());
            return proxy;
        }
    }
    return {};
}
