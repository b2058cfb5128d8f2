// Renders the bot settings dialog and the QR window in each of its states to PNG files, for review
// without a desktop. Usage: tovalo_feishu_screenshots OUTPUT_DIR   (run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <cstdio>
#include <functional>
#include <memory>

#include "bot_supervisor.h"
#include "feishu_registration.h"
#include "feishu_settings_dialog.h"
#include "main_window.h"
#include "qr_window.h"
#include "screenshot_support.h"

namespace {

const QString AUTH_URL = QStringLiteral(
    "https://open.feishu.cn/page/cli?user_code=ABCD-EFGH&from=sdk&tp=sdk&source=tovalo&createOnly=true");

using namespace screenshot_support;

// A stand-in worker that runs until it is stopped, with credentials for it to start on.
void run_stand_in_worker(MainWindow& window) {
    // The home here is the temporary one, because main makes PrivateHome before anything asks for
    // it. The script's exec replaces the shell with sleep, so ending the process leaves no child
    // behind.
    const QString program = QDir::home().filePath(QStringLiteral("worker.sh"));
    QFile script(program);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nexec sleep 60\n");
    // Closing writes out the buffered text and is needed before the start: Linux refuses to run a
    // file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Written before start(), so that the credentials are there when the bot looks for them.
    QFile bot(window.settings().bot_path());
    bot.open(QIODevice::WriteOnly);
    bot.write(R"({"app_id": "cli_a1b2c3d4e5f60718", "app_secret": "c2VjcmV0"})");
    bot.close();
    window.bot().set_worker_program(program);
    window.bot().start();
}

FeishuSettingsDialog* filled_dialog(MainWindow& window) {
    // The worker is started before the dialog opens. The caller must keep the window alive while
    // it uses the returned dialog.
    run_stand_in_worker(window);
    window.open_feishu_settings();
    FeishuSettingsDialog* dialog = window.feishu_dialog;
    dialog->app_id_entry->setText(QStringLiteral("cli_a1b2c3d4e5f60718"));
    dialog->secret_entry->setText(QStringLiteral("0123456789abcdef0123456789abcdef"));
    dialog->allowed_entry->setText(QStringLiteral("ou_7d8a6e6df7621556ce0d21922b676706"));
    // Set by hand after the start, so the picture's text does not depend on how far the worker has
    // come.
    window.bot().set_status(QStringLiteral("飞书机器人运行中"));
    return dialog;
}

// One QR window, brought into a state by `state`, without a registration behind it.
bool shoot_qr(const QString& name, const std::function<void(QrWindow&)>& state, const QString& out) {
    // Each picture gets a new window and dialog, so no state carries over from the one before.
    // `state` runs once the QR window is shown, and save handles the pending events before it
    // takes the picture.
    auto window = make_window(QStringLiteral("zh-CN"));
    FeishuSettingsDialog* dialog = filled_dialog(*window);
    auto* qr = new QrWindow(dialog);
    qr->show();
    state(*qr);
    return save(qr, QDir(out).filePath(name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // Declared before the application and so destroyed after it: the temporary folder outlasts
    // everything that uses it.
    const PrivateHome home;
    QApplication application(argc, argv);
    const QString out = prepare(argv[1]);

    bool ok = true;
    {
        // One window serves all the pictures in this block, so their order matters: each status
        // replaces the last, and the worker is stopped from the third picture on.
        auto window = make_window(QStringLiteral("zh-CN"));
        FeishuSettingsDialog* dialog = filled_dialog(*window);
        dialog->auto_start_check->setChecked(true);
        // save stands to the left of && so that it runs even after an earlier picture has failed;
        // one failure does not cost the rest.
        ok = save(dialog, QDir(out).filePath(QStringLiteral("feishu_settings.png"))) && ok;
        window->bot().set_status(QStringLiteral("正在连接飞书…"));
        ok = save(dialog, QDir(out).filePath(QStringLiteral("feishu_settings_connecting.png"))) && ok;
        window->bot().stop();
        ok = save(dialog, QDir(out).filePath(QStringLiteral("feishu_settings_stopped.png"))) && ok;
        window->bot().set_status(QStringLiteral("飞书连接已停止，请查看日志"));
        ok = save(dialog, QDir(out).filePath(QStringLiteral("feishu_settings_failed.png"))) && ok;
        window->bot().set_status(
            QStringLiteral("启动失败：execve: No such file or directory (/opt/tovalo/bin/tovalo)"));
        ok = save(dialog, QDir(out).filePath(QStringLiteral("feishu_settings_start_failed.png"))) && ok;
    }
    // The lambdas below hold this by reference, which works because shoot_qr calls them before it
    // returns.
    const feishu::QrInfo code{AUTH_URL, 600};
    // The empty lambda leaves the QR window as it is when first shown, before any code.
    ok = shoot_qr(
             QStringLiteral("feishu_qr_waiting.png"), [](QrWindow&) {}, out) &&
         ok;
    ok = shoot_qr(
             QStringLiteral("feishu_qr_code.png"), [&](QrWindow& qr) { qr.show_qr(code); }, out) &&
         ok;
    // The code is shown first, so this picture also covers the change away from it; the refusal
    // below does the same.
    ok = shoot_qr(
             QStringLiteral("feishu_qr_configured.png"),
             [&](QrWindow& qr) {
                 qr.show_qr(code);
                 qr.show_configured();
             },
             out) &&
         ok;
    ok = shoot_qr(
             QStringLiteral("feishu_qr_failed.png"),
             [&](QrWindow& qr) {
                 qr.show_qr(code);
                 qr.failed(QStringLiteral("用户拒绝了授权"));
             },
             out) &&
         ok;
    // A failure before any code, with a message long enough to wrap.
    ok = shoot_qr(
             QStringLiteral("feishu_qr_failed_offline.png"),
             [&](QrWindow& qr) {
                 qr.failed(QStringLiteral("飞书应用注册请求失败：Host accounts.feishu.cn not found"));
             },
             out) &&
         ok;
    return ok ? 0 : 1;
}
