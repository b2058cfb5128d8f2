/*
 * Moves rows from waiting to finished and keeps the view and the store file in step. add and retry
 * put row ids into queue_; start_next gives them to worker threads while slots are free. Workers
 * run only the runner and post what they learn back as queued calls, so items_ is touched by the
 * list's own thread alone. on_outcome joins the worker, frees its slot and calls start_next again.
 * Ids travel with the calls instead of row numbers, since rows shift when others are removed or
 * loaded.
 */
#include "download_list.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "list_store.h"

namespace download {
namespace {

constexpr int SAVE_DELAY_MS = 500;

// A file that no longer exists adds 0.
qint64 total_size(const QStringList& files) {
    qint64 size = 0;
    for (const QString& file : files) size += QFileInfo(file).size();
    return size;
}

// Compares absolute, cleaned texts, so "/a/b/../c/" equals "/a/c". Relative paths count from the
// current directory.
bool same_folder(const QString& a, const QString& b) {
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

// An empty list is refused explicitly, because all_of is true for no elements and a row without
// files would pass as present.
bool all_exist(const QStringList& files) {
    return !files.isEmpty() && std::all_of(files.begin(), files.end(),
                                           [](const QString& file) { return QFileInfo::exists(file); });
}

}  // namespace

DownloadList::DownloadList(Runner runner, QObject* parent)
    : QAbstractListModel(parent), runner_(std::move(runner)) {
    save_timer_.setSingleShot(true);
    save_timer_.setInterval(SAVE_DELAY_MS);
    connect(&save_timer_, &QTimer::timeout, this, [this] { save(); });
}

// All jobs are asked to stop before the first join, so they wind down side by side. The joins must
// come before the members go, since workers call runner_ through this. A deferred write still
// pending is made last.
DownloadList::~DownloadList() {
    for (auto& [id, worker] : workers_) worker.job->request_cancel();
    for (auto& [id, worker] : workers_) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    if (save_timer_.isActive()) save();
}

// A flat list: rows have no children, so a valid parent gives 0.
int DownloadList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant DownloadList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ListItem& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return item.title.isEmpty() ? item.request.link : item.title;
        case Qt::ToolTipRole:
            return item.request.link;
        case ItemIdRole:
            return QVariant::fromValue<qulonglong>(item.id);
        case LinkRole:
            return item.request.link;
        case TitleRole:
            return item.title;
        case StateRole:
            return static_cast<int>(item.state);
        case PercentRole:
            return item.percent;
        case SpeedRole:
            return item.speed;
        case EtaRole:
            return item.eta;
        case FilesRole:
            return item.files;
        case SizeRole:
            return item.size;
        case SizeTextRole:
            return item.size > 0 ? size_text(item.size) : QString();
        case ErrorRole:
            return item.error;
        default:
            return {};
    }
}

// Only these four get names on top of Qt's own; the remaining roles are reached by number.
QHash<int, QByteArray> DownloadList::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(LinkRole, "link");
    names.insert(TitleRole, "title");
    names.insert(StateRole, "state");
    names.insert(PercentRole, "percent");
    return names;
}

// Gives -1 when the row has been removed, which late worker reports must expect.
int DownloadList::row_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// Rows are built first and inserted together, because beginInsertRows needs their final count. An
// id is used up for each non-blank line, links or not.
std::vector<std::uint64_t> DownloadList::add(const QStringList& lines, const ItemOptions& options) {
    std::vector<ListItem> added;
    for (const QString& line : lines) {
        const QString text = line.trimmed();
        if (text.isEmpty()) continue;
        ListItem item;
        item.id = next_id_++;
        item.request = {text, options};
        if (!is_link(text)) {
            item.state = ItemState::NotALink;
            item.finished_at = QDateTime::currentDateTimeUtc();
        } else {
            // Checked before the engine runs: a saved copy in the same folder is enough.
            for (auto earlier = items_.rbegin(); earlier != items_.rend(); ++earlier) {
                // Searched from the newest row back, and the first match on link and folder
                // decides alone: if an older run saved the file but the newest one failed, the
                // link is downloaded.
                if (earlier->request.link != text ||
                    !same_folder(earlier->request.options.folder, options.folder))
                    continue;
                if (is_saved(earlier->state) && all_exist(earlier->files)) {
                    item.state = ItemState::AlreadyThere;
                    item.title = earlier->title;
                    item.files = earlier->files;
                    item.size = total_size(item.files);
                    item.finished_at = QDateTime::currentDateTimeUtc();
                }
                break;
            }
        }
        added.push_back(std::move(item));
    }
    if (added.empty()) return {};
    std::vector<std::uint64_t> ids;
    const int first = rowCount();
    // The last row is inclusive: 3 new rows after 5 existing ones are announced as 5 to 7.
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (ListItem& item : added) {
        ids.push_back(item.id);
        // Rows marked NotALink or AlreadyThere keep out of the queue.
        if (item.state == ItemState::Waiting) queue_.push_back(item.id);
        items_.push_back(std::move(item));
    }
    endInsertRows();
    save();
    start_next();
    Q_EMIT summary_changed();
    return ids;
}

