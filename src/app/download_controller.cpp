#include "download_controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <cmath>
#include <iterator>

#include "app_constants.h"
#include "app_files.h"
#include "app_settings.h"
#include "dialogs.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "error_causes.h"
#include "errors.h"
#include "folder_setting.h"
#include "link_job.h"
#include "log_pump.h"
#include "media_compat.h"
#include "words.h"

namespace {

// The quality box's entries, in their order (MainWindow::quality_values), whatever their language.
download::Quality quality_at(int index) {
    constexpr download::Quality QUALITIES[] = {download::Quality::Best, download::Quality::Max1080,
                                               download::Quality::Max720, download::Quality::Max480};
    return index > 0 && index < int(std::size(QUALITIES)) ? QUALITIES[index] : download::Quality::Best;
}

constexpr int PROGRESS_STEPS = 1000;  // the bar's integer range standing for 0..1

}  // namespace

DownloadController::DownloadController(EventQueue& events, LogPump& pump, FolderSetting& folder,
                                       const QString& ffmpeg_dir, const QString& store, QWidget* window)
    : QObject(window),
      events_(events),
      pump_(pump),
      folder_(folder),
      ffmpeg_dir_(ffmpeg_dir),
      window_(window) {
    download_list_ = new download::DownloadList(
        download::JobQueue::SharedRunner(
            [this](const download::SharedRun& run, JobControl& job) { run_items(run, job); }),
        this);
    download_list_->set_store(store);
    download_list_->set_transfer([this] { return transfer(); });
    connect(download_list_, &download::DownloadList::summary_changed, this,
            &DownloadController::update_overall);
    // Engine lines reach the Details log through the pump, which batches floods.
    connect(
        download_list_, &download::DownloadList::line_logged, this,
        [this](std::uint64_t, const QString& line) { events_.put(UiEvent::log(words::engine_line(line))); });
    connect(download_list_, &download::DownloadList::item_finished, this,
            &DownloadController::log_item_finished);
    connect(download_list_, &download::DownloadList::step_taken, this, &DownloadController::log_step);
    connect(download_list_, &download::DownloadList::conversion_failed, this,
            &DownloadController::log_conversion_failed);
    connect(download_list_, &QAbstractItemModel::dataChanged, this, &DownloadController::watch_rows);
    connect(download_list_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    notes_.erase(download_list_->item(row).id);
                    converting_.erase(download_list_->item(row).id);
                }
            });
}

DownloadController::~DownloadController() {
    // Longest wait: the workers' children get a grace, then are killed.
    stop_workers(std::chrono::milliseconds(5000));
    // The threads are joined by the list going, before the members they use go.
    delete download_list_;
    download_list_ = nullptr;
}

void DownloadController::set_controls(const Controls& controls) { controls_ = controls; }

bool DownloadController::running() const { return download_list_ && download_list_->busy(); }

void DownloadController::set_list_runner(download::DownloadList::Runner runner) {
    download_list_->use_runner(std::move(runner));
}

bool DownloadController::stop_workers(std::chrono::milliseconds limit) {
    return !download_list_ || download_list_->stop_all(limit);
}

download::DownloadOptions DownloadController::item_options() const {
    download::DownloadOptions options;
    options.folder = folder_.value();
    options.quality = quality_at(controls_.quality->currentIndex());
    options.browser = download::browser_from_name(controls_.browser->currentText());
    options.audio_only = controls_.audio_only->isChecked();
    options.subtitle = controls_.subtitle->isChecked();
    options.iphone_compatible = controls_.iphone_compatible->isChecked();
    options.phone_formats_first = options.iphone_compatible;
    const download::Transfer now = transfer();
    options.speed_limit = now.speed_limit;
    options.proxy = now.proxy;
    return options;
}

std::optional<QString> DownloadController::ready_folder() {
    const std::optional<QString> folder = folder_.persist();
    if (!folder) return std::nullopt;
    try {
        app::make_folder(*folder);
    } catch (const tovalo::AppError& error) {
        dialogs::critical(window_, app::app_name(),
                          tr("Could not create the download folder:\n%1").arg(error.message()));
        return std::nullopt;
    }
    return folder;
}

download::Transfer DownloadController::transfer() const {
    download::Transfer transfer;
    if (settings_) {
        transfer.speed_limit = settings_->get(AppSettings::Key::SpeedLimit).toLongLong();
        transfer.proxy = settings_->get(AppSettings::Key::Proxy).toString();
    }
    return transfer;
}

