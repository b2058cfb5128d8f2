/*
 * Keeps the rows of a list model, hands waiting rows to a job queue and applies what their runs
 * report. A row is known by its id and each run of it by a fresh token; reports carry both, so
 * those of a run the row no longer owns are dropped. Reports reach the rows on the list's own
 * thread, which is why the row data needs no lock. Pausing, resuming and cancelling go through the
 * mark methods, which change one row and leave the saving and the summary signal to the caller, so
 * that an action on many rows does both once.
 */
#include "download_list.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>

#include "list_store.h"

namespace download {
namespace {

// Outcomes that arrive within this time share one write of the store.
constexpr int SAVE_DELAY_MS = 500;

qint64 total_size(const QStringList& files) {
    qint64 size = 0;
    // A file that is gone adds 0.
    for (const QString& file : files) size += QFileInfo(file).size();
    return size;
}

// Compares absolute, cleaned paths as text: with /home as the working directory, a/../b equals
// /home/b. Symbolic links are not resolved, so two routes to one folder count as different.
bool same_folder(const QString& a, const QString& b) {
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

bool all_exist(const QStringList& files) {
    // The empty case is tested first because all_of is true for an empty list, and a row without
    // files has no copy to offer.
    return !files.isEmpty() && std::all_of(files.begin(), files.end(),
                                           [](const QString& file) { return QFileInfo::exists(file); });
}

}  // namespace

// The other constructor first makes a queue with an empty runner. Nothing has been submitted to
// it, so use_runner can replace it at once.
DownloadList::DownloadList(Runner runner, QObject* parent) : DownloadList(JobQueue::SharedRunner{}, parent) {
    use_runner(std::move(runner));
}

DownloadList::DownloadList(JobQueue::SharedRunner runner, QObject* parent) : QAbstractListModel(parent) {
    // The factory keeps the runner, because a queue's slot count is fixed and another count needs
    // a new queue with the same runner.
    make_queue_ = [runner = std::move(runner)](int slots) {
        return std::make_unique<JobQueue>(slots, runner);
    };
    queue_ = make_queue_(max_running_);
    save_timer_.setSingleShot(true);
    save_timer_.setInterval(SAVE_DELAY_MS);
    connect(&save_timer_, &QTimer::timeout, this, [this] { save(); });
}

DownloadList::~DownloadList() {
    // Stops the runs and joins the queue's threads while this object can still take their last posts.
    queue_.reset();
    // An active timer means a change not yet handed to the writer, and the timer will not fire any
    // more. This has to come before the writer is destroyed, as save passes the rows to it.
    if (save_timer_.isActive()) save();
    writer_.reset();  // what it still has to write is on disk before the list is gone
}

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
        case PartialFilesRole:
            return item.partial_files;
        default:
            return {};
    }
}

QHash<int, QByteArray> DownloadList::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    // Only these of the list's own roles can be read by name; the others are asked for by number.
    names.insert(LinkRole, "link");
    names.insert(TitleRole, "title");
    names.insert(StateRole, "state");
    names.insert(PercentRole, "percent");
    return names;
}

// Reports carry the id and look the row up again each time, since rows move when others are
// removed or restored ones are put in front. Gives -1 for a row that has been removed.
int DownloadList::row_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// Rows are built aside first, so that the model announces one insertion with its exact count.
// Blank lines are skipped, and text that is no link still gets a row, in the NotALink state.
// Returns the new ids in the order of the lines.
std::vector<std::uint64_t> DownloadList::add(const QStringList& lines, const DownloadOptions& options) {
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
                // The search runs from the newest row back and compares link and folder. It looks
                // only at rows already in the list, not at the others added in this call.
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
                // The newest match decides alone: if it failed, the link is downloaded again even
                // when an older row was saved.
                break;
            }
        }
        added.push_back(std::move(item));
    }
    if (added.empty()) return {};
    std::vector<std::uint64_t> ids;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (ListItem& item : added) {
        ids.push_back(item.id);
        items_.push_back(std::move(item));
    }
    endInsertRows();
    {
        // Begun together, the new rows can share engine runs from the first.
        const auto hold = queue_->hold_starts();
        for (std::size_t index = static_cast<std::size_t>(first); index < items_.size(); ++index) {
            if (items_[index].state == ItemState::Waiting) submit(index);
        }
    }
    save();
    Q_EMIT summary_changed();
    return ids;
}