void DownloadList::start_next() {
    // A cancelled run holds its slot until on_outcome erases its worker, so engines still shutting
    // down count towards max_running_.
    while (static_cast<int>(workers_.size()) < max_running_ && !queue_.empty()) {
        const std::uint64_t id = queue_.front();
        queue_.erase(queue_.begin());
        const int row = row_of(id);
        // An id whose row is gone or no longer waiting is dropped without using a slot.
        if (row < 0 || items_[static_cast<std::size_t>(row)].state != ItemState::Waiting) continue;
        start(static_cast<std::size_t>(row));
    }
}

void DownloadList::start(std::size_t index) {
    ListItem& item = items_[index];
    const std::uint64_t id = item.id;
    item.state = ItemState::Downloading;
    item.percent = 0.0;
    item.speed.clear();
    item.eta.clear();
    changed(index);

    // A fresh number for each start lets on_outcome tell this run from an earlier one of the same
    // row.
    const std::uint64_t run = next_run_++;
    current_run_[id] = run;
    auto job = std::make_shared<JobControl>(run);
    ItemReports reports;
    // Reports cross to the UI thread as queued calls; once the list is gone they are dropped.
    reports.title = [this, id](const QString& title) {
        QMetaObject::invokeMethod(
            this, [this, id, title] { on_title(id, title); }, Qt::QueuedConnection);
    };
    reports.progress = [this, id](const ParsedProgress& progress) {
        QMetaObject::invokeMethod(
            this, [this, id, progress] { on_progress(id, progress); }, Qt::QueuedConnection);
    };
    reports.converting = [this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { on_converting(id); }, Qt::QueuedConnection);
    };
    reports.line = [this, id](const QString& line) {
        QMetaObject::invokeMethod(
            this, [this, id, line] { Q_EMIT line_logged(id, line); }, Qt::QueuedConnection);
    };
    // A copy for the worker: items_ can grow or shrink while it runs, which would leave a
    // reference dangling.
    const ItemRequest request = item.request;
    WorkerThread thread([this, id, run, request, job, reports] {
        const ItemOutcome outcome = runner_(request, *job, reports);
        // Set before the outcome is posted, because stop_all blocks the list's thread and could
        // not receive the queued call while it waits.
        job->mark_finished();
        QMetaObject::invokeMethod(
            this, [this, id, run, outcome] { on_outcome(id, run, outcome); }, Qt::QueuedConnection);
    });
    // Storing the worker after its thread has started is fine: on_outcome needs this same thread's
    // event loop, so it cannot look for the entry before it is there.
    workers_.emplace(run, Worker{std::move(job), std::move(thread)});
}

void DownloadList::on_title(std::uint64_t id, const QString& title) {
    const int row = row_of(id);
    if (row < 0 || title.isEmpty()) return;
    items_[static_cast<std::size_t>(row)].title = title;
    changed(static_cast<std::size_t>(row));
}

void DownloadList::on_progress(std::uint64_t id, const ParsedProgress& progress) {
    const int row = row_of(id);
    if (row < 0) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    // Progress queued before a cancel can arrive after it; the check keeps it from altering a row
    // that is no longer downloading.
    if (item.state != ItemState::Downloading) return;
    item.percent = progress.percent;
    item.speed = progress.speed;
    item.eta = progress.eta;
    changed(static_cast<std::size_t>(row));
    Q_EMIT summary_changed();
}

// Acts only on a downloading row, so a late report cannot bring a cancelled one back to life.
void DownloadList::on_converting(std::uint64_t id) {
    const int row = row_of(id);
    if (row < 0) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (item.state != ItemState::Downloading) return;
    item.state = ItemState::Converting;
    item.percent = 100.0;
    changed(static_cast<std::size_t>(row));
}

