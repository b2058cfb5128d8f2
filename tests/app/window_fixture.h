#pragma once
// A main window in a private home, offscreen, with dialogs recorded instead of shown and no
// background timers. Settings are written before the window is made when a test needs them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <memory>

#include "bot_supervisor.h"
#include "dialogs.h"
#include "download_controller.h"
#include "folder_setting.h"
#include "log_pump.h"
#include "main_window.h"
#include "settings_manager.h"
#include "test_support.h"

class WindowTest : public ::testing::Test {
  protected:
    test_support::IsolatedHome home;
    QString settings = QDir(home.config_dir()).filePath(QStringLiteral("settings.json"));
    QString feishu = QDir(home.config_dir()).filePath(QStringLiteral("feishu.json"));

    void SetUp() override {
        // Closing the last window would otherwise post a quit that ends later event loops of the test.
        QApplication::setQuitOnLastWindowClosed(false);
        dialogs::set_recording(true);
        dialogs::clear_recorded();
        dialogs::set_question_answer(true);
        dialogs::set_directory_answer({});
    }
    void TearDown() override {
        // Child processes a test left to the window (stand-in workers) go before the window does.
        if (window) {
            for (QProcess* process : window->findChildren<QProcess*>()) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        window.reset();
        dialogs::clear_recorded();
    }

    // Stores `language` (and a folder, when given) and opens a window that reads them.
    MainWindow& open(const QString& language = QStringLiteral("zh-CN"), const QString& folder = {}) {
        settings_manager::save_language(settings, language);
        if (!folder.isEmpty()) settings_manager::save_download_dir(settings, folder);
        window = std::make_unique<MainWindow>(MainWindow::Startup::WindowOnly);
        return *window;
    }

    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QLatin1String(name));
    }

    std::vector<dialogs::Shown> shown() const { return dialogs::recorded(); }

    // Whether `pid` still runs (a zombie counts as ended).
    static bool running(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
    }

    static qint64 pid_of(const QProcess* process) { return process ? process->processId() : 0; }

    // Runs one pump pass over what is queued.
    void pump() { window->log_pump().poll(); }

    std::unique_ptr<MainWindow> window;
};
