// The event pump that carries worker results onto the UI thread, and the log panel.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include "dialogs.h"
#include "downloader_app.h"

namespace {

constexpr int POLL_INTERVAL_MS = 100;

bool is_job_event(const QString& kind) {
    return kind == QLatin1String("progress") || kind == QLatin1String("status") ||
           kind == QLatin1String("done") || kind == QLatin1String("fatal");
}

}  // namespace

bool DownloaderApp::_is_stale(const UiEvent& event) const {
    if (event.job_id == 0 || !is_job_event(event.kind)) return false;
    return !_job || _job->id() != event.job_id;
}

void DownloaderApp::_poll_events() {
    // Log lines are gathered and written in one edit per pass: an engine in verbose mode can queue
    // thousands a second, and one edit per line would stall the window.
    QStringList pending_log;
    const auto flush_log = [&] {
        if (pending_log.isEmpty()) return;
        _append_log_lines(pending_log);
        pending_log.clear();
    };
    for (std::deque<UiEvent> batch = events.take_all(); !batch.empty(); batch = events.take_all()) {
        for (UiEvent& event : batch) {
            if (_is_stale(event)) continue;
            const QString& kind = event.kind;
            if (kind == QLatin1String("log")) {
                if (!event.text.isEmpty()) pending_log << event.text;
            } else if (kind == QLatin1String("feishu_log")) {
                pending_log << _t(QStringLiteral("[飞书] "), QStringLiteral("[Feishu] ")) + event.text;
            } else if (kind == QLatin1String("progress")) {
                _handle_progress(event.progress);
            } else if (kind == QLatin1String("status")) {
                set_status_text(event.text);
            } else if (kind == QLatin1String("done")) {
                // The log must be complete before a result dialog stops the pump.
                flush_log();
                _finish(event.code);
            } else if (kind == QLatin1String("fatal")) {
                flush_log();
                _finish(1);
                dialogs::critical(this, _app_name(), event.text);
            }
        }
    }
    flush_log();
    if (poll_timer_ && !closing_) poll_timer_->start(POLL_INTERVAL_MS);
}

void DownloaderApp::_handle_progress(const ProgressInfo& info) {
    set_progress_value(info.percent / 100.0);
    set_progress_text(QString::asprintf("%.1f%%", info.percent));
    QString item_text;
    if (info.total_items > 1) {
        item_text = _t(QStringLiteral("第 %1/%2 个 · "), QStringLiteral("Item %1/%2 · "))
                        .arg(info.current_item)
                        .arg(info.total_items);
    }
    set_status_text(
        _t(QStringLiteral("正在下载 · %1%2 · 剩余 %3"), QStringLiteral("Downloading · %1%2 · %3 remaining"))
            .arg(item_text, info.speed, info.eta));
}

void DownloaderApp::_append_log(const QString& text) { _append_log_lines({text}); }

void DownloaderApp::_append_log_lines(const QStringList& lines) {
    if (!log || lines.isEmpty()) return;
    // Each line ends a block; no empty block is left at the end, so the small panel shows only text.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    QString text = lines.join(QLatin1Char('\n'));
    if (!log->document()->isEmpty()) text.prepend(QLatin1Char('\n'));
    cursor.insertText(text);
    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void DownloaderApp::_clear_log() {
    if (log) log->clear();
}
