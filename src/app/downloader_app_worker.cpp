// The window's adapter onto the download library: one row's engine run, and the engine
// maintenance thread.
#include "downloader_app.h"
#include "engine_manager.h"
#include "list_item_job.h"
#include "media_compat.h"
#include "words.h"

download::ItemOutcome DownloaderApp::_run_item(const download::ItemRequest& request, JobControl& job,
                                               const download::ItemReports& reports) {
    download::ItemEnvironment environment;
    // Installing the engine may take a while: its messages go to the status line.
    environment.engine_prefix = [this] {
        return download::find_yt_dlp_command([this](const engine_manager::Notice& notice) {
            events.put(UiEvent::status(words::engine_notice(notice)));
        });
    };
    environment.ffmpeg_dir = ffmpeg_dir();
    environment.force_update = [this] {
        return engine_manager::check_for_engine_update(
            [this](const engine_manager::Notice& notice) {
                events.put(UiEvent::log(words::engine_notice(notice)));
            },
            true);
    };
    environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, {}, stop);
    };
    return download::run_list_item(request, job, environment, reports);
}

void DownloaderApp::_start_engine_maintenance() {
    // Once per window; joined when the window goes, the check's own time-outs bound it.
    if (maintenance_thread_.joinable()) return;
    maintenance_thread_ = WorkerThread([this] {
        try {
            engine_manager::check_for_engine_update(
                [this](const engine_manager::Notice& notice) {
                    events.put(UiEvent::log(words::engine_notice(notice)));
                },
                false);
        } catch (const std::exception& error) {
            const QString message = words::error(QString::fromUtf8(error.what()));
            events.put(UiEvent::log(_t(QStringLiteral("自动兼容更新稍后重试：") + message,
                                       QStringLiteral("Compatibility update will retry later: ") + message)));
        }
    });
}
