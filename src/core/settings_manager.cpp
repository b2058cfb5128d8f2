/*
 * Keeps the user's settings in one JSON object on disk and checks values on the way in and out.
 * The load functions read the file afresh and turn a missing, mistyped or unusable value into a
 * default instead of an error. The save functions read the whole object, change one key and write
 * it all back, so the other keys survive. Writing goes to a temporary file that is flushed to disk
 * and then moved over the target. Nothing is cached and no lock spans the read and the write, so
 * saves to one file have to be made one after another.
 */
#include "settings_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "errors.h"
#include "file_ops.h"
#include "fs_path.h"
#include "platform_utils.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace settings_manager {
namespace {

namespace fs = std::filesystem;

using fs_path::to_fs;

[[noreturn]] void raise_os(const std::error_code& ec, const QString& path) {
    throw fs_path::system_call_error(ec, path);
}

bool is_language(const QString& value) {
    return value == QLatin1String("zh-CN") || value == QLatin1String("en-US");
}

}  // namespace

// Indents by two spaces and leaves non-ASCII text readable. The replace handler puts U+FFFD in
// place of invalid UTF-8, where the default handler would throw and the save would be lost.
std::string dump_json(const Json& value) {
    std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
#ifdef Q_OS_WIN
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    // Inside a JSON string a newline is written as an escape, so each '\n' met here belongs to the
    // layout and the conversion cannot alter a value.
    for (char c : text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    text.swap(crlf);
#endif
    return text;
}

namespace {

// Returns null with errno set on failure; the caller builds its exception from errno.
std::FILE* open_for_writing(const fs::path& temp, FileAccess access) {
#ifdef Q_OS_WIN
    (void)access;
    return _wfopen(temp.c_str(), L"wb");
#else
    // The mode applies only to a file created here and is narrowed by the umask: under the common
    // umask 022, 0666 becomes 0644. 0600 keeps other users out from the moment the file exists.
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    // A leftover temporary keeps its old mode through O_CREAT.
    if (access == FileAccess::OwnerOnly && ::fchmod(fd, 0600) != 0) {
        // close may overwrite errno, and the reason to report is the failed fchmod.
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; after a failure it
    // has to be closed here.
    if (file == nullptr) ::close(fd);
    return file;
#endif
}

// The order matters: fflush hands the C library's buffer to the system, and only then can _commit
// or fsync put those bytes on the disk.
bool flush_to_disk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef Q_OS_WIN
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(fileno(file)) == 0;
#endif
}

}  // namespace

// The target is touched only by the final move, so a failure before that leaves the old contents
// whole. `temp_path` must be on the same volume as `path`, because neither form of the move
// crosses volumes. A temporary left by a failed call is truncated and reused by the next one with
// the same name.
void replace_file_atomically(const QString& path, const QString& temp_path, const std::string& data,
                             FileAccess access) {
    std::error_code ec;
    const fs::path target = to_fs(path);
    const fs::path temp = to_fs(temp_path);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) raise_os(ec, QFileInfo(path).absolutePath());
    }
    {
        std::FILE* file = open_for_writing(temp, access);
        if (file == nullptr) raise_os(std::error_code(errno, std::generic_category()), temp_path);
        const bool written =
            std::fwrite(data.data(), 1, data.size(), file) == data.size() && flush_to_disk(file);
        // The stream is closed even after a failed write, and fclose may change errno, so the
        // write's own reason is kept aside. A failed close counts too, as some file systems report
        // a write error only then.
        const int write_errno = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            raise_os(std::error_code(written ? errno : write_errno, std::generic_category()), temp_path);
        }
    }
#ifdef Q_OS_WIN
    // A virus scanner or OneDrive may hold the file for a moment after every write.
    const bool moved = file_ops::retry_while_locked(
        [&] {
            return MoveFileExW(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        },
        file_ops::SETTINGS_LOCK_PATIENCE);
    if (!moved) raise_os(std::error_code(static_cast<int>(GetLastError()), std::system_category()), path);
#else
    fs::rename(temp, target, ec);
    if (ec) raise_os(ec, path);
#endif
}

// Expects forward slashes, even for Windows. "/a//./b/" gives "/a/b"; with `windows` set,
// "//server/share/" gives "\\server\share", and "C:/" is split down to "C:" and gets its separator
// back below.
QString path_text(const QString& path, bool windows) {
    // The platform's own form: one kind of separator, no "." parts, no repeated or trailing separator.
    // ".." stays: an absolute path keeps its links, so it is not collapsed by text.
    const bool absolute_root = path.startsWith(QLatin1Char('/'));
    // A Windows network path keeps its leading double separator.
    const bool unc = windows && path.startsWith(QLatin1String("//"));
    // "C:/" is the drive's root; "C:" alone would name the drive's current folder.
    const bool drive_absolute = windows && path.size() >= 3 && path.at(0).isLetter() &&
                                path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/');
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    QString joined = parts.join(QLatin1Char('/'));
    if (absolute_root) joined.prepend(unc ? QStringLiteral("//") : QStringLiteral("/"));
    // No parts are left for "/" or "/./", which is the root, nor for "" or "./", which is the
    // current folder.
    if (joined.isEmpty()) joined = absolute_root ? QStringLiteral("/") : QStringLiteral(".");
    if (drive_absolute && joined.size() == 2) joined += QLatin1Char('/');
    if (windows) joined.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return joined;
}

// A file that is missing, unreadable, malformed or not an object gives an empty object, so callers
// can look up keys without checking first.
Json read_json(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Json::object();
    const QByteArray data = file.readAll();
    if (starts_with_bom(data)) return Json::object();
    // With exceptions switched off by the last argument, a syntax error comes back as a discarded
    // value, tested next.
    Json value = Json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return Json::object();
    return value;
}

