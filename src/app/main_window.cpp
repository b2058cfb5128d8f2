#include "main_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include "app_constants.h"
#include "bot_supervisor.h"
#include "dialogs.h"
#include "download_controller.h"
#include "download_list_panel.h"
#include "engine_maintenance.h"
#include "errors.h"
#include "feishu_settings_dialog.h"
#include "folder_setting.h"
#include "list_item.h"
#include "log_pump.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "qt_translations.h"
#include "support_dialog.h"

namespace {

const QString ZH = QStringLiteral("zh-CN");
const QString EN = QStringLiteral("en-US");
constexpr int FEISHU_AUTO_START_MS = 700;
constexpr int ENGINE_MAINTENANCE_MS = 1600;
constexpr int NOTICE_MS = 6000;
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

MainWindow::MainWindow(Startup startup, QWidget* parent)
    : QMainWindow(parent), settings_(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME)) {
    setObjectName(QStringLiteral("MainWindow"));
    // The language comes first: every text below depends on it. Qt's own texts (message box buttons,
    // the folder chooser) follow it too.
    language_ = settings_.get(AppSettings::Key::Language).toString();
    qt_translations::use_language(language_);
    bot_ = new BotSupervisor(settings_.bot_path(), tr("Not connected"), this);
    connect(bot_, &BotSupervisor::output_line, this,
            [this](const QString& line) { events.put(UiEvent::feishu_log(line)); });
    folder_ = new FolderSetting(settings_, *bot_, this);
    iphone_compatible_ = settings_.get(AppSettings::Key::IphoneCompatible).toBool();
    // Once per window, not per link: the answer decides the iPhone box and every row's formats.
    try {
        ffmpeg_dir_ = media_compat::ffmpeg_location();
    } catch (const std::exception&) {
        // A shipped copy that cannot be made executable counts as none.
    }

    setWindowTitle(app::app_name());
    fit_to_screen();

    pump_ = new LogPump(events, this);
    downloads_ = new DownloadController(
        events, *pump_, *folder_, ffmpeg_dir_,
        QDir(settings_.config_dir()).filePath(QStringLiteral("download_list.jsonl")), this);
    connect(downloads_, &DownloadController::notice, this, &MainWindow::show_notice);
    connect(downloads_, &DownloadController::list_finished, this, &MainWindow::notify_finished);
    downloads_->set_settings(&settings_);
    pump_->set_busy([this] { return downloads_->running() || bot_->running(); });
    connect(pump_, &LogPump::status_received, downloads_, &DownloadController::show_queued_status);
    maintenance_ = std::make_unique<EngineMaintenance>(events);

    notice_timer_ = new QTimer(this);
    notice_timer_->setSingleShot(true);
    connect(notice_timer_, &QTimer::timeout, this, [this] {
        notice_text_.clear();
        if (notice_label_) notice_label_->setVisible(false);
    });
    build_ui();
    downloads_->update_overall();
    // Links dropped anywhere on the window become rows (the links field takes its own drops as text).
    setAcceptDrops(true);

    if (startup == Startup::Full) {
        QTimer::singleShot(FEISHU_AUTO_START_MS, bot_, &BotSupervisor::auto_start);
        QTimer::singleShot(ENGINE_MAINTENANCE_MS, this, &MainWindow::start_engine_maintenance);
    }
}

MainWindow::~MainWindow() {
    // The field loses its focus while the children go; that must not save a half-destroyed window.
    folder_->detach();
    bot_->release();
    // Every row's worker ends with the window, before the members they use go.
    delete downloads_;
    downloads_ = nullptr;
    maintenance_.reset();
    // Nothing puts any more; the pump goes before the queue it drains.
    delete pump_;
    pump_ = nullptr;
}

// ---- the language ----

QString MainWindow::language() const {
    std::lock_guard lock(language_mutex_);
    return language_;
}

QStringList MainWindow::quality_values() {
    return {tr("Best quality"), tr("Up to 1080p"), tr("Up to 720p"), tr("Up to 480p")};
}

