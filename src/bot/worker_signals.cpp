#include "worker_signals.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_groups.h"
#include "parent_watch.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace worker_signals {

QString status_line(const QString& word) { return STATUS_PREFIX + word; }

QString status_of(const QString& line) {
    if (!line.startsWith(STATUS_PREFIX)) return {};
    const QString word = line.mid(STATUS_PREFIX.size());
    for (const QString& known :
         {STATUS_CONNECTING, STATUS_CONNECTED, STATUS_DISCONNECTED, STATUS_FAILED, STATUS_STOPPED}) {
        if (word == known) return word;
    }
    return {};
}

bool take_input_requests_flag() {
    const bool set = qgetenv(INPUT_REQUESTS_VARIABLE) == "1";
    qunsetenv(INPUT_REQUESTS_VARIABLE);
    return set;
}

namespace {

std::atomic<int> requests{0};  // lock-free, so usable in a signal handler
std::atomic<bool> installed{false};
#ifdef Q_OS_WIN
HANDLE wake_event = nullptr;
#else
int wake_pipe[2] = {-1, -1};
#endif

// A stop request from anywhere. The first wakes the stopping thread; a second ends the process at
// once, its children's groups first. Async-signal-safe.
void request_stop() {
    if (++requests > 1) {
        child_groups::kill_all();
#ifdef Q_OS_WIN
        // Not from a signal handler here: the console's or the input's thread.
        parent_watch::end_now(0);
#else
        std::_Exit(0);
#endif
    }
#ifdef Q_OS_WIN
    SetEvent(wake_event);
#else
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &byte, 1);
#endif
}

#ifdef Q_OS_WIN
BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            request_stop();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Returning lets Windows end the process at once; the stopping thread ends it within its
            // deadline, which is inside the system's own limit for this handler.
            request_stop();
            Sleep(INFINITE);
            return TRUE;
        default:
            // A log-off of whoever is at the console is no reason for a worker run as a service to end.
            return FALSE;
    }
}

// One read from standard input: the byte count, 0 at its end or on an error.
long read_input(char* buffer, unsigned long size) {
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, size, &got, nullptr)) return 0;
    return long(got);
}

void wait_for_request() { WaitForSingleObject(wake_event, INFINITE); }
#else
void on_signal(int) { request_stop(); }

long read_input(char* buffer, unsigned long size) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, size);
        if (got >= 0) return long(got);
        if (errno != EINTR) return 0;
    }
}

void wait_for_request() {
    char byte = 0;
    while (::read(wake_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
}
#endif

// The window's requests: a "stop" line, or the end of the pipe when the window is gone or let go.
void watch_input() {
    std::string line;
    char buffer[256];
    for (;;) {
        const long got = read_input(buffer, sizeof buffer);
        if (got <= 0) break;
        for (long i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                if (line.size() < 64) line += buffer[i];
                continue;
            }
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (QString::fromStdString(line) == STOP_REQUEST) {
                request_stop();
                return;
            }
            line.clear();
        }
    }
    request_stop();
}

}  // namespace

void install(std::function<void()> on_stop, bool watch_input_too) {
    if (installed.exchange(true)) return;
#ifdef Q_OS_WIN
    wake_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (wake_event == nullptr) return;
#else
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
#endif
    // The process ends from this thread, or from the main one when the bot returns first.
    std::thread([on_stop = std::move(on_stop)] {
        wait_for_request();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXIT_DEADLINE_MS);
        if (on_stop) on_stop();
        std::this_thread::sleep_until(deadline);
        child_groups::kill_all();
        parent_watch::end_now(0);
    }).detach();
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#endif
    if (watch_input_too) std::thread(watch_input).detach();
}

}  // namespace worker_signals
