#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform_utils.h"

namespace qt_translations {
namespace {

// One translator for the process: the UI thread installs and removes it.
QTranslator* installed = nullptr;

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
    const bool chinese = language == QLatin1String("zh-CN");
    if (chinese == (installed != nullptr)) return true;
    if (!chinese) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
        return true;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString path = catalogue_path();
    if (path.isEmpty() || !translator->load(path) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

}  // namespace qt_translations
