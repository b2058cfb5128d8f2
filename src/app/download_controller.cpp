#include "download_controller.h"

#include <QCheckBox>
#include <QComboBox>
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
        [this](const download::DownloadRequest& request, JobControl& job,
               const download::LinkReports& reports) {
            return list_runner_ ? list_runner_(request, job, reports) : run_item(request, job, reports);
        },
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
    list_runner_ = std::move(runner);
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
    const std::optional<QString> folder = folder_.persist();
    if (!folder) return;
    try {
        app::make_folder(*folder);
    } catch (const tovalo::AppError& error) {
        dialogs::critical(window_, app::app_name(),
                          tr("Could not create the download folder:\n%1").arg(error.message()));
        return;
    }
    download::DownloadOptions options = item_options();
    options.folder = *folder;
    download_list_->add(lines, options);
    controls_.links->clear();
    if (controls_.tabs) controls_.tabs->setCurrentIndex(0);
    Q_EMIT notice(tr("Added %1 link(s) to the list.").arg(lines.size()), false);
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
    // Rows running or waiting keep the pump's passes going until they end.
    if (busy) pump_.wake();
    if (summary.total == 0) {
        set_progress_value(0.0);
        if (percent_label) percent_label->setText(QStringLiteral("0%"));
        window_->setWindowTitle(app::app_name());
        if (progress) progress->setProperty("warning", false);
    } else {
        set_progress_value(summary.fraction);
        const int percent = static_cast<int>(std::floor(summary.fraction * 100.0 + 1e-6));
        if (percent_label) percent_label->setText(QStringLiteral("%1%").arg(percent));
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
    if (!running()) update_overall();
}

void DownloadController::log_item_finished(std::uint64_t id) {
    const int row = download_list_->row_of(id);
    if (row < 0) return;
    const download::ListItem& item = download_list_->item(row);
    const bool zh = words::chinese();
    const QString name = item.title.isEmpty() ? item.request.link : item.title;
    QString line = words::state(item.state) + QStringLiteral("：") + name;
    if (!zh) line = words::state(item.state) + QStringLiteral(": ") + name;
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

download::LinkOutcome DownloadController::run_item(const download::DownloadRequest& request, JobControl& job,
                                                   const download::LinkReports& reports) {
    download::LinkEnvironment environment;
    // Installing the engine may take a while: its messages go to the status line.
    environment.engine_prefix = [this] {
        return engine_manager::find_or_install_engine([this](const engine_manager::Notice& notice) {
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
    return download::run_link(request, job, environment, reports);
}
