// The download list on the UI thread: Download queues the links, Cancel all stops them, and the
// list's changes reach the overall count, the bar, the title and the Details log.
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <cmath>

#include "app_files.h"
#include "dialogs.h"
#include "downloader_app.h"
#include "engine_output.h"
#include "error_causes.h"
#include "errors.h"
#include "log_pump.h"
#include "words.h"

namespace {

constexpr int NOTICE_MS = 6000;

}  // namespace

bool DownloaderApp::job_running() const { return download_list && download_list->busy(); }

void DownloaderApp::set_list_runner(download::DownloadList::Runner runner) {
    list_runner_ = std::move(runner);
}

bool DownloaderApp::_stop_workers(std::chrono::milliseconds limit) {
    return !download_list || download_list->stop_all(limit);
}

download::ItemOptions DownloaderApp::_item_options() const {
    download::ItemOptions options;
    options.folder = download_dir();
    options.quality = download::quality_from_text(quality());
    options.browser = browser();
    options.audio_only = audio_only();
    options.subtitle = subtitle();
    options.iphone_compatible = iphone_compatible();
    return options;
}

void DownloaderApp::_start() {
    static const QRegularExpression line_break(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines;
    for (const QString& line : url_text->toPlainText().split(line_break)) {
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    }
    if (lines.isEmpty()) {
        show_notice(_t(QStringLiteral("请先粘贴至少一个视频链接。"),
                       QStringLiteral("Paste at least one video link first.")),
                    true);
        return;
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
    download::ItemOptions options = _item_options();
    options.folder = *folder;
    download_list->add(lines, options);
    url_text->clear();
    if (list_tabs) list_tabs->setCurrentIndex(0);
    show_notice(
        _t(QStringLiteral("已添加 %1 个链接到下载列表。"), QStringLiteral("Added %1 link(s) to the list."))
            .arg(lines.size()));
}

void DownloaderApp::_cancel() {
    // Workers end their engines when they see the flag; the UI thread never touches the processes.
    if (download_list && download_list->busy()) {
        download_list->cancel_all();
        _append_log(_t(QStringLiteral("用户取消了全部下载。"), QStringLiteral("All downloads cancelled.")));
    }
}

void DownloaderApp::_update_overall() {
    if (!download_list) return;
    const download::ListSummary summary = download_list->summary();
    const bool busy = summary.busy();
    if (cancel_button) cancel_button->setEnabled(busy);
    // Rows running or waiting keep the pump's passes going until they end.
    if (busy && pump_) pump_->wake();
    if (summary.total == 0) {
        set_progress_value(0.0);
        set_progress_text(QStringLiteral("0%"));
        setWindowTitle(_app_name());
        if (progress) progress->setProperty("warning", false);
    } else {
        set_progress_value(summary.fraction);
        const int percent = static_cast<int>(std::floor(summary.fraction * 100.0 + 1e-6));
        set_progress_text(QStringLiteral("%1%").arg(percent));
        // The overall share in the title, so that it shows in the task bar while rows run.
        setWindowTitle(busy ? QStringLiteral("%1% · %2").arg(percent).arg(_app_name()) : _app_name());
        // Amber, not a blue full bar, when something failed.
        if (progress) progress->setProperty("warning", !busy && summary.failed > 0);
        if (busy) {
            set_status_text(_t(QStringLiteral("正在下载 %1 个 · 等待 %2 个"),
                               QStringLiteral("Downloading %1 · %2 waiting"))
                                .arg(summary.running)
                                .arg(summary.waiting));
        } else {
            set_status_text(words::summary(summary));
        }
    }
    if (progress) {
        progress->style()->unpolish(progress);
        progress->style()->polish(progress);
    }
    if (percent_label_) {
        percent_label_->setProperty("warning", progress && progress->property("warning").toBool());
        percent_label_->style()->unpolish(percent_label_);
        percent_label_->style()->polish(percent_label_);
    }
}

void DownloaderApp::_show_queued_status(const QString& text) {
    set_status_text(text);
    // The pump delivers a row's last engine notice after the row's end may already have set the
    // summary ("正在安装…" left standing over a failed row): the list's state wins then.
    if (!job_running()) _update_overall();
}

void DownloaderApp::_log_item_finished(std::uint64_t id) {
    const int row = download_list->row_of(id);
    if (row < 0) return;
    const download::ListItem& item = download_list->item(row);
    const bool zh = language() == QLatin1String("zh-CN");
    const QString name = item.title.isEmpty() ? item.request.link : item.title;
    QString line = words::state(item.state) + QStringLiteral("：") + name;
    if (!zh) line = words::state(item.state) + QStringLiteral(": ") + name;
    if (!item.files.isEmpty()) {
        pump_->append({line + QStringLiteral(" → ") + item.files.first()}, {{0, item.files.first()}});
    } else {
        _append_log(line);
    }
    if (!item.error.isEmpty()) {
        // A failed row's engine line is in the log already; an unconverted file's reason is not.
        if (item.state == download::ItemState::SavedUnconverted)
            _append_log(QStringLiteral("  ") + words::error(item.error));
        if (const auto fix = words::fix_line(item.error)) _append_log(*fix);
    }
}

void DownloaderApp::show_notice(const QString& text, bool warning) {
    notice_text_ = text;
    if (!notice_label_) return;
    notice_label_->setText(text);
    notice_label_->setProperty("warning", warning);
    notice_label_->style()->unpolish(notice_label_);
    notice_label_->style()->polish(notice_label_);
    notice_label_->setVisible(!text.isEmpty());
    if (notice_timer_) notice_timer_->start(NOTICE_MS);
}

QString DownloaderApp::notice_text() const { return notice_text_; }
