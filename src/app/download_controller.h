#pragma once
// The download list behind the window: Download queues the links, Cancel all stops them, each row runs
// the engine, and the list's changes reach the overall count, the bar, the title and the Details log.
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "download_list.h"
#include "job_control.h"
#include "ui_event.h"

class AppSettings;
class FolderSetting;
class LogPump;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

class DownloadController : public QObject {
    Q_OBJECT
  public:
    // The window's controls that Download reads and the overall state is shown in.
    struct Controls {
        QPlainTextEdit* links = nullptr;
        QComboBox* quality = nullptr;
        QComboBox* browser = nullptr;
        QCheckBox* audio_only = nullptr;
        QCheckBox* subtitle = nullptr;
        QCheckBox* iphone_compatible = nullptr;
        QPushButton* cancel = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* percent = nullptr;
        QLabel* status = nullptr;
        QTabWidget* tabs = nullptr;
        QPushButton* pause_all = nullptr;
        QPushButton* resume_all = nullptr;
    };

    // `window` parents the dialogs and carries the overall share in its title; `ffmpeg_dir` is where
    // ffmpeg was found at start (empty: none); `store` keeps the list's history. All outlive this.
    DownloadController(EventQueue& events, LogPump& pump, FolderSetting& folder, const QString& ffmpeg_dir,
                       const QString& store, QWidget* window);
    // Every row's worker ends with it: its children are ended and the threads joined.
    ~DownloadController() override;

    void set_controls(const Controls& controls);
    // Where the speed limit and proxy of new rows are read (none: neither); it outlives this.
    void set_settings(const AppSettings* settings) { settings_ = settings; }

    // The rows and their queue.
    download::DownloadList* list() const { return download_list_; }
    // True while a row of the list runs or waits.
    bool running() const;
    // Rows run alone through `runner` from now on; tests set it before queueing anything (the default
    // runs the engine, sharing runs between waiting rows).
    void set_list_runner(download::DownloadList::Runner runner);
    // The options a row queued now gets.
    download::DownloadOptions item_options() const;
    // The speed limit and proxy as set now: each run of a row takes them as it starts.
    download::Transfer transfer() const;

    // Download: every line of the links field becomes a row, with the options as they are now.
    void start();
    // Links from elsewhere (a drop, the clipboard) become rows the same way; the links field keeps its
    // text. Returns how many rows were added.
    int add_links(const QStringList& links);
    // True when `link` is a row of the list already.
    bool has_link(const QString& link) const;
    // What happened to a row on its way that its state does not say (the anonymous retry); empty if
    // nothing did.
    QString note(std::uint64_t id) const;
    // Cancel all: every running and waiting row.
    void cancel();
    // Overall count, bar, title and the Details log of the list, after every change of it.
    void update_overall();
    // A status text from the event queue (an engine install's progress): shown while rows run; one
    // that arrives after they ended yields to the list's final state.
    void show_queued_status(const QString& text);
    // Cancels every row and waits up to `limit` for their workers; true when all have ended.
    bool stop_workers(std::chrono::milliseconds limit);

  Q_SIGNALS:
    // A short result to show inline instead of a dialog.
    void notice(const QString& text, bool warning);
    // Every row of this session has ended (the list was busy and is not any more): how it ended.
    void list_finished(const QString& summary, bool with_failures);

  private:
    void set_status_text(const QString& text);
    void set_progress_value(double fraction);
    void log_item_finished(std::uint64_t id);
    void log_step(std::uint64_t id, download::RetryStep step);
    void log_conversion_failed(std::uint64_t id, const QString& path, const QString& error);
    // Rows whose state moved to converting or back to waiting since the last look.
    void watch_rows(const QModelIndex& first, const QModelIndex& last);
    QString row_name(int row) const;
    // The folder saved and made; empty (after saying why) when it cannot be used.
    std::optional<QString> ready_folder();
    // Engine and conversion messages in the interface language.
    void run_items(const download::SharedRun& run, JobControl& job);

    EventQueue& events_;
    LogPump& pump_;
    FolderSetting& folder_;
    const QString ffmpeg_dir_;
    QWidget* window_;
    Controls controls_;
    const AppSettings* settings_ = nullptr;
    // Read by the rows' workers.
    download::DownloadList* download_list_ = nullptr;
    std::map<std::uint64_t, QString> notes_;
    // Rows whose conversion has been announced in Details, so that progress updates do not repeat it.
    std::set<std::uint64_t> converting_;
    bool was_busy_ = false;
};
