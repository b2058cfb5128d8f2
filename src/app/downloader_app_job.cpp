// The job controls on the UI thread: Download, Cancel and the result of a job.
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <thread>

#include "app_files.h"
#include "dialogs.h"
#include "downloader_app.h"
#include "errors.h"

bool DownloaderApp::job_running() const { return _job && _job->busy(); }

void DownloaderApp::set_worker_launcher(WorkerLauncher launcher) { worker_launcher_ = std::move(launcher); }

void DownloaderApp::_launch_worker(const QStringList& urls, const QString& folder,
                                   std::shared_ptr<JobControl> job) {
    if (worker_launcher_) {
        worker_launcher_(urls, folder, std::move(job));
        return;
    }
    // Threads of earlier jobs that have ended are joined here, the rest when the window goes.
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.job->finished()) return false;
        worker.thread.join();
        return true;
    });
    std::thread thread([this, urls, folder, job] {
        _download_worker(urls, folder, job);
        job->mark_finished();
    });
    workers_.push_back({std::move(job), std::move(thread)});
}

bool DownloaderApp::_stop_workers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all_ended = true;
    for (Worker& worker : workers_) {
        worker.job->request_cancel();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!worker.job->wait_finished(std::max(left, std::chrono::milliseconds(0)))) all_ended = false;
    }
    return all_ended;
}

void DownloaderApp::_start() {
    QStringList urls;
    static const QRegularExpression line_break(QStringLiteral("\\r\\n|\\r|\\n"));
    for (const QString& line : url_text->toPlainText().split(line_break)) {
        const QString link = line.trimmed();
        if (!link.isEmpty()) urls << link;
    }
    if (urls.isEmpty()) {
        dialogs::information(this, _app_name(),
                             _t(QStringLiteral("请先粘贴至少一个视频链接。"),
                                QStringLiteral("Paste at least one video link first.")));
        return;
    }
    static const QRegularExpression scheme(QStringLiteral("^https?://"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString& link : urls) {
        if (!scheme.match(link).hasMatch()) {
            dialogs::critical(this, _app_name(),
                              _t(QStringLiteral("以下内容不是有效链接：\n%1"),
                                 QStringLiteral("This is not a valid link:\n%1"))
                                  .arg(link));
            return;
        }
    }
    const std::optional<QString> folder = _persist_download_dir();
    if (!folder) return;
    try {
        app::make_folder(*folder);
    } catch (const tovalo::AppError& error) {
        dialogs::critical(this, _app_name(),
                          _t(QStringLiteral("无法创建保存文件夹：\n%1"),
                             QStringLiteral("Could not create the download folder:\n%1"))
                              .arg(error.message()));
        return;
    }

    download_button->setEnabled(false);
    cancel_button->setEnabled(true);
    set_progress_value(0.0);
    set_progress_text(QStringLiteral("0%"));
    set_status_text(
        _t(QStringLiteral("已收到链接，正在启动下载引擎…"), QStringLiteral("Starting the download engine…")));
    _clear_log();
    _append_log(
        _t(QStringLiteral("已添加 %1 个链接，正在开始处理…"), QStringLiteral("Added %1 link(s). Starting…"))
            .arg(urls.size()));
    // The window shows the running state before the worker begins.
    repaint();

    _job = std::make_shared<JobControl>(next_job_id_++);
    _launch_worker(urls, *folder, _job);
}

void DownloaderApp::_finish(int code) {
    _job.reset();
    if (download_button) download_button->setEnabled(true);
    if (cancel_button) cancel_button->setEnabled(false);
    if (code == 0) {
        set_progress_value(1.0);
        set_progress_text(QStringLiteral("100%"));
        set_status_text(_t(QStringLiteral("下载完成"), QStringLiteral("Download complete")));
        dialogs::information(this, _app_name(),
                             _t(QStringLiteral("下载完成。"), QStringLiteral("Download complete.")));
    } else if (code == -1) {
        set_status_text(_t(QStringLiteral("已取消"), QStringLiteral("Cancelled")));
    } else {
        set_status_text(_t(QStringLiteral("任务结束，部分内容可能下载失败"),
                           QStringLiteral("Finished with one or more failed downloads")));
        dialogs::warning(
            this, _app_name(),
            _t(QStringLiteral("任务已结束。若有失败项目，请查看上方记录；登录受限内容可尝试选择对应浏览器。"),
               QStringLiteral(
                   "The task finished with errors. Check the log above. For login-restricted content, "
                   "try selecting the matching browser.")));
    }
}

void DownloaderApp::_cancel() {
    // The worker terminates the engine when it sees the flag; the UI thread never touches the process.
    if (_job && _job->request_cancel()) {
        _append_log(_t(QStringLiteral("用户取消了下载。"), QStringLiteral("Download cancelled.")));
    }
    _finish(-1);
}
