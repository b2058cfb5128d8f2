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
#include <set>
#include <vector>

#include "job_queue.h"
#include "list_item.h"
#include "list_store.h"

namespace download {

struct ListSummary {
    int total = 0;        // this session's rows
    int done = 0;         // saved (converted or not) or already there
    int unconverted = 0;  // of those done, saved without the conversion asked for
    int failed = 0;
    int cancelled = 0;
    int running = 0;
    int waiting = 0;
    int paused = 0;
    int paused_earlier = 0;  // rows paused in an earlier session: not this session's, still resumable
    double fraction = 0.0;   // overall progress of this session's rows, 0 to 1
    bool busy() const { return running > 0 || waiting > 0; }
};

// How the engine's runs reach the network: the settings of the moment, not of when a row was queued.
struct Transfer {
    qint64 speed_limit = 0;  // bytes per second, 0: none
    QString proxy;           // empty: the system's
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
        PartialFilesRole,  // a cancelled row's unfinished downloads, which a retry continues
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

    // A running row's engine is ended with its partial file kept; a waiting row leaves the queue. Either
    // way the row is paused and holds no slot. Converting rows and finished ones are left as they are.
    void pause(int row);
    // A paused row goes back into the queue, at its end; its run continues the partial file.
    void resume(int row);
    // Waiting rows are paused before running ones, so that no slot a paused row frees starts one of them.
    void pause_all();
    void resume_all();

    // A paused row is cancelled too.
    void cancel(int row);
    // Paused rows stay paused: nothing of theirs runs.
    void cancel_all();
    // Cancels the row first when it runs.
    void remove(int row);
    // A failed or cancelled row goes back into the queue, at its end; a paused one is resumed.
    void retry(int row);
    // An "already downloaded" or saved row (converted or not) downloads again.
    void download_again(int row);
    // Finished rows go; waiting and running ones stay.
    void clear_finished();

    const ListItem& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
    int row_of(std::uint64_t id) const;
    ListSummary summary() const;
    bool busy() const { return summary().busy(); }

    // Each run that starts from now on (a new row, a retry, a resume) takes its speed limit and proxy
    // from `source`, so that a paused row resumes with the limit set meanwhile. Without one, rows keep
    // the options they were added with.
    void set_transfer(std::function<Transfer()> source) { transfer_ = std::move(source); }

    // Takes effect at once when nothing runs or waits, else once the list is idle.
    void set_max_running(int count);
    // From now on every row runs alone through `runner` (no shared runs); for a list that is idle.
    void use_runner(Runner runner);

    // Rows are kept in this file (JSON lines, written atomically) from now on; the rows in it now
    // are put first, unfinished ones as cancelled and paused ones paused.
    void set_store(const QString& path);

    // Cancels every row but the paused ones and waits up to `limit` for their runs; true when all have ended.
    bool stop_all(std::chrono::milliseconds limit);
    // Writes the rows as they stand and waits until they are on disk, for a process about to end without
    // its teardown.
    void flush_store();

  Q_SIGNALS:
    void summary_changed();
    // A raw engine line of a row, for the log panel.
    void line_logged(std::uint64_t id, const QString& line);
    // A row ended (saved, already there, failed or cancelled).
    void item_finished(std::uint64_t id);
    // A step of a row's run that changes how it goes (the anonymous retry, an engine update).
    void step_taken(std::uint64_t id, download::RetryStep step);
    // The iPhone pass of one of a row's files failed; the file stays as it arrived.
    void conversion_failed(std::uint64_t id, const QString& path, const QString& error);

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
    // Marks a running or waiting row (and a paused one when `paused_too`) cancelled, its run asked to stop;
    // false for any other row.
    bool mark_cancelled(int row, bool paused_too);
    // Marks a waiting or downloading row paused, its run asked to stop; false for any other row.
    bool mark_paused(int row);
    // Queues a paused row again (once the run it was paused from has ended); false for any other row.
    bool mark_resumed(int row);
    // Stops the row's request in the queue. A running request keeps its token, so that what its run
    // ends with (a file that arrived after all) still reaches the row.
    void stop_request(ListItem& item);
    void load();

    std::function<std::unique_ptr<JobQueue>(int slots)> make_queue_;
    std::unique_ptr<JobQueue> queue_;
    std::vector<ListItem> items_;
    // Row id -> its latest request, by a token of the list's own: a retried row may run again while
    // its cancelled run is still ending, and the old run's reports must not touch it.
    std::map<std::uint64_t, std::uint64_t> current_token_;
    std::map<std::uint64_t, RequestId> request_of_token_;
    // Rows resumed while the run they were paused from was still ending: they are queued once it has
    // ended, so that two engines never write the same partial file.
    std::set<std::uint64_t> resume_after_end_;
    std::uint64_t next_id_ = 1;
    std::uint64_t next_token_ = 1;
    std::function<Transfer()> transfer_;
    int max_running_ = 2;
    QString store_path_;
    QTimer save_timer_;
    std::unique_ptr<StoreWriter> writer_;  // made with the first write
};

}  // namespace download
