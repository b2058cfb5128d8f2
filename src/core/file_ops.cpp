/*
 * Renames, replaces and removes files, waiting out short locks on Windows. There the reason for a
 * failure travels through GetLastError: an attempt leaves its code, retry_while_locked judges it
 * and puts it back, and raise makes the exception from it. A system call slipped in between could
 * overwrite that code. Elsewhere one std::filesystem call is made, with no waiting.
 */
#include "file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "errors.h"
#include "fs_path.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace file_ops {
namespace {

#ifdef Q_OS_WIN
[[noreturn]] void raise(unsigned long code, const QString& path) {
    throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(system_error_text(code), path));
}

// Access denied can also be a lasting lack of rights; such a failure is reported only once the
// patience has run out.
bool passing_lock(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}
#endif

}  // namespace

// `attempt` runs at least once, even with no patience, and on Windows must leave its reason in
// GetLastError when it returns false.
bool retry_while_locked(const std::function<bool()>& attempt, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(20);
    for (;;) {
        if (attempt()) return true;
#ifdef Q_OS_WIN
        const DWORD code = GetLastError();
        if (!passing_lock(code) || std::chrono::steady_clock::now() >= deadline) {
            // The caller builds its message from this code, which the calls since the attempt may
            // have changed.
            SetLastError(code);
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 20, 40, 80, 160 and then 250 ms. The deadline is looked at before a
        // pause, so the last attempt can come up to one pause late.
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
        SetLastError(code);
#else
        Q_UNUSED(deadline);
        Q_UNUSED(pause);
        return false;
#endif
    }
}

// Both paths must be on one volume: neither branch falls back to copying.
void rename_replacing(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const std::wstring source = fs_path::to_fs(from).wstring();
    const std::wstring target = fs_path::to_fs(to).wstring();
    const bool moved = retry_while_locked([&] {
        return MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (!moved) raise(GetLastError(), to);
#else
    std::error_code code;
    std::filesystem::rename(fs_path::to_fs(from), fs_path::to_fs(to), code);
    if (code) throw fs_path::system_call_error(code, to);
#endif
}

namespace {

const QString SET_ASIDE_INFIX = QStringLiteral(".old-");

}  // namespace

void replace_in_use(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const std::wstring source = fs_path::to_fs(from).wstring();
    const std::wstring target = fs_path::to_fs(to).wstring();
    // Tried directly first, so that nothing is set aside when `to` is not in use.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    const DWORD refused = GetLastError();
    // With another reason, or with no file at `to`, there is nothing to set aside, and the plain
    // rename retries or throws. The code was saved above because GetFileAttributesW can replace
    // it.
    if (!passing_lock(refused) || GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        rename_replacing(from, to);
        return;
    }
    QString aside;
    // Takes the first free number: while "tool.exe.old-1" still exists, the name becomes
    // "tool.exe.old-2". The empty start value lets the first round run.
    for (int n = 1; aside.isEmpty() || QFile::exists(aside); ++n)
        aside = to + SET_ASIDE_INFIX + QString::number(n);
    const std::wstring old_file = fs_path::to_fs(aside).wstring();
    // A running program's file may be renamed while it runs; a scanner's brief hold is waited out.
    if (!retry_while_locked(
            [&] { return MoveFileExW(target.c_str(), old_file.c_str(), MOVEFILE_WRITE_THROUGH) != 0; },
            LOCK_PATIENCE)) {
        raise(GetLastError(), to);
    }
    if (!retry_while_locked([&] {
            return MoveFileExW(source.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        })) {
        // Saved before the old file is moved back, since that move sets a code of its own and the
        // message must name the first failure.
        const DWORD code = GetLastError();
        MoveFileExW(old_file.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        raise(code, to);
    }
    DeleteFileW(old_file.c_str());  // refused while the old program still runs
#else
    rename_replacing(from, to);
#endif
}

void remove_set_aside(const QString& to) {
    const QFileInfo target(to);
    // Hidden files are listed too, because a renamed file keeps its hidden attribute.
    const QStringList left = target.dir().entryList({target.fileName() + SET_ASIDE_INFIX + QLatin1Char('*')},
                                                    QDir::Files | QDir::Hidden);
    for (const QString& name : left) {
        const QString path = target.dir().filePath(name);
#ifdef Q_OS_WIN
        DeleteFileW(fs_path::to_fs(path).wstring().c_str());
#else
        // The error is dropped: a file that cannot go yet stays for a later call.
        std::error_code code;
        std::filesystem::remove(fs_path::to_fs(path), code);
#endif
    }
}

void remove_file(const QString& path) {
#ifdef Q_OS_WIN
    const std::wstring target = fs_path::to_fs(path).wstring();
    // A missing file or folder counts as success inside the attempt, so it ends the loop at once.
    const bool removed = retry_while_locked([&] {
        return DeleteFileW(target.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND;
    });
    if (!removed) raise(GetLastError(), path);
#else
    std::error_code code;
    std::filesystem::remove(fs_path::to_fs(path), code);
    if (code) throw fs_path::system_call_error(code, path);
#endif
}

void hide(const QString& path) {
#ifdef Q_OS_WIN
    const std::wstring target = fs_path::to_fs(path).wstring();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // The flag is added to the present attributes, so the others, such as read-only, stay.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(target.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
#else
    Q_UNUSED(path);
#endif
}

QString system_error_text(unsigned long code) {
#ifdef Q_OS_WIN
    // The wide form: the narrow one is in the system's code page, not UTF-8.
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast and the LocalFree. IGNORE_INSERTS leaves placeholders as they are, since no
    // arguments are given for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = buffer ? QString::fromWCharArray(buffer, static_cast<int>(length)).trimmed() : QString();
    if (buffer) LocalFree(buffer);
    return text.isEmpty() ? QStringLiteral("Windows error %1").arg(code) : text;
#else
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(code)));
#endif
}

}  // namespace file_ops
