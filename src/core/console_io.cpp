/*
 * Hands the program its arguments as Unicode text and lets a Windows program without a console of
 * its own write to the one it was started from. attach_parent_console leaves the console's old
 * code page in g_previous_output_cp and release_console puts it back, so the one belongs before
 * the first output and the other at the end.
 */
#include "console_io.h"

#include <cstdio>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

namespace console_io {
namespace {

#ifdef Q_OS_WIN
// 0 means that no code page was changed, and release_console then sets none.
UINT g_previous_output_cp = 0;

bool redirected(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}
#endif

}  // namespace

QStringList arguments_after_program(int argc, char** argv) {
    QStringList args;
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
#endif
    return args;
}

void attach_parent_console() {
#ifdef Q_OS_WIN
    // Both are asked before AttachConsole, which can itself set the standard handles.
    const bool out_redirected = redirected(STD_OUTPUT_HANDLE);
    const bool err_redirected = redirected(STD_ERROR_HANDLE);
    if ((!out_redirected || !err_redirected) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out_redirected) std::freopen("CONOUT$", "w", stdout);
        if (!err_redirected) std::freopen("CONOUT$", "w", stderr);
    }
    // Our texts are UTF-8 bytes; a console in another code page would show them garbled.
    if (GetConsoleWindow() != nullptr) {
        g_previous_output_cp = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
#endif
}

void release_console() {
    // Buffered UTF-8 text has to reach the console before its code page changes back.
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    if (g_previous_output_cp != 0) SetConsoleOutputCP(g_previous_output_cp);
#endif
}

}  // namespace console_io
