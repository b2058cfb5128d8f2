#pragma once
// The main window: owns all window-process state; background work reports through `events`.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bot_settings.h"
#include "download_list.h"
#include "job_control.h"
#include "settings_manager.h"
#include "ui_event.h"
#include "worker_thread.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QTimer;
class BotSupervisor;
class LogPump;
class FeishuSettingsDialog;
class DownloadListPanel;
class QTabWidget;

// The window's least and first size on a screen with `available` room (logical pixels).
struct WindowFit {
    QSize minimum;
    QSize initial;
};
WindowFit window_fit(const QSize& available);

class DownloaderApp : public QMainWindow {
    Q_OBJECT
  public:
    // WindowOnly builds the window without the delayed bot auto-start and engine maintenance, so that
    // tests and the screenshot tool start no network or engine work.
    enum class Startup { Full, WindowOnly };

    explicit DownloaderApp(Startup startup = Startup::Full, QWidget* parent = nullptr);
    ~DownloaderApp() override;

    // ---- texts (safe from any thread) ----
    QString _t(const QString& zh, const QString& en) const;
    QString _app_name() const;
    QStringList _quality_values() const;

    // ---- bound values: thread-safe getters; setters update the controls (UI thread) ----
    QString language() const;
    QString quality() const;
    void set_quality(const QString& value);
    QString browser() const;
    void set_browser(const QString& value);
    bool audio_only() const;
    void set_audio_only(bool value);
    bool subtitle() const;
    void set_subtitle(bool value);
    bool iphone_compatible() const;
    void set_iphone_compatible(bool value);
    // Where ffmpeg was found when the window started; empty when there was none (then the iPhone box is
    // disabled and the engine is asked for single files). Set once, before any worker starts.
    QString ffmpeg_dir() const { return ffmpeg_dir_; }
    QString status_text() const;
    QString progress_text() const;
    void set_status_text(const QString& value);
    QString download_dir() const;
    void set_download_dir(const QString& value);
    QString last_persisted_download_dir() const { return _last_persisted_download_dir; }

    // ---- paths ----
    QString config_dir;
    QString feishu_config_path;
    QString settings_path;

    // Any thread puts; only the UI thread takes (`_poll_events`).
    EventQueue events;

    // ---- window operations ----
    void _poll_events();
    void _append_log(const QString& text);
    // The pump that shows what `events` carries.
    LogPump& log_pump() const { return *pump_; }
    void _clear_log();
    // Returns once every line logged so far is in the log file.
    void _flush_log_file();
    std::optional<QString> _persist_download_dir(bool restart_feishu = true, bool notify_error = true);
    void _choose_folder();
    void _open_folder();
    // The close request: asks while a job runs, then saves, stops the bot and closes the window.
    void _on_close();
    void _switch_language();
    void _open_support();

    // ---- bot settings file (UI thread) ----
    // The bot file over its defaults, with the window's folder as the bot's.
    bot_settings::BotSettings _load_feishu_config() const;
    // Saves the folder field first (refused when empty), then the record with that folder.
    void _write_feishu_config(const bot_settings::BotSettings& config);

    // ---- the download list (UI thread) ----
    // Download: every line of the links field becomes a row, with the options as they are now.
    void _start();
    // Cancel all: every running and waiting row.
    void _cancel();
    // True while a row of the list runs or waits.
    bool job_running() const;
    // The options a row queued now gets.
    download::ItemOptions _item_options() const;
    // How rows run; tests replace it before queueing anything (the default runs the engine).
    void set_list_runner(download::DownloadList::Runner runner);
    QString notice_text() const;

    // ---- engine maintenance ----
    void _start_engine_maintenance();

    // ---- the bot: settings dialog and worker supervision (UI thread) ----
    void _open_feishu_settings();
    // The bot worker's supervisor, for as long as the window lives.
    BotSupervisor& bot() const { return *bot_; }
    // The settings dialog while it is open.
    QPointer<FeishuSettingsDialog> feishu_dialog;

    // Controls that other methods and tests reach (rebuilt by `_build_ui`).
    QPlainTextEdit* url_text = nullptr;
    QLineEdit* path_entry = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log = nullptr;

    // The rows and their queue; outlives the controls, which a language switch rebuilds.
    download::DownloadList* download_list = nullptr;
    DownloadListPanel* list_panel = nullptr;
    QTabWidget* list_tabs = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QString _none_browser() const;
    void set_progress_text(const QString& value);
    // The progress bar's value, 0 to 1.
    double progress_value() const;
    void set_progress_value(double fraction);
    void _build_ui();
    // A link of the log panel was clicked: a saved file is shown in the file manager.
    void _show_log_link(const QString& href);
    void _on_download_dir_edited();
    // settings.json's folder, mirrored into an existing bot file; returns it normalized.
    QString _save_download_dir(const QString& value);
    // Cancels every row and waits up to `limit` for their workers; true when all have ended.
    bool _stop_workers(std::chrono::milliseconds limit);
    // A short result shown inline above the list instead of a dialog; it goes by itself.
    void show_notice(const QString& text, bool warning = false);
    void fit_to_screen();
    // Steps of the close request before the window goes; false when the user keeps the window.
    bool _prepare_close();
    // Overall count, bar, title and the Details log of the list, after every change of it.
    void _update_overall();
    // A status text from the event queue (an engine install's progress): shown while rows run; one
    // that arrives after they ended yields to the list's final state.
    void _show_queued_status(const QString& text);
    void _log_item_finished(std::uint64_t id);
    download::ItemOutcome _run_item(const download::ItemRequest& request, JobControl& job,
                                    const download::ItemReports& reports);
    void _sync_controls_to_values();
    BotSupervisor* bot_ = nullptr;

    // Bound values are read by worker threads too: every access goes through the lock.
    template <typename T>
    T _read(const T& field) const {
        std::lock_guard lock(values_mutex_);
        return field;
    }
    template <typename T>
    void _store(T& field, const T& value) {
        std::lock_guard lock(values_mutex_);
        field = value;
    }

    mutable std::mutex values_mutex_;
    QString language_;
    QString quality_;
    QString browser_;
    bool audio_only_ = false;
    bool subtitle_ = false;
    bool iphone_compatible_ = true;
    QString ffmpeg_dir_;
    QString status_text_;
    QString progress_text_;
    QString download_dir_;
    QString _last_persisted_download_dir;
    bool closing_ = false;
    bool saving_folder_ = false;
    download::DownloadList::Runner list_runner_;
    WorkerThread maintenance_thread_;
    LogPump* pump_ = nullptr;

    // Controls reached through the bound values.
    QComboBox* quality_box_ = nullptr;
    QComboBox* browser_box_ = nullptr;
    QCheckBox* audio_check_ = nullptr;
    QCheckBox* subtitle_check_ = nullptr;
    QCheckBox* iphone_check_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* percent_label_ = nullptr;
    QLabel* notice_label_ = nullptr;
    QTimer* notice_timer_ = nullptr;
    QString notice_text_;
};
