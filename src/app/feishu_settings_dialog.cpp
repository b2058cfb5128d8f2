/*
 * Builds the modal window that edits the bot's settings, saves them, starts or stops the bot and
 * registers a bot app by QR code. The constructor fills the widgets from the stored record;
 * collect() reads them back into a newly loaded record, which save() writes. A scan opens a
 * QrWindow and runs the registration on a detached thread, which reaches the widgets only through
 * effects posted to the UI thread. A successful one ends in complete(), which fills the same
 * fields and saves by the same path. Guarded pointers, the window's cancel token and closed_
 * decide which late effects still count.
 */
#include "feishu_settings_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <functional>
#include <memory>

#include "app_style.h"
#include "bot_settings.h"
#include "bot_status_badge.h"
#include "bot_supervisor.h"
#include "dialogs.h"
#include "errors.h"
#include "feishu_registration.h"
#include "folder_setting.h"
#include "qr_window.h"
#include "secret_protection.h"
#include "worker_thread.h"

namespace {

// The rules find their widgets by object name, so a name changed in the constructor must change
// here too, or that widget silently loses its look.
QString style_sheet() {
    QString sheet = QStringLiteral(R"(
QWidget#feishuSettingsDialog { background: #F5F7FB; }
QLabel#feishuTitle { color: #111827; font: bold 21pt %Y; }
QLabel#feishuSubtitle { color: #64748B; font: 9pt %Y; }
QScrollArea#feishuPanel { background: #FFFFFF; border: 1px solid #E2E8F0; border-radius: 12px; }
QWidget#feishuPanelViewport, QWidget#feishuPanelBody { background: transparent; }
QScrollArea#feishuPanel QScrollBar:vertical { background: transparent; width: 10px; margin: 8px 2px 8px 0px; }
QScrollArea#feishuPanel QScrollBar::handle:vertical { background: #CBD5E1; border-radius: 4px; min-height: 24px; }
QScrollArea#feishuPanel QScrollBar::handle:vertical:hover { background: #94A3B8; }
QScrollArea#feishuPanel QScrollBar::add-line:vertical, QScrollArea#feishuPanel QScrollBar::sub-line:vertical {
  height: 0px; }
QScrollArea#feishuPanel QScrollBar::add-page:vertical, QScrollArea#feishuPanel QScrollBar::sub-page:vertical {
  background: none; }
QLabel#feishuFieldLabel { color: #334155; font: bold 10pt %Y; }
QLineEdit#appIdEntry, QLineEdit#secretEntry, QLineEdit#allowedEntry { background: #FFFFFF; color: #1F2937;
  border: 1px solid #DCE2EA; border-radius: 9px; padding: 0px 10px; font: 10pt %Y; }
QLineEdit#secretEntry { lineedit-password-character: 9679; }
QComboBox#feishuBrowserBox { background: #FFFFFF; color: #334155; border: 1px solid #DCE2EA; border-radius: 9px;
  padding: 0px 10px; font: 10pt %Y; }
QComboBox#feishuBrowserBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 34px;
  background: #E8EEF7; border: none; border-top-right-radius: 8px; border-bottom-right-radius: 8px; }
QComboBox#feishuBrowserBox::down-arrow { image: url(:/tovalo/arrow.xpm); width: 12px; height: 6px; }
QComboBox#feishuBrowserBox QAbstractItemView { background: #FFFFFF; color: #334155; selection-background-color: #E8EEF7;
  selection-color: #111827; border: 1px solid #DCE2EA; font: 10pt %Y; }
QCheckBox#sendFilesCheck, QCheckBox#compressLargeCheck, QCheckBox#feishuIphoneCheck,
QCheckBox#autoStartCheck { color: #334155; spacing: 8px;
  font: 9pt %Y; }
QCheckBox#sendFilesCheck::indicator, QCheckBox#compressLargeCheck::indicator,
QCheckBox#feishuIphoneCheck::indicator, QCheckBox#autoStartCheck::indicator {
  width: 18px; height: 18px; border: 2px solid #94A3B8; border-radius: 5px; background: #FFFFFF; }
QCheckBox#sendFilesCheck::indicator:checked, QCheckBox#compressLargeCheck::indicator:checked,
QCheckBox#feishuIphoneCheck::indicator:checked,
QCheckBox#autoStartCheck::indicator:checked { background: #2563EB; border-color: #2563EB;
  image: url(:/tovalo/check.xpm); }
