/*
 * Switches Qt's standard texts to Chinese or back, together with the program's own catalogue.
 * use_language finds the file through catalogue_path, loads it with install and keeps the
 * translator in the shared slot `installed`. A filled slot tells later calls that nothing needs
 * loading; remove empties it again.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform_utils.h"
#include "words.h"

namespace qt_translations {
namespace {

// The translators of the process: the UI thread installs and removes them.
QTranslator* installed = nullptr;

// The slot is set only on success, so after a failure the next request for Chinese tries again.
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
        // QDir takes an empty name as the current directory, hence the test on `dir`.
        if (!dir.isEmpty() && QFileInfo(path).isFile()) return path;
    }
    return {};
}

bool use_language(const QString& language) {
    // The program's own catalogue, then Qt's for its standard dialogs and buttons.
    const bool own = words::use_language(language);
    if (language != QLatin1String("zh-CN")) {
        remove(installed);
        return own;
    }
    const bool qt_ok = installed || install(installed, catalogue_path());
    return own && qt_ok;
}

}  // namespace qt_translations