// Starts a new run for the row under a new token, which takes the row away from any earlier run.
// The caller sets the state to Waiting first, or on_started would ignore the start.
void DownloadList::submit(std::size_t index) {
    ListItem& item = items_[index];
    // Asked at every submit, so a retried or resumed row runs with the present speed limit and
    // proxy; its other options stay as they were added.
    if (transfer_) {
        const Transfer transfer = transfer_();
        item.request.options.speed_limit = transfer.speed_limit;
        item.request.options.proxy = transfer.proxy;
    }
    const std::uint64_t id = item.id;
    const std::uint64_t token = next_token_++;
    // Set before the queue gets the request: the start may be reported on this thread from within
    // the queue's submit, and on_started drops a token that is not current.
    current_token_[id] = token;
    // Reports cross to the UI thread as queued calls; once the list is gone they are dropped.
    auto post = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    RequestHandlers handlers;
    // Rows that start as they are added show it at once, not after a pass of the event loop.
    handlers.started = [this, post, id, token] {
        if (QThread::currentThread() == thread())
            on_started(id, token);
        else
            post([this, id, token] { on_started(id, token); });
    };
    handlers.reports.title = [this, post, id, token](const QString& title) {
        post([this, id, token, title] { on_title(id, token, title); });
    };
    handlers.reports.progress = [this, post, id, token](const ParsedProgress& progress) {
        post([this, id, token, progress] { on_progress(id, token, progress); });
    };
    handlers.reports.converting = [this, post, id, token] {
        post([this, id, token] { on_converting(id, token); });
    };
    handlers.reports.step = [this, post, id, token](RetryStep step) {
        post([this, id, token, step] {
            if (current(id, token)) Q_EMIT step_taken(id, step);
        });
    };
    handlers.reports.conversion_failed = [this, post, id, token](const QString& path, const QString& error) {
        post([this, id, token, path, error] {
            if (current(id, token)) Q_EMIT conversion_failed(id, path, error);
        });
    };
    handlers.reports.line = [this, post, id, token](const QString& line) {
        post([this, id, token, line] {
            if (current(id, token)) Q_EMIT line_logged(id, line);
        });
    };
    // The outcome is queued even when it comes from this thread, so on_outcome runs after submit
    // has noted the request id and can erase it.
    handlers.finished = [this, post, id, token](const LinkOutcome& outcome) {
        post([this, id, token, outcome] { on_outcome(id, token, outcome); });
    };
    const RequestId request = queue_->submit(item.request, std::move(handlers));
    // With 0 there is no request to cancel later, so none is noted.
    if (request != 0) request_of_token_[token] = request;
}

// True while this run still owns the row. A retry replaces the token, cancelling a waiting row
// erases it, and so does the outcome; whatever the old run still has queued then has no effect.
bool DownloadList::current(std::uint64_t id, std::uint64_t token) const {
    const auto found = current_token_.find(id);
    return found != current_token_.end() && found->second == token;
}

void DownloadList::on_started(std::uint64_t id, std::uint64_t token) {
    const int row = row_of(id);
    if (row < 0 || !current(id, token)) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    // The start was queued, and the row may have been paused or cancelled before it arrived; that
    // state stays.
    if (item.state != ItemState::Waiting) return;
    // A resumed row keeps how far it had come until its run reports: the run continues from there.
    item.state = ItemState::Downloading;
    item.speed.clear();
    item.eta.clear();
    changed(static_cast<std::size_t>(row));
    Q_EMIT summary_changed();
}

void DownloadList::on_title(std::uint64_t id, std::uint64_t token, const QString& title) {
    const int row = row_of(id);
    if (row < 0 || title.isEmpty() || !current(id, token)) return;
    items_[static_cast<std::size_t>(row)].title = title;
    changed(static_cast<std::size_t>(row));
}

