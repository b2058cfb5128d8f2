#include "engine_lock.h"

#include <QDir>
#include <QLockFile>
#include <memory>
#include <mutex>

#include "engine_manager.h"
#include "errors.h"

namespace engine_manager {
namespace {

// Threads of this process queue here first; only the holder touches the state below.
std::recursive_mutex g_mutex;
int g_depth = 0;
std::unique_ptr<QLockFile> g_file_lock;

QString lock_error_text(QLockFile::LockError error) {
    switch (error) {
        case QLockFile::PermissionError:
            return QStringLiteral("Permission denied");
        case QLockFile::LockFailedError:
            return QStringLiteral("Lock held by another process");
        default:
            return QStringLiteral("Cannot create lock file");
    }
}

}  // namespace

EngineDirLock::EngineDirLock() {
    std::unique_lock guard(g_mutex);
    if (g_depth == 0) {
        const QString dir = engine_dir();
        if (!QDir().mkpath(dir)) {
            throw tovalo::SystemCallError(QStringLiteral("Cannot create directory: '%1'").arg(dir));
        }
        const QString path = QDir(dir).filePath(QStringLiteral("download-engine.lock"));
        auto lock = std::make_unique<QLockFile>(path);
        // An install may legitimately take minutes; only a dead owner makes the lock stale.
        lock->setStaleLockTime(0);
        if (!lock->lock())
            throw tovalo::SystemCallError(
                QStringLiteral("%1: '%2'").arg(lock_error_text(lock->error()), path));
        g_file_lock = std::move(lock);
    }
    ++g_depth;
    guard.release();  // stays locked until the destructor
}

EngineDirLock::~EngineDirLock() {
    if (--g_depth == 0) g_file_lock.reset();  // unlocks and removes the file
    g_mutex.unlock();
}

}  // namespace engine_manager
