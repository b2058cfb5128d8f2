// Stand-ins until the download worker lands in downloader_app_worker.cpp; this file goes then.
#include "downloader_app.h"

// Puts one fatal event on the queue and returns; nothing is downloaded. The event carries the
// job's id so that it can be tied to its job, or 0 when the pointer is empty.
void DownloaderApp::_download_worker(const QStringList&, const QString&, std::shared_ptr<JobControl> job) {
    events.put(UiEvent::fatal(_t(QStringLiteral("下载程序启动失败：%1"), QStringLiteral("Could not start the downloader: %1"))
                                  .arg(QStringLiteral("the download worker is not part of this build")),
                              job ? job->id() : 0));
}

QString DownloaderApp::_format_selector() const { return {}; }

QStringList DownloaderApp::_build_command(const QStringList&, const QString&, bool, std::uint64_t) { return {}; }

// The text passes through unchanged.
QString DownloaderApp::_friendly_line(const QString& line) const { return line; }

void DownloaderApp::_start_engine_maintenance() {}