// Ends one run. The worker is cleaned up in any case, even when its row was removed or retried
// meanwhile; the row itself changes only if this was its latest run.
void DownloadList::on_outcome(std::uint64_t id, std::uint64_t run, const ItemOutcome& outcome) {
    if (auto worker = workers_.find(run); worker != workers_.end()) {
        // The worker posted this as its last act: the join is immediate.
        if (worker->second.thread.joinable()) worker->second.thread.join();
        workers_.erase(worker);
    }
    const int row = row_of(id);
    const auto current = current_run_.find(id);
    // A later run of the row (a retry) owns it now.
    const bool latest = current != current_run_.end() && current->second == run;
    if (latest) current_run_.erase(current);
    if (row >= 0 && latest) {
        ListItem& item = items_[static_cast<std::size_t>(row)];
        const bool saved = is_saved(outcome.state);
        // A row the user cancelled stays cancelled unless its file did arrive.
        if (item.state != ItemState::Cancelled || saved) {
            // A cancelled row whose run ends as Failed stays Cancelled without an error text; if
            // the run ends as Saved, the row becomes Saved.
            item.state = outcome.state;
            item.error = outcome.error;
        }
        item.files = saved ? outcome.files : QStringList();
        item.size = total_size(item.files);
        item.percent = saved ? 100.0 : item.percent;
        item.speed.clear();
        item.eta.clear();
        item.finished_at = QDateTime::currentDateTimeUtc();
        changed(static_cast<std::size_t>(row));
        save_soon();
        Q_EMIT item_finished(id);
    }
    // Called even when no row was updated, because erasing the worker has freed a slot.
    start_next();
    Q_EMIT summary_changed();
}

void DownloadList::cancel(int row) {
    if (!mark_cancelled(row)) return;
    save();
    Q_EMIT summary_changed();
}

// The row shows as cancelled at once, while its worker only gets the request and stays in workers_
// until its outcome arrives. Saving and summary_changed are left to the caller, so cancel_all can
// do them once.
bool DownloadList::mark_cancelled(int row) {
    if (row < 0 || row >= rowCount()) return false;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (is_finished(item.state)) return false;
    if (const auto run = current_run_.find(item.id); run != current_run_.end()) {
        if (auto worker = workers_.find(run->second); worker != workers_.end())
            worker->second.job->request_cancel();
    }
    // Without this a later retry would queue the id a second time. Does nothing for a running row.
    std::erase(queue_, item.id);
    item.state = ItemState::Cancelled;
    item.speed.clear();
    item.eta.clear();
    item.finished_at = QDateTime::currentDateTimeUtc();
    changed(static_cast<std::size_t>(row));
    return true;
}

void DownloadList::cancel_all() {
    // Waiting rows first, so that no slot a cancelled row frees starts one of them. One save for all: a save
    // per row rewrote the whole store hundreds of times and froze the window for seconds.
    bool any = false;
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (items_[static_cast<std::size_t>(row)].state == ItemState::Waiting)
            any = mark_cancelled(row) || any;
    }
    // mark_cancelled stands left of the || so that it is called for each row; with any first, the
    // loop would stop cancelling after the first success.
    for (int row = 0; row < rowCount(); ++row) any = mark_cancelled(row) || any;
    if (!any) return;
    save();
    Q_EMIT summary_changed();
}

void DownloadList::remove(int row) {
    if (row < 0 || row >= rowCount()) return;
    // Must come before the erase, while the row number still finds the job to stop. The outcome
    // that arrives later finds no row and only cleans up its worker.
    cancel(row);
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
    save();
    Q_EMIT summary_changed();
}

// Clears what the last run left, then queues the id at the end. The old run may still be ending;
// its outcome is ignored once start has recorded a new run.
void DownloadList::retry(int row) {
    if (row < 0 || row >= rowCount()) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (item.state != ItemState::Failed && item.state != ItemState::Cancelled) return;
    item.state = ItemState::Waiting;
    item.error.clear();
    item.percent = 0.0;
    item.files.clear();
    item.size = 0;
    item.finished_at = {};
    // Counts the row in this session's summary again.
    item.restored = false;
    queue_.push_back(item.id);
    changed(static_cast<std::size_t>(row));
    save();
    start_next();
    Q_EMIT summary_changed();
}