QFrame#feishuHelp { background: #EEF4FF; border: none; border-radius: 10px; }
QLabel#feishuHelpText { color: #31558A; font: 9pt %Y; }
QLabel#feishuStatus { border-radius: 13px; padding: 4px 14px; font: bold 10pt %Y; }
QLabel#feishuStatus[tone="idle"] { background: #F1F5F9; color: #475569; }
QLabel#feishuStatus[tone="busy"] { background: #FEF3C7; color: #B45309; }
QLabel#feishuStatus[tone="running"] { background: #DCFCE7; color: #15803D; }
QLabel#feishuStatus[tone="failed"] { background: #FEE2E2; color: #B91C1C; }
QPushButton#consoleLink { background: transparent; color: #2563EB; border: none; padding: 0px; font: 9pt %Y; }
QPushButton#consoleLink:hover { color: #1D4ED8; text-decoration: underline; }
QPushButton#scanButton { background: #2563EB; color: #FFFFFF; border: none; border-radius: 11px;
  font: bold 11pt %Y; }
QPushButton#scanButton:hover { background: #1D4ED8; }
QPushButton#saveOnlyButton { background: #EEF2F7; color: #334155; border: none; border-radius: 10px; font: 10pt %Y; }
QPushButton#saveOnlyButton:hover { background: #E2E8F0; }
QPushButton#stopButton { background: #E5E7EB; color: #475569; border: none; border-radius: 10px; font: 10pt %Y; }
QPushButton#stopButton:hover { background: #D1D5DB; }
QPushButton#stopButton:disabled { background: #EEF0F3; color: #A8B0BC; }
QPushButton#saveStartButton { background: #2563EB; color: #FFFFFF; border: none; border-radius: 10px;
  font: bold 10pt %Y; }
QPushButton#saveStartButton:hover { background: #1D4ED8; }
)");
    // Fills every %Y with the interface font families, so that each font rule above names the same
    // ones.
    sheet.replace(QStringLiteral("%Y"), app_style::ui_families());
    return sheet;
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Carries `effect` to the UI thread, where it runs unless `dialog` has gone meanwhile.
void post_to_ui(const QPointer<FeishuSettingsDialog>& dialog, std::function<void()> effect) {
    // The application object may be gone when a detached thread reports late during shutdown; the
    // effect is then dropped.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // The application is the receiver, not the dialog, because the dialog may be deleted while the
    // worker thread is making this call. The queued connection makes the effect run in the UI
    // thread's event loop.
    QMetaObject::invokeMethod(
        application,
        [dialog, effect = std::move(effect)] {
            // Tested on the UI thread, where the dialog is also deleted, so it cannot vanish
            // between this test and the start of the effect.
            if (dialog) effect();
        },
        Qt::QueuedConnection);
}

// Registration thread: the platform call and its callbacks; every effect happens on the UI thread.
void registration_worker(QPointer<FeishuSettingsDialog> dialog, QPointer<QrWindow> window,
                         std::shared_ptr<std::atomic<bool>> cancel, feishu::RegistrationRequest request) {
    // A window that has been retried belongs to a newer registration: this one's effects are dropped.
    const auto current = [window, cancel] { return window && window->cancel == cancel; };
    // The callback itself may refer to this function's locals, but the lambda it posts copies what
    // it needs, since that one can run after this function has returned.
    const auto on_qr = [&](const feishu::QrInfo& info) {
        post_to_ui(dialog, [current, window, info] {
            if (current()) window->show_qr(info);
        });
    };
    const auto on_status = [&](const feishu::StatusInfo& info) {
        // Only "polling" means that the user has yet to confirm in Feishu; every other status gets
        // the general text about processing the authorisation.
        const QString text = info.status == QLatin1String("polling") ? QStringLiteral("等待你在飞书中确认…")
                                                                     : QStringLiteral("正在处理授权…");
        post_to_ui(dialog, [current, window, text] {
            if (current()) window->set_status_text(text);
        });
    };
    try {
        // Holds this thread until the registration returns a result or throws, calling on_qr and
        // on_status meanwhile.
        const feishu::RegistrationResult result = feishu::register_app(request, cancel, on_qr, on_status);
        // Unlike the other effects, the result is delivered even when the QR window has closed or
        // been retried: complete() then gets null for the window and still fills in and saves the
        // new credentials. post_to_ui() has tested the dialog before this dereferences it.
        post_to_ui(dialog, [current, dialog, window, result] {
            dialog->complete(result, current() ? window.data() : nullptr);
        });
    } catch (const std::exception& error) {
        // The text is copied out now because the exception object ends with this handler, before
        // the posted lambda runs.
        const QString message = error_text(error);
        post_to_ui(dialog, [current, window, message] {
            if (current()) window->failed(message);
        });
    } catch (...) {
        // What lands here is not a std::exception and has no what() to show, hence the fixed
        // message.
        post_to_ui(dialog, [current, window] {
            if (current()) window->failed(QStringLiteral("未知错误"));
        });
    }
}

}  // namespace

