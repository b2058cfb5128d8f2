/*
 * Copies, swaps and deletes engine files, and remembers in memory which version belongs to which
 * file digest. The copy sets content, permissions and times in a fixed order and throws at the
 * first failure, while the quiet removal swallows its errors. The version functions share one
 * short list, and each takes the same mutex for its whole body.
 */
#include "engine_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "errors.h"
#include "file_ops.h"
#include "fs_path.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace engine_manager::files {
namespace {

namespace fs = std::filesystem;

using fs_path::to_fs;

std::mutex g_versions_mutex;
// Guarded by g_versions_mutex. The order decides which entry is dropped when the list is full.
std::vector<std::pair<QString, QString>> g_versions;  // oldest first

[[noreturn]] void raise_os(const std::error_code& ec, const QString& path) {
    throw fs_path::system_call_error(ec, path);
}

}  // namespace

// The real permissions come last. A source with mode 0555 gets a copy with 0755 while the times
// are set, then 0555 again. A throw midway leaves the unfinished copy at `to`.
void copy_with_metadata(const QString& from, const QString& to) {
    // Qt writes the copy through a close-on-exec descriptor. A plain one leaks into every child that
    // another thread starts meanwhile, and running the copy then fails with "Text file busy".
    QFile::remove(to);
    // QFile::copy refuses to overwrite, which is why the old target is removed first.
    QFile source_file(from);
    if (!source_file.copy(to))
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(source_file.errorString(), to));
    std::error_code ec;
    const fs::perms source_perms = fs::status(to_fs(from), ec).permissions();
    if (ec) raise_os(ec, from);
    // Owner write stays so the times below can be set on a read-only source's copy.
    fs::permissions(to_fs(to), source_perms | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) raise_os(ec, to);

    const QFileInfo source(from);
    // Setting file times needs an open file. ReadWrite keeps the content, where WriteOnly alone
    // would truncate the copy.
    QFile target(to);
    if (!target.open(QIODevice::ReadWrite))
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(target.errorString(), to));
    const bool timed = target.setFileTime(source.lastRead(), QFileDevice::FileAccessTime) &&
                       target.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
    if (!timed) throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(target.errorString(), to));
    target.close();
    if (source_perms != (source_perms | fs::perms::owner_write)) {
        fs::permissions(to_fs(to), source_perms, fs::perm_options::replace, ec);
        if (ec) raise_os(ec, to);
    }
}

void replace(const QString& from, const QString& to) { file_ops::replace_in_use(from, to); }

void remove_quietly(const QString& path) {
    // With the error code, a failed removal does not throw. The download's cleanup calls this from
    // a destructor, where an escaping exception would end the program.
    std::error_code ec;
    fs::remove(to_fs(path), ec);
}

std::optional<QString> remembered_version(const QString& digest) {
    const std::lock_guard lock(g_versions_mutex);
    for (const auto& [known, version] : g_versions) {
        if (known == digest) return version;
    }
    return std::nullopt;
}

// A known digest is removed and appended again, so it appears once and counts as the newest. A
// ninth digest pushes out the first entry. Empty values are ignored, which keeps failed version
// runs out of the list.
void remember_version(const QString& digest, const QString& version) {
    if (digest.isEmpty() || version.isEmpty()) return;
    const std::lock_guard lock(g_versions_mutex);
    std::erase_if(g_versions, [&digest](const auto& entry) { return entry.first == digest; });
    g_versions.emplace_back(digest, version);
    if (g_versions.size() > static_cast<std::size_t>(REMEMBERED_VERSIONS))
        g_versions.erase(g_versions.begin());
}

// Returns a copy made under the lock, so the caller can walk it while other threads add versions.
std::vector<std::pair<QString, QString>> remembered_versions() {
    const std::lock_guard lock(g_versions_mutex);
    return g_versions;
}

void forget_versions() {
    const std::lock_guard lock(g_versions_mutex);
    g_versions.clear();
}

}  // namespace engine_manager::files
