#include "app_settings.h"

#include <QDir>

#include "bot_settings.h"
#include "platform_utils.h"
#include "settings_manager.h"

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
    }
    return default_value(key);
}

QVariant AppSettings::set(Key key, const QVariant& value) {
    switch (key) {
        case Key::Language:
            return settings_manager::save_language(path_, value.toString());
        case Key::DownloadDir: {
            const QString folder = settings_manager::save_download_dir(path_, value.toString());
            // The bot downloads into the window's folder: an existing bot file follows it.
            bot_settings::mirror_download_dir(bot_path_, folder);
            return folder;
        }
        case Key::IphoneCompatible:
            settings_manager::save_iphone_compatible(path_, value.toBool());
            return value.toBool();
    }
    return {};
}