FeishuSettingsDialog::FeishuSettingsDialog(FolderSetting& folder, BotSupervisor& bot, QWidget* parent)
    : QWidget(parent, Qt::Dialog), folder_(folder), bot_(bot) {
    setObjectName(QStringLiteral("feishuSettingsDialog"));
    // An accepted close also deletes the dialog, so it must live on the heap, and callers must not
    // keep a plain pointer to it past closing.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without this attribute a QWidget subclass does not paint the background that the style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("飞书机器人设置"));
    resize(660, 690);
    setMinimumSize(600, 610);
    setStyleSheet(style_sheet());

    const bot_settings::BotSettings config = folder_.load_bot_settings();
    QString secret;
    try {
        // A failure here must not keep the dialog from opening. The field then stays empty, and
        // collect() refuses to save until it is filled.
        secret = feishu::unprotect_secret(config.app_secret);
    } catch (...) {
        // An unreadable secret reads as none: the user enters it again.
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(0);

    // Layouts and widgets are made without a parent from here on. They get one when their layout
    // joins that of a widget, and are then freed with the dialog.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("飞书机器人"));
    title->setObjectName(QStringLiteral("feishuTitle"));
    titles->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("发送视频链接到飞书，由这台电脑自动下载。"));
    subtitle->setObjectName(QStringLiteral("feishuSubtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    scan_button = make_button(QStringLiteral("scanButton"), SCAN_SETUP_NAME, 148, 42);
    connect(scan_button, &QPushButton::clicked, this, &FeishuSettingsDialog::scan_setup);
    header->addWidget(scan_button, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addSpacing(16);

    auto* panel = new QScrollArea();
    panel->setObjectName(QStringLiteral("feishuPanel"));
    panel->setWidgetResizable(true);
    panel->setFrameShape(QFrame::NoFrame);
    // The viewport covers the panel's inside, so it needs a name of its own for the rule that
    // makes it transparent and lets the panel's white background show.
    panel->viewport()->setObjectName(QStringLiteral("feishuPanelViewport"));
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("feishuPanelBody"));
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(20, 16, 20, 16);
    form->setSpacing(0);

    console_link = new QPushButton(QStringLiteral("打开飞书开发者后台"));
    console_link->setObjectName(QStringLiteral("consoleLink"));
    console_link->setCursor(Qt::PointingHandCursor);
    console_link->setAccessibleName(QStringLiteral("打开飞书开发者后台"));
    console_link->setAccessibleDescription(DEVELOPER_CONSOLE_URL);
    console_link->setToolTip(DEVELOPER_CONSOLE_URL);
    connect(console_link, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(DEVELOPER_CONSOLE_URL)); });
    // The empty mask is a null QChar, which leaves the entry readable; the console link shares the
    // caption's row.
    app_id_entry = field(form, QStringLiteral("App ID"), config.app_id, {}, console_link);
    app_id_entry->setObjectName(QStringLiteral("appIdEntry"));
    app_id_entry->setAccessibleName(QStringLiteral("App ID"));
    // 0x25CF is 9679 in decimal, the code that the style sheet sets for this entry. Here the
    // character only switches password mode on, as any other non-null one would, so a new symbol
    // has to be set in the style sheet.
    secret_entry =
        field(form, QStringLiteral("App Secret（使用%1加密保存）").arg(feishu::secret_store_name()), secret,
              QChar(0x25CF));
    secret_entry->setObjectName(QStringLiteral("secretEntry"));
    secret_entry->setAccessibleName(QStringLiteral("App Secret"));
    allowed_entry =
        field(form, QStringLiteral("允许使用的 Open ID（可选，多个用逗号分隔）"), config.allowed_ids);
    allowed_entry->setObjectName(QStringLiteral("allowedEntry"));
    allowed_entry->setAccessibleName(QStringLiteral("允许使用的 Open ID"));

    auto* browser_label = new QLabel(QStringLiteral("机器人下载时使用的浏览器登录信息"));
    browser_label->setObjectName(QStringLiteral("feishuFieldLabel"));
    form->addWidget(browser_label);
    form->addSpacing(6);
    browser_box = new QComboBox();
    browser_box->setObjectName(QStringLiteral("feishuBrowserBox"));
    browser_box->setEditable(false);
    browser_box->setFixedHeight(38);
    browser_box->addItems(bot_settings::browser_choices());
    // A browser this system does not list (one saved on another system) stays until another is picked.
    QString browser = config.browser;
    // A record without a browser shows the "no browser" choice, and the next save stores that
    // choice in place of the empty text.
    if (browser.isEmpty()) browser = bot_settings::NO_BROWSER;
    // Must come before setCurrentText(), which on a box that is not editable selects only an entry
    // that exists. Otherwise the first choice would stay selected and the next save would
    // overwrite the stored browser.
    if (browser_box->findText(browser) < 0) browser_box->addItem(browser);
    browser_box->setCurrentText(browser);
    browser_box->setAccessibleName(QStringLiteral("机器人下载时使用的浏览器登录信息"));
    browser_label->setBuddy(browser_box);
    form->addWidget(browser_box);
    form->addSpacing(14);

    // Adds a check box to the form and returns it. The text serves as the accessible name too,
    // while the object name ties the box to its style rules.
    const auto check = [&](const QString& name, const QString& text, bool checked) {
        auto* box = new QCheckBox(text);
        box->setObjectName(name);
        box->setChecked(checked);
        box->setAccessibleName(text);
        form->addWidget(box);
        form->addSpacing(6);
        return box;
    };
    send_files_check = check(QStringLiteral("sendFilesCheck"),
                             QStringLiteral("小于 30 MB 时直接发送文件到飞书"), config.send_files);
    // Found again by its name when the record is collected.
    check(QStringLiteral("compressLargeCheck"), QStringLiteral("压缩后发送大视频"),
          config.compress_large_videos);
    iphone_check =
        check(QStringLiteral("feishuIphoneCheck"),
              QStringLiteral("自动转换为 iPhone 相册兼容格式（H.264 + AAC）"), config.iphone_compatible);
    auto_start_check = check(QStringLiteral("autoStartCheck"), QStringLiteral("启动下载器时自动连接飞书"),
                             config.auto_start);
    form->addSpacing(8);

    auto* help = new QFrame();
    help->setObjectName(QStringLiteral("feishuHelp"));
    auto* help_layout = new QVBoxLayout(help);
    help_layout->setContentsMargins(14, 10, 14, 10);
    auto* help_text =
        new QLabel(QStringLiteral("飞书开放平台配置：创建企业自建应用 → 开启机器人 → 开通接收/发送消息权限\n"
                                  "→ 事件与回调选择“长连接” → 订阅 im.message.receive_v1 → 发布应用。"));
    help_text->setObjectName(QStringLiteral("feishuHelpText"));
    help_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    help_text->setWordWrap(true);
    help_layout->addWidget(help_text);
    form->addWidget(help);
    form->addSpacing(12);

    status_label = new QLabel();
    status_label->setObjectName(QStringLiteral("feishuStatus"));
    status_label->setAccessibleName(QStringLiteral("机器人状态"));
    status_label->setWordWrap(true);
    // A badge as wide as its text, not a bar across the panel.
    status_label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // The dialog is the receiver, so Qt drops this connection when the dialog is deleted, while
    // the bot lives on.
    connect(&bot_, &BotSupervisor::status_changed, this, &FeishuSettingsDialog::show_bot_state);

    // The status sits beside the buttons that change it.
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(9);
    QPushButton* save_only = make_button(QStringLiteral("saveOnlyButton"), QStringLiteral("仅保存"), 90, 40);
    connect(save_only, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(save_only);
    buttons->addSpacing(3);
    buttons->addWidget(status_label, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    stop_button = make_button(QStringLiteral("stopButton"), QStringLiteral("停止"), 80, 40);
    // Goes straight to the supervisor without saving; the badge and this button change only when
    // status_changed arrives.
    connect(stop_button, &QPushButton::clicked, &bot_, &BotSupervisor::stop);
    buttons->addWidget(stop_button);
    QPushButton* save_and_start =
        make_button(QStringLiteral("saveStartButton"), QStringLiteral("保存并启动"), 130, 40);
    connect(save_and_start, &QPushButton::clicked, this, &FeishuSettingsDialog::save_start);
    buttons->addWidget(save_and_start);
    form->addLayout(buttons);
    // Takes up the spare height, so that the rows stay together at the top when the window is
    // enlarged.
    form->addStretch(1);

    // Comes after the form is laid out, because QScrollArea expects the widget's layout to be in
    // place by then. The panel owns the body from here on.
    panel->setWidget(body);
    layout->addWidget(panel, 1);
    // The signal reports later changes only, so the first state is drawn by hand, once the label
    // and the stop button both exist.
    show_bot_state();
}

void FeishuSettingsDialog::show_bot_state() {
    // Read once, so that the badge and the stop button agree within one update.
    const bool running = bot_.running();
    bot_status::show(status_label, bot_.status(), running);
    stop_button->setEnabled(running);
}

// The button has no parent yet: the caller must put it in a layout, which gives it its owner.
QPushButton* FeishuSettingsDialog::make_button(const QString& name, const QString& text, int width,
                                               int height) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedSize(width, height);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

// Adds the caption, the entry and the gaps around them to the layout, and returns the entry for
// the caller to name. With `beside`, caption and widget share a row, kept to the left by a
// stretch.
QLineEdit* FeishuSettingsDialog::field(QBoxLayout* layout, const QString& label, const QString& value,
                                       QChar mask, QWidget* beside) {
    auto* caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("feishuFieldLabel"));
    if (beside) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        row->addWidget(caption);
        row->addWidget(beside, 0, Qt::AlignVCenter);
        row->addStretch(1);
        layout->addLayout(row);
    } else {
        layout->addWidget(caption);
    }
    layout->addSpacing(6);
    auto* entry = new QLineEdit(value);
    entry->setFixedHeight(38);
    // The mask character itself comes from the style sheet (lineedit-password-character).
    if (!mask.isNull()) entry->setEchoMode(QLineEdit::Password);
    caption->setBuddy(entry);
    layout->addWidget(entry);
    layout->addSpacing(12);
    return entry;
}

