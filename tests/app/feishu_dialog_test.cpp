// The bot settings dialog: what it shows, what it saves, and its buttons, with the real secret store.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <csignal>

#include "bot_settings.h"
#include "bot_status_badge.h"
#include "feishu_fixture.h"
#include "feishu_settings_dialog.h"
#include "qr_window.h"
#include "secret_protection.h"
#include "url_recorder.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// Drives the bot settings dialog through its own widgets and checks the result in the widgets, in
// the JSON files on disk and in the bot's worker process. A typical test writes the stored record,
// opens the window, opens the dialog through it, edits fields and presses a button; the record has
// to be written first because the dialog is expected to show it on opening. Tests that need a
// worker point the bot at a shell script that only sleeps. Table tests that open a window destroy
// it at the end of each pass, and the status tone table needs no window.
class DialogTest : public FeishuTest {
  protected:
    // The dialog is picked up from the window's feishu_dialog pointer after the open call. ASSERT
    // macros need a function returning void, so a null is only recorded here and callers must
    // assert again before they use the pointer.
    FeishuSettingsDialog* open_dialog() {
        window->open_feishu_settings();
        FeishuSettingsDialog* dialog = window->feishu_dialog;
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Finds a button by object name and gives null when no child has it, so renaming a button in
    // the dialog breaks the clicks made through this helper. LayoutTextsAndAccessibleNames asserts
    // the names scanButton, saveOnlyButton, stopButton and saveStartButton.
    QPushButton* dialog_button(FeishuSettingsDialog* dialog, const char* name) {
        return dialog->findChild<QPushButton*>(QLatin1String(name));
    }

    // Every error box shown so far, as title and text.
    std::vector<std::pair<QString, QString>> boxes() const {
        // Only title and text are copied; a test that cares about the kind or the owner of a box
        // has to read dialogs::recorded() itself, as RefusedSavesChangeNothing does.
        std::vector<std::pair<QString, QString>> out;
        for (const dialogs::Shown& box : dialogs::recorded()) out.emplace_back(box.title, box.text);
        return out;
    }

    // Keys come in the record's own iteration order, which is not alphabetical: the expected list
    // in the save test has app_secret before allowed_ids. Comparing against this vector therefore
    // pins the order of the keys as well as the set.
    static std::vector<std::string> keys_of(const settings_manager::Json& record) {
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        return keys;
    }

    // The directory name is not ASCII, so the download_dir comparisons also cover the UTF-8
    // conversion on the way to the files and back.
    QString folder = QDir(home.home()).filePath(QStringLiteral("视频"));
};

TEST_F(DialogTest, LayoutTextsAndAccessibleNames) {
    open(QStringLiteral("zh-CN"), folder);
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("飞书机器人设置"));
    EXPECT_EQ(dialog->size(), QSize(660, 690));
    EXPECT_EQ(dialog->minimumSize(), QSize(600, 610));
    // Modality keeps input from the rest of the application, yet opening returns at once: the test
    // goes on and finds the dialog visible without closing it first.
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), window.get());

    QStringList labels;
    for (QLabel* label : dialog->findChildren<QLabel*>()) labels << label->text();
    // Texts are looked up by membership, so the order of the labels and additional labels do not
    // matter. The App Secret text is built with feishu::secret_store_name(), because the store's
    // name is filled in at run time.
    for (const QString& expected :
         {QStringLiteral("飞书机器人"), QStringLiteral("发送视频链接到飞书，由这台电脑自动下载。"),
          QStringLiteral("App ID"),
          QStringLiteral("App Secret（使用%1加密保存）").arg(feishu::secret_store_name()),
          QStringLiteral("允许使用的 Open ID（可选，多个用逗号分隔）"),
          QStringLiteral("机器人下载时使用的浏览器登录信息"),
          QStringLiteral("飞书开放平台配置：创建企业自建应用 → 开启机器人 → 开通接收/发送消息权限\n"
                         "→ 事件与回调选择“长连接” → 订阅 im.message.receive_v1 → 发布应用。"),
          QStringLiteral("未连接")}) {
        EXPECT_TRUE(labels.contains(expected)) << expected.toStdString();
    }
    EXPECT_EQ(dialog->send_files_check->text(), QStringLiteral("小于 30 MB 时直接发送文件到飞书"));
    EXPECT_EQ(dialog->iphone_check->text(), QStringLiteral("自动转换为 iPhone 相册兼容格式（H.264 + AAC）"));
    EXPECT_EQ(dialog->auto_start_check->text(), QStringLiteral("启动下载器时自动连接飞书"));
    QStringList choices;
    for (int i = 0; i < dialog->browser_box->count(); ++i) choices << dialog->browser_box->itemText(i);
    // No record is stored here, so the box holds just the offered choices. A stored browser
    // outside them is shown as well, as OpeningShowsTheStoredRecord checks with Safari.
    EXPECT_EQ(choices, (QStringList{QStringLiteral("不使用"), QStringLiteral("Chrome"),
                                    QStringLiteral("Edge"), QStringLiteral("Firefox")}));
    const std::vector<std::pair<const char*, QString>> buttons = {
        {"scanButton", QStringLiteral("扫码配置")},
        {"saveOnlyButton", QStringLiteral("仅保存")},
        {"stopButton", QStringLiteral("停止")},
        {"saveStartButton", QStringLiteral("保存并启动")}};
    for (const auto& [name, text] : buttons) {
        QPushButton* button = dialog_button(dialog, name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), text);
    }
    // Scanning has one button.
    int scan_buttons = 0;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // findChildren also descends into child windows, so the window() test limits the count to
        // buttons in the dialog itself. Matching on the text instead of the object name catches a
        // second scan button whatever it is called.
        if (button->window() == dialog && button->text().contains(QStringLiteral("扫码"))) ++scan_buttons;
    }
    EXPECT_EQ(scan_buttons, 1);

    // The secret shows as "●" characters.
    dialog->secret_entry->setText(QStringLiteral("abc"));
    EXPECT_EQ(dialog->secret_entry->echoMode(), QLineEdit::Password);
    // The hint is asked for with the entry as its widget, so a style or style sheet set on that
    // entry is taken into account. 0x25CF is the code point of the "●" character.
    EXPECT_EQ(dialog->secret_entry->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                       dialog->secret_entry),
              0x25CF);

    // Every control a screen reader reaches has a name, in Chinese where the control speaks Chinese.
    QrWindow* qr = dialog->scan_setup();
    for (QWidget* root : {static_cast<QWidget*>(dialog), static_cast<QWidget*>(qr)}) {
        for (QWidget* control : root->findChildren<QWidget*>()) {
            // Check boxes are covered by the QAbstractButton test, since they derive from it.
            // Labels and plain containers fall through to the continue.
            if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QComboBox*>(control) &&
                !qobject_cast<QAbstractButton*>(control)) {
                continue;
            }
            // Controls in a window below this root are skipped, which keeps each pass of the loop
            // to the root's own window.
            if (control->window() != root) continue;
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        }
    }
    EXPECT_EQ(dialog->allowed_entry->accessibleName(), QStringLiteral("允许使用的 Open ID"));
    EXPECT_EQ(qr->status_label->accessibleName(), QStringLiteral("扫码状态"));
    // The window is named as the button that opens it.
    EXPECT_EQ(qr->windowTitle(), QStringLiteral("扫码配置"));
    qr->close_qr();

    // The status line follows the bot status.
    window->bot().set_status(QStringLiteral("飞书机器人运行中"));
    // No event loop pass lies between setting the status and reading the label, so the dialog has
    // to be updated within set_status().
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("飞书机器人运行中"));
}

