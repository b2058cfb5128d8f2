#pragma once
// The window's settings.json as typed keys with their defaults, beside the bot's feishu.json.
#include <QString>
#include <QVariant>

class AppSettings {
  public:
    enum class Key {
        Language,          // QString: "zh-CN" or "en-US"
        DownloadDir,       // QString: a normalized folder
        IphoneCompatible,  // bool
        SpeedLimit,        // qint64: bytes per second, 0 for none
        Proxy,             // QString: an address that passes download::check_proxy, empty for the system's
    };

    // `config_dir` holds settings.json and feishu.json.
    explicit AppSettings(const QString& config_dir);

    QString config_dir() const { return config_dir_; }
    QString path() const { return path_; }
    QString bot_path() const { return bot_path_; }

    // The stored value, or the key's default when the file has none (or none that is valid). A folder
    // that only the bot's file held so far counts as stored.
    QVariant get(Key key) const;
    // Stores the value and returns it as stored (a folder normalized, a proxy trimmed). Throws
    // tovalo::AppError: an empty folder, an unsupported language, a negative speed limit, a proxy that
    // fails its check, or a file that cannot be written.
    QVariant set(Key key, const QVariant& value);

    static QVariant default_value(Key key);

  private:
    QString config_dir_;
    QString path_;
    QString bot_path_;
};
