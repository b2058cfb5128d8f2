#pragma once
// The main window: its controls and their texts. The download list, the folder and the bot have
// objects of their own; background work reports through `events`.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

#include "app_settings.h"
#include "ui_event.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QSpacerItem;
class QTabWidget;
class QTimer;
class QFrame;
class QMimeData;
class QSystemTrayIcon;
class QDragEnterEvent;
class QDropEvent;
class BotSupervisor;
class DownloadController;
class DownloadListPanel;
class EngineMaintenance;
class FeishuSettingsDialog;
class FolderSetting;
class LogPump;

// The window's least and first size on a screen with `available` room (logical pixels).
struct WindowFit {
    QSize minimum;
    QSize initial;
};
WindowFit window_fit(const QSize& available);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // WindowOnly builds the window without the delayed bot auto-start and engine maintenance, so that
    // tests and the screenshot tool start no network or engine work.
    enum class Startup { Full, WindowOnly };

    explicit MainWindow(Startup startup = Startup::Full, QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- the parts behind the window ----
    AppSettings& settings() { return settings_; }
    DownloadController& downloads() const { return *downloads_; }
    FolderSetting& folder() const { return *folder_; }
    // The bot worker's supervisor, for as long as the window lives.
    BotSupervisor& bot() const { return *bot_; }
    // The pump that shows what `events` carries.
    LogPump& log_pump() const { return *pump_; }

    // ---- the interface language (safe from any thread) ----
    QString language() const;
    // The quality choices in the interface language; the first is the default.
    static QStringList quality_values();

    // ---- the options, as the controls show them ----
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
    // disabled and the engine is asked for single files).
    QString ffmpeg_dir() const { return ffmpeg_dir_; }
    QString status_text() const;
    QString progress_text() const;
    QString notice_text() const { return notice_text_; }

    // Any thread puts; only the UI thread takes.
    EventQueue events;

    // ---- window operations ----
    void append_log(const QString& text);
    void clear_log();
    void switch_language();
    void open_support();
    void open_feishu_settings();
    void start_engine_maintenance();
    // Paste: the clipboard's links become rows.
    void paste_links();
    // Links of a dropped or pasted text (or its URLs), in their order, each once.
    static QStringList links_in(const QMimeData* data);
    // The links the clipboard offer shows; empty while none is offered.
    QStringList offered_links() const { return offered_links_; }
    // Offers the clipboard's links that are not rows yet (the window came to the front).
    void offer_clipboard_links();
    // The last desktop notification of a finished list, as title and text (kept for the tests too).
    QString last_notification() const { return last_notification_; }

    // The settings dialog while it is open.
    QPointer<FeishuSettingsDialog> feishu_dialog;

    // Controls that tests reach; built once, retranslated on a language switch.
    QPlainTextEdit* url_text = nullptr;
    QLineEdit* path_entry = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log = nullptr;
    DownloadListPanel* list_panel = nullptr;
    QTabWidget* list_tabs = nullptr;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void build_ui();
    // Every text of the controls in the current language.
    void retranslate_ui();
    // The bot button is there in Chinese only.
    void update_bot_button();
    void set_status_text(const QString& text);
    void fit_to_screen();
    void fit_links_box();
    // The notice floats over the foot of the list.
    void place_notice();
    void show_clipboard_offer(const QStringList& links);
    void hide_clipboard_offer();
    // Says how the list ended when the window is not in front.
    void notify_finished(const QString& summary, bool with_failures);
    // A short result shown inline above the list instead of a dialog; it goes by itself.
    void show_notice(const QString& text, bool warning = false);
    // A link of the log panel was clicked: a saved file is shown in the file manager.
    void show_log_link(const QString& href);
    // Steps of the close request before the window goes; false when the user keeps the window.
    bool prepare_close();

    AppSettings settings_;
    mutable std::mutex language_mutex_;
    QString language_;
    QString ffmpeg_dir_;
    bool iphone_compatible_ = true;
    bool closing_ = false;

    BotSupervisor* bot_ = nullptr;
    FolderSetting* folder_ = nullptr;
    LogPump* pump_ = nullptr;
    DownloadController* downloads_ = nullptr;
    std::unique_ptr<EngineMaintenance> maintenance_;

    // Controls whose texts change with the language.
    QLabel* app_title_ = nullptr;
    QLabel* app_subtitle_ = nullptr;
    QPushButton* support_button_ = nullptr;
    QPushButton* bot_button_ = nullptr;
    QBoxLayout* header_layout_ = nullptr;
    QSpacerItem* bot_gap_ = nullptr;
    QLabel* links_label_ = nullptr;
    QLabel* links_hint_ = nullptr;
    QLabel* folder_label_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QLabel* quality_label_ = nullptr;
    QLabel* login_label_ = nullptr;
    QComboBox* quality_box_ = nullptr;
    QComboBox* browser_box_ = nullptr;
    QCheckBox* audio_check_ = nullptr;
    QCheckBox* subtitle_check_ = nullptr;
    QCheckBox* iphone_check_ = nullptr;
    QPushButton* open_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* percent_label_ = nullptr;
    QLabel* notice_label_ = nullptr;
    QTimer* notice_timer_ = nullptr;
    QString notice_text_;
    QLabel* footer_note_ = nullptr;
    QPushButton* language_button_ = nullptr;
    QPushButton* paste_button_ = nullptr;
    QPushButton* pause_all_button_ = nullptr;
    QPushButton* resume_all_button_ = nullptr;
    QFrame* clipboard_banner_ = nullptr;
    QLabel* clipboard_text_ = nullptr;
    QPushButton* clipboard_add_ = nullptr;
    QPushButton* clipboard_dismiss_ = nullptr;
    QStringList offered_links_;
    // What the clipboard held when it was last offered or dismissed: the same text is not offered twice.
    QString seen_clipboard_;
    QSystemTrayIcon* tray_ = nullptr;
    QString last_notification_;
};
