#include "child_groups.h"

#include <QtGlobal>
#include <atomic>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#endif

namespace child_groups {

#ifdef Q_OS_WIN

bool start_watchdog() { return false; }
void add(int) {}
void remove(int) {}
void kill_all() {}

#else

namespace {

// Lock-free, so a signal handler may read them; 0 is a free slot.
std::atomic<int> slots[CAPACITY];
static_assert(std::atomic<int>::is_always_lock_free);
// This process's end of the watchdog's socket, or -1.
std::atomic<int> watchdog_socket{-1};
std::atomic<bool> watchdog_started{false};

// A group to the watchdog: its leader's id, negative to let it go. A datagram each, so that records
// from several threads and children never interleave; no SIGPIPE should the watchdog be gone.
void tell_watchdog(std::int32_t record) {
    const int fd = watchdog_socket.load();
    if (fd < 0) return;
    while (::send(fd, &record, sizeof record, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// The watchdog's whole life, in the forked child: only async-signal-safe calls, since the parent had
// other threads when it forked.
[[noreturn]] void watch(int fd) {
    // Signals meant for the worker's terminal or group are not for it: it ends when the worker does.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
    // Holds none of the worker's pipes, so that a reader waiting for the worker's output to end
    // (the window) is not kept waiting by it.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int target = 0; target <= 2; ++target) ::dup2(null, target);
    }
    ::dup2(fd, 3);
    for (int other = 4; other < 1024; ++other) ::close(other);
    std::int32_t groups[CAPACITY];
    int count = 0;
    for (;;) {
        std::int32_t record = 0;
        const ssize_t got = ::recv(3, &record, sizeof record, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got != ssize_t(sizeof record)) break;  // the worker is gone (or the socket broke): end them
        bool known = false;
        for (int i = 0; i < count && !known; ++i) known = groups[i] == record;
        if (record > 0) {
            if (!known && count < CAPACITY) groups[count++] = record;
        } else {
            for (int i = 0; i < count; ++i) {
                if (groups[i] == -record) {
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
    }
    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

}  // namespace

bool start_watchdog() {
    if (watchdog_started.exchange(true)) return watchdog_socket.load() >= 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pair[1]);
        watch(pair[0]);
    }
    ::close(pair[0]);
    watchdog_socket = pair[1];
    // Groups that started before the watchdog did.
    for (std::atomic<int>& slot : slots) {
        const int leader = slot.load();
        if (leader > 0) tell_watchdog(leader);
    }
    return true;
}

void add(int leader) {
    if (leader <= 0) return;
    for (std::atomic<int>& slot : slots) {
        int free = 0;
        if (slot.compare_exchange_strong(free, leader)) break;
    }
    // Between the child's start and this, a killed parent takes the child with it (its death signal)
    // before the child has had time to start anything of its own.
    tell_watchdog(leader);
}

void remove(int leader) {
    if (leader <= 0) return;
    for (std::atomic<int>& slot : slots) {
        int expected = leader;
        if (slot.compare_exchange_strong(expected, 0)) break;
    }
    tell_watchdog(-leader);
}

void kill_all() {
    for (std::atomic<int>& slot : slots) {
        const int leader = slot.load();
        if (leader > 0) ::kill(-leader, SIGKILL);
    }
}

#endif

}  // namespace child_groups
