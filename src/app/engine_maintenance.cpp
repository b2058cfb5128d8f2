#include "engine_maintenance.h"

#include "engine_manager.h"

EngineMaintenance::EngineMaintenance(EventQueue& events, std::function<QString(const QString&)> words)
    : events_(events), words_(std::move(words)) {}

EngineMaintenance::~EngineMaintenance() { thread_.join(); }

void EngineMaintenance::start() {
    if (thread_.joinable()) return;
    thread_ = WorkerThread([this] {
        try {
            engine_manager::check_for_engine_update(
                [this](const QString& message) { events_.put(UiEvent::log(words_(message))); }, false);
        } catch (const std::exception& error) {
            // Engine management speaks Chinese; the English window gets its English.
            const QString message = words_(QString::fromUtf8(error.what()));
            events_.put(UiEvent::log(tr("Compatibility update will retry later: ") + message));
        }
    });
}
