// The window's controls: the layout, built once, and their texts, set again on a language switch.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "accessible_names.h"
#include "app_constants.h"
#include "app_style.h"
#include "download_controller.h"
#include "download_list_panel.h"
#include "folder_setting.h"
#include "log_pump.h"
#include "main_window.h"
#include "platform_utils.h"
#include "transfer_settings_dialog.h"

namespace {

QLabel* make_label(const QString& name, const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    return label;
}

// Buttons take no focus on click, so pressing one does not count as leaving the folder field.
QPushButton* make_button(const QString& name) {
    auto* button = new QPushButton();
    button->setObjectName(name);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QCheckBox* make_check(const QString& name) {
    auto* check = new QCheckBox();
    check->setObjectName(name);
    return check;
}

QComboBox* make_choice(const QString& name, const QStringList& items) {
    auto* box = new QComboBox();
    box->setObjectName(name);
    box->setEditable(false);
    box->addItems(items);
    return box;
}

constexpr int MAX_CONTENT_WIDTH = 1280;
constexpr int LIST_MIN_HEIGHT = 110;
// The links field: two lines while empty, up to eight as links are pasted.
constexpr int LINKS_MIN_LINES = 2;
constexpr int LINKS_MAX_LINES = 8;
// Between Support and the bot button.
constexpr int BOT_GAP = 9;
// The scroll buttons of Qt's tab bar and their names in Qt's own catalogue.
constexpr char QT_TAB_BAR[] = "QTabBar";
constexpr std::pair<const char*, const char*> TAB_SCROLL_NAMES[] = {{"ScrollLeftButton", "Scroll Left"},
                                                                    {"ScrollRightButton", "Scroll Right"}};

QWidget* transparent_row(const QString& name, QBoxLayout* layout) {
    auto* row = new QWidget();
    row->setObjectName(name);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    row->setLayout(layout);
    return row;
}

// Safari keeps its logins only on macOS, where the bot's list offers it in this order; the first
// choice, no browser, is named in the interface language.
QStringList browser_values() {
    return platform_utils::is_macos()
               ? QStringList{QString(), QStringLiteral("Chrome"), QStringLiteral("Safari"),
                             QStringLiteral("Firefox"), QStringLiteral("Edge")}
               : QStringList{QString(), QStringLiteral("Chrome"), QStringLiteral("Edge"),
                             QStringLiteral("Firefox")};
}

}  // namespace

void MainWindow::build_ui() {
    app_style::use_style_cjk_face_by_default();
    setStyleSheet(app_style::stylesheet());

    auto* outer = new QWidget();
    outer->setObjectName(QStringLiteral("outer"));
    auto* outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(30, 14, 30, 12);
    outer_layout->setSpacing(0);

    // Header: mark, title and subtitle on the left; Support and the bot button on the right.
    header_layout_ = new QHBoxLayout();
    QWidget* header = transparent_row(QStringLiteral("header"), header_layout_);
    auto* mark = make_label(QStringLiteral("mark"), QStringLiteral("↓"));
    mark->setAlignment(Qt::AlignCenter);
    header_layout_->addWidget(mark, 0, Qt::AlignVCenter);
    header_layout_->addSpacing(14);
    auto* titles = new QVBoxLayout();
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    app_title_ = make_label(QStringLiteral("appTitle"));
    app_subtitle_ = make_label(QStringLiteral("appSubtitle"));
    titles->addWidget(app_title_);
    titles->addWidget(app_subtitle_);
    header_layout_->addLayout(titles);
    header_layout_->addStretch(1);
    support_button_ = make_button(QStringLiteral("supportButton"));
    connect(support_button_, &QPushButton::clicked, this, &MainWindow::open_support);
    header_layout_->addWidget(support_button_, 0, Qt::AlignVCenter);
    header_layout_->addSpacing(BOT_GAP);
    auto* transfer_button = make_button(QStringLiteral("transferButton"));
    connect(transfer_button, &QPushButton::clicked, this, [this] {
        auto* dialog = new TransferSettingsDialog(settings_, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    header_layout_->addWidget(transfer_button, 0, Qt::AlignVCenter);
    outer_layout->addWidget(header);
    outer_layout->addSpacing(10);

    // The card holds the job's rows.
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(22, 12, 22, 12);
    card_layout->setSpacing(0);

    links_label_ = make_label(QStringLiteral("linksLabel"));
    links_hint_ = make_label(QStringLiteral("linksHint"));
    // Label and hint share a line with Paste (a layout, so that all stay the field's siblings).
    auto* links_heading = new QHBoxLayout();
    links_heading->setContentsMargins(0, 0, 0, 0);
    links_heading->setSpacing(10);
    links_heading->addWidget(links_label_, 0, Qt::AlignVCenter);
    links_heading->addWidget(links_hint_, 1, Qt::AlignVCenter);
    paste_button_ = make_button(QStringLiteral("pasteButton"));
    connect(paste_button_, &QPushButton::clicked, this, &MainWindow::paste_links);
    links_heading->addWidget(paste_button_, 0, Qt::AlignVCenter);
    card_layout->addLayout(links_heading);
    card_layout->addSpacing(4);
    url_text = new QPlainTextEdit();
    url_text->setObjectName(QStringLiteral("urlText"));
    url_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    url_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    url_text->setTabChangesFocus(true);
    // Two lines while empty, growing with its text: the list keeps the height.
    connect(url_text->document(), &QTextDocument::contentsChanged, this, &MainWindow::fit_links_box);
    card_layout->addWidget(url_text);
    card_layout->addSpacing(8);

    // Folder, its buttons and the options, each on one line with its label beside it.
    auto* folder_layout = new QHBoxLayout();
    folder_layout->setContentsMargins(0, 0, 0, 0);
    folder_layout->setSpacing(0);
    folder_label_ = make_label(QStringLiteral("folderLabel"));
    folder_layout->addWidget(folder_label_);
    folder_layout->addSpacing(10);
    path_entry = new QLineEdit();
    path_entry->setObjectName(QStringLiteral("pathEntry"));
    folder_->attach(path_entry);
    folder_layout->addWidget(path_entry, 1);
    folder_layout->addSpacing(9);
    browse_button_ = make_button(QStringLiteral("browseButton"));
    connect(browse_button_, &QPushButton::clicked, folder_, &FolderSetting::choose);
    folder_layout->addWidget(browse_button_);
    folder_layout->addSpacing(9);
    open_button_ = make_button(QStringLiteral("openFolderButton"));
    connect(open_button_, &QPushButton::clicked, folder_, &FolderSetting::open);
    folder_layout->addWidget(open_button_);
    card_layout->addLayout(folder_layout);
    card_layout->addSpacing(8);

    auto* options = new QHBoxLayout();
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(0);
    quality_label_ = make_label(QStringLiteral("qualityLabel"));
    login_label_ = make_label(QStringLiteral("loginLabel"));
    quality_box_ = make_choice(QStringLiteral("qualityBox"), quality_values());
    browser_box_ = make_choice(QStringLiteral("browserBox"), browser_values());
    options->addWidget(quality_label_);
    options->addSpacing(8);
    options->addWidget(quality_box_, 1);
    options->addSpacing(20);
    options->addWidget(login_label_);
    options->addSpacing(8);
    options->addWidget(browser_box_, 1);
    auto* options_row = new QWidget();
    options_row->setObjectName(QStringLiteral("optionRow"));
    options_row->setLayout(options);
    card_layout->addWidget(options_row);
    card_layout->addSpacing(8);

    // The switches and Download share the last line above the list.
    auto* checks_layout = new QHBoxLayout();
    QWidget* checks_row = transparent_row(QStringLiteral("checkRow"), checks_layout);
    audio_check_ = make_check(QStringLiteral("audioCheck"));
    subtitle_check_ = make_check(QStringLiteral("subtitleCheck"));
    iphone_check_ = make_check(QStringLiteral("iphoneCheck"));
    iphone_check_->setChecked(iphone_compatible_);
    // Nothing could convert: the box says why instead of letting every download end unconverted.
    if (ffmpeg_dir_.isEmpty()) iphone_check_->setEnabled(false);
    checks_layout->addWidget(audio_check_);
    checks_layout->addSpacing(18);
    checks_layout->addWidget(subtitle_check_);
    checks_layout->addSpacing(18);
    checks_layout->addWidget(iphone_check_);
    checks_layout->addStretch(1);
    download_button = make_button(QStringLiteral("downloadButton"));
    connect(download_button, &QPushButton::clicked, downloads_, &DownloadController::start);
    checks_layout->addSpacing(14);
    checks_layout->addWidget(download_button);
    card_layout->addWidget(checks_row);
    card_layout->addSpacing(8);

    progress = new QProgressBar();
    progress->setObjectName(QStringLiteral("progressBar"));
    progress->setTextVisible(false);
    card_layout->addWidget(progress);
    card_layout->addSpacing(4);

    // A link in the clipboard is offered here when the window comes to the front, never added by itself.
    clipboard_banner_ = new QFrame();
    clipboard_banner_->setObjectName(QStringLiteral("clipboardBanner"));
    auto* banner_layout = new QHBoxLayout(clipboard_banner_);
    banner_layout->setContentsMargins(10, 4, 6, 4);
    banner_layout->setSpacing(8);
    clipboard_text_ = make_label(QStringLiteral("clipboardText"));
    clipboard_text_->setTextFormat(Qt::PlainText);
    banner_layout->addWidget(clipboard_text_, 1);
    clipboard_add_ = make_button(QStringLiteral("clipboardAddButton"));
    connect(clipboard_add_, &QPushButton::clicked, this, [this] {
        const QStringList links = offered_links_;
        hide_clipboard_offer();
        downloads_->add_links(links);
    });
    banner_layout->addWidget(clipboard_add_);
    clipboard_dismiss_ = make_button(QStringLiteral("clipboardDismissButton"));
    connect(clipboard_dismiss_, &QPushButton::clicked, this, &MainWindow::hide_clipboard_offer);
    banner_layout->addWidget(clipboard_dismiss_);
    clipboard_banner_->setVisible(false);
    card_layout->addWidget(clipboard_banner_);

    // The list first; the engine's own lines under Details, with the log file behind them.
    list_tabs = new QTabWidget();
    list_tabs->setObjectName(QStringLiteral("listTabs"));
    list_tabs->setDocumentMode(true);
    // The tab bar's base line would stop short of the count beside it.
    list_tabs->tabBar()->setDrawBase(false);
    list_panel = new DownloadListPanel(downloads_->list());
    connect(list_panel, &DownloadListPanel::notice, this, [this](const QString& text) { show_notice(text); });
    list_tabs->addTab(list_panel, QString());
    // The one summary of the list: its state, share and Cancel all, beside the tabs.
    auto* corner = new QWidget();
    corner->setObjectName(QStringLiteral("listCorner"));
    auto* corner_layout = new QHBoxLayout(corner);
    corner_layout->setContentsMargins(0, 0, 0, 0);
    corner_layout->setSpacing(8);
    status_label_ = make_label(QStringLiteral("statusLabel"), tr("Waiting for links"));
    status_label_->setTextFormat(Qt::PlainText);
    percent_label_ = make_label(QStringLiteral("percentLabel"), QStringLiteral("0%"));
    cancel_button = make_button(QStringLiteral("cancelButton"));
    connect(cancel_button, &QPushButton::clicked, downloads_, &DownloadController::cancel);
    pause_all_button_ = make_button(QStringLiteral("pauseAllButton"));
    connect(pause_all_button_, &QPushButton::clicked, downloads_->list(), &download::DownloadList::pause_all);
    resume_all_button_ = make_button(QStringLiteral("resumeAllButton"));
    connect(resume_all_button_, &QPushButton::clicked, downloads_->list(),
            &download::DownloadList::resume_all);
    corner_layout->addWidget(status_label_);
    corner_layout->addWidget(percent_label_);
    corner_layout->addWidget(pause_all_button_);
    corner_layout->addWidget(resume_all_button_);
    corner_layout->addWidget(cancel_button);
    corner_layout->addWidget(list_panel->header());
    list_tabs->setCornerWidget(corner, Qt::TopRightCorner);
    list_panel->set_notes([this](std::uint64_t id) { return downloads_->note(id); });

    log = new QPlainTextEdit();
    log->setObjectName(QStringLiteral("logPanel"));
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log->setUndoRedoEnabled(false);
    // Saved files in the log are links: the viewport's clicks are watched for them.
    log->viewport()->installEventFilter(this);
    log->viewport()->setMouseTracking(true);
    list_tabs->addTab(log, QString());
    pump_->set_panel(log);
    // The tab bar and one row at least; the rest of the window's height goes here.
    list_tabs->setMinimumHeight(LIST_MIN_HEIGHT);
    // Its height comes from the room left over, never from its own wish, so that it grows last and
    // the links field keeps its height while the window has room.
    list_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    card_layout->addWidget(list_tabs, 1);

    // Results show for a while instead of in a dialog, floating over the list's foot so that the list
    // keeps its rows; clicks go through to the rows under it.
    notice_label_ = make_label(QStringLiteral("noticeBanner"), notice_text_);
    notice_label_->setParent(list_tabs);
    notice_label_->setWordWrap(true);
    notice_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice_label_->setVisible(false);
    list_tabs->installEventFilter(this);

    outer_layout->addWidget(card, 1);
    outer_layout->addSpacing(6);

    auto* footer_layout = new QHBoxLayout();
    QWidget* footer = transparent_row(QStringLiteral("footer"), footer_layout);
    footer_note_ = make_label(QStringLiteral("footerNote"));
    footer_layout->addWidget(footer_note_);
    footer_layout->addStretch(1);
    language_button_ = make_button(QStringLiteral("languageButton"));
    connect(language_button_, &QPushButton::clicked, this, &MainWindow::switch_language);
    footer_layout->addWidget(language_button_);
    outer_layout->addWidget(footer);

    // The content scrolls on a screen shorter than its least height, and keeps a readable width on
    // a very wide one.
    outer->setMaximumWidth(MAX_CONTENT_WIDTH);
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("contentScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(outer);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    setCentralWidget(scroll);

    retranslate_ui();
    app_style::apply_sizes(outer);
    fit_links_box();

    connect(iphone_check_, &QCheckBox::toggled, this, [this](bool on) {
        if (on == iphone_compatible_) return;
        iphone_compatible_ = on;
        try {
            settings_.set(AppSettings::Key::IphoneCompatible, on);
        } catch (const std::exception& error) {
            append_log(
                tr("Could not save the iPhone Photos option: %1").arg(QString::fromUtf8(error.what())));
        }
    });

    downloads_->set_controls({url_text, quality_box_, browser_box_, audio_check_, subtitle_check_,
                              iphone_check_, cancel_button, progress, percent_label_, status_label_,
                              list_tabs, pause_all_button_, resume_all_button_});
    // Download stays enabled: links added while rows run join the queue.
    cancel_button->setEnabled(downloads_->running());
    // Typing starts in the links field, not on the first button of the header.
    url_text->setFocus(Qt::OtherFocusReason);
}

void MainWindow::retranslate_ui() {
    app_title_->setText(app::app_name());
    app_subtitle_->setText(tr("Download videos from TikTok, Facebook, Instagram, X and more"));
    support_button_->setText(tr("Support"));
    findChild<QPushButton*>(QStringLiteral("transferButton"))->setText(tr("Speed and proxy"));
    update_bot_button();

    const QString links_hint = tr("Paste one link per line to download multiple videos at once");
    links_label_->setText(tr("Video links"));
    links_hint_->setText(links_hint);
    accessible_names::label_control(links_label_, url_text, links_hint);
    folder_label_->setText(tr("Save to"));
    accessible_names::label_control(folder_label_, path_entry);
    browse_button_->setText(tr("Browse…"));
    paste_button_->setText(tr("Paste"));
    paste_button_->setToolTip(tr("Add the links in the clipboard to the list"));
    clipboard_add_->setText(tr("Add"));
    clipboard_dismiss_->setText(tr("Ignore"));
    if (!offered_links_.isEmpty()) show_clipboard_offer(offered_links_);

    quality_label_->setText(tr("Video quality"));
    login_label_->setText(tr("Browser login (anonymous retry on failure)"));
    accessible_names::label_control(quality_label_, quality_box_);
    accessible_names::label_control(login_label_, browser_box_);
    // The same choice stays selected, now named in the new language.
    const QStringList qualities = quality_values();
    for (int index = 0; index < qualities.size(); ++index) quality_box_->setItemText(index, qualities[index]);
    browser_box_->setItemText(0, tr("None"));

    audio_check_->setText(tr("Audio only (MP3)"));
    subtitle_check_->setText(tr("Download subtitles"));
    iphone_check_->setText(tr("iPhone Photos compatible"));
    if (ffmpeg_dir_.isEmpty()) {
        // As rich text, so that the long reason wraps instead of running off the screen.
        const auto wrapped = [](const QString& text) {
            return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
        };
        iphone_check_->setToolTip(
            wrapped(tr("The video tools (ffmpeg) were not found, so videos cannot be converted for iPhone "
                       "Photos. Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart "
                       "Tovalo Pro.")));
        audio_check_->setToolTip(
            tr("The video tools (ffmpeg) were not found: audio is saved in its own format, not as MP3."));
    }

    open_button_->setText(tr("Open folder"));
    download_button->setText(tr("Download"));
    cancel_button->setText(tr("Cancel all"));
    pause_all_button_->setText(tr("Pause all"));
    resume_all_button_->setText(tr("Resume all"));

    list_tabs->setTabText(0, tr("Downloads"));
    list_tabs->setTabText(1, tr("Details"));
    // Qt's tab bar names its scroll buttons only when it is made.
    for (const auto& [name, text] : TAB_SCROLL_NAMES) {
        if (auto* button = list_tabs->tabBar()->findChild<QToolButton*>(QLatin1String(name)))
            button->setAccessibleName(QCoreApplication::translate(QT_TAB_BAR, text));
    }
    accessible_names::name_control(list_tabs, tr("Downloads and details"));
    accessible_names::name_control(log, tr("Log"));
    pump_->set_bot_prefix(tr("[Feishu] "));

    footer_note_->setText(
        tr("Download only content you own or have permission to save  ·  Files go directly to "
           "your chosen folder"));
    // The button names the language it switches to.
    language_button_->setText(tr("中文"));
}

void MainWindow::update_bot_button() {
    // The bot speaks Chinese only: its button is there in the Chinese window only.
    const bool wanted = language() == QLatin1String("zh-CN");
    if (wanted == (bot_button_ != nullptr)) return;
    if (wanted) {
        bot_gap_ = new QSpacerItem(BOT_GAP, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        header_layout_->addSpacerItem(bot_gap_);
        bot_button_ = make_button(QStringLiteral("botButton"));
        bot_button_->setText(QStringLiteral("飞书机器人"));
        connect(bot_button_, &QPushButton::clicked, this, &MainWindow::open_feishu_settings);
        header_layout_->addWidget(bot_button_, 0, Qt::AlignVCenter);
        app_style::apply_sizes(bot_button_);
    } else {
        header_layout_->removeItem(bot_gap_);
        delete bot_gap_;
        bot_gap_ = nullptr;
        delete bot_button_;
        bot_button_ = nullptr;
    }
}

void MainWindow::fit_links_box() {
    if (!url_text) return;
    url_text->ensurePolished();
    const QFontMetrics metrics(url_text->font());
    // QPlainTextEdit's document counts its height in wrapped lines.
    const int lines = std::clamp(static_cast<int>(std::ceil(url_text->document()->size().height())),
                                 LINKS_MIN_LINES, LINKS_MAX_LINES);
    const int height = metrics.lineSpacing() * lines +
                       static_cast<int>(url_text->document()->documentMargin() * 2) +
                       url_text->frameWidth() * 2 + 8;
    if (url_text->height() != height || url_text->minimumHeight() != height) url_text->setFixedHeight(height);
}

void MainWindow::place_notice() {
    if (!notice_label_ || !list_tabs) return;
    constexpr int SIDE = 16;
    constexpr int FOOT = 10;
    const int width = std::max(120, list_tabs->width() - 2 * SIDE);
    notice_label_->setFixedWidth(width);
    const int height = notice_label_->heightForWidth(width);
    notice_label_->setFixedHeight(height > 0 ? height : notice_label_->sizeHint().height());
    notice_label_->move(SIDE, list_tabs->height() - notice_label_->height() - FOOT);
    notice_label_->raise();
}