TEST_F(DialogTest, AppIdLinkOpensTheDeveloperConsole) {
    UrlRecorder browser;
    // Qt hands https links to this object's "open" slot instead of starting a browser, and the
    // slot is looked up by that name at run time.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    open(QStringLiteral("zh-CN"), folder);
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->console_link, Qt::LeftButton);
    // The handler is registered for the whole process, so it is taken out again to keep links
    // opened in later tests away from this recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://open.feishu.cn/app"))});
}

// Neither input decides alone. 飞书机器人运行中 is Running with a worker and Failed without one, and 设置已保存
// is Running or Idle in the same way. Matching on the word for "stopped" is not enough either: 已停止
// is Idle while 飞书连接已停止，请查看日志 is Failed.
TEST(BotStatusTone, FromTheTextAndWhetherTheWorkerRuns) {
    using bot_status::Tone;
    struct Case {
        QString status;
        bool running;
        Tone tone;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("未连接"), false, Tone::Idle},
        {QStringLiteral("Not connected"), false, Tone::Idle},
        {QStringLiteral("已停止"), false, Tone::Idle},
        {QStringLiteral("正在连接飞书…"), true, Tone::Busy},
        // The restart's pause: no worker for a moment, yet on its way.
        {QStringLiteral("设置已更新，正在重新连接飞书…"), false, Tone::Busy},
        {QStringLiteral("飞书机器人运行中"), true, Tone::Running},
        {QStringLiteral("飞书机器人已在运行"), true, Tone::Running},
        // Says it runs, but the process is gone.
        {QStringLiteral("飞书机器人运行中"), false, Tone::Failed},
        {QStringLiteral("飞书连接已停止，请查看日志"), false, Tone::Failed},
        {QStringLiteral("启动失败：execve: No such file or directory"), false, Tone::Failed},
        {QStringLiteral("请先填写并保存飞书凭证"), false, Tone::Failed},
        // Texts about the settings take the worker's state.
        {QStringLiteral("设置已保存"), true, Tone::Running},
        {QStringLiteral("设置已保存"), false, Tone::Idle},
        {QStringLiteral("扫码配置成功，可启动机器人"), false, Tone::Idle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bot_status::tone_of(c.status, c.running), c.tone)
            << c.status.toStdString() << ' ' << c.running;
    }
}

