#include "log_pump.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {

// How long events gather before a pass: floods are shown in batches, not line by line.
constexpr int POLL_INTERVAL_MS = 100;
// The panel shows the newest lines only, so a flood costs the same whatever its length; the log
// file keeps them all.
constexpr int LOG_PANEL_LINES = 5000;

}  // namespace

namespace {

// What the log file takes from a batch: "log" events with text. The pump turns the bot's lines into
// such events; the events that it drops as stale are never of this kind.
bool is_log_line(const UiEvent& event) { return event.kind == QLatin1String("log") && !event.text.isEmpty(); }

// Positions of the newest LOG_PANEL_LINES log lines among those added, without storing the rest.
class NewestLines {
  public:
    void add(std::size_t index) {
        if (ring_.empty()) ring_.resize(LOG_PANEL_LINES);  // not for the many passes with no line
        ring_[added_ % ring_.size()] = index;
        ++added_;
    }
    bool empty() const { return added_ == 0; }
    void clear() { added_ = 0; }
    // Oldest first.
    template <typename Visit>
    void for_each(Visit visit) const {
        const std::size_t kept = std::min(added_, ring_.size());
        for (std::size_t n = added_ - kept; n < added_; ++n) visit(ring_[n % ring_.size()]);
    }

  private:
    std::vector<std::size_t> ring_;
    std::size_t added_ = 0;
};

}  // namespace

LogPump::LogPump(EventQueue& events, QObject* parent) : QObject(parent), events_(events) {
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &LogPump::poll);
    // Any thread may put; the first event after a pass schedules the next one on this thread.
    events_.set_notify([this] { QMetaObject::invokeMethod(this, &LogPump::wake, Qt::QueuedConnection); });
    if (!events_.empty()) wake();
}

LogPump::~LogPump() { events_.set_notify({}); }

void LogPump::set_panel(QPlainTextEdit* panel) { panel_ = panel; }

void LogPump::set_busy(std::function<bool()> busy) { busy_ = std::move(busy); }

bool LogPump::active() const { return timer_->isActive(); }

void LogPump::wake() {
    if (!stopped_ && !timer_->isActive()) timer_->start(POLL_INTERVAL_MS);
}

void LogPump::stop() {
    stopped_ = true;
    timer_->stop();
}

void LogPump::poll() {
    // An engine in verbose mode can queue hundreds of thousands of lines between two passes, so each
    // event is looked at once and nothing is copied or freed per line here: the panel gets the
    // newest lines in one edit, and the log file's writer thread reads the texts out of the batch
    // itself and frees it there.
    NewestLines newest;
    for (auto batch = std::make_shared<std::deque<UiEvent>>(events_.take_all()); !batch->empty();
         batch = std::make_shared<std::deque<UiEvent>>(events_.take_all())) {
        std::size_t from = 0;  // first event not yet handed to the log file
        // Every log line of [from, to) goes to the file, the newest to the panel. The batch's last
        // stretch gives the batch away, so the writer is the one to free it.
        const auto flush_log = [&](std::size_t to, bool last) {
            if (newest.empty()) return;
            QStringList lines;
            std::vector<LogLink> links;
            newest.for_each([&](std::size_t index) {
                const UiEvent& event = (*batch)[index];
                if (!event.file.isEmpty()) links.push_back({lines.size(), event.file});
                lines << event.text;
            });
            newest.clear();
            auto shared = last ? std::move(batch) : batch;
            log_file().append([taken = std::move(shared), from, to](const auto& line) {
                for (std::size_t i = from; i < to; ++i) {
                    if (is_log_line((*taken)[i])) line((*taken)[i].text);
                }
            });
            from = to;
            show_lines(lines, links);
        };
        const std::size_t count = batch->size();
        for (std::size_t i = 0; i < count; ++i) {
            UiEvent& event = (*batch)[i];
            const QString& kind = event.kind;
            if (kind == QLatin1String("log")) {
                if (!event.text.isEmpty()) newest.add(i);
            } else if (kind == QLatin1String("feishu_log")) {
                event.text.prepend(bot_prefix_);
                event.kind = QStringLiteral("log");
                newest.add(i);
            } else if (kind == QLatin1String("status")) {
                Q_EMIT status_received(event.text);
            }
        }
        flush_log(count, true);
    }
    // Passes repeat only while something runs; otherwise the next event wakes the pump.
    if (!stopped_ && busy_ && busy_()) timer_->start(POLL_INTERVAL_MS);
}