void MainWindow::switch_language() {
    // Rows may run meanwhile: they only relabel themselves.
    const QString links = url_text->toPlainText().trimmed();
    const QString target = language() == ZH ? EN : ZH;
    try {
        settings_.set(AppSettings::Key::Language, target);
    } catch (const tovalo::AppError& error) {
        // The window stays in the language it shows, so memory and screen keep agreeing.
        dialogs::critical(this, app::app_name(), error.message());
        return;
    }
    {
        std::lock_guard lock(language_mutex_);
        language_ = target;
    }
    // Every widget, Qt's own included, hears of it as a language change, delivered now rather than
    // later; the list's change of language then relabels its panel with the new catalogue.
    qt_translations::use_language(target);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    retranslate_ui();

    // As a fresh window shows it: the links trimmed, the log empty, the state from the list.
    bot().set_status(tr("Not connected"));
    url_text->setPlainText(links);
    clear_log();
    set_status_text(tr("Waiting for links"));
    downloads_->update_overall();
    url_text->setFocus(Qt::OtherFocusReason);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && url_text) retranslate_ui();
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && url_text) offer_clipboard_links();
    QMainWindow::changeEvent(event);
}

// ---- the options ----

QString MainWindow::quality() const { return quality_box_->currentText(); }

void MainWindow::set_quality(const QString& value) { quality_box_->setCurrentText(value); }

QString MainWindow::browser() const { return browser_box_->currentText(); }

void MainWindow::set_browser(const QString& value) { browser_box_->setCurrentText(value); }

bool MainWindow::audio_only() const { return audio_check_->isChecked(); }

void MainWindow::set_audio_only(bool value) { audio_check_->setChecked(value); }

bool MainWindow::subtitle() const { return subtitle_check_->isChecked(); }

void MainWindow::set_subtitle(bool value) { subtitle_check_->setChecked(value); }

bool MainWindow::iphone_compatible() const { return iphone_compatible_; }

void MainWindow::set_iphone_compatible(bool value) {
    // Set before the box, so that its change saves nothing.
    iphone_compatible_ = value;
    iphone_check_->setChecked(value);
}

QString MainWindow::status_text() const { return status_label_->text(); }

void MainWindow::set_status_text(const QString& text) { status_label_->setText(text); }

QString MainWindow::progress_text() const { return percent_label_->text(); }

void MainWindow::fit_to_screen() {
    // The usual least size, unless the screen is smaller: then the content scrolls instead of the
    // window reaching past the screen's edge.
    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
    const WindowFit fit = window_fit(available.size());
    setMinimumSize(fit.minimum);
    resize(fit.initial);
}

void MainWindow::show_notice(const QString& text, bool warning) {
    notice_text_ = text;
    if (!notice_label_) return;
    notice_label_->setText(text);
    notice_label_->setProperty("warning", warning);
    notice_label_->style()->unpolish(notice_label_);
    notice_label_->style()->polish(notice_label_);
    place_notice();
    notice_label_->setVisible(!text.isEmpty());
    if (notice_timer_) notice_timer_->start(NOTICE_MS);
}

// ---- the log ----

void MainWindow::append_log(const QString& text) { pump_->append({text}); }

void MainWindow::clear_log() {
    if (log) log->clear();
}