TEST_F(DialogTest, BadgeAndStopFollowTheWorker) {
    // Credentials have to be present for start() to launch a worker, so the record is in place
    // before the window opens.
    write_file(feishu, R"({"app_id": "cli_1", "app_secret": "c2VjcmV0"})");
    open(QStringLiteral("zh-CN"), folder);
    // With exec the shell is replaced by sleep under the same pid, so the signal sent further down
    // hits the process the bot watches and leaves no child behind.
    window->bot().set_worker_program(worker_script(QStringLiteral("w.sh"), QStringLiteral("exec sleep 60")));
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // Reads the palette afresh on each call, because the label's colour changes with the status
    // during the test.
    const auto colour = [&] { return dialog->status_label->palette().color(QPalette::WindowText); };
    // These match the tones of the table test: grey for Idle, amber for Busy, red for Failed. The
    // connecting text with a live worker is Busy, hence amber after start().
    const QColor grey(0x47, 0x55, 0x69), amber(0xB4, 0x53, 0x09), red(0xB9, 0x1C, 0x1C);
    EXPECT_FALSE(dialog->stop_button->isEnabled());
    EXPECT_EQ(colour(), grey);

    window->bot().start();
    EXPECT_TRUE(dialog->stop_button->isEnabled());
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("正在连接飞书…"));
    EXPECT_EQ(colour(), amber);
    QTest::mouseClick(dialog->stop_button, Qt::LeftButton);
    EXPECT_FALSE(dialog->stop_button->isEnabled());
    EXPECT_EQ(colour(), grey);

    // A worker that dies by itself: Stop goes, the badge turns red.
    window->bot().start();
    // The kill below needs the pid of a live worker, so the test ends here if the second start
    // produced none.
    ASSERT_TRUE(dialog->stop_button->isEnabled());
    ::kill(static_cast<pid_t>(pid_of(window->bot().worker())), SIGKILL);
    // The death of the process is noticed through the event loop, so this has to wait, unlike the
    // checks after start() and Stop, which hold as soon as the call returns.
    ASSERT_TRUE(wait_for([&] { return !dialog->stop_button->isEnabled(); }));
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("飞书连接已停止，请查看日志"));
    EXPECT_EQ(colour(), red);
}