log_file::LogFile& LogPump::log_file() {
    if (!log_file_) log_file_ = std::make_unique<log_file::LogFile>(log_file::default_path());
    return *log_file_;
}

void LogPump::append(const QStringList& lines, const std::vector<LogLink>& links) {
    if (lines.isEmpty()) return;
    log_file().append(lines);
    show_lines(lines, links);
}

void LogPump::show_lines(const QStringList& lines, const std::vector<LogLink>& links) {
    QPlainTextEdit* log = panel_.data();
    if (!log || lines.isEmpty()) return;

    // Lines older than the newest LOG_PANEL_LINES would be dropped again in this same pass.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - LOG_PANEL_LINES);
    QString text = QStringList(lines.begin() + first, lines.end()).join(QLatin1Char('\n'));
    QTextDocument* document = log->document();
    const int existing = document->isEmpty() ? 0 : document->blockCount();
    const int incoming = static_cast<int>(lines.size() - first);
    const int drop = std::max(0, existing + incoming - LOG_PANEL_LINES);

    QTextCursor cursor(document);
    int start = 0;
    if (drop >= existing) {
        // Nothing shown stays: a fresh document is cheaper than removing the old lines first. The
        // format is plain, so no earlier link carries over.
        document->setPlainText(text);
        cursor.beginEditBlock();
    } else {
        // One edit: the oldest lines go first, so the layout never holds more than the limit. Each
        // line ends a block and no empty block is left at the end.
        cursor.beginEditBlock();
        if (drop > 0) {
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
            cursor.removeSelectedText();
        }
        cursor.movePosition(QTextCursor::End);
        if (!document->isEmpty()) text.prepend(QLatin1Char('\n'));
        start = cursor.position() + (document->isEmpty() ? 0 : 1);
        // A plain format: text typed after a link would otherwise continue the link.
        cursor.insertText(text, QTextCharFormat());
    }
    if (!links.empty()) link_saved_files(cursor, start, lines, first, links);
    // A line holding line breaks of its own takes several blocks.
    const int over = document->blockCount() - LOG_PANEL_LINES;
    if (over > 0) {
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, over);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogPump::link_saved_files(QTextCursor& cursor, int start, const QStringList& lines, qsizetype first,
                               const std::vector<LogLink>& links) {
    // Each linked line ends with the file's path; that tail becomes the link. Only these few lines
    // cost anything beyond the one insertion.
    std::size_t next = 0;
    int offset = start;
    for (qsizetype i = first; i < lines.size() && next < links.size(); ++i) {
        while (next < links.size() && links[next].line < i) ++next;
        if (next < links.size() && links[next].line == i) {
            const QString shown = QDir::toNativeSeparators(links[next].file);
            if (lines.at(i).endsWith(shown)) {
                QTextCharFormat format;
                format.setAnchor(true);
                format.setAnchorHref(QUrl::fromLocalFile(links[next].file).toString());
                format.setFontUnderline(true);
                format.setForeground(QColor(0x25, 0x63, 0xEB));
                const int end = offset + static_cast<int>(lines.at(i).size());
                cursor.setPosition(end - static_cast<int>(shown.size()));
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(format);
            }
        }
        offset += static_cast<int>(lines.at(i).size()) + 1;
    }
    cursor.movePosition(QTextCursor::End);
}

void LogPump::flush_file() {
    if (log_file_) log_file_->flush();
}