// Throws when a required field is blank, and lets errors from loading or protecting the secret
// pass on to save(), which shows them.
bot_settings::BotSettings FeishuSettingsDialog::collect() const {
    const QString app_id = app_id_entry->text().trimmed();
    const QString secret = secret_entry->text().trimmed();
    // Tested after trimming, so a field of spaces counts as empty, and before the record is loaded
    // or the secret protected.
    if (app_id.isEmpty() || secret.isEmpty()) {
        throw tovalo::InvalidInputError(QStringLiteral("请填写 App ID 和 App Secret。"));
    }
    // Starts from the stored record rather than a blank one, so that values this dialog does not
    // show survive the save.
    bot_settings::BotSettings record = folder_.load_bot_settings();
    record.app_id = app_id;
    // The record holds the protected form; the constructor undoes it with unprotect_secret()
    // before showing the field.
    record.app_secret = feishu::protect_secret(secret);
    record.allowed_ids = allowed_entry->text().trimmed();
    record.browser = browser_box->currentText();
    record.send_files = send_files_check->isChecked();
    // This box has no member, so it is looked up by name through all descendants of the dialog. If
    // the name ever stops matching, the stored choice is kept.
    if (const auto* compress = findChild<QCheckBox*>(QStringLiteral("compressLargeCheck")))
        record.compress_large_videos = compress->isChecked();
    record.auto_start = auto_start_check->isChecked();
    record.iphone_compatible = iphone_check->isChecked();
    // Not a field of this dialog: each save copies the current download folder into the bot's
    // record.
    record.download_dir = folder_.value();
    return record;
}

