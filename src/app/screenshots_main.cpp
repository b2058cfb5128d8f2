// Renders the main window, the support dialog and message boxes to PNG files, for review without a
// desktop. The job pictures come from real jobs: the engine downloads clips that ffmpeg makes here.
// Usage: tovalo_screenshots OUTPUT_DIR   (run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

#include "clips.h"
#include "downloader_app.h"
#include "screenshot_support.h"
#include "support_dialog.h"

namespace {

using namespace screenshot_support;

bool shoot_idle(const QString& language, const QString& out) {
    auto window = make_window(language);
    bool ok = save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_idle.png").arg(language)));
    // The minimum size: the links field has given up height, nothing overlaps.
    window->resize(800, 680);
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_min.png").arg(language))) && ok;
    return ok;
}

// Keyboard focus as Tab leaves it: on a field and on the Download button.
bool shoot_focus(const QString& language, const QString& out) {
    auto window = make_window(language);
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    window->url_text->setPlainText(QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ"));
    window->path_entry->setFocus(Qt::TabFocusReason);
    bool ok = save(window.get(), QDir(out).filePath(QStringLiteral("focus_%1_field.png").arg(language)));
    window->download_button->setFocus(Qt::TabFocusReason);
    ok = save(window.get(), QDir(out).filePath(QStringLiteral("focus_%1_button.png").arg(language))) && ok;
    return ok;
}

// Runs the event loop until `done` holds or `ms` have passed.
bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// A real job: the engine downloads two clips made here from a local server, and the picture is taken
// while the second is in progress, with the lines that job printed.
bool shoot_job(const QString& language, const QString& out, const test_support::ClipServer& server) {
    auto window = make_window(language);
    QTemporaryDir folder;
    window->set_download_dir(folder.path());
    window->url_text->setPlainText(server.url(QStringLiteral("a.webm")) + QLatin1Char('\n') +
                                   server.url(QStringLiteral("paced/b.mp4")));
    window->download_button->click();
    if (!window->_job) return false;
    const bool in_progress = wait_for(
        [&] {
            // Past the first moment of the second item, when the engine knows its speed.
            return window->status_text().contains(QLatin1String("2/2")) && window->progress_value() >= 0.25 &&
                   !window->status_text().contains(QLatin1String("Unknown"));
        },
        120000);
    bool ok = in_progress;
    if (in_progress) {
        ok = save(window.get(), QDir(out).filePath(QStringLiteral("main_%1_job.png").arg(language)));
    } else {
        std::printf("FAILED job never reached the second item: %s\n", qPrintable(window->status_text()));
    }
    // Let the job end before the window goes, so that no engine outlives the tool.
    wait_for([&] { return !window->_job; }, 120000);
    return ok;
}

bool shoot_support(const QString& language, const QString& out) {
    auto window = make_window(language);
    window->_open_support();
    auto* dialog = window->findChild<SupportDialog*>();
    if (!dialog) return false;
    return save(dialog, QDir(out).filePath(QStringLiteral("support_%1.png").arg(language)));
}

// Message boxes of the window: the window's look stays out of them, and their buttons speak the
// interface language.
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
    bool ok = save(&box, QDir(out).filePath(QStringLiteral("message_%1.png").arg(language)));
    QMessageBox question(
        QMessageBox::Question, window->_app_name(),
        window->_t(QStringLiteral("下载仍在进行，确定要退出吗？"),
                   QStringLiteral("A download is still running. Are you sure you want to quit?")),
        QMessageBox::Yes | QMessageBox::No, window.get());
    question.show();
    ok = save(&question, QDir(out).filePath(QStringLiteral("question_%1.png").arg(language))) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const PrivateHome home;
    QApplication application(argc, argv);
    const QString out = prepare(argv[1]);
    // Clips for the real jobs, served on 127.0.0.1.
    QTemporaryDir clips;
    test_support::make_clip(clips.filePath(QStringLiteral("a.webm")), test_support::VP9_OPUS,
                            QStringLiteral("320x240"), QStringLiteral("2"));
    test_support::make_clip(clips.filePath(QStringLiteral("b.mp4")), test_support::H264_AAC,
                            QStringLiteral("640x360"), QStringLiteral("4"));
    const test_support::ClipServer server(clips.path());
    bool ok = server.port() > 0;
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        ok = shoot_idle(language, out) && ok;
        ok = shoot_focus(language, out) && ok;
        // No job pictures where the clip server cannot run (a Windows build under wine): ok stays false.
        if (server.port() > 0) ok = shoot_job(language, out, server) && ok;
        ok = shoot_support(language, out) && ok;
        ok = shoot_message(language, out) && ok;
    }
    return ok ? 0 : 1;
}
