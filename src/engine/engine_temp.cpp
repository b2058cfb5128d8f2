#include "engine_temp.h"

#include <QDir>
#include <QUuid>

#include "errors.h"
#include "platform_utils.h"

namespace engine_temp {

QString root() {
    return QDir(platform_utils::app_support_dir(platform_utils::APP_SUPPORT_NAME, true))
        .filePath(QStringLiteral("tmp"));
}

QString make_run_dir() {
    QDir base(root());
    // Leftovers of stopped runs; another process's running engine keeps its open files.
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QDir(base.filePath(name)).removeRecursively();
    }
    const QString dir = base.filePath(QUuid::createUuid().toString(QUuid::Id128).left(12));
    if (!QDir().mkpath(dir))
        throw tovalo::OsError(QStringLiteral("Could not create the folder: '%1'").arg(dir));
    return dir;
}

void remove_run_dir(const QString& dir) {
    if (!dir.isEmpty()) QDir(dir).removeRecursively();
}

}  // namespace engine_temp