void DownloadList::on_progress(std::uint64_t id, std::uint64_t token, const ParsedProgress& progress) {
    const int row = row_of(id);
    if (row < 0 || !current(id, token)) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    // Progress still in the queue after a pause, a cancel or the start of the conversion must not
    // change the row: it would, for example, pull the 100 set by on_converting back down.
    if (item.state != ItemState::Downloading) return;
    item.percent = progress.percent;
    item.speed = progress.speed;
    item.eta = progress.eta;
    changed(static_cast<std::size_t>(row));
    Q_EMIT summary_changed();
}

void DownloadList::on_converting(std::uint64_t id, std::uint64_t token) {
    const int row = row_of(id);
    if (row < 0 || !current(id, token)) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (item.state != ItemState::Downloading) return;
    item.state = ItemState::Converting;
    item.percent = 100.0;
    changed(static_cast<std::size_t>(row));
}

void DownloadList::on_outcome(std::uint64_t id, std::uint64_t token, const LinkOutcome& outcome) {
    // Done before the token check, so that the entry of a run that was replaced goes too.
    request_of_token_.erase(token);
    const int row = row_of(id);
    // A later run of the row (a retry) owns it now.
    if (!current(id, token)) return;
    current_token_.erase(id);
    // Set when a paused row was resumed before its old run had ended. Example: a row running under
    // token 7 is paused, then resumed and only marked; when 7 reports Cancelled, the row is
    // submitted under token 8. If 7 did save its file, the row simply ends as saved.
    const bool resume_now = resume_after_end_.erase(id) > 0;
    if (row >= 0) {
        ListItem& item = items_[static_cast<std::size_t>(row)];
        const bool saved = is_saved(outcome.state);
        item.partial_files = outcome.partial_files;
        if (resume_now && !saved) {
            submit(static_cast<std::size_t>(row));
            Q_EMIT summary_changed();
            return;
        }
        // A paused row waits for the user, whatever stopped its run, unless its file did arrive.
        if (item.state == ItemState::Paused && !saved) {
            item.speed.clear();
            item.eta.clear();
            changed(static_cast<std::size_t>(row));
            save_soon();
            Q_EMIT summary_changed();
            return;
        }
        // A row the user cancelled stays cancelled unless its file did arrive.
        if (item.state != ItemState::Cancelled || saved) {
            item.state = outcome.state;
            item.problem = outcome.problem;
            item.error = outcome.detail;
        }
        // Files are kept only for a saved outcome, so size and the check for an existing copy rest
        // on finished files alone.
        item.files = saved ? outcome.files : QStringList();
        item.size = total_size(item.files);
        item.percent = saved ? 100.0 : item.percent;
        item.speed.clear();
        item.eta.clear();
        item.finished_at = QDateTime::currentDateTimeUtc();
        changed(static_cast<std::size_t>(row));
        save_soon();
        // Also emitted for a row the user cancelled, once its run has ended; a paused or
        // resubmitted row has returned before this.
        Q_EMIT item_finished(id);
    }
    Q_EMIT summary_changed();
}

// Asks the queue to stop the row's run and drops a planned resume. It reads the state to tell a
// waiting row from a running one, so callers must change the state only afterwards. Without a
// current token there is nothing left to stop.
void DownloadList::stop_request(ListItem& item) {
    resume_after_end_.erase(item.id);
    const auto token = current_token_.find(item.id);
    if (token == current_token_.end()) return;
    const auto request = request_of_token_.find(token->second);
    // A waiting row ends here; a running one hears from its run, which may still save its file.
    if (item.state == ItemState::Waiting) current_token_.erase(token);
    if (request != request_of_token_.end()) queue_->cancel(request->second);
}

void DownloadList::pause(int row) {
    if (!mark_paused(row)) return;
    save();
    Q_EMIT summary_changed();
}

// Pauses a waiting or downloading row and tells whether anything changed. A converting row is left
// to finish. The percentage is kept for a later resume.
bool DownloadList::mark_paused(int row) {
    if (row < 0 || row >= rowCount()) return false;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (item.state != ItemState::Waiting && item.state != ItemState::Downloading) return false;
    // A row marked to resume is still waiting for a run that was already told to stop. Dropping
    // the mark is enough, and the token stays so that the run's outcome still reaches the row.
    if (resume_after_end_.erase(item.id) == 0) stop_request(item);
    item.state = ItemState::Paused;
    item.speed.clear();
    item.eta.clear();
    changed(static_cast<std::size_t>(row));
    return true;
}