TEST_F(DialogTest, OpeningShowsTheStoredRecord) {
    struct Case {
        const char* stored;  // JSON text of the value, or null for a missing key
        bool send_files;     // what a check box with that value shows, its default being true
    };
    // A present value counts by its truthiness: non-zero numbers and non-empty strings check the
    // box, while false, null, 0 and empty strings, arrays or objects clear it. A missing key is
    // different from null: it takes the box's own default.
    const std::vector<Case> cases = {
        {nullptr, true}, {"true", true}, {"1", true},     {"\"x\"", true}, {"false", false},
        {"null", false}, {"0", false},   {"\"\"", false}, {"[]", false},   {"{}", false},
    };
    for (const Case& c : cases) {
        QString json = QStringLiteral(R"({"app_id": "cli_1", "allowed_ids": "ou_a", "browser": "Safari")");
        // arg() replaces both %1 marks, so the two boxes get the same value. For "0" the record
        // ends in "send_files": 0, "auto_start": 0 before the closing brace is added; for a null
        // pointer both keys stay out.
        if (c.stored)
            json += QStringLiteral(R"(, "send_files": %1, "auto_start": %1)").arg(QLatin1String(c.stored));
        json += QLatin1Char('}');
        write_file(feishu, json.toUtf8());
        open(QStringLiteral("zh-CN"), folder);
        FeishuSettingsDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->send_files_check->isChecked(), c.send_files) << json.toStdString();
        // auto_start defaults to false when missing.
        EXPECT_EQ(dialog->auto_start_check->isChecked(), c.stored ? c.send_files : false)
            << json.toStdString();
        // iphone_compatible is in none of the records, so this box shows its default of true in
        // each case.
        EXPECT_TRUE(dialog->iphone_check->isChecked());
        EXPECT_EQ(dialog->app_id_entry->text(), QStringLiteral("cli_1"));
        EXPECT_EQ(dialog->allowed_entry->text(), QStringLiteral("ou_a"));
        // A browser this system does not offer is shown as stored.
        EXPECT_EQ(dialog->browser_box->currentText(), QStringLiteral("Safari"));
        EXPECT_EQ(dialog->secret_entry->text(), QString());
        // Destroys the window with its dialog, so the next pass loads the new record instead of
        // reusing fields filled from this one.
        window.reset();
    }
}

