/*
 * Gives each engine run on Windows its own folder under root(), paired with a lock file beside it.
 * The constructor first sweeps folders whose lock it can take, then claims a new one; the
 * destructor removes it.
 */
#include "engine_temp.h"

#include <QDir>
#include <QLockFile>
#include <QUuid>

#include "platform_utils.h"

namespace engine_temp {
namespace {

QString lock_path(const QString& dir) { return dir + QStringLiteral(".lock"); }

void remove_ended_runs(const QDir& base) {
    for (const QString& name : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString dir = base.filePath(name);
        QLockFile lock(lock_path(dir));
        // Held only while its run lasts; a dead holder's lock counts as free.
        if (!lock.tryLock(0)) continue;
        QDir(dir).removeRecursively();
        lock.unlock();
    }
}

}  // namespace

QString root() {
    return QDir(platform_utils::app_support_dir(platform_utils::APP_SUPPORT_NAME, true))
        .filePath(QStringLiteral("tmp"));
}

RunDir::RunDir() {
    if (!platform_utils::is_windows()) return;
    const QDir base(root());
    if (!QDir().mkpath(base.path())) return;
    remove_ended_runs(base);
    const QString dir = base.filePath(QUuid::createUuid().toString(QUuid::Id128).left(12));
    auto lock = std::make_unique<QLockFile>(lock_path(dir));
    lock->setStaleLockTime(0);
    // Locking precedes creation, so another process's sweep cannot see the new folder before its
    // lock is held. On failure path_ stays empty and the local lock is released.
    if (!lock->tryLock(0) || !QDir().mkpath(dir)) return;
    lock_ = std::move(lock);
    path_ = dir;
}

RunDir::~RunDir() {
    // A non-empty path_ means lock_ is set too.
    if (path_.isEmpty()) return;
    QDir(path_).removeRecursively();
    lock_->unlock();
}

}  // namespace engine_temp