void DownloadList::pause_all() {
    bool any = false;
    // Waiting rows go first, or a slot freed by a paused download could start one of them.
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (items_[static_cast<std::size_t>(row)].state == ItemState::Waiting) any = mark_paused(row) || any;
    }
    // The call stands before the or, since the other order would skip the remaining rows after the
    // first success.
    for (int row = 0; row < rowCount(); ++row) any = mark_paused(row) || any;
    if (!any) return;
    save();
    Q_EMIT summary_changed();
}

void DownloadList::resume(int row) {
    if (!mark_resumed(row)) return;
    save();
    Q_EMIT summary_changed();
}

void DownloadList::resume_all() {
    bool any = false;
    for (int row = 0; row < rowCount(); ++row) any = mark_resumed(row) || any;
    if (!any) return;
    save();
    Q_EMIT summary_changed();
}

// Puts a paused row back to Waiting with its percentage and partial files kept. Clearing restored
// makes a row from an earlier session count in the summary again.
bool DownloadList::mark_resumed(int row) {
    if (row < 0 || row >= rowCount()) return false;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (item.state != ItemState::Paused) return false;
    item.state = ItemState::Waiting;
    item.error.clear();
    item.problem = Problem::None;
    item.restored = false;
    changed(static_cast<std::size_t>(row));
    // A current token means the old run has not reported its end. A new run now would work on the
    // same link beside it, so on_outcome starts it later.
    if (current_token_.contains(item.id))
        resume_after_end_.insert(item.id);
    else
        submit(static_cast<std::size_t>(row));
    return true;
}

void DownloadList::cancel(int row) {
    if (!mark_cancelled(row, true)) return;
    save();
    Q_EMIT summary_changed();
}

// A single cancel also takes paused rows; cancel_all passes false and leaves them for a later
// resume. Other finished rows are refused.
bool DownloadList::mark_cancelled(int row, bool paused_too) {
    if (row < 0 || row >= rowCount()) return false;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    const bool paused = item.state == ItemState::Paused;
    if (is_finished(item.state) && !(paused && paused_too)) return false;
    // Pausing has already stopped the request. The state is still the old one here, as
    // stop_request needs it.
    if (!paused) stop_request(item);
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
            any = mark_cancelled(row, false) || any;
    }
    for (int row = 0; row < rowCount(); ++row) any = mark_cancelled(row, false) || any;
    if (!any) return;
    save();
    Q_EMIT summary_changed();
}

void DownloadList::remove(int row) {
    if (row < 0 || row >= rowCount()) return;
    // Cancelled while the row still exists, because the request is found through its id. An
    // outcome that arrives later finds no row and only clears the run's entries.
    cancel(row);
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
    save();
    Q_EMIT summary_changed();
}

// Starts a failed or cancelled row from a clean state at 0 percent. A paused row is resumed
// instead, which keeps its progress; rows in other states, NotALink among them, are left alone.
void DownloadList::retry(int row) {
    if (row < 0 || row >= rowCount()) return;
    ListItem& item = items_[static_cast<std::size_t>(row)];
    if (item.state == ItemState::Paused) return resume(row);
    if (item.state != ItemState::Failed && item.state != ItemState::Cancelled) return;
    item.state = ItemState::Waiting;
    item.error.clear();
    item.problem = Problem::None;
    item.partial_files.clear();
    item.percent = 0.0;
    item.files.clear();
    item.size = 0;
    item.finished_at = {};
    item.restored = false;
    changed(static_cast<std::size_t>(row));
    // The run of a row just cancelled may still be ending; the new token makes its late outcome
    // count for nothing.
    submit(static_cast<std::size_t>(row));
    save();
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
    // From the bottom up, so that a removal does not shift the rows still to be visited.
    for (int row = rowCount() - 1; row >= 0; --row) {
        const ItemState state = items_[static_cast<std::size_t>(row)].state;
        if (!is_finished(state) || state == ItemState::Paused) continue;
        beginRemoveRows({}, row, row);
        items_.erase(items_.begin() + row);
        endRemoveRows();
    }
    save();
    Q_EMIT summary_changed();
}

