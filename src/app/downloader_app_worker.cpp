// The download job's worker side and the engine maintenance thread of the window.
#include <QFileInfo>
#include <thread>

#include "download_job.h"
#include "downloader_app.h"
#include "engine_manager.h"
#include "media_compat.h"

namespace app {

// The engine command prefix for a job; installs the engine on first use.
QStringList find_yt_dlp_command(const std::function<void(const QString&)>& notify) {
    return engine_manager::find_or_install_engine(notify);
}

}  // namespace app

namespace {

download_job::Options options_of(const DownloaderApp& window) {
    download_job::Options options;
    options.quality = window.quality();
    options.browser = window.browser();
    options.audio_only = window.audio_only();
    options.subtitle = window.subtitle();
    options.iphone_compatible = window.iphone_compatible();
    return options;
}

}  // namespace

QString DownloaderApp::_format_selector() const { return download_job::format_selector(options_of(*this)); }

QStringList DownloaderApp::_build_command(const QStringList& urls, const QString& folder, bool use_browser,
                                          std::uint64_t job_id) {
    // The engine first: installing it may take a while, and its messages go to the status line.
    const QStringList prefix = app::find_yt_dlp_command([this, job_id](const QString& message) {
        events.put(UiEvent::status(_runtime_message(message), job_id));
    });
    return download_job::build_arguments(prefix, options_of(*this), urls, folder, use_browser,
                                         media_compat::ffmpeg_location());
}

QString DownloaderApp::_friendly_line(const QString& line) const {
    return download_job::friendly_line(line, language() == QLatin1String("zh-CN"));
}

void DownloaderApp::_download_worker(const QStringList& urls, const QString& folder,
                                     std::shared_ptr<JobControl> job) {
    const std::uint64_t id = job->id();
    download_job::WorkerHooks hooks;
    hooks.emit = [this](UiEvent event) { events.put(std::move(event)); };
    hooks.chinese = [this] { return language() == QLatin1String("zh-CN"); };
    hooks.options = [this] { return options_of(*this); };
    hooks.runtime_message = [this](const QString& message) { return _runtime_message(message); };
    hooks.build_command = [this, urls, folder, id](bool use_browser) {
        return _build_command(urls, folder, use_browser, id);
    };
    hooks.check_update = [](const download_job::Notify& notify) {
        return engine_manager::check_for_engine_update(notify, true);
    };
    hooks.convert = [](const QString& path, const download_job::Notify& notify) {
        return media_compat::make_iphone_compatible(path, notify);
    };
    download_job::run_worker(urls, *job, hooks);
}

void DownloaderApp::_start_engine_maintenance() {
    // Detached: the check may run for minutes and must not keep the program open.
    std::thread([this] {
        try {
            engine_manager::check_for_engine_update(
                [this](const QString& message) { events.put(UiEvent::log(_runtime_message(message))); },
                false);
        } catch (const std::exception& error) {
            const QString message = QString::fromUtf8(error.what());
            events.put(UiEvent::log(_t(QStringLiteral("自动兼容更新稍后重试：") + message,
                                       QStringLiteral("Compatibility update will retry later: ") + message)));
        }
    }).detach();
}
