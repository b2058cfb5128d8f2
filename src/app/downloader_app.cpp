#include "downloader_app.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <thread>

#include "app_constants.h"
#include "bot_supervisor.h"
#include "dialogs.h"
#include "engine_output.h"
#include "log_pump.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "words.h"

namespace {

constexpr int FEISHU_AUTO_START_MS = 700;
constexpr int ENGINE_MAINTENANCE_MS = 1600;
constexpr int PROGRESS_STEPS = 1000;  // the bar's integer range standing for 0..1
// Longest wait for the workers when the window closes: their children get a grace, then are killed.
constexpr std::chrono::milliseconds WORKER_STOP_LIMIT{5000};

}  // namespace

WindowFit window_fit(const QSize& available) {
    // Room for the title bar and frame that the available area still has to hold.
    constexpr int FRAME_WIDTH = 16;
    constexpr int FRAME_HEIGHT = 48;
    const int width = std::max(320, available.width() - FRAME_WIDTH);
    const int height = std::max(240, available.height() - FRAME_HEIGHT);
    WindowFit fit;
    fit.minimum = QSize(std::min(800, width), std::min(680, height));
    fit.initial = QSize(std::min(940, width), std::min(800, height));
    return fit;
}

DownloaderApp::DownloaderApp(Startup startup, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("DownloaderApp"));
    config_dir = platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME);
    feishu_config_path = QDir(config_dir).filePath(QStringLiteral("feishu.json"));
    settings_path = QDir(config_dir).filePath(QStringLiteral("settings.json"));
    // The language comes first: every text below depends on it.
    language_ = settings_manager::load_language(settings_path);
    bot_ = new BotSupervisor(feishu_config_path,
                             _t(QStringLiteral("未连接"), QStringLiteral("Not connected")), this);
    connect(bot_, &BotSupervisor::output_line, this,
            [this](const QString& line) { events.put(UiEvent::feishu_log(line)); });
    download_dir_ = settings_manager::load_download_dir(settings_path,
                                                        bot_settings::load(feishu_config_path).download_dir);
    _last_persisted_download_dir = download_dir_;
    iphone_compatible_ = settings_manager::load_iphone_compatible(settings_path);
    // Once per window, not per link: the answer decides the iPhone box and every row's formats.
    try {
        ffmpeg_dir_ = media_compat::ffmpeg_location();
    } catch (const std::exception&) {
        // A shipped copy that cannot be made executable counts as none.
    }
    quality_ = _quality_values().front();
    browser_ = _none_browser();
    status_text_ = _t(QStringLiteral("等待添加链接"), QStringLiteral("Waiting for links"));
    progress_text_ = QStringLiteral("0%");

    setWindowTitle(_app_name());
    fit_to_screen();

    download_list = new download::DownloadList(
        [this](const download::ItemRequest& request, JobControl& job, const download::ItemReports& reports) {
            return list_runner_ ? list_runner_(request, job, reports) : _run_item(request, job, reports);
        },
        this);
    words::use_language(language_);
    download_list->set_store(QDir(config_dir).filePath(QStringLiteral("download_list.jsonl")));
    connect(download_list, &download::DownloadList::summary_changed, this, &DownloaderApp::_update_overall);
    // Engine lines reach the Details log through the pump, which batches floods.
    connect(
        download_list, &download::DownloadList::line_logged, this,
        [this](std::uint64_t, const QString& line) { events.put(UiEvent::log(words::engine_line(line))); });
    connect(download_list, &download::DownloadList::item_finished, this, &DownloaderApp::_log_item_finished);

    pump_ = new LogPump(events, this);
    pump_->set_busy([this] { return job_running() || bot_->running(); });
    connect(pump_, &LogPump::status_received, this, &DownloaderApp::_show_queued_status);
    _build_ui();
    _update_overall();

    notice_timer_ = new QTimer(this);
    notice_timer_->setSingleShot(true);
    connect(notice_timer_, &QTimer::timeout, this, [this] {
        notice_text_.clear();
        if (notice_label_) notice_label_->setVisible(false);
    });
    if (startup == Startup::Full) {
        QTimer::singleShot(FEISHU_AUTO_START_MS, bot_, &BotSupervisor::auto_start);
        QTimer::singleShot(ENGINE_MAINTENANCE_MS, this, &DownloaderApp::_start_engine_maintenance);
    }
}

DownloaderApp::~DownloaderApp() {
    // The field loses its focus while the children go; that must not save a half-destroyed window.
    if (path_entry) path_entry->removeEventFilter(this);
    bot_->release();
    // Every row's worker ends with the window: its children are ended, and the threads are joined
    // (by the list going) before the members they use go.
    _stop_workers(WORKER_STOP_LIMIT);
    delete download_list;
    download_list = nullptr;
    maintenance_thread_.join();
    // Nothing puts any more; the pump goes before the queue it drains.
    delete pump_;
    pump_ = nullptr;
}

// ---- bound values ----

