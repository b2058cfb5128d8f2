/*
 * Answers the questions that depend on the desktop system: where the user's folders and the
 * shipped resources lie, how a file is opened or shown, and how a program is found and started
 * without a console window. The branches are chosen at compile time, so callers need no
 * conditionals of their own. The folder functions only compute paths; the one piece of state kept
 * between calls is the resource override, guarded by a mutex. open_path and ensure_executable
 * throw on failure, while the lookups answer with an empty text or false.
 */
#include "platform_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "errors.h"
#include "file_ops.h"

#ifdef Q_OS_WIN
// windows.h first: shellapi.h depends on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
#endif

namespace platform_utils {
namespace {

// Guards g_resource_override, so that one thread may set it while another is in resource_dir.
std::mutex g_override_mutex;
QString g_resource_override;

QString env_value(const char* name) {
    // An unset variable falls back; a set but empty one is taken as unset too. Read as UTF-16 on
    // Windows: the narrow form turns a Chinese user name into "??" on an English-locale system.
    return qEnvironmentVariable(name);
}

#ifdef Q_OS_WIN
// ShellExecuteW returns a value above 32 on success and a small code on failure. Those with a
// Win32 counterpart are mapped to it so that the system supplies the text; 0 stands for exhausted
// memory or resources.
QString shell_execute_error(INT_PTR code) {
    switch (code) {
        case SE_ERR_NOASSOC:
            return QStringLiteral("No program is associated with this kind of file");
        case SE_ERR_ACCESSDENIED:
            return file_ops::system_error_text(ERROR_ACCESS_DENIED);
        case SE_ERR_OOM:
        case 0:
            return file_ops::system_error_text(ERROR_NOT_ENOUGH_MEMORY);
        case SE_ERR_FNF:
            return file_ops::system_error_text(ERROR_FILE_NOT_FOUND);
        case SE_ERR_PNF:
            return file_ops::system_error_text(ERROR_PATH_NOT_FOUND);
        default:
            return QStringLiteral("The file could not be opened (code %1)").arg(static_cast<qint64>(code));
    }
}
#endif

QString executable_dir() {
    if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    // applicationDirPath needs an application object, so before one exists the kernel's link to
    // the running program is followed. Sections 0 to -2 drop the file name: /opt/app/bin/tool
    // gives /opt/app/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
#else
    return QDir::currentPath();
#endif
}

}  // namespace

QString home_dir() { return QDir::homePath(); }

QString default_download_dir() {
    // Qt asks the shell for FOLDERID_Downloads on Windows and reads XDG_DOWNLOAD_DIR elsewhere.
    const QString known = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return known.isEmpty() ? QDir(home_dir()).filePath(QStringLiteral("Downloads")) : known;
}

// `local` matters on Windows alone, where it chooses LOCALAPPDATA, which stays on this machine,
// over APPDATA, which can roam with the user's profile.
QString app_support_dir(const QString& name, bool local) {
#if defined(Q_OS_MACOS)
    Q_UNUSED(local);
    return QDir(home_dir()).filePath(QStringLiteral("Library/Application Support/") + name);
#elif defined(Q_OS_WIN)
    QString base = env_value(local ? "LOCALAPPDATA" : "APPDATA");
    if (base.isEmpty()) base = home_dir();
    return QDir::toNativeSeparators(QDir(base).filePath(name));
#else
    Q_UNUSED(local);
    QString data_home = env_value("XDG_DATA_HOME");
    // The XDG convention names this folder as the default when the variable is unset or empty.
    if (data_home.isEmpty()) data_home = QDir(home_dir()).filePath(QStringLiteral(".local/share"));
    return QDir(data_home).filePath(name);
#endif
}

void set_resource_dir_override(const QString& dir) {
    std::lock_guard lock(g_override_mutex);
    g_resource_override = dir;
}

QString resource_dir() {
    QString dir;
    {
        // The text is copied and the lock released before the disk is touched, so a slow file
        // system cannot hold up a setter.
        std::lock_guard lock(g_override_mutex);
        dir = g_resource_override;
    }
    if (dir.isEmpty()) {
#if defined(Q_OS_MACOS)
        // Inside the bundle: Contents/MacOS/tovalo -> Contents/Resources; the build tree and a plain
        // install put resources/ beside the program, as elsewhere.
        dir = QDir(executable_dir()).filePath(QStringLiteral("../Resources"));
        if (!QFileInfo(dir).isDir()) dir = QDir(executable_dir()).filePath(QStringLiteral("resources"));
#else
        dir = QDir(executable_dir()).filePath(QStringLiteral("resources"));
#endif
    }
    const QFileInfo info(dir);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; a missing folder then still
    // yields an absolute, tidied path instead of an empty text.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

void open_path(const QString& path) {
    QString target = path;
    // No shell is there to expand "~", so it is done here: "~/Music" becomes the home folder
    // followed by "/Music".
    if (target.startsWith(QLatin1Char('~'))) target = home_dir() + target.mid(1);
#if defined(Q_OS_WIN)
    const std::wstring wide = QDir::toNativeSeparators(target).toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports through its result, not the thread's last error.
    if (result <= 32)
        throw tovalo::SystemCallError(QStringLiteral("%1: %2").arg(shell_execute_error(result), target));
#else
#if defined(Q_OS_MACOS)
    const QString program = QStringLiteral("/usr/bin/open");
#else
    const QString program = find_executable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        throw tovalo::SystemCallError(QStringLiteral("No such file or directory: 'xdg-open'"));
    }
#endif
    QProcess process;
    process.setProgram(program);
    process.setArguments({target});
    // The opened program may outlive this one; with null devices it neither reads from this
    // program's terminal nor writes to it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Only a failed start is noticed here; what the opener reports after that is not seen.
    if (!process.startDetached()) {
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(process.errorString(), program));
    }
#endif
}