TEST_F(DialogTest, SaveTrimsProtectsAndWritesTheWholeRecord) {
    // The unknown key checks that a save builds the record anew instead of merging into the old
    // one. Safari survives the same save because the browser box shows it and is read back.
    write_file(feishu, R"({"app_id": "old", "extra": "dropped by a dialog save", "browser": "Safari"})");
    open(QStringLiteral("zh-CN"), folder);
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // Spaces and tabs around a value go, those inside stay: this becomes "cli_new", and the secret
    // below keeps the space in "s3cret 值".
    dialog->app_id_entry->setText(QStringLiteral("  cli_new \t"));
    dialog->secret_entry->setText(QStringLiteral(" s3cret 值 "));
    dialog->allowed_entry->setText(QStringLiteral("  ou_1, ou_2  "));
    dialog->send_files_check->setChecked(false);
    dialog->auto_start_check->setChecked(true);
    auto* compress = dialog->findChild<QCheckBox*>(QStringLiteral("compressLargeCheck"));
    ASSERT_NE(compress, nullptr);
    EXPECT_EQ(compress->text(), QStringLiteral("压缩后发送大视频"));
    // The stored record has no such key, so the box starts at its default; unchecking it makes the
    // saved false distinguishable from that default.
    EXPECT_TRUE(compress->isChecked());
    compress->setChecked(false);
    // The download folder is a field of the main window, not of the dialog. Saving strips the
    // blanks and the trailing slash, so "  …/视频/  " becomes "…/视频" in both JSON files and in the
    // field itself.
    window->folder().set_value(QStringLiteral("  ") + folder + QStringLiteral("/  "));

    QTest::mouseClick(dialog_button(dialog, "saveOnlyButton"), Qt::LeftButton);
    // The streamed operands are evaluated only when the expectation fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(boxes().empty()) << boxes().front().second.toStdString();

    const settings_manager::Json stored = settings_manager::read_json(feishu);
    EXPECT_EQ(keys_of(stored), (std::vector<std::string>{"app_id", "app_secret", "allowed_ids", "browser",
                                                         "send_files", "auto_start", "iphone_compatible",
                                                         "compress_large_videos", "download_dir"}));
    EXPECT_EQ(stored["app_id"], "cli_new");
    EXPECT_EQ(stored["allowed_ids"], "ou_1, ou_2");
    EXPECT_EQ(stored["browser"], "Safari");
    EXPECT_EQ(stored["send_files"], false);
    EXPECT_EQ(stored["auto_start"], true);
    EXPECT_EQ(stored["iphone_compatible"], true);
    EXPECT_EQ(stored["compress_large_videos"], false);
    EXPECT_EQ(stored["download_dir"], folder.toStdString());
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"], folder.toStdString());
    EXPECT_EQ(window->folder().value(), folder);
    // Never the secret in clear: a reference into the Secret Service that reads back.
    const QString secret = QString::fromStdString(stored["app_secret"].get<std::string>());
    // Searches the raw bytes of the file, so the clear text would be found under whatever key it
    // was written.
    EXPECT_FALSE(read_file(feishu).contains("s3cret"));
    EXPECT_TRUE(secret.startsWith(feishu::KEYCHAIN_PREFIX)) << secret.toStdString();
    EXPECT_EQ(feishu::unprotect_secret(secret), QStringLiteral("s3cret 值"));
    EXPECT_EQ(window->bot().status(), QStringLiteral("设置已保存"));
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("设置已保存"));
    EXPECT_EQ(window->bot().worker(), nullptr);

    // The next dialog shows the secret again.
    dialog->close();
    FeishuSettingsDialog* again = open_dialog();
    EXPECT_EQ(again->secret_entry->text(), QStringLiteral("s3cret 值"));
}

TEST_F(DialogTest, RefusedSavesChangeNothing) {
    struct Case {
        QString app_id, secret, folder, message;
    };
    const QString missing = QStringLiteral("请填写 App ID 和 App Secret。");
    // Fields holding only blanks count as empty. The folder message appears in the one case where
    // both credentials are filled in.
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("s"), folder, missing},
        {QStringLiteral("cli_1"), QString(), folder, missing},
        {QStringLiteral("   "), QStringLiteral("s"), folder, missing},
        {QStringLiteral("cli_1"), QStringLiteral(" \t "), folder, missing},
        {QStringLiteral("cli_1"), QStringLiteral("s"), QStringLiteral("   "),
         QStringLiteral("保存位置不能为空。")},
    };
    for (const Case& c : cases) {
        write_file(feishu, R"({"app_id": "before"})");
        open(QStringLiteral("zh-CN"), folder);
        // Both files are read after open(), so anything written while the window opens is not
        // mistaken for a change made by the refused save.
        const QByteArray feishu_before = read_file(feishu);
        const QByteArray settings_before = read_file(settings);
        FeishuSettingsDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        dialog->app_id_entry->setText(c.app_id);
        dialog->secret_entry->setText(c.secret);
        window->folder().set_value(c.folder);
        // The record of boxes outlives a window, so it is cleared to let the check below expect
        // exactly one box from this save.
        dialogs::clear_recorded();
        EXPECT_FALSE(dialog->save());
        ASSERT_EQ(dialogs::recorded().size(), 1u);
        const dialogs::Shown box = dialogs::recorded().front();
        EXPECT_EQ(box.kind, dialogs::Kind::Critical);
        EXPECT_EQ(box.title, QStringLiteral("飞书机器人"));
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.owner, dialog);
        // Compares bytes instead of parsed values, so even a rewrite with the same contents but
        // other formatting would show.
        EXPECT_EQ(read_file(feishu), feishu_before);
        EXPECT_EQ(read_file(settings), settings_before);
        // The dialog stays with what the user typed.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->app_id_entry->text(), c.app_id);
        window.reset();
    }
}