QString DownloaderApp::language() const { return _read(language_); }

QString DownloaderApp::quality() const { return _read(quality_); }

void DownloaderApp::set_quality(const QString& value) {
    _store(quality_, value);
    if (quality_box_ && quality_box_->currentText() != value) quality_box_->setCurrentText(value);
}

QString DownloaderApp::browser() const { return _read(browser_); }

void DownloaderApp::set_browser(const QString& value) {
    _store(browser_, value);
    if (browser_box_ && browser_box_->currentText() != value) browser_box_->setCurrentText(value);
}

bool DownloaderApp::audio_only() const { return _read(audio_only_); }

void DownloaderApp::set_audio_only(bool value) {
    _store(audio_only_, value);
    if (audio_check_) audio_check_->setChecked(value);
}

bool DownloaderApp::subtitle() const { return _read(subtitle_); }

void DownloaderApp::set_subtitle(bool value) {
    _store(subtitle_, value);
    if (subtitle_check_) subtitle_check_->setChecked(value);
}

bool DownloaderApp::iphone_compatible() const { return _read(iphone_compatible_); }

void DownloaderApp::set_iphone_compatible(bool value) {
    _store(iphone_compatible_, value);
    if (iphone_check_) iphone_check_->setChecked(value);
}

QString DownloaderApp::status_text() const { return _read(status_text_); }

void DownloaderApp::set_status_text(const QString& value) {
    _store(status_text_, value);
    if (status_label_) status_label_->setText(value);
}

QString DownloaderApp::progress_text() const { return _read(progress_text_); }

void DownloaderApp::set_progress_text(const QString& value) {
    _store(progress_text_, value);
    if (percent_label_) percent_label_->setText(value);
}

QString DownloaderApp::download_dir() const { return _read(download_dir_); }

void DownloaderApp::set_download_dir(const QString& value) {
    _store(download_dir_, value);
    if (path_entry && path_entry->text() != value) path_entry->setText(value);
}

double DownloaderApp::progress_value() const {
    if (!progress) return 0.0;
    return static_cast<double>(progress->value()) / PROGRESS_STEPS;
}

void DownloaderApp::set_progress_value(double fraction) {
    if (!progress) return;
    if (!std::isfinite(fraction)) fraction = 0.0;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    progress->setRange(0, PROGRESS_STEPS);
    progress->setValue(static_cast<int>(std::lround(clamped * PROGRESS_STEPS)));
}

void DownloaderApp::fit_to_screen() {
    // The usual least size, unless the screen is smaller: then the content scrolls instead of the
    // window reaching past the screen's edge.
    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
    const WindowFit fit = window_fit(available.size());
    setMinimumSize(fit.minimum);
    resize(fit.initial);
}

// ---- the bot settings file ----

bot_settings::BotSettings DownloaderApp::_load_feishu_config() const {
    bot_settings::BotSettings config = bot_settings::load(feishu_config_path);
    // The window's folder wins over whatever the bot file held.
    config.download_dir = download_dir();
    return config;
}

void DownloaderApp::_write_feishu_config(const bot_settings::BotSettings& config) {
    const QString folder = _save_download_dir(download_dir());
    set_download_dir(folder);
    _last_persisted_download_dir = folder;
    bot_settings::BotSettings copy = config;
    copy.download_dir = folder;
    bot_settings::save(feishu_config_path, copy);
}

QString DownloaderApp::_save_download_dir(const QString& value) {
    const QString folder = settings_manager::save_download_dir(settings_path, value);
    bot_settings::mirror_download_dir(feishu_config_path, folder);
    return folder;
}

// ---- the log ----

void DownloaderApp::_poll_events() { pump_->poll(); }

void DownloaderApp::_append_log(const QString& text) { pump_->append({text}); }

void DownloaderApp::_flush_log_file() { pump_->flush_file(); }

void DownloaderApp::_clear_log() {
    if (log) log->clear();
}

void DownloaderApp::_show_log_link(const QString& href) {
    const QUrl url(href);
    if (url.isLocalFile()) dialogs::show_in_file_manager(this, url.toLocalFile());
}

// ---- closing ----

bool DownloaderApp::_prepare_close() {
    if (job_running()) {
        const bool quit = dialogs::question(
            this, _app_name(),
            _t(QStringLiteral("下载仍在进行，确定要退出吗？"),
               QStringLiteral("A download is still running. Are you sure you want to quit?")));
        if (!quit) return false;
    }
    _persist_download_dir(false, false);
    bot_->stop();
    // The engine and a conversion end (the conversion removes its temporary) before the window goes;
    // downloaded files stay.
    _stop_workers(WORKER_STOP_LIMIT);
    return true;
}

void DownloaderApp::_on_close() { close(); }

void DownloaderApp::closeEvent(QCloseEvent* event) {
    if (closing_ || _prepare_close()) {
        closing_ = true;
        pump_->stop();
        event->accept();
    } else {
        event->ignore();
    }
}
