#include "worker_signals.h"

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace worker_signals {

#ifndef Q_OS_WIN
namespace {

int wake_pipe[2] = {-1, -1};
std::atomic<int> signals_seen{0};  // lock-free, so usable in a handler

void on_signal(int) {
    if (++signals_seen > 1) _exit(0);
    const char byte = 1;
    // Only async-signal-safe calls here: the thread below does the work.
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &byte, 1);
}

}  // namespace
#endif

void install(std::function<void()> on_stop) {
#ifdef Q_OS_WIN
    Q_UNUSED(on_stop);
#else
    if (wake_pipe[0] >= 0) return;
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
    std::thread([on_stop = std::move(on_stop)] {
        char byte = 0;
        while (::read(wake_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXIT_DEADLINE_MS);
        if (on_stop) on_stop();
        std::this_thread::sleep_until(deadline);
        std::fflush(nullptr);
        std::_Exit(0);
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
#endif
}

}  // namespace worker_signals