void DownloadList::download_again(int row) {
    if (row < 0 || row >= rowCount()) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (!is_saved(item.state)) return;
    item.state = ItemState::Failed;  // through retry's path, without its state check
    retry(row);
}

void DownloadList::clear_finished() {
    // From the end, so that an erase shifts only rows already looked at.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (!is_finished(items_[static_cast<std::size_t>(row)].state)) continue;
        beginRemoveRows({}, row, row);
        items_.erase(items_.begin() + row);
        endRemoveRows();
    }
    save();
    Q_EMIT summary_changed();
}

// Rows restored from the store are left out until retried. A finished row counts as 1 however it
// ended, an active one by its percent, the rest as 0: one finished, one active at 50 and two
// waiting give 1.5 / 4 = 0.375.
ListSummary DownloadList::summary() const {
    ListSummary summary;
    double progress = 0.0;
    for (const ListItem& item : items_) {
        if (item.restored) continue;
        ++summary.total;
        switch (item.state) {
            case ItemState::SavedUnconverted:
                ++summary.unconverted;
                ++summary.done;
                break;
            case ItemState::Saved:
            case ItemState::AlreadyThere:
                ++summary.done;
                break;
            case ItemState::Failed:
            case ItemState::NotALink:
                ++summary.failed;
                break;
            case ItemState::Cancelled:
                ++summary.cancelled;
                break;
            case ItemState::Waiting:
                ++summary.waiting;
                break;
            case ItemState::Downloading:
            case ItemState::Converting:
                ++summary.running;
                break;
        }
        progress += is_finished(item.state) ? 1.0 : is_active(item.state) ? item.percent / 100.0 : 0.0;
    }
    summary.fraction = summary.total > 0 ? progress / summary.total : 0.0;
    return summary;
}

// Values below 1 become 1, since 0 would stall the queue. Lowering the limit stops no running row;
// raising it starts waiting ones now.
void DownloadList::set_max_running(int count) {
    max_running_ = std::max(1, count);
    start_next();
}

void DownloadList::set_store(const QString& path) {
    store_path_ = path;
    load();
}

// Stored rows get new ids from this session's counter, so they cannot clash with rows already
// listed. A store that yields no rows leaves the list as it is.
void DownloadList::load() {
    std::vector<ListItem> stored = load_items(store_path_);
    if (stored.empty()) return;
    beginInsertRows({}, 0, static_cast<int>(stored.size()) - 1);
    for (ListItem& item : stored) {
        item.id = next_id_++;
        item.restored = true;
        // Nothing starts by itself after a restart: what was under way is offered for a retry.
        if (!is_finished(item.state)) item.state = ItemState::Cancelled;
        item.percent = is_saved(item.state) ? 100.0 : 0.0;
    }
    // Existing rows move down, but queue_ and current_run_ hold ids and stay valid.
    items_.insert(items_.begin(), std::make_move_iterator(stored.begin()),
                  std::make_move_iterator(stored.end()));
    endInsertRows();
    Q_EMIT summary_changed();
}

// A timer already running is not restarted, so a steady stream of finishing rows cannot push the
// write back: it comes about SAVE_DELAY_MS after the first of them.
void DownloadList::save_soon() {
    if (!store_path_.isEmpty() && !save_timer_.isActive()) save_timer_.start();
}

void DownloadList::save() {
    // This write covers the deferred one too, so the timer must not fire for it again.
    save_timer_.stop();
    if (store_path_.isEmpty()) return;
    try {
        save_items(store_path_, items_);
    } catch (const std::exception&) {
        // The list goes on without its store; the next change tries again.
    }
}

// cancel_all has emptied the queue, so no new row starts here. The workers are only waited for;
// joining is left to on_outcome or the destructor.
bool DownloadList::stop_all(std::chrono::milliseconds limit) {
    cancel_all();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all_ended = true;
    for (auto& [id, worker] : workers_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // All workers share one deadline: with a limit of 3000 ms, if the first takes 2000, the
        // next has 1000. Once it has passed, the wait is 0 ms and only asks whether the job has
        // finished.
        if (!worker.job->wait_finished(std::max(left, std::chrono::milliseconds(0)))) all_ended = false;
    }
    return all_ended;
}

// Names no roles, which tells views that any of the row's data may have changed.
void DownloadList::changed(std::size_t index_in_list) {
    const QModelIndex changed_index = index(static_cast<int>(index_in_list));
    Q_EMIT dataChanged(changed_index, changed_index);
}

}  // namespace download
