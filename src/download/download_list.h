#pragma once
// The download list: one row per link and the queue that runs them, one link per engine run, at
// most `max_running` at once, in the order queued. Lives on the UI thread; each running row has a
// worker thread whose reports come back as queued calls. No widgets: the window shows it through
// a view and a delegate, tests drive it headless.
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

#include "job_control.h"
#include "list_item.h"
#include "list_item_job.h"
#include "worker_thread.h"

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

    // Runs one row on a worker thread; never throws.
    using Runner = std::function<ItemOutcome(const ItemRequest&, JobControl&, const ItemReports&)>;

    explicit DownloadList(Runner runner, QObject* parent = nullptr);
    ~DownloadList() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One row per non-blank line; lines that are no link are marked so on their own row. A link
    // already saved into the same folder, its files still there, is not downloaded again.
    // Returns the new rows' ids.
    std::vector<std::uint64_t> add(const QStringList& lines, const ItemOptions& options);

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

    void set_max_running(int count);

    // Rows are kept in this file (JSON lines, written atomically) from now on; the rows in it now
    // are put first, unfinished ones as cancelled.
    void set_store(const QString& path);

    // Cancels every row and waits up to `limit` for their workers; true when all have ended.
    bool stop_all(std::chrono::milliseconds limit);

  Q_SIGNALS:
    void summary_changed();
    // A raw engine line of a row, for the log panel.
    void line_logged(std::uint64_t id, const QString& line);
    // A row ended (saved, already there, failed or cancelled).
    void item_finished(std::uint64_t id);

  private:
    struct Worker {
        std::shared_ptr<JobControl> job;
        WorkerThread thread;
    };
    void start_next();
    void start(std::size_t index);
    void on_title(std::uint64_t id, const QString& title);
    void on_progress(std::uint64_t id, const ParsedProgress& progress);
    void on_converting(std::uint64_t id);
    void on_outcome(std::uint64_t id, std::uint64_t run, const ItemOutcome& outcome);
    void changed(std::size_t index);
    // Writes the store now; a deferred write still pending is part of it.
    void save();
    // Finished rows come in runs (a long list, a burst of failures): their write, a whole rewrite made
    // durable on disk, waits a moment and is made once for all of them.
    void save_soon();
    // Marks a running or waiting row cancelled (its run asked to stop); false for a finished or unknown row.
    bool mark_cancelled(int row);
    void load();

    Runner runner_;
    std::vector<ListItem> items_;
    std::vector<std::uint64_t> queue_;  // waiting rows' ids, in the order they run
    // By run, not by row: a retried row may run again while its cancelled run is still ending.
    std::map<std::uint64_t, Worker> workers_;
    std::map<std::uint64_t, std::uint64_t> current_run_;  // row id -> its latest run
    std::uint64_t next_id_ = 1;
    std::uint64_t next_run_ = 1;
    int max_running_ = 2;
    QString store_path_;
    QTimer save_timer_;
};

}  // namespace download
