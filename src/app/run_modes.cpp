#include "run_modes.h"

#include <QDir>
#include <cstdio>
#include <mutex>

#include "child_groups.h"
#include "errors.h"
#include "feishu_bot.h"
#include "parent_watch.h"
#include "platform_utils.h"
#include "settings_manager.h"
#include "worker_log.h"
#include "worker_signals.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace app {

Dispatch dispatch(const QStringList& args) {
    if (args.size() >= 2) {
        if (args[0] == QLatin1String("--set-language")) return {RunMode::SetLanguage, args[1]};
        if (args[0] == QLatin1String("--feishu-worker")) return {RunMode::FeishuWorker, args[1]};
    }
    return {};
}

int run_set_language(const QString& code) {
    const QString settings_path = QDir(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME))
                                      .filePath(QStringLiteral("settings.json"));
    try {
        settings_manager::save_language(settings_path, code);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

void run_bot(const QString& config_path) {
    // A stop request from a signal or the parent watch reaches the bot while it exists; the bot is not
    // let go while one is being served.
    static std::mutex current_mutex;
    static bot::FeishuDownloadBot* current = nullptr;
    const auto stop_current = [] {
        std::lock_guard lock(current_mutex);
        if (current != nullptr) current->shutdown();
    };
    // Before any engine runs: the groups of the engines and conversions end with this process, however
    // it ends.
    child_groups::start_watchdog();
    parent_watch::watch_parent(0, stop_current);
    worker_signals::install(stop_current, worker_signals::take_input_requests_flag());
    try {
        bot::run_bot(config_path, [](bot::FeishuDownloadBot* bot) {
            std::lock_guard lock(current_mutex);
            current = bot;
        });
    } catch (...) {
        bot::log(worker_signals::status_line(worker_signals::STATUS_FAILED));
        throw;
    }
    bot::log(worker_signals::status_line(worker_signals::STATUS_STOPPED));
}

QString default_feishu_config() {
    return QDir(platform_utils::app_support_dir(platform_utils::CONFIG_SUPPORT_NAME))
        .filePath(QStringLiteral("feishu.json"));
}

bool started_from_console() {
#ifdef Q_OS_WIN
    // Started by the window, the worker has no console; by hand at a prompt, the prompt's is there to
    // join (or already joined, for a process that shares it).
    if (AttachConsole(ATTACH_PARENT_PROCESS)) return true;
    return GetLastError() == ERROR_ACCESS_DENIED;
#else
    return false;
#endif
}

void enable_dpi_awareness() {
#ifdef Q_OS_WIN
    // Per-monitor v2 where the system has it, system awareness on older versions; results are not examined.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
        if (auto set_context = reinterpret_cast<SetContextFn>(
                reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
            set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
            return;
        }
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        if (auto set_awareness = reinterpret_cast<SetAwarenessFn>(
                reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
            set_awareness(1);
        }
    }
#endif
}

}  // namespace app
