// The download folder: saving the field, browsing for a folder and opening it.
#include <QLineEdit>
#include <filesystem>
#include <system_error>

#include "app_files.h"
#include "bot_supervisor.h"
#include "dialogs.h"
#include "downloader_app.h"
#include "engine_command.h"
#include "errors.h"
#include "platform_utils.h"

namespace app {

// Keeps the download folder's value, its saved setting and the directory on disk in step. Leaving
// the field, browsing and opening all go through one save routine, which reads the current value,
// stores it and writes back the form the save returned. An empty optional means the save failed,
// and opening then stops.
void make_folder(const QString& folder) { download::make_folder(folder); }

}  // namespace app

std::optional<QString> DownloaderApp::_persist_download_dir(bool restart_feishu, bool notify_error) {
    const bool was_running = bot().running();
    QString folder;
    try {
        folder = _save_download_dir(download_dir());
    } catch (const tovalo::AppError& error) {
        if (notify_error) {
            dialogs::critical(this, _app_name(),
                              _t(QStringLiteral("无法保存下载位置：\n%1"),
                                 QStringLiteral("Could not save the download folder:\n%1"))
                                  .arg(error.message()));
        }
        return std::nullopt;
    }
    // Compared with the last successful save, not with the field, which already holds the new
    // text. A failed save leaves that record alone, so the next good one still counts as a change.
    const bool changed = folder != _last_persisted_download_dir;
    set_download_dir(folder);
    _last_persisted_download_dir = folder;
    if (changed && restart_feishu && was_running) bot().restart();
    return folder;
}

void DownloaderApp::_on_download_dir_edited() {
    // An error dialog takes the focus from the field; that loss must not save and ask again.
    if (saving_folder_) return;
    saving_folder_ = true;
    _persist_download_dir();
    saving_folder_ = false;
}

void DownloaderApp::_choose_folder() {
    const QString chosen = dialogs::choose_directory(
        this, _t(QStringLiteral("选择保存位置"), QStringLiteral("Choose the download folder")),
        download_dir());
    if (chosen.isEmpty()) return;
    // The save reads the folder from download_dir(), so the choice has to be stored first. If
    // saving fails, the choice stays in the field.
    set_download_dir(chosen);
    _persist_download_dir();
}

void DownloaderApp::_open_folder() {
    const std::optional<QString> folder = _persist_download_dir();
    if (!folder) return;
    try {
        // A saved folder need not exist yet, so it is created before it is opened; an error here
        // skips the opening.
        app::make_folder(*folder);
        platform_utils::open_path(*folder);
    } catch (const tovalo::AppError& error) {
        dialogs::critical(this, _app_name(),
                          _t(QStringLiteral("无法打开保存文件夹：\n%1"),
                             QStringLiteral("Could not open the download folder:\n%1"))
                              .arg(error.message()));
    }
}
