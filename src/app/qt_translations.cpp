#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform_utils.h"

namespace qt_translations {
namespace {

// The translators of the process: the UI thread installs and removes them.
QTranslator* installed = nullptr;
QTranslator* app_installed = nullptr;

bool install(QTranslator*& slot, const QString& path) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (path.isEmpty() || !translator->load(path) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    slot = translator;
    return true;
}

void remove(QTranslator*& slot) {
    if (!slot) return;
    QCoreApplication::removeTranslator(slot);
    delete slot;
    slot = nullptr;
}

}  // namespace

QString catalogue_path() {
    const QString name = QLatin1String(ZH_CATALOGUE);
    for (const QString& dir :
         {QLibraryInfo::path(QLibraryInfo::TranslationsPath), platform_utils::resource_dir()}) {
        const QString path = QDir(dir).filePath(name);
        if (!dir.isEmpty() && QFileInfo(path).isFile()) return path;
    }
    return {};
}

bool use_language(const QString& language) {
    if (language != QLatin1String("zh-CN")) {
        remove(installed);
        remove(app_installed);
        return true;
    }
    const bool app_ok = app_installed || install(app_installed, QLatin1String(APP_ZH_CATALOGUE));
    const bool qt_ok = installed || install(installed, catalogue_path());
    return app_ok && qt_ok;
}

}  // namespace qt_translations
