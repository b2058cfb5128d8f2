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
#include <QToolButton>
#include <QVBoxLayout>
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
    outer_layout->setContentsMargins(30, 20, 30, 18);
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
    outer_layout->addSpacing(14);

    // The card holds the job's rows.
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(22, 16, 22, 16);
    card_layout->setSpacing(0);

    links_label_ = make_label(QStringLiteral("linksLabel"));
    links_hint_ = make_label(QStringLiteral("linksHint"));
    // Label and hint share a line (a layout, so that both stay the field's siblings).
    auto* links_heading = new QHBoxLayout();
    links_heading->setContentsMargins(0, 0, 0, 0);
    links_heading->setSpacing(10);
    links_heading->addWidget(links_label_, 0, Qt::AlignBottom);
    links_heading->addWidget(links_hint_, 1, Qt::AlignBottom);
    card_layout->addLayout(links_heading);
    card_layout->addSpacing(6);
    url_text = new QPlainTextEdit();
    url_text->setObjectName(QStringLiteral("urlText"));
    url_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    url_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    url_text->setTabChangesFocus(true);
    // 118 px when there is room; on a short window the links field gives up height first.
    url_text->setMaximumHeight(118);
    card_layout->addWidget(url_text);
    card_layout->addSpacing(14);

    folder_label_ = make_label(QStringLiteral("folderLabel"));
    card_layout->addWidget(folder_label_);
    card_layout->addSpacing(6);
    // A layout rather than a row widget: the field stays the label's sibling, which the labelled-by
    // relation needs.
    auto* folder_layout = new QHBoxLayout();
    folder_layout->setContentsMargins(0, 0, 0, 0);
    folder_layout->setSpacing(0);
    path_entry = new QLineEdit();
    path_entry->setObjectName(QStringLiteral("pathEntry"));
    folder_->attach(path_entry);
    folder_layout->addWidget(path_entry, 1);
    folder_layout->addSpacing(9);
    browse_button_ = make_button(QStringLiteral("browseButton"));
    connect(browse_button_, &QPushButton::clicked, folder_, &FolderSetting::choose);
    folder_layout->addWidget(browse_button_);
    card_layout->addLayout(folder_layout);
    card_layout->addSpacing(14);

    // Two columns of equal weight; the 20 px gap is the 10 px each side keeps from the other.
    auto* options = new QGridLayout();
    options->setContentsMargins(0, 0, 0, 0);
    options->setHorizontalSpacing(20);
    options->setVerticalSpacing(6);
    options->setColumnStretch(0, 1);
    options->setColumnStretch(1, 1);
    quality_label_ = make_label(QStringLiteral("qualityLabel"));
    login_label_ = make_label(QStringLiteral("loginLabel"));
    options->addWidget(quality_label_, 0, 0);
    options->addWidget(login_label_, 0, 1);
    quality_box_ = make_choice(QStringLiteral("qualityBox"), quality_values());
    browser_box_ = make_choice(QStringLiteral("browserBox"), browser_values());
    options->addWidget(quality_box_, 1, 0);
    options->addWidget(browser_box_, 1, 1);
    auto* options_row = new QWidget();
    options_row->setObjectName(QStringLiteral("optionRow"));
    options_row->setLayout(options);
    card_layout->addWidget(options_row);
    card_layout->addSpacing(12);

    auto* checks_layout = new QHBoxLayout();
    QWidget* checks_row = transparent_row(QStringLiteral("checkRow"), checks_layout);
    audio_check_ = make_check(QStringLiteral("audioCheck"));
    subtitle_check_ = make_check(QStringLiteral("subtitleCheck"));
    iphone_check_ = make_check(QStringLiteral("iphoneCheck"));
    iphone_check_->setChecked(iphone_compatible_);
    // Nothing could convert: the box says why instead of letting every download end unconverted.
    if (ffmpeg_dir_.isEmpty()) iphone_check_->setEnabled(false);
    checks_layout->addWidget(audio_check_);
    checks_layout->addSpacing(24);
    checks_layout->addWidget(subtitle_check_);
    checks_layout->addSpacing(24);
    checks_layout->addWidget(iphone_check_);
    checks_layout->addStretch(1);
    card_layout->addWidget(checks_row);
    card_layout->addSpacing(13);

    auto* buttons_layout = new QHBoxLayout();
    QWidget* buttons_row = transparent_row(QStringLiteral("buttonRow"), buttons_layout);
    open_button_ = make_button(QStringLiteral("openFolderButton"));
    connect(open_button_, &QPushButton::clicked, folder_, &FolderSetting::open);
    download_button = make_button(QStringLiteral("downloadButton"));
    connect(download_button, &QPushButton::clicked, downloads_, &DownloadController::start);
    cancel_button = make_button(QStringLiteral("cancelButton"));
    connect(cancel_button, &QPushButton::clicked, downloads_, &DownloadController::cancel);
    // The overall state sits between the folder button and Download.
    status_label_ = make_label(QStringLiteral("statusLabel"), tr("Waiting for links"));
    percent_label_ = make_label(QStringLiteral("percentLabel"), QStringLiteral("0%"));
    buttons_layout->addWidget(open_button_);
    buttons_layout->addSpacing(14);
    buttons_layout->addWidget(status_label_, 1);
    buttons_layout->addWidget(percent_label_);
    buttons_layout->addSpacing(14);
    buttons_layout->addWidget(download_button);
    buttons_layout->addSpacing(9);
    buttons_layout->addWidget(cancel_button);
    card_layout->addWidget(buttons_row);
    card_layout->addSpacing(9);

    progress = new QProgressBar();
    progress->setObjectName(QStringLiteral("progressBar"));
    progress->setTextVisible(false);
    card_layout->addWidget(progress);
    card_layout->addSpacing(8);

    // Results show here for a while instead of in a dialog.
    notice_label_ = make_label(QStringLiteral("noticeBanner"), notice_text_);
    notice_label_->setWordWrap(true);
    notice_label_->setVisible(false);
    card_layout->addWidget(notice_label_);

    // The list first; the engine's own lines under Details, with the log file behind them.
    list_tabs = new QTabWidget();
    list_tabs->setObjectName(QStringLiteral("listTabs"));
    list_tabs->setDocumentMode(true);
    // The tab bar's base line would stop short of the count beside it.
    list_tabs->tabBar()->setDrawBase(false);
    list_panel = new DownloadListPanel(downloads_->list());
    connect(list_panel, &DownloadListPanel::notice, this, [this](const QString& text) { show_notice(text); });
    list_tabs->addTab(list_panel, QString());
    list_tabs->setCornerWidget(list_panel->header(), Qt::TopRightCorner);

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
    // Never fewer than three lines in the links field (its font comes with the style sheet): a
    // second link is never cut in half.
    url_text->ensurePolished();
    const QFontMetrics link_metrics(url_text->font());
    url_text->setMinimumHeight(link_metrics.lineSpacing() * 3 +
                               static_cast<int>(url_text->document()->documentMargin() * 2) +
                               url_text->frameWidth() * 2 + 8);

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
                              list_tabs});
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
