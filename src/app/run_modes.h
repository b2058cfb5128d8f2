#pragma once
#include <QString>
#include <QStringList>

namespace app {

enum class RunMode { Window, SetLanguage, FeishuWorker };

struct Dispatch {
    RunMode mode = RunMode::Window;
    QString value;
};

// `args` are the arguments after the program's own name.
Dispatch dispatch(const QStringList& args);

// Stores the language and returns the exit status; errors go to standard error.
int run_set_language(const QString& code);

// The Feishu bot worker; returns when the worker ends. Throws on failure.
void run_bot(const QString& config_path);

// The bot file of this user's configuration, which the window's worker runs with.
QString default_feishu_config();

// Whether this process was started from a console window by hand (Windows): a window program then
// returns the prompt at once and its lines mix into it. Always false elsewhere.
bool started_from_console();

// What the window program says in worker mode when typed at a console, in Chinese and English.
inline constexpr const char* USE_CONSOLE_WORKER =
    "请在命令行中使用 tovalo-worker.exe 运行飞书机器人：tovalo-worker.exe --feishu-worker <feishu.json>\n"
    "Use tovalo-worker.exe to run the Feishu bot from a console: tovalo-worker.exe --feishu-worker "
    "<feishu.json>\n";
// What the console companion says when its command line is none of its modes.
inline constexpr const char* CONSOLE_WORKER_USAGE =
    "用法：tovalo-worker.exe [--feishu-worker <feishu.json>]  不带参数时使用本用户配置中的 feishu.json；"
    "按 Ctrl+C 停止。\n"
    "Usage: tovalo-worker.exe [--feishu-worker <feishu.json>]  Without arguments, this user's feishu.json; "
    "Ctrl+C stops it.\n";

// Makes the process DPI-aware on Windows before any window exists; a no-op elsewhere.
void enable_dpi_awareness();

}  // namespace app
