// Building the window's controls: the layout and the bindings of controls to values.
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "accessible_names.h"
#include "app_constants.h"
#include "app_style.h"
#include "download_list_panel.h"
#include "downloader_app.h"
#include "feishu_settings_dialog.h"
#include "log_pump.h"
#include "platform_utils.h"
#include "qt_translations.h"
#include "words.h"

namespace {

QLabel* make_label(const QString& name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    return label;
}

// Buttons take no focus on click, so pressing one does not count as leaving the folder field.
QPushButton* make_button(const QString& name, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QCheckBox* make_check(const QString& name, const QString& text) {
    auto* check = new QCheckBox(text);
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

QWidget* transparent_row(const QString& name, QBoxLayout* layout) {
    auto* row = new QWidget();
    row->setObjectName(name);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    row->setLayout(layout);
    return row;
}

}  // namespace

void DownloaderApp::_build_ui() {
    if (styleSheet().isEmpty()) {
        app_style::use_style_cjk_face_by_default();
        setStyleSheet(app_style::stylesheet());
    }
    // Qt's own texts (message box buttons, the folder chooser) follow the window's language.
    qt_translations::use_language(language());
    words::use_language(language());
    QWidget* old = takeCentralWidget();
    url_text = nullptr;
    path_entry = nullptr;
    download_button = nullptr;
    cancel_button = nullptr;
    progress = nullptr;
    log = nullptr;
    list_panel = nullptr;
    list_tabs = nullptr;
    notice_label_ = nullptr;
    quality_box_ = browser_box_ = nullptr;
    audio_check_ = subtitle_check_ = iphone_check_ = nullptr;
    status_label_ = percent_label_ = nullptr;
    // The old controls may be the sender of the signal that led here (the language button), so they go
    // later; they are forgotten first so that their focus loss while hiding saves nothing.
    if (old) {
        old->hide();
        old->deleteLater();
    }

    auto* outer = new QWidget();
    outer->setObjectName(QStringLiteral("outer"));
    auto* outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(30, 20, 30, 18);
    outer_layout->setSpacing(0);

    // Header: mark, title and subtitle on the left; Support and the bot button on the right.
    auto* header_layout = new QHBoxLayout();
    QWidget* header = transparent_row(QStringLiteral("header"), header_layout);
    auto* mark = make_label(QStringLiteral("mark"), QStringLiteral("↓"));
    mark->setAlignment(Qt::AlignCenter);
    header_layout->addWidget(mark, 0, Qt::AlignVCenter);
    header_layout->addSpacing(14);
    auto* titles = new QVBoxLayout();
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    titles->addWidget(make_label(QStringLiteral("appTitle"), _app_name()));
    titles->addWidget(
        make_label(QStringLiteral("appSubtitle"), _t(app::SUPPORTED_HINT, app::SUPPORTED_HINT_EN)));
    header_layout->addLayout(titles);
    header_layout->addStretch(1);
    auto* support_button = make_button(QStringLiteral("supportButton"),
                                       _t(QStringLiteral("联系客服"), QStringLiteral("Support")));
    connect(support_button, &QPushButton::clicked, this, &DownloaderApp::_open_support);
    header_layout->addWidget(support_button, 0, Qt::AlignVCenter);
    if (language() == QLatin1String("zh-CN")) {
        header_layout->addSpacing(9);
        auto* bot_button = make_button(QStringLiteral("botButton"), QStringLiteral("飞书机器人"));
        connect(bot_button, &QPushButton::clicked, this, &DownloaderApp::_open_feishu_settings);
        header_layout->addWidget(bot_button, 0, Qt::AlignVCenter);
    }
    outer_layout->addWidget(header);
    outer_layout->addSpacing(14);

    // The card holds the job's rows.
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(22, 16, 22, 16);
    card_layout->setSpacing(0);

    auto* links_label = make_label(QStringLiteral("linksLabel"),
                                   _t(QStringLiteral("视频链接"), QStringLiteral("Video links")));
    const QString links_hint =
        _t(QStringLiteral("每行粘贴一个链接，可一次下载多个视频"),
           QStringLiteral("Paste one link per line to download multiple videos at once"));
    // Label and hint share a line (a layout, so that both stay the field's siblings).
    auto* links_heading = new QHBoxLayout();
    links_heading->setContentsMargins(0, 0, 0, 0);
    links_heading->setSpacing(10);
    links_heading->addWidget(links_label, 0, Qt::AlignBottom);
    links_heading->addWidget(make_label(QStringLiteral("linksHint"), links_hint), 1, Qt::AlignBottom);
    card_layout->addLayout(links_heading);
    card_layout->addSpacing(6);
    url_text = new QPlainTextEdit();
    url_text->setObjectName(QStringLiteral("urlText"));
    url_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    url_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    url_text->setTabChangesFocus(true);
    // 118 px when there is room; on a short window the links field gives up height first.
    url_text->setMaximumHeight(118);

    accessible_names::label_control(links_label, url_text, links_hint);
    card_layout->addWidget(url_text);
    card_layout->addSpacing(14);

    auto* folder_label =
        make_label(QStringLiteral("folderLabel"), _t(QStringLiteral("保存位置"), QStringLiteral("Save to")));
    card_layout->addWidget(folder_label);
    card_layout->addSpacing(6);
    // A layout rather than a row widget: the field stays the label's sibling, which the labelled-by
    // relation needs.
    auto* folder_layout = new QHBoxLayout();
    folder_layout->setContentsMargins(0, 0, 0, 0);
    folder_layout->setSpacing(0);
    path_entry = new QLineEdit();
    path_entry->setObjectName(QStringLiteral("pathEntry"));
    path_entry->setText(download_dir());
    connect(path_entry, &QLineEdit::textChanged, this,
            [this](const QString& text) { _store(download_dir_, text); });
    connect(path_entry, &QLineEdit::returnPressed, this, &DownloaderApp::_on_download_dir_edited);
    path_entry->installEventFilter(this);
    accessible_names::label_control(folder_label, path_entry);
    folder_layout->addWidget(path_entry, 1);
    folder_layout->addSpacing(9);
    auto* browse_button =
        make_button(QStringLiteral("browseButton"), _t(QStringLiteral("浏览…"), QStringLiteral("Browse…")));
    connect(browse_button, &QPushButton::clicked, this, &DownloaderApp::_choose_folder);
    folder_layout->addWidget(browse_button);
    card_layout->addLayout(folder_layout);
    card_layout->addSpacing(14);

    // Two columns of equal weight; the 20 px gap is the 10 px each side keeps from the other.
    auto* options = new QGridLayout();
    options->setContentsMargins(0, 0, 0, 0);
    options->setHorizontalSpacing(20);
    options->setVerticalSpacing(6);
    options->setColumnStretch(0, 1);
    options->setColumnStretch(1, 1);
    auto* quality_label = make_label(QStringLiteral("qualityLabel"),
                                     _t(QStringLiteral("视频清晰度"), QStringLiteral("Video quality")));
    auto* login_label = make_label(QStringLiteral("loginLabel"),
                                   _t(QStringLiteral("登录信息（失败时自动匿名重试）"),
                                      QStringLiteral("Browser login (anonymous retry on failure)")));
    options->addWidget(quality_label, 0, 0);
    options->addWidget(login_label, 0, 1);
    quality_box_ = make_choice(QStringLiteral("qualityBox"), _quality_values());
    // Safari keeps its logins only on macOS, where the bot's list offers it in this order.
    const QStringList browsers =
        platform_utils::is_macos()
            ? QStringList{_none_browser(), QStringLiteral("Chrome"), QStringLiteral("Safari"),
                          QStringLiteral("Firefox"), QStringLiteral("Edge")}
            : QStringList{_none_browser(), QStringLiteral("Chrome"), QStringLiteral("Edge"),
                          QStringLiteral("Firefox")};
    browser_box_ = make_choice(QStringLiteral("browserBox"), browsers);
    accessible_names::label_control(quality_label, quality_box_);
    accessible_names::label_control(login_label, browser_box_);
    options->addWidget(quality_box_, 1, 0);
    options->addWidget(browser_box_, 1, 1);
    auto* options_row = new QWidget();
    options_row->setObjectName(QStringLiteral("optionRow"));
    options_row->setLayout(options);
    card_layout->addWidget(options_row);
    card_layout->addSpacing(12);

    auto* checks_layout = new QHBoxLayout();
    QWidget* checks_row = transparent_row(QStringLiteral("checkRow"), checks_layout);
    audio_check_ = make_check(QStringLiteral("audioCheck"),
                              _t(QStringLiteral("仅下载音频（MP3）"), QStringLiteral("Audio only (MP3)")));
    subtitle_check_ = make_check(QStringLiteral("subtitleCheck"),
                                 _t(QStringLiteral("同时下载字幕"), QStringLiteral("Download subtitles")));
    iphone_check_ = make_check(QStringLiteral("iphoneCheck"), _t(QStringLiteral("iPhone 相册兼容"),
                                                                 QStringLiteral("iPhone Photos compatible")));
    if (ffmpeg_dir_.isEmpty()) {
        // Nothing could convert: the box says why instead of letting every download end unconverted.
        iphone_check_->setEnabled(false);
        // As rich text, so that the long reason wraps instead of running off the screen.
        const auto wrapped = [](const QString& text) {
            return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
        };
        iphone_check_->setToolTip(wrapped(
            _t(QStringLiteral(
                   "未找到视频处理组件（ffmpeg），无法转换为 iPhone 相册兼容格式。请用安装程序重新安装拓瓦洛 "
                   "Pro，或把 ffmpeg 放到系统 PATH 中，然后重新打开拓瓦洛 Pro。"),
               QStringLiteral(
                   "The video tools (ffmpeg) were not found, so videos cannot be converted for iPhone "
                   "Photos. Reinstall Tovalo Pro from its installer, or put ffmpeg on PATH, then restart "
                   "Tovalo Pro."))));
        audio_check_->setToolTip(
            _t(QStringLiteral("未找到视频处理组件（ffmpeg）：音频将以原始格式保存，不转换为 MP3。"),
               QStringLiteral("The video tools (ffmpeg) were not found: audio is saved in its "
                              "own format, not as MP3.")));
    }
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
    auto* open_button = make_button(QStringLiteral("openFolderButton"),
                                    _t(QStringLiteral("打开保存位置"), QStringLiteral("Open folder")));
    connect(open_button, &QPushButton::clicked, this, &DownloaderApp::_open_folder);
    download_button = make_button(QStringLiteral("downloadButton"),
                                  _t(QStringLiteral("开始下载"), QStringLiteral("Download")));
    connect(download_button, &QPushButton::clicked, this, &DownloaderApp::_start);
    cancel_button = make_button(QStringLiteral("cancelButton"),
                                _t(QStringLiteral("全部取消"), QStringLiteral("Cancel all")));
    connect(cancel_button, &QPushButton::clicked, this, &DownloaderApp::_cancel);
    // The overall state sits between the folder button and Download.
    status_label_ = make_label(QStringLiteral("statusLabel"), status_text());
    percent_label_ = make_label(QStringLiteral("percentLabel"), progress_text());
    buttons_layout->addWidget(open_button);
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
    list_panel = new DownloadListPanel(download_list);
    connect(list_panel, &DownloadListPanel::notice, this, [this](const QString& text) { show_notice(text); });
    list_tabs->addTab(list_panel, _t(QStringLiteral("下载列表"), QStringLiteral("Downloads")));
    list_tabs->setCornerWidget(list_panel->header(), Qt::TopRightCorner);
    accessible_names::name_control(
        list_tabs, _t(QStringLiteral("下载列表与详细记录"), QStringLiteral("Downloads and details")));

    log = new QPlainTextEdit();
    log->setObjectName(QStringLiteral("logPanel"));
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log->setUndoRedoEnabled(false);
    // Saved files in the log are links: the viewport's clicks are watched for them.
    log->viewport()->installEventFilter(this);
    log->viewport()->setMouseTracking(true);
    accessible_names::name_control(log, _t(QStringLiteral("日志"), QStringLiteral("Log")));
    list_tabs->addTab(log, _t(QStringLiteral("详细记录"), QStringLiteral("Details")));
    pump_->set_panel(log);
    pump_->set_bot_prefix(_t(QStringLiteral("[飞书] "), QStringLiteral("[Feishu] ")));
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
    footer_layout->addWidget(
        make_label(QStringLiteral("footerNote"),
                   _t(QStringLiteral("仅下载你拥有或获准保存的内容  ·  文件直接保存到所选目录"),
                      QStringLiteral("Download only content you own or have permission to save  ·  Files go "
                                     "directly to your chosen folder"))));
    footer_layout->addStretch(1);
    auto* language_button =
        make_button(QStringLiteral("languageButton"), _t(QStringLiteral("English"), QStringLiteral("中文")));
    connect(language_button, &QPushButton::clicked, this, &DownloaderApp::_switch_language);
    footer_layout->addWidget(language_button);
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
    app_style::apply_sizes(outer);
    // Never fewer than three lines in the links field (its font comes with the style sheet): a
    // second link is never cut in half.
    url_text->ensurePolished();
    const QFontMetrics link_metrics(url_text->font());
    url_text->setMinimumHeight(link_metrics.lineSpacing() * 3 +
                               static_cast<int>(url_text->document()->documentMargin() * 2) +
                               url_text->frameWidth() * 2 + 8);

    _sync_controls_to_values();
    connect(quality_box_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { _store(quality_, text); });
    connect(browser_box_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { _store(browser_, text); });
    connect(audio_check_, &QCheckBox::toggled, this, [this](bool on) { _store(audio_only_, on); });
    connect(subtitle_check_, &QCheckBox::toggled, this, [this](bool on) { _store(subtitle_, on); });
    connect(iphone_check_, &QCheckBox::toggled, this, [this](bool on) {
        if (on == iphone_compatible()) return;
        _store(iphone_compatible_, on);
        try {
            settings_manager::save_iphone_compatible(settings_path, on);
        } catch (const std::exception& error) {
            _append_log(_t(QStringLiteral("无法保存“iPhone 相册兼容”选项：%1"),
                           QStringLiteral("Could not save the iPhone Photos option: %1"))
                            .arg(QString::fromUtf8(error.what())));
        }
    });

    set_progress_value(0.0);
    // Download stays enabled: links added while rows run join the queue.
    cancel_button->setEnabled(job_running());
    // Typing starts in the links field, not on the first button of the header.
    url_text->setFocus(Qt::OtherFocusReason);
}

void DownloaderApp::_sync_controls_to_values() {
    set_quality(quality());
    set_browser(browser());
    set_audio_only(audio_only());
    set_subtitle(subtitle());
    set_iphone_compatible(iphone_compatible());
    set_status_text(status_text());
    set_progress_text(progress_text());
    set_download_dir(download_dir());
}

bool DownloaderApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == path_entry && event->type() == QEvent::FocusOut) _on_download_dir_edited();
    if (log && watched == log->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            log->viewport()->setCursor(log->anchorAt(move->position().toPoint()).isEmpty()
                                           ? Qt::IBeamCursor
                                           : Qt::PointingHandCursor);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* click = static_cast<QMouseEvent*>(event);
            const QString href = log->anchorAt(click->position().toPoint());
            if (click->button() == Qt::LeftButton && !href.isEmpty()) _show_log_link(href);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void DownloaderApp::_open_feishu_settings() {
    auto* dialog = new FeishuSettingsDialog(this);
    feishu_dialog = dialog;
    dialog->show();
}