// Returns true only once the record is written. collect() finishes before writing begins, so a
// blank field changes nothing on disk; the error is shown here, and callers need only stop on
// false.
bool FeishuSettingsDialog::save() {
    try {
        folder_.save_bot_settings(collect());
    } catch (const std::exception& error) {
        dialogs::critical(this, FEISHU_BOX_TITLE, error_text(error));
        return false;
    }
    bot_.set_status(QStringLiteral("设置已保存"));
    return true;
}

void FeishuSettingsDialog::save_start() {
    // After a failed save the bot is left as it is, running or not.
    if (save()) bot_.restart();
}

feishu::RegistrationRequest FeishuSettingsDialog::registration_request() {
    feishu::RegistrationRequest request;
    request.source = QStringLiteral("tovalo");
    request.name = QStringLiteral("视频下载助手");
    request.desc = QStringLiteral("通过飞书发送公开视频链接并下载到本机");
    // The first list holds the permissions, the second the events to subscribe to. The help text
    // in the constructor names the same event for setup by hand, so change both together.
    request.addons = feishu::registration_addons(
        {QStringLiteral("im:message:send_as_bot"), QStringLiteral("im:message.p2p_msg:readonly"),
         QStringLiteral("im:message.group_at_msg:readonly"), QStringLiteral("im:resource")},
        {QStringLiteral("im.message.receive_v1")});
    request.create_only = true;
    return request;
}

