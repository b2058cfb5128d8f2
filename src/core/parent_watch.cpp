/*
 * Ties the life of a helper process to the process that started it, through a process id handed
 * over in the environment. The starting side builds the child's environment with
 * child_environment; the child calls watch_parent, which takes the id out again and leaves a
 * detached thread waiting for that process to go. Windows blocks on a process handle, while other
 * systems poll.
 */
#include "parent_watch.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace parent_watch {
void end_now(int exit_code) {
    // A null stream flushes every open output stream, which neither way of ending below is bound
    // to do.
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), UINT(exit_code));
#endif
    std::_Exit(exit_code);
}

QProcessEnvironment child_environment(const QProcessEnvironment& base) {
    QProcessEnvironment environment = base;
    environment.insert(PARENT_PID_VARIABLE, QString::number(QCoreApplication::applicationPid()));
    return environment;
}

bool process_exists(qint64 pid) {
    if (pid <= 0) return false;
#ifdef Q_OS_WIN
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A refused access still proves that the process is there; other failures count as absent.
    if (!handle) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return running;
#else
    // Signal 0 delivers nothing and only checks the target; EPERM means that it exists but may not
    // be signalled by this user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

bool watch_parent(int exit_code, std::function<void()> before_exit) {
    const QByteArray text = qgetenv(PARENT_PID_VARIABLE.toLatin1().constData());
    if (text.isNull()) return false;
    qunsetenv(PARENT_PID_VARIABLE.toLatin1().constData());
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    // A helper given its own id would wait for itself for ever, so that counts as no parent.
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid()) return false;
#ifdef Q_OS_WIN
    // A handle keeps the process object alive, so a reused id cannot be mistaken for the window.
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!handle) {
        // Windows gives this error for an id that no process has, so the parent is already gone.
        if (GetLastError() == ERROR_INVALID_PARAMETER) end_now(exit_code);
        return false;
    }
    std::thread([handle, exit_code, before_exit] {
        WaitForSingleObject(handle, INFINITE);
        if (before_exit) before_exit();
        end_now(exit_code);
    }).detach();
#else
    if (!process_exists(pid)) end_now(exit_code);
    // While the window is our parent, being handed to another parent tells of its end even if its id
    // has been given to a new process since.
    const bool is_parent = static_cast<qint64>(::getppid()) == pid;
    // Everything is captured by value because the detached thread outlives this call.
    std::thread([pid, is_parent, exit_code, before_exit] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
            const bool orphaned = is_parent && static_cast<qint64>(::getppid()) != pid;
            if (orphaned || !process_exists(pid)) {
                if (before_exit) before_exit();
                end_now(exit_code);
            }
        }
    }).detach();
#endif
    return true;
}

}  // namespace parent_watch