// The stored reference names an account that the secret store does not hold. Opening turns that
// into an empty field without an error box, and the save is then refused by the same rule as for a
// secret left blank.
TEST_F(DialogTest, UnreadableSecretShowsEmptyAndMustBeEnteredAgain) {
    write_file(feishu, R"({"app_id": "cli_1", "app_secret": "keychain:nobody-has-this-account"})");
    open(QStringLiteral("zh-CN"), folder);
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->secret_entry->text(), QString());
    EXPECT_TRUE(dialogs::recorded().empty());
    EXPECT_FALSE(dialog->save());
    ASSERT_EQ(dialogs::recorded().size(), 1u);
    EXPECT_EQ(dialogs::recorded().front().text, QStringLiteral("请填写 App ID 和 App Secret。"));
}

TEST_F(DialogTest, SaveAndStartStartsOrRestartsAndStopSavesNothing) {
    open(QStringLiteral("zh-CN"), folder);
    window->bot().set_worker_program(worker_script(QStringLiteral("w.sh"), QStringLiteral("exec sleep 60")));
    FeishuSettingsDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // No record exists yet, so the start below depends on the button saving these fields before it
    // launches the worker.
    dialog->app_id_entry->setText(QStringLiteral("cli_1"));
    dialog->secret_entry->setText(QStringLiteral("s"));

    QTest::mouseClick(dialog_button(dialog, "saveStartButton"), Qt::LeftButton);
    EXPECT_EQ(window->bot().status(), QStringLiteral("正在连接飞书…"));
    ASSERT_TRUE(window->bot().running());
    const qint64 first = pid_of(window->bot().worker());

    QTest::mouseClick(dialog_button(dialog, "saveStartButton"), Qt::LeftButton);
    // Read before any waiting, because this text belongs to the restart's pause and a new worker
    // is started soon after.
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("设置已更新，正在重新连接飞书…"));
    ASSERT_TRUE(wait_for([&] { return window->bot().running(); }, 2000));
    // A different pid shows that the old process was replaced; running() alone would also hold if
    // the first worker had simply been kept.
    EXPECT_NE(pid_of(window->bot().worker()), first);

    // Taken before the App ID is edited, so a save triggered by Stop would put cli_changed into
    // the file and break the comparison.
    const QByteArray saved = read_file(feishu);
    dialog->app_id_entry->setText(QStringLiteral("cli_changed"));
    const qint64 second = pid_of(window->bot().worker());
    QTest::mouseClick(dialog_button(dialog, "stopButton"), Qt::LeftButton);
    EXPECT_EQ(dialog->status_label->text(), QStringLiteral("已停止"));
    EXPECT_EQ(window->bot().worker(), nullptr);
    // The bot lets go of the worker at once, but the process may take a moment to end, so its end
    // is watched through the pid noted before the click.
    EXPECT_TRUE(wait_for([&] { return !running(second); }));
    EXPECT_EQ(read_file(feishu), saved);

    // Closing the dialog saves nothing and leaves a running worker alone.
    window->bot().start();
    // The App ID field still holds the unsaved cli_changed, so a save on closing would be seen in
    // the file. The short wait lets work queued by the close run first.
    dialog->close();
    QTest::qWait(50);
    EXPECT_TRUE(window->bot().running());
    EXPECT_EQ(read_file(feishu), saved);
}

}  // namespace