bool select_in_file_manager(const QString& path) {
#ifdef Q_OS_WIN
    // The shell calls need COM on this thread. S_FALSE (already initialised) counts as success and
    // must be balanced by CoUninitialize, but a failure such as RPC_E_CHANGED_MODE must not be,
    // hence the test of `com` below.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring wide = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    PIDLIST_ABSOLUTE item = nullptr;
    bool shown = false;
    if (SUCCEEDED(SHParseDisplayName(wide.c_str(), nullptr, &item, 0, nullptr)) && item != nullptr) {
        // With a count of zero, `item` itself is selected and its parent folder is the one opened.
        shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
        CoTaskMemFree(item);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return shown;
#else
    Q_UNUSED(path);
    return false;
#endif
}

unsigned long hidden_process_flags() {
#ifdef Q_OS_WIN
    return CREATE_NO_WINDOW;
#else
    return 0;
#endif
}

void apply_hidden_flags(QProcess& process) {
#ifdef Q_OS_WIN
    // The flag is or-ed in so that those Qt has set stay. A QProcess holds a single modifier:
    // setting another one later drops this one, and the new one has to add the flags itself.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= hidden_process_flags(); });
#else
    Q_UNUSED(process);
#endif
}

QString engine_filename() {
    return is_windows() ? QStringLiteral("download-engine.exe") : QStringLiteral("download-engine");
}

bool is_macos() {
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

bool is_windows() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString find_executable(const QString& name) {
#ifdef Q_OS_WIN
    // Only a real program: a .cmd or .bat found by PATHEXT runs through cmd.exe, which reads "&" and
    // the like in a pasted link as commands of its own.
    const QString file =
        name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? name : name + QStringLiteral(".exe");
    for (const QString& dir : qEnvironmentVariable("PATH").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Entries of PATH may be wrapped in quotes that are not part of the folder's name. The
        // first match in PATH order wins.
        const QFileInfo candidate(QDir(dir.trimmed().remove(QLatin1Char('"'))).filePath(file));
        if (candidate.isFile()) return QDir::toNativeSeparators(candidate.absoluteFilePath());
    }
    return {};
#else
    return QStandardPaths::findExecutable(name);
#endif
}

void ensure_executable(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
#else
    namespace fs = std::filesystem;
    const fs::path p(path.toStdString());
    std::error_code ec;
    const auto current = fs::status(p, ec).permissions();
    if (!ec) {
        // Bits are only added: 0600 becomes 0755, while 0775 stays as it is. This step is skipped
        // after a failed status call, so `ec` still holds the first error when it is thrown.
        fs::permissions(p, current | fs::perms(0755), fs::perm_options::replace, ec);
    }
    if (ec) {
        throw tovalo::SystemCallError(
            QStringLiteral("%1: '%2'").arg(QString::fromStdString(ec.message()), path));
    }
#endif
}

}  // namespace platform_utils
