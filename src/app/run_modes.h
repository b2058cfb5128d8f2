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

// Makes the process DPI-aware on Windows before any window exists; a no-op elsewhere.
void enable_dpi_awareness();

}  // namespace app