void DownloadController::start() {
    static const QRegularExpression line_break(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines;
    for (const QString& line : controls_.links->toPlainText().split(line_break)) {
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    }
    if (lines.isEmpty()) {
        Q_EMIT notice(tr("Paste at least one video link first."), true);
        return;
    }
    if (add_links(lines) > 0) controls_.links->clear();
}

int DownloadController::add_links(const QStringList& links) {
    if (links.isEmpty()) return 0;
    const std::optional<QString> folder = ready_folder();
    if (!folder) return 0;
    download::DownloadOptions options = item_options();
    options.folder = *folder;
    const std::vector<std::uint64_t> ids = download_list_->add(links, options);
    // Rows that end as they are added (already there, no link) say so in Details like any other.
    for (const std::uint64_t id : ids) {
        const int row = download_list_->row_of(id);
        if (row >= 0 && download::is_finished(download_list_->item(row).state)) log_item_finished(id);
    }
    if (controls_.tabs) controls_.tabs->setCurrentIndex(0);
    Q_EMIT notice(tr("Added %1 link(s) to the list.").arg(ids.size()), false);
    return static_cast<int>(ids.size());
}

bool DownloadController::has_link(const QString& link) const {
    const QString wanted = link.trimmed();
    for (int row = 0; row < download_list_->rowCount(); ++row) {
        if (download_list_->item(row).request.link == wanted) return true;
    }
    return false;
}

QString DownloadController::note(std::uint64_t id) const {
    const auto found = notes_.find(id);
    return found == notes_.end() ? QString() : found->second;
}

QString DownloadController::row_name(int row) const {
    const download::ListItem& item = download_list_->item(row);
    return item.title.isEmpty() ? item.request.link : item.title;
}

void DownloadController::log_step(std::uint64_t id, download::RetryStep step) {
    const int row = download_list_->row_of(id);
    if (row < 0) return;
    QString text;
    switch (step) {
        case download::RetryStep::Anonymous:
            text = tr("Browser login unavailable; downloading anonymously instead");
            break;
        case download::RetryStep::Updating:
            text = tr("Instagram returned an unexpected response. Checking compatibility updates…");
            break;
        case download::RetryStep::Rerun:
            text = tr("Compatibility update complete. Retrying the Instagram link…");
            break;
    }
    // The anonymous retry is what the row's result rests on: it stays on the row; an update's steps
    // pass.
    if (step == download::RetryStep::Anonymous) notes_[id] = text;
    //: A row's name, then what happened to it.
    pump_.append({tr("%1: %2").arg(row_name(row), text)});
    const QModelIndex index = download_list_->index(row);
    Q_EMIT download_list_->dataChanged(index, index);
}

void DownloadController::log_conversion_failed(std::uint64_t id, const QString& path, const QString& error) {
    const int row = download_list_->row_of(id);
    if (row < 0) return;
    converting_.erase(id);
    pump_.append(
        {tr("iPhone conversion failed: %1 (%2)").arg(QFileInfo(path).fileName(), words::error(error))});
}

void DownloadController::watch_rows(const QModelIndex& first, const QModelIndex& last) {
    for (int row = first.row(); row <= last.row(); ++row) {
        const download::ListItem& item = download_list_->item(row);
        if (item.state == download::ItemState::Converting && converting_.insert(item.id).second) {
            media_compat::Notice converting;
            converting.kind = media_compat::Notice::Converting;
            converting.file = row_name(row);
            pump_.append({words::media_notice(converting)});
        } else if (item.state == download::ItemState::Waiting) {
            // A retried row starts over: what its last run went through is gone with it.
            notes_.erase(item.id);
            converting_.erase(item.id);
        }
    }
}

void DownloadController::cancel() {
    // Workers end their engines when they see the flag; the UI thread never touches the processes.
    if (download_list_ && download_list_->busy()) {
        download_list_->cancel_all();
        pump_.append({tr("All downloads cancelled.")});
    }
}

void DownloadController::set_status_text(const QString& text) {
    if (controls_.status) controls_.status->setText(text);
}

void DownloadController::set_progress_value(double fraction) {
    QProgressBar* progress = controls_.progress;
    if (!progress) return;
    if (!std::isfinite(fraction)) fraction = 0.0;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    progress->setRange(0, PROGRESS_STEPS);
    progress->setValue(static_cast<int>(std::lround(clamped * PROGRESS_STEPS)));
}

void DownloadController::update_overall() {
    if (!download_list_) return;
    QProgressBar* progress = controls_.progress;
    QLabel* percent_label = controls_.percent;
    const download::ListSummary summary = download_list_->summary();
    const bool busy = summary.busy();
    if (controls_.cancel) controls_.cancel->setEnabled(busy);
    // One of the two shows at a time: Pause all while rows run or wait, else Resume all for paused rows,
    // those left paused when the program last closed too.
    const int paused = summary.paused + summary.paused_earlier;
    if (controls_.pause_all) {
        controls_.pause_all->setEnabled(busy);
        controls_.pause_all->setVisible(busy || paused == 0);
    }
    if (controls_.resume_all) {
        controls_.resume_all->setEnabled(paused > 0);
        controls_.resume_all->setVisible(!busy && paused > 0);
    }
    // Rows running or waiting keep the pump's passes going until they end.
    if (busy) pump_.wake();
    const bool ended = was_busy_ && !busy;
    was_busy_ = busy;
    if (summary.total == 0) {
        set_progress_value(0.0);
        if (percent_label) percent_label->setText(QStringLiteral("0%"));
        window_->setWindowTitle(app::app_name());
        if (progress) progress->setProperty("warning", false);
        // History alone is no work of this session: the status line waits for links.
        set_status_text(tr("Waiting for links"));
    } else {
        set_progress_value(summary.fraction);
        const int percent = static_cast<int>(std::floor(summary.fraction * 100.0 + 1e-6));
        // A run that ended short of its links says so in the status line; a full "100%" beside it
        // would claim the opposite.
        const bool short_of = !busy && summary.done < summary.total;
        if (percent_label) percent_label->setText(short_of ? QString() : QStringLiteral("%1%").arg(percent));
        // The overall share in the title, so that it shows in the task bar while rows run.
        window_->setWindowTitle(busy ? QStringLiteral("%1% · %2").arg(percent).arg(app::app_name())
                                     : app::app_name());
        // Amber, not a blue full bar, when something failed.
        if (progress) progress->setProperty("warning", !busy && summary.failed > 0);
        if (busy) {
            set_status_text(tr("Downloading %1 · %2 waiting").arg(summary.running).arg(summary.waiting));
        } else {
            set_status_text(words::summary(summary));
        }
        // Rows paused by the user are no end of the list.
        if (ended && summary.paused == 0) Q_EMIT list_finished(words::summary(summary), summary.failed > 0);
    }
    if (progress) {
        progress->style()->unpolish(progress);
        progress->style()->polish(progress);
    }
    if (percent_label) {
        percent_label->setProperty("warning", progress && progress->property("warning").toBool());
        percent_label->style()->unpolish(percent_label);
        percent_label->style()->polish(percent_label);
    }
}

void DownloadController::show_queued_status(const QString& text) {
    set_status_text(text);
    // The pump delivers a row's last engine notice after the row's end may already have set the
    // summary ("正在安装…" left standing over a failed row): the list's state wins then.
    // An idle notice (engine maintenance with no rows of this session) stays.
    if (!running() && download_list_->summary().total > 0) update_overall();
}

void DownloadController::log_item_finished(std::uint64_t id) {
    const int row = download_list_->row_of(id);
    if (row < 0) return;
    const download::ListItem& item = download_list_->item(row);
    const bool zh = words::chinese();
    const QString name = item.title.isEmpty() ? item.request.link : item.title;
    QString line = words::state(item.state) + QStringLiteral("：") + name;
    if (!zh) line = words::state(item.state) + QStringLiteral(": ") + name;
    if (converting_.erase(id) > 0 && item.state == download::ItemState::Saved && !item.files.isEmpty()) {
        media_compat::Notice converted;
        converted.kind = media_compat::Notice::Converted;
        converted.file = QFileInfo(item.files.first()).fileName();
        pump_.append({words::media_notice(converted)});
    }
    if (!item.files.isEmpty()) {
        pump_.append({line + QStringLiteral(" → ") + item.files.first()}, {{0, item.files.first()}});
    } else {
        pump_.append({line});
    }
    const QString reason = download::kept_error(item.problem, item.error);
    if (!reason.isEmpty()) {
        // A failed row's engine line is in the log already; an unconverted file's reason is not.
        if (item.state == download::ItemState::SavedUnconverted)
            pump_.append({QStringLiteral("  ") + words::error(reason)});
        if (const auto fix = words::fix_line(reason)) pump_.append({*fix});
    }
}

void DownloadController::run_items(const download::SharedRun& run, JobControl& job) {
    download::LinkEnvironment environment;
    // Installing the engine may take a while: its messages go to the status line.
    environment.engine_prefix = [this] {
        return engine_manager::find_or_install_engine([this](const engine_manager::Notice& notice) {
            // On the status line while it lasts, in Details for good.
            events_.put(UiEvent::log(words::engine_notice(notice)));
            events_.put(UiEvent::status(words::engine_notice(notice)));
        });
    };
    environment.ffmpeg_dir = ffmpeg_dir_;
    environment.force_update = [this] {
        return engine_manager::check_for_engine_update(
            [this](const engine_manager::Notice& notice) {
                events_.put(UiEvent::log(words::engine_notice(notice)));
            },
            true);
    };
    environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, {}, stop);
    };
    download::run_shared(run, job, environment);
}
