#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "console_io.h"
#include "main_window.h"
#include "parent_watch.h"
#include "run_modes.h"

namespace {

// The console companion (tovalo-worker.exe on Windows) is built from this file too: it runs the worker
// and stores the language, and opens no window.
#ifdef TOVALO_CONSOLE_WORKER
constexpr bool CONSOLE_COMPANION = true;
#else
constexpr bool CONSOLE_COMPANION = false;
#endif

bool has_display() {
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const QStringList args = console_io::arguments_after_program(argc, argv);
    app::Dispatch choice = app::dispatch(args);
    if (CONSOLE_COMPANION && choice.mode == app::RunMode::Window) {
        if (!args.isEmpty()) {
            std::fputs(app::CONSOLE_WORKER_USAGE, stderr);
            return 2;
        }
        choice = {app::RunMode::FeishuWorker, {}};
    }
    switch (choice.mode) {
        case app::RunMode::SetLanguage: {
            console_io::attach_parent_console();
            QCoreApplication core(argc, argv);
            const int status = app::run_set_language(choice.value);
            console_io::release_console();
            return status;
        }
        case app::RunMode::FeishuWorker: {
            console_io::attach_parent_console();
            // A window program typed at a prompt cannot hold it: the prompt returns at once, Ctrl+C
            // does not reach it and its lines mix into what the user types next.
            if (!CONSOLE_COMPANION &&
                !qEnvironmentVariableIsSet(parent_watch::PARENT_PID_VARIABLE.toLatin1().constData()) &&
                app::started_from_console()) {
                std::fputs(app::USE_CONSOLE_WORKER, stderr);
                console_io::release_console();
                return 2;
            }
            QCoreApplication core(argc, argv);
            if (choice.value.isEmpty()) choice.value = app::default_feishu_config();
            // Started by a window, it ends with it (run_bot watches), even when the window dies without
            // stopping it.
            int status = 0;
            try {
                app::run_bot(choice.value);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                status = 1;
            }
            // The downloads' threads are joined by now; the watchers of standard input, the stop signals
            // and the parent may still block in the system: end without tearing down what they use.
            console_io::release_console();
            parent_watch::end_now(status);
        }
        case app::RunMode::Window:
            break;
    }
    if (!has_display()) {
        std::fprintf(stderr,
                     "Tovalo Pro needs a desktop session: no display was found (DISPLAY and WAYLAND_DISPLAY "
                     "are not set).\n");
        return 1;
    }
    app::enable_dpi_awareness();
    QApplication application(argc, argv);
    // The window joins its workers when it goes, after their children have ended.
    int code = 0;
    {
        MainWindow window;
        window.show();
        code = application.exec();
    }
    return code;
}
