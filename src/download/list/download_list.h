#pragma once
// The download list: one row per link, run through the download queue (at most `max_running` at
// once, in the order queued; a link already running for another row with the same options is shared,
// not run twice), with the rows' history kept in a store. Lives on the UI thread; the queue's reports
// come back as queued calls. No widgets: the window shows it through a view and a delegate, tests
// drive it headless.
#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "job_queue.h"
#include "list_item.h"

namespace download {

struct ListSummary {
    int total = 0;        // this session's rows
    int done = 0;         // saved (converted or not) or already there
    int unconverted = 0;  // of those done, saved without the conversion asked for
    int failed = 0;
    int cancelled = 0;
    int running = 0;
    int waiting = 0;
    double fraction = 0.0;  // overall progress of this session's rows, 0 to 1
    bool busy() const { return running > 0 || waiting > 0; }
};

class DownloadList : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        LinkRole,
        TitleRole,
        StateRole,  // ItemState as int
        PercentRole,
        SpeedRole,  // as the engine gave it; empty or "Unknown" while it does not know
        EtaRole,
        FilesRole,
        SizeRole,
        SizeTextRole,
        ErrorRole,
    };

    using Runner = JobQueue::Runner;

    explicit DownloadList(Runner runner, QObject* parent = nullptr);
    // Waiting rows with the same options share engine runs.
    explicit DownloadList(JobQueue::SharedRunner runner, QObject* parent = nullptr);
    ~DownloadList() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One row per non-blank line; lines that are no link are marked so on their own row. A link
    // already saved into the same folder, its files still there, is not downloaded again.
    // Returns the new rows' ids.
    std::vector<std::uint64_t> add(const QStringList& lines, const DownloadOptions& options);

    void cancel(int row);
    void cancel_all();
    // Cancels the row first when it runs.
    void remove(int row);
    // A failed or cancelled row goes back into the queue, at its end.
    void retry(int row);
    // An "already downloaded" or saved row (converted or not) downloads again.
    void download_again(int row);
    // Finished rows go; waiting and running ones stay.
    void clear_finished();

    const ListItem& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
    int row_of(std::uint64_t id) const;
    ListSummary summary() const;
    bool busy() const { return summary().busy(); }

    // Takes effect at once when nothing runs or waits, else once the list is idle.
    void set_max_running(int count);

    // Rows are kept in this file (JSON lines, written atomically) from now on; the rows in it now
    // are put first, unfinished ones as cancelled.
    void set_store(const QString& path);

    // Cancels every row and waits up to `limit` for their runs; true when all have ended.
    bool stop_all(std::chrono::milliseconds limit);

  Q_SIGNALS:
    void summary_changed();
    // A raw engine line of a row, for the log panel.
    void line_logged(std::uint64_t id, const QString& line);
    // A row ended (saved, already there, failed or cancelled).
    void item_finished(std::uint64_t id);

  private:
    void submit(std::size_t index);
    void on_started(std::uint64_t id, std::uint64_t token);
    void on_title(std::uint64_t id, std::uint64_t token, const QString& title);
    void on_progress(std::uint64_t id, std::uint64_t token, const ParsedProgress& progress);
    void on_converting(std::uint64_t id, std::uint64_t token);
    void on_outcome(std::uint64_t id, std::uint64_t token, const LinkOutcome& outcome);
    bool current(std::uint64_t id, std::uint64_t token) const;
    void changed(std::size_t index);
    // Writes the store now; a deferred write still pending is part of it.
    void save();
    // Finished rows come in runs (a long list, a burst of failures): their write, a whole rewrite made
    // durable on disk, waits a moment and is made once for all of them.
    void save_soon();
    // Marks a running or waiting row cancelled (its run asked to stop); false for a finished or unknown row.
    bool mark_cancelled(int row);
    void load();

    std::function<std::unique_ptr<JobQueue>(int slots)> make_queue_;
    std::unique_ptr<JobQueue> queue_;
    std::vector<ListItem> items_;
    // Row id -> its latest request, by a token of the list's own: a retried row may run again while
    // its cancelled run is still ending, and the old run's reports must not touch it.
    std::map<std::uint64_t, std::uint64_t> current_token_;
    std::map<std::uint64_t, RequestId> request_of_token_;
    std::uint64_t next_id_ = 1;
    std::uint64_t next_token_ = 1;
    int max_running_ = 2;
    QString store_path_;
    QTimer save_timer_;
};

}  // namespace download
