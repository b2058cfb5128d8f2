#include "downloader_app.h"

#include <QDir>

#include "app_constants.h"
#include "platform_utils.h"
#include "settings_manager.h"

DownloaderApp::DownloaderApp(QWidget* parent) : QMainWindow(parent) {
    const QString settings_path = QDir(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME))
                                      .filePath(QStringLiteral("settings.json"));
    const bool chinese = settings_manager::load_language(settings_path) == QLatin1String("zh-CN");
    setWindowTitle(chinese ? app::APP_NAME : app::APP_NAME_EN);
    resize(940, 760);
}
