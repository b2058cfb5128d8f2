#include "downloader_app.h"

#include <QCloseEvent>
#include <QDir>

#include "app_constants.h"
#include "platform_utils.h"
#include "settings_manager.h"

DownloaderApp::DownloaderApp(QWidget* parent) : QMainWindow(parent) {
    config_dir = platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME);
    feishu_config_path = QDir(config_dir).filePath(QStringLiteral("feishu.json"));
    settings_path = QDir(config_dir).filePath(QStringLiteral("settings.json"));
    language_ = settings_manager::load_language(settings_path);
    setWindowTitle(language_ == QLatin1String("zh-CN") ? app::APP_NAME : app::APP_NAME_EN);
    resize(940, 760);
}

DownloaderApp::~DownloaderApp() = default;

void DownloaderApp::closeEvent(QCloseEvent* event) { event->accept(); }
