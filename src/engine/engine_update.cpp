// The managed engine's own nightly self-update, at most every 12 hours unless forced.
#include <QFileInfo>
#include <mutex>

#include "engine_files.h"
#include "engine_lock.h"
#include "engine_manager.h"
#include "errors.h"
#include "file_ops.h"
#include "process_runner.h"

namespace engine_manager {
namespace {

// One check at a time in this process; the engine directory lock covers other processes.
std::mutex _update_lock;

QString resolved(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

QString recorded_version(const Meta& meta) {
    const auto it = meta.find("version");
    if (it == meta.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number()) return QString::fromStdString(it->dump());
    return {};
}

double recorded_last_checked(const Meta& meta) {
    const auto it = meta.find("last_checked");
    if (it == meta.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double value = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return value;
    }
    throw tovalo::InvalidInputError(
        QStringLiteral("invalid last_checked value: %1").arg(QString::fromStdString(it->dump())));
}

}  // namespace

bool check_for_engine_update(const Notify& notify, bool force) {
    const std::lock_guard guard(_update_lock);
    // The window's start: an engine that an install set aside while it ran has ended by now.
    file_ops::remove_set_aside(engine_path());
    const QStringList command = find_or_install_engine(notify);
    const QString target = engine_path();
    if (resolved(command.value(0)) != resolved(target) || !managed_valid()) return false;

    const Meta previous = read_meta();
    const double started = now();
    if (!force && started - recorded_last_checked(previous) < UPDATE_INTERVAL_SECONDS) return false;

    // Keeps installs by other threads and processes from replacing the file mid-update.
    EngineDirLock lock;
    const QString before = file_sha256(target);
    const auto record_attempt = [&] {
        QString version = recorded_version(previous);
        if (version.isEmpty()) version = run_version(target);
        write_meta(target, version, started);
    };
    // Said also for the scheduled check: one line in the log, so that an update that cannot reach its
    // host (no GitHub) is visible there, while the installed engine goes on serving.
    const auto unavailable = [&] {
        send(notify, Notice::UpdateUnavailable);
        return false;
    };

    try {
        const process_runner::Result run = process_runner::run(
            target, {QStringLiteral("--update-to"), QStringLiteral("nightly")}, update_timeout_ms());
        if (run.started && !run.timed_out) {
            const QString new_version =
                run.ok() && binary_header_valid(target) ? run_version(target) : QString();
            if (new_version.isEmpty()) {
                record_attempt();
                return unavailable();
            }
            ensure_executable(target);
            const QString after = file_sha256(target);
            files::remember_version(after, new_version);
            write_meta(target, new_version, started);
            if (after != before) send(notify, Notice::Updated);
            return after != before;
        }
    } catch (const tovalo::SystemCallError&) {
        // Handled below like a run that could not start or timed out.
    }
    if (binary_header_valid(target)) record_attempt();
    return unavailable();
}

}  // namespace engine_manager