void atomic_write_json(const QString& path, const Json& value, FileAccess access) {
    const QFileInfo info(path);
    // The temporary is a sibling of the target, ".settings.json.tmp" for "settings.json", which
    // keeps the move within one directory.
    const QString temp = info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".tmp"));
    replace_file_atomically(path, temp, dump_json(value), access);
}

// Turns typed or stored text into a path in the platform's form. A blank value gives way to the
// fallback, and if that is blank or absent too, the call throws. The folder itself is neither
// created nor required to exist.
QString normalize_download_dir(const QString& value, const std::optional<QString>& fallback) {
    QString text = value.trimmed();
    if (text.isEmpty() && fallback) text = fallback->trimmed();
    if (text.isEmpty()) throw tovalo::InvalidInputError(EMPTY_FOLDER_MESSAGE);
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")) ||
        (platform_utils::is_windows() && text.startsWith(QLatin1String("~\\")))) {
        // Dropping only the "~" keeps the separator after it. A name such as "~bob" does not get
        // here and is handled as a relative path.
        text = platform_utils::home_dir() + text.mid(1);
    }
    text = QDir::fromNativeSeparators(text);
    if (QDir::isRelativePath(text)) {
        // Relative: resolve "." and ".." against the current directory and follow the links that exist.
        const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(text));
        // canonicalFilePath needs an existing path, so missing parts are moved to `rest` until one
        // is found. If only /home/u exists of /home/u/new/sub, `rest` grows to "/sub" and then
        // "/new/sub"; the links in /home/u are resolved and `rest` is put back.
        QString existing = absolute;
        QString rest;
        while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
            const int slash = existing.lastIndexOf(QLatin1Char('/'));
            // A slash at 0 is the root's own, and cutting there would leave an empty text.
            if (slash <= 0) break;
            rest = existing.mid(slash) + rest;
            existing = existing.left(slash);
        }
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        text = (canonical.isEmpty() ? existing : canonical) + rest;
    }
    return path_text(text, platform_utils::is_windows());
}

QString load_download_dir(const QString& settings_path, const QString& legacy_value,
                          const std::optional<QString>& fallback) {
    const QString fallback_dir = fallback ? *fallback : platform_utils::default_download_dir();
    // A missing key and a value of another type both give an empty text, so a number in the file
    // falls through to the next source.
    auto text_of = [](const Json& object) -> QString {
        const auto it = object.find("download_dir");
        if (it == object.end() || !it->is_string()) return {};
        return QString::fromStdString(it->get<std::string>());
    };
    // The settings file comes first, then `legacy_value`, then the fallback.
    QString candidate = text_of(read_json(settings_path));
    if (candidate.isEmpty()) candidate = legacy_value;
    try {
        // The fallback is passed a second time for a candidate of blanks only, which is not empty
        // here but becomes so once trimmed.
        return normalize_download_dir(candidate.isEmpty() ? fallback_dir : candidate, fallback_dir);
    } catch (const tovalo::AppError&) {
        return fallback_dir;
    }
}

QString save_download_dir(const QString& settings_path, const QString& value) {
    // Checked before the file is read, so a blank value throws and leaves the settings untouched.
    // The caller gets back the normalized form that was stored.
    const QString folder = normalize_download_dir(value);
    Json settings = read_json(settings_path);
    settings["download_dir"] = folder.toStdString();
    atomic_write_json(settings_path, settings);
    return folder;
}

QString default_language() {
    // QLocale::system() reads LC_ALL / LC_MESSAGES / LANG on Unix and the user locale elsewhere.
    return language_for_locale(QLocale::system().name());
}

QString language_for_locale(const QString& locale_name) {
    // Any Chinese locale, zh_TW as well as zh_CN, gets the one Chinese language that is_language
    // accepts; the rest get English.
    return locale_name.toLower().startsWith(QLatin1String("zh")) ? QStringLiteral("zh-CN")
                                                                 : QStringLiteral("en-US");
}

QString load_language(const QString& settings_path) {
    const Json settings = read_json(settings_path);
    const auto it = settings.find("language");
    if (it != settings.end() && it->is_string()) {
        const QString value = QString::fromStdString(it->get<std::string>());
        // An unsupported value such as "fr-FR" is treated like a missing one.
        if (is_language(value)) return value;
    }
    return default_language();
}

QString save_language(const QString& settings_path, const QString& language) {
    // The comparison is exact, so "zh-cn" is refused.
    if (!is_language(language)) throw tovalo::InvalidInputError(UNSUPPORTED_LANGUAGE_MESSAGE);
    Json settings = read_json(settings_path);
    settings["language"] = language.toStdString();
    atomic_write_json(settings_path, settings);
    return language;
}

QString default_settings_path() {
    return QDir(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME))
        .filePath(QStringLiteral("settings.json"));
}

bool valid_api_base(const QString& value) {
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

QString load_engine_api_base(const QString& settings_path) {
    const Json settings = read_json(settings_path);
    const auto it = settings.find("engine_api_base");
    // An empty result means that no usable address is set.
    if (it == settings.end() || !it->is_string()) return {};
    QString value = QString::fromStdString(it->get<std::string>()).trimmed();
    if (!valid_api_base(value)) return {};
    while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    return value;
}

bool load_iphone_compatible(const QString& settings_path) {
    const Json settings = read_json(settings_path);
    const auto it = settings.find("iphone_compatible");
    // On by default: only a real JSON false turns it off, while a missing key, 0 or the text
    // "false" leaves it on.
    return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

void save_iphone_compatible(const QString& settings_path, bool on) {
    Json settings = read_json(settings_path);
    settings["iphone_compatible"] = on;
    atomic_write_json(settings_path, settings);
}

}  // namespace settings_manager
