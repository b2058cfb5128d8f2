/*
 * Runs the engine update check on a worker thread and turns its notices, or the exception that
 * ends it, into log events on the queue.
 */
#include "engine_maintenance.h"

#include "engine_manager.h"
#include "words.h"

EngineMaintenance::EngineMaintenance(EventQueue& events) : events_(events) {}

EngineMaintenance::~EngineMaintenance() { thread_.join(); }

void EngineMaintenance::start() {
    // Only the destructor joins, so a finished check still blocks a second one.
    if (thread_.joinable()) return;
    thread_ = WorkerThread([this] {
        try {
            engine_manager::check_for_engine_update(
                [this](const engine_manager::Notice& notice) {
                    events_.put(UiEvent::log(words::engine_notice(notice)));
                },
                false);
        } catch (const std::exception& error) {
            const QString message = words::error(QString::fromUtf8(error.what()));
            events_.put(UiEvent::log(tr("Compatibility update will retry later: ") + message));
        }
    });
}
