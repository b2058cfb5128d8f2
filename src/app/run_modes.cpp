#include "run_modes.h"

#include <QDir>
#include <cstdio>

#include "errors.h"
#include "feishu_bot.h"
#include "platform_utils.h"
#include "settings_manager.h"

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

void run_bot(const QString& config_path) { feishu_bot::run_bot(config_path); }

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