QrWindow* FeishuSettingsDialog::scan_setup() {
    auto* window = new QrWindow(this);
    // Kept as guarded pointers, which turn null when a window is deleted; qr_windows() skips
    // those.
    qr_windows_ << window;
    connect(window, &QrWindow::retry_requested, this, [this, window] {
        // Must come before the new start: start_registration() copies the window's cancel token as
        // it stands at that moment, and the worker later compares its copy with the window's to
        // tell whether it is still the current one.
        window->begin_again();
        start_registration(window);
    });
    window->show();
    start_registration(window);
    return window;
}

void FeishuSettingsDialog::start_registration(QrWindow* window) {
    // The captures are evaluated here on the UI thread, so the worker never reads the token or the
    // request from a widget. Its share in the token keeps that alive after the window has gone.
    // Being detached, it does not hold up closing the dialog.
    WorkerThread([dialog = QPointer<FeishuSettingsDialog>(this), qr = QPointer<QrWindow>(window),
                  cancel = window->cancel, request = registration_request()] {
        registration_worker(dialog, qr, cancel, request);
    }).detach();
}

void FeishuSettingsDialog::complete(const feishu::RegistrationResult& result, QrWindow* window) {
    // A closed dialog waits only for its deletion: it saves nothing more.
    if (closed_) return;
    // The result goes through the entries because save() collects from them; it thereby replaces
    // whatever ID and secret were typed there.
    app_id_entry->setText(result.client_id);
    secret_entry->setText(result.client_secret);
    const QString open_id = result.open_id();
    // An allowed list that the user typed is theirs.
    if (!open_id.isEmpty() && allowed_entry->text().trimmed().isEmpty()) {
        // The old text can only be blanks at this point, and collect() trims them off again.
        allowed_entry->setText(open_id + allowed_entry->text());
    }
    // save() has already shown the error. The entries keep the new credentials, so the user can
    // press save again without another scan.
    if (!save()) return;
    if (window) window->show_configured();
    // Replaces the plain "saved" status that save() has just set, so it has to come last.
    bot_.set_status(QStringLiteral("扫码配置成功，可启动机器人"));
}

QList<QrWindow*> FeishuSettingsDialog::qr_windows() const {
    QList<QrWindow*> open;
    // Returns plain pointers for immediate use on the UI thread; they are not to be kept, since a
    // window may be deleted later.
    for (const QPointer<QrWindow>& window : qr_windows_) {
        if (window) open << window.data();
    }
    return open;
}

void FeishuSettingsDialog::closeEvent(QCloseEvent* event) {
    // Their registrations run on; what they bring is dropped with this dialog.
    for (QrWindow* window : qr_windows()) window->close_without_cancel();
    // Deletion after closing waits for the event loop, so a posted result can still find the
    // dialog alive. This flag makes complete() ignore it.
    closed_ = true;
    event->accept();
}
