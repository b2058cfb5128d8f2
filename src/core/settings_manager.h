#pragma once
// The two per-user JSON files: read with defaults, written whole through an atomic rename.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace settings_manager {

using Json = nlohmann::ordered_json;

// Two-space indentation, ": ", non-ASCII as itself, CR LF only on Windows, no final line break.
std::string dump_json(const Json& value);

// Who may read a written file: as the process's umask allows, or its owner only (0600 outside
// Windows, where the user's profile already is private), for files that hold credentials.
enum class FileAccess { Default, OwnerOnly };

// Writes `data` to `temp_path` (replacing a leftover), flushes it to the disk and renames it over
// `path` in one step. Creates the directory first. Throws tovalo::SystemCallError; the target is never
// half-written, not even after a power loss.
void replace_file_atomically(const QString& path, const QString& temp_path, const std::string& data,
                             FileAccess access = FileAccess::Default);

// The file's object, or an empty object when missing, unreadable, not UTF-8, not JSON or no object.
Json read_json(const QString& path);
// One rule for every reader of our JSON files: a byte-order mark makes the file invalid.
inline bool starts_with_bom(const QByteArray& data) { return data.startsWith("\xEF\xBB\xBF"); }
// Writes `value` through "." + name + ".tmp" beside the target. Throws tovalo::SystemCallError.
// feishu.json (the bot's record, with its secret reference) is written with FileAccess::OwnerOnly.
void atomic_write_json(const QString& path, const Json& value, FileAccess access = FileAccess::Default);

// The stored form of a folder text written with "/": Windows separators when `windows`.
QString path_text(const QString& path, bool windows);

// Throws tovalo::InvalidInputError("保存位置不能为空。") for an empty value without fallback.
QString normalize_download_dir(const QString& value, const std::optional<QString>& fallback = std::nullopt);
// settings.json's folder; when it has none, `legacy_value` (the folder that so far only the bot's file
// held), then `fallback`, then the home's Downloads.
QString load_download_dir(const QString& settings_path, const QString& legacy_value,
                          const std::optional<QString>& fallback = std::nullopt);
// Normalizes and stores the folder in settings.json; returns it.
QString save_download_dir(const QString& settings_path, const QString& value);

QString default_language();
// "zh-CN" when the locale name, lowercased, begins with "zh"; otherwise "en-US".
QString language_for_locale(const QString& locale_name);
QString load_language(const QString& settings_path);
// Throws tovalo::InvalidInputError("Unsupported language") before touching the file, or
// tovalo::SystemCallError.
QString save_language(const QString& settings_path, const QString& language);

// settings.json in the per-user configuration directory.
QString default_settings_path();

// "engine_api_base": the host of the engine's release endpoint, for users who run a mirror. The
// stored text when it is an http or https address (trailing "/" removed), else empty.
QString load_engine_api_base(const QString& settings_path);
// An absolute http or https address with a host and no query or fragment.
bool valid_api_base(const QString& value);

// settings.json's "iphone_compatible": true unless it holds false (absent or not a boolean: true).
bool load_iphone_compatible(const QString& settings_path);
// Reads the whole file, changes that one key and writes it back. Throws tovalo::SystemCallError.
void save_iphone_compatible(const QString& settings_path, bool on);

inline const QString EMPTY_FOLDER_MESSAGE = QStringLiteral("保存位置不能为空。");
inline const QString UNSUPPORTED_LANGUAGE_MESSAGE = QStringLiteral("Unsupported language");

}  // namespace settings_manager
