#pragma once
// The one place that knows how Windows, macOS and other Unix desktops differ.
#include <QString>

class QProcess;

namespace platform_utils {

inline const QString APP_SUPPORT_NAME = QStringLiteral("TovaloPro");
inline const QString CONFIG_SUPPORT_NAME = QStringLiteral("Tovalo");

QString home_dir();

// The user's Downloads folder: on Windows the shell's known folder (wherever the user moved it), on
// other desktops their configured download folder; home + "Downloads" when the system names none.
// Only computed, never created.
QString default_download_dir();

// Per-user writable directory for `name`; only computed, never created.
QString app_support_dir(const QString& name = APP_SUPPORT_NAME, bool local = false);

// Directory of the files shipped beside the executable, absolute with links resolved.
QString resource_dir();
// Tests point the shipped-files directory elsewhere; an empty text restores the default.
void set_resource_dir_override(const QString& dir);

// Opens a file or folder with the user's default application without waiting.
// Throws tovalo::SystemCallError when the open or start fails.
void open_path(const QString& path);

// Opens the folder holding `path` in Explorer with the file selected (Windows, through the shell, so
// commas and long paths are fine). False where there is no such call or it failed.
bool select_in_file_manager(const QString& path);

// Process-creation flags for every child process (CREATE_NO_WINDOW on Windows, else 0).
unsigned long hidden_process_flags();
// Applies hidden_process_flags() to a process before it starts.
void apply_hidden_flags(QProcess& process);

QString engine_filename();
bool is_macos();
bool is_windows();

// Looks an executable up on PATH the way the platform does; empty when absent.
QString find_executable(const QString& name);

// Sets the permission bits to current | 0755 outside Windows. Throws tovalo::SystemCallError.
void ensure_executable(const QString& path);

}  // namespace platform_utils
