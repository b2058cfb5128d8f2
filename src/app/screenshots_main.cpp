// Renders the main window and the support dialog to PNG files, for review without a desktop.
// Usage: tovalo_screenshots OUTPUT_DIR   (run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "dialogs.h"
#include "downloader_app.h"
#include "platform_utils.h"
#include "settings_manager.h"
#include "support_dialog.h"

namespace {

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool save(QWidget* widget, const QString& path) {
    settle();
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// A window in `language` whose settings live in the temporary home.
std::unique_ptr<DownloaderApp> make_window(const QString& language) {
    const QDir config(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME));
    const QString settings = config.filePath(QStringLiteral("settings.json"));
    settings_manager::save_language(settings, language);
    settings_manager::save_download_dir(settings, config.filePath(QStringLiteral("feishu.json")),
                                        QDir::home().filePath(QStringLiteral("Downloads")));
    auto window = std::make_unique<DownloaderApp>(DownloaderApp::Startup::WindowOnly);
    window->show();
    return window;
}

bool shoot_idle(const QString& language, const QString& out) {
    auto window = make_window(language);
    return save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_idle.png").arg(language)));
}

bool shoot_job(const QString& language, const QString& out) {
    auto window = make_window(language);
    window->set_worker_launcher([](const QStringList&, const QString&, std::shared_ptr<JobControl>) {});
    window->url_text->setPlainText(
        QStringLiteral("https://www.tiktok.com/@studio/video/7301234567890123456\n"
                       "https://www.instagram.com/reel/C8xYz12AbCd/\n"
                       "https://x.com/studio/status/1801234567890123456"));
    window->_start();
    const std::uint64_t job = window->_job->id();
    window->_job->set_engine_running(true);
    window->events.put(
        UiEvent::log(window->_t(QStringLiteral("保存文件：/home/you/Downloads/Studio clip 1.mp4"),
                                QStringLiteral("Saving: /home/you/Downloads/Studio clip 1.mp4")),
                     job));
    window->events.put(
        UiEvent::log(window->_t(QStringLiteral("正在合并音视频： \"Studio clip 1.mp4\""),
                                QStringLiteral("Merging audio and video: \"Studio clip 1.mp4\"")),
                     job));
    window->events.put(
        UiEvent::log(window->_t(QStringLiteral("保存文件：/home/you/Downloads/Reel C8xYz12AbCd.mp4"),
                                QStringLiteral("Saving: /home/you/Downloads/Reel C8xYz12AbCd.mp4")),
                     job));
    window->events.put(
        UiEvent::progress_of({42.5, QStringLiteral("3.2MiB/s"), QStringLiteral("00:18"), 2, 3}, job));
    window->_poll_events();
    return save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_job.png").arg(language)));
}

bool shoot_support(const QString& language, const QString& out) {
    auto window = make_window(language);
    window->_open_support();
    auto* dialog = window->findChild<SupportDialog*>();
    if (!dialog) return false;
    return save(dialog, QDir(out).filePath(QStringLiteral("support_%1.png").arg(language)));
}

// A message box of the window, to see that the window's look does not leak into standard dialogs.
bool shoot_message(const QString& language, const QString& out) {
    auto window = make_window(language);
    QMessageBox box(
        QMessageBox::Warning, window->_app_name(),
        window->_t(
            QStringLiteral("任务已结束。若有失败项目，请查看上方记录；登录受限内容可尝试选择对应浏览器。"),
            QStringLiteral("The task finished with errors. Check the log above. For login-restricted "
                           "content, try selecting the matching browser.")),
        QMessageBox::Ok, window.get());
    box.show();
    return save(&box, QDir(out).filePath(QStringLiteral("message_%1.png").arg(language)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // A private home, so that the pictures do not depend on (or touch) the user's settings.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral(".local/share")).toUtf8());
    QApplication application(argc, argv);
    dialogs::set_recording(true);
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);
    bool ok = true;
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        ok = shoot_idle(language, out) && ok;
        ok = shoot_job(language, out) && ok;
        ok = shoot_support(language, out) && ok;
        ok = shoot_message(language, out) && ok;
    }
    return ok ? 0 : 1;
}
