/*
 * Gives the screenshot tools a temporary home, windows that start from settings written there, and
 * PNG files of their widgets. The home must be in place first, because make_window looks up its
 * settings path and download folder through the environment. It writes both settings before
 * building the window. Pictures are taken only after pending events have been handled.
 */
#include "screenshot_support.h"

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cstdio>

#include "dialogs.h"
#include "platform_utils.h"
#include "settings_manager.h"

namespace screenshot_support {

PrivateHome::PrivateHome() {
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_DATA_HOME", QDir(dir_.path()).filePath(QStringLiteral(".local/share")).toUtf8());
}

QString prepare(const char* argument) {
    dialogs::set_recording(true);
    const QString out = QDir(QString::fromLocal8Bit(argument)).absolutePath();
    QDir().mkpath(out);
    return out;
}

void settle() {
    // Several rounds, because handling one event can post another, as a layout change does with a
    // repaint.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool save(QWidget* widget, const QString& path) {
    settle();
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

std::unique_ptr<MainWindow> make_window(const QString& language) {
    const QDir config(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME));
    const QString settings = config.filePath(QStringLiteral("settings.json"));
    settings_manager::save_language(settings, language);
    settings_manager::save_download_dir(settings, QDir::home().filePath(QStringLiteral("Downloads")));
    auto window = std::make_unique<MainWindow>(MainWindow::Startup::WindowOnly);
    window->show();
    return window;
}

}  // namespace screenshot_support