// Counts the rows of this session by state and averages their progress. SavedUnconverted counts in
// both done and unconverted, so the counters can add up to more than total.
ListSummary DownloadList::summary() const {
    ListSummary summary;
    double progress = 0.0;
    for (const ListItem& item : items_) {
        // Rows loaded from the store stay out of the totals until they are resumed or retried; of
        // these only the paused ones are counted, on their own.
        if (item.restored) {
            if (item.state == ItemState::Paused) ++summary.paused_earlier;
            continue;
        }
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
            case ItemState::Paused:
                ++summary.paused;
                break;
        }
        // A resumed row that waits again still has its part.
        const bool part_done = !is_finished(item.state) || item.state == ItemState::Paused;
        // Unfinished and paused rows add their percentage, ended ones a full 1, failed ones too.
        // One saved row, one at 50 percent and one waiting at 0 give 1.5 / 3 = 0.5.
        progress += part_done ? item.percent / 100.0 : is_finished(item.state) ? 1.0 : 0.0;
    }
    summary.fraction = summary.total > 0 ? progress / summary.total : 0.0;
    return summary;
}

void DownloadList::set_max_running(int count) {
    // At least one slot, also for 0 or a negative count. While the queue is busy it stays as it
    // is, and the number is used for the next queue made.
    max_running_ = std::max(1, count);
    // The queue's slots are fixed with it: a new one, while nothing is in the old.
    if (!queue_->busy()) queue_ = make_queue_(max_running_);
}

void DownloadList::use_runner(Runner runner) {
    make_queue_ = [runner = std::move(runner)](int slots) {
        return std::make_unique<JobQueue>(slots, runner);
    };
    // Replacing a busy queue would end its runs, so the new runner then waits for the next queue
    // made.
    if (!queue_ || !queue_->busy()) queue_ = make_queue_(max_running_);
}

void DownloadList::set_store(const QString& path) {
    // Earlier writes must be on disk first, since load may read the same file.
    if (writer_) writer_->flush();
    store_path_ = path;
    load();
}

// Puts the stored rows in front of those already there, with new ids from this session's counter,
// so an id is not valid across restarts. An empty result changes nothing and emits nothing.
void DownloadList::load() {
    std::vector<ListItem> stored = load_items(store_path_);
    if (stored.empty()) return;
    beginInsertRows({}, 0, static_cast<int>(stored.size()) - 1);
    for (ListItem& item : stored) {
        item.id = next_id_++;
        item.restored = true;
        // Nothing starts by itself after a restart: what was under way is offered for a retry, what
        // was paused waits to be resumed.
        if (!is_finished(item.state)) item.state = ItemState::Cancelled;
        // Only a paused row keeps its stored percentage, because only that one continues from
        // there.
        if (item.state != ItemState::Paused) item.percent = is_saved(item.state) ? 100.0 : 0.0;
    }
    items_.insert(items_.begin(), std::make_move_iterator(stored.begin()),
                  std::make_move_iterator(stored.end()));
    endInsertRows();
    Q_EMIT summary_changed();
}

void DownloadList::save_soon() {
    // A running timer is not started again: a steady flow of outcomes would otherwise put the save
    // off without end.
    if (!store_path_.isEmpty() && !save_timer_.isActive()) save_timer_.start();
}

void DownloadList::save() {
    // This save covers the change the timer was waiting to write. Without a store path the list
    // lives in memory only.
    save_timer_.stop();
    if (store_path_.isEmpty()) return;
    if (!writer_) writer_ = std::make_unique<StoreWriter>();
    writer_->write(store_path_, items_);
}

// Cancels everything but paused rows, then waits for the queue up to the limit and returns its
// answer. Outcomes posted meanwhile are queued, so the rows take them only when the event loop
// runs again.
bool DownloadList::stop_all(std::chrono::milliseconds limit) {
    cancel_all();
    return queue_->wait_idle(static_cast<int>(limit.count()));
}

void DownloadList::flush_store() {
    // Hands over the present rows first, so the flush includes a change still waiting for the
    // timer.
    save();
    if (writer_) writer_->flush();
}

void DownloadList::changed(std::size_t index_in_list) {
    const QModelIndex changed_index = index(static_cast<int>(index_in_list));
    Q_EMIT dataChanged(changed_index, changed_index);
}

}  // namespace download
