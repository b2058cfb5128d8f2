#pragma once
// Carries what background work puts on the event queue onto the UI thread: log lines to the panel and
// the log file, status texts to whoever shows them. Quiet while nothing arrives or runs.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "log_file.h"
#include "ui_event.h"

class QPlainTextEdit;
class QTextCursor;
class QTimer;

class LogPump : public QObject {
    Q_OBJECT
  public:
    // A line of an append that ends with a saved file's path: that tail links to the file.
    struct LogLink {
        qsizetype line;  // index into the lines of one append
        QString file;
    };

    // `events` outlives the pump.
    explicit LogPump(EventQueue& events, QObject* parent = nullptr);
    ~LogPump() override;

    // The panel that shows the newest lines; it may be replaced or go at any time.
    void set_panel(QPlainTextEdit* panel);
    // Put before the bot worker's lines.
    void set_bot_prefix(const QString& prefix) { bot_prefix_ = prefix; }
    // While this says true, passes repeat even when nothing arrives.
    void set_busy(std::function<bool()> busy);

    // One pass over everything queued.
    void poll();
    // Schedules a pass unless one is due (something started running).
    void wake();
    // No pass runs any more (the window is closing).
    void stop();
    // True while a pass is due.
    bool active() const;

    // Lines from the UI thread itself, straight to the file and the panel.
    void append(const QStringList& lines, const std::vector<LogLink>& links = {});
    // Returns once every line so far is in the log file.
    void flush_file();

  Q_SIGNALS:
    void status_received(const QString& text);

  private:
    log_file::LogFile& log_file();
    // The panel part of an append: only the newest lines that fit stay.
    void show_lines(const QStringList& lines, const std::vector<LogLink>& links);
    void link_saved_files(QTextCursor& cursor, int start, const QStringList& lines, qsizetype first,
                          const std::vector<LogLink>& links);

    EventQueue& events_;
    QTimer* timer_ = nullptr;
    QPointer<QPlainTextEdit> panel_;
    QString bot_prefix_;
    std::function<bool()> busy_;
    bool stopped_ = false;
    std::unique_ptr<log_file::LogFile> log_file_;  // opened with the first log line
};
