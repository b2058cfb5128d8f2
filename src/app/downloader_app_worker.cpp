// The window's adapter onto the download library, and the engine maintenance thread.
#include "downloader_app.h"
#include "engine_arguments.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "media_compat.h"
#include "window_job.h"

namespace {

download::Options options_of(const DownloaderApp& window) {
    download::Options options;
    options.quality = window.quality();
    options.browser = window.browser();
    options.audio_only = window.audio_only();
    options.subtitle = window.subtitle();
    options.iphone_compatible = window.iphone_compatible();
    return options;
}

}  // namespace

QString DownloaderApp::_format_selector() const { return download::format_selector(options_of(*this)); }

QStringList DownloaderApp::_build_command(const QStringList& urls, const QString& folder, bool use_browser,
                                          std::uint64_t job_id) {
    // The engine first: installing it may take a while, and its messages go to the status line.
    const QStringList prefix = download::find_yt_dlp_command([this, job_id](const QString& message) {
        events.put(UiEvent::status(_runtime_message(message), job_id));
    });
    return download::build_arguments(prefix, options_of(*this), urls, folder, use_browser,
                                     media_compat::ffmpeg_location());
}

QString DownloaderApp::_friendly_line(const QString& line) const {
    return download::friendly_line(line, language() == QLatin1String("zh-CN"));
}

void DownloaderApp::_download_worker(const QStringList& urls, const QString& folder,
                                     std::shared_ptr<JobControl> job) {
    const std::uint64_t id = job->id();
    download::WindowJobHooks hooks;
    hooks.log = [this, id](const QString& text) { events.put(UiEvent::log(text, id)); };
    hooks.log_file = [this, id](const QString& text, const QString& file) {
        events.put(UiEvent::log_file(text, file, id));
    };
    hooks.status = [this, id](const QString& text) { events.put(UiEvent::status(text, id)); };
    hooks.progress = [this, id](const download::Progress& p) {
        events.put(UiEvent::progress_of({p.percent, p.speed, p.eta, p.current_item, p.total_items}, id));
    };
    hooks.done = [this, id](int code) { events.put(UiEvent::done(code, id)); };
    hooks.fatal = [this, id](const QString& text) { events.put(UiEvent::fatal(text, id)); };
    hooks.chinese = [this] { return language() == QLatin1String("zh-CN"); };
    hooks.options = [this] { return options_of(*this); };
    hooks.runtime_message = [this](const QString& message) { return _runtime_message(message); };
    hooks.build_command = [this, urls, folder, id](bool use_browser) {
        return _build_command(urls, folder, use_browser, id);
    };
    hooks.check_update = [](const download::Notify& notify) {
        return engine_manager::check_for_engine_update(notify, true);
    };
    hooks.convert = [](const QString& path, const download::Notify& notify, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, notify, stop);
    };
    download::run_window_job(urls, folder, *job, hooks);
}

void DownloaderApp::_start_engine_maintenance() {
    // Once per window; joined when the window goes, the check's own time-outs bound it.
    if (maintenance_thread_.joinable()) return;
    maintenance_thread_ = std::thread([this] {
        try {
            engine_manager::check_for_engine_update(
                [this](const QString& message) { events.put(UiEvent::log(_runtime_message(message))); },
                false);
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what());
            events.put(UiEvent::log(_t(QStringLiteral("自动兼容更新稍后重试：") + message,
                                       QStringLiteral("Compatibility update will retry later: ") + message)));
        }
    });
}
