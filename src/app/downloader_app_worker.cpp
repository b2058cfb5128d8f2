// The window's adapter onto the download library: one row's engine run, and the engine
// maintenance thread.
#include "downloader_app.h"
#include "engine_manager.h"
#include "link_job.h"
#include "media_compat.h"

download::LinkOutcome DownloaderApp::_run_item(const download::DownloadRequest& request, JobControl& job,
                                               const download::LinkReports& reports) {
    download::LinkEnvironment environment;
    // Installing the engine may take a while: its messages go to the status line.
    environment.engine_prefix = [this] {
        return engine_manager::find_or_install_engine(
            [this](const QString& message) { events.put(UiEvent::status(_runtime_message(message))); });
    };
    environment.ffmpeg_dir = ffmpeg_dir();
    environment.force_update = [this] {
        return engine_manager::check_for_engine_update(
            [this](const QString& message) { events.put(UiEvent::log(_runtime_message(message))); }, true);
    };
    environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, {}, stop);
    };
    return download::run_link(request, job, environment, reports);
}

void DownloaderApp::_start_engine_maintenance() {
    // Once per window; joined when the window goes, the check's own time-outs bound it.
    if (maintenance_thread_.joinable()) return;
    maintenance_thread_ = WorkerThread([this] {
        try {
            engine_manager::check_for_engine_update(
                [this](const QString& message) { events.put(UiEvent::log(_runtime_message(message))); },
                false);
        } catch (const std::exception& error) {
            // Engine management speaks Chinese; the English window gets its English.
            const QString message = _runtime_message(QString::fromUtf8(error.what()));
            events.put(UiEvent::log(_t(QStringLiteral("自动兼容更新稍后重试：") + message,
                                       QStringLiteral("Compatibility update will retry later: ") + message)));
        }
    });
}