void MainWindow::show_log_link(const QString& href) {
    const QUrl url(href);
    if (url.isLocalFile()) dialogs::show_in_file_manager(this, url.toLocalFile());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_tabs && event->type() == QEvent::Resize) place_notice();
    if (log && watched == log->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            log->viewport()->setCursor(log->anchorAt(move->position().toPoint()).isEmpty()
                                           ? Qt::IBeamCursor
                                           : Qt::PointingHandCursor);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* click = static_cast<QMouseEvent*>(event);
            const QString href = log->anchorAt(click->position().toPoint());
            if (click->button() == Qt::LeftButton && !href.isEmpty()) show_log_link(href);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- dialogs and background work ----

void MainWindow::open_support() {
    const QString lang = language();
    auto* dialog = new SupportDialog(support::support_text(lang, platform_utils::resource_dir()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal: the main window takes no input while it is open, and this call returns at once.
    dialog->open();
}

void MainWindow::open_feishu_settings() {
    auto* dialog = new FeishuSettingsDialog(*folder_, *bot_, this);
    feishu_dialog = dialog;
    dialog->show();
}

void MainWindow::start_engine_maintenance() { maintenance_->start(); }

// ---- links from elsewhere ----

QStringList MainWindow::links_in(const QMimeData* data) {
    QStringList links;
    const auto take = [&links](const QString& candidate) {
        if (download::is_link(candidate) && !links.contains(candidate)) links << candidate;
    };
    if (!data) return links;
    for (const QUrl& url : data->urls()) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            take(url.toString());
    }
    if (data->hasText()) {
        // A link ends at white space; punctuation of the sentence around it is not part of it.
        static const QRegularExpression link(QStringLiteral("https?://[^\\s<>\"'“”‘’，。；、）》]+"),
                                             QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression trailing(QStringLiteral("[.,;:!?)\\]}]+$"));
        auto matches = link.globalMatch(data->text());
        while (matches.hasNext()) take(matches.next().captured(0).remove(trailing));
    }
    return links;
}

void MainWindow::paste_links() {
    const QStringList links = links_in(QGuiApplication::clipboard()->mimeData());
    if (links.isEmpty()) {
        show_notice(tr("The clipboard holds no link."), true);
        return;
    }
    hide_clipboard_offer();
    downloads_->add_links(links);
}

void MainWindow::offer_clipboard_links() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QString text = data ? data->text() : QString();
    if (text == seen_clipboard_) return;
    seen_clipboard_ = text;
    QStringList fresh;
    for (const QString& link : links_in(data)) {
        if (!downloads_->has_link(link) && !url_text->toPlainText().contains(link)) fresh << link;
    }
    if (fresh.isEmpty()) return;
    show_clipboard_offer(fresh);
}

void MainWindow::show_clipboard_offer(const QStringList& links) {
    offered_links_ = links;
    const QFontMetrics metrics(clipboard_text_->font());
    const QString first = metrics.elidedText(links.first(), Qt::ElideMiddle, 360);
    clipboard_text_->setText(links.size() == 1 ? tr("Link in the clipboard: %1").arg(first)
                                               : tr("%n link(s) in the clipboard, the first: %1", nullptr,
                                                    static_cast<int>(links.size()))
                                                     .arg(first));
    clipboard_banner_->setVisible(true);
}

void MainWindow::hide_clipboard_offer() {
    offered_links_.clear();
    if (clipboard_banner_) clipboard_banner_->setVisible(false);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QStringList links = links_in(event->mimeData());
    if (links.isEmpty()) return;
    event->acceptProposedAction();
    // The hint lives on the list's tab, where the rows will be.
    list_tabs->setCurrentIndex(0);
    list_panel->show_drop_hint(static_cast<int>(links.size()));
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    list_panel->hide_drop_hint();
    QMainWindow::dragLeaveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    list_panel->hide_drop_hint();
    const QStringList links = links_in(event->mimeData());
    if (links.isEmpty()) return;
    event->acceptProposedAction();
    downloads_->add_links(links);
}

void MainWindow::notify_finished(const QString& summary, bool with_failures) {
    // In front, the window says it itself.
    if (isActiveWindow()) return;
    last_notification_ = tr("Downloads finished: %1").arg(summary);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    if (!tray_) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setToolTip(app::app_name());
        connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
    }
    tray_->show();
    tray_->showMessage(app::app_name(), last_notification_,
                       with_failures ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

// ---- closing ----

bool MainWindow::prepare_close() {
    if (downloads_->running()) {
        const bool quit = dialogs::question(
            this, app::app_name(), tr("A download is still running. Are you sure you want to quit?"));
        if (!quit) return false;
    }
    folder_->persist(false, false);
    bot_->stop();
    // The engine and a conversion end (the conversion removes its temporary) before the window goes;
    // downloaded files stay.
    downloads_->stop_workers(WORKER_STOP_LIMIT);
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_ || prepare_close()) {
        closing_ = true;
        pump_->stop();
        event->accept();
    } else {
        event->ignore();
    }
}
