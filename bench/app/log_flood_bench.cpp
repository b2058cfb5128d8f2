// How the log panel holds up when the engine floods it, as the window really runs it: a worker
// thread queues the events, one pump pass takes them, then the event loop paints.
// Usage: QT_QPA_PLATFORM=offscreen bench_app_log_flood [lines_per_pass=20000] [passes=10]
// (200000 5 gives the 1,000,000-line memory figure.)
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "dialogs.h"
#include "log_pump.h"
#include "main_window.h"

namespace {

// Resident memory of this process in KiB, after freed heap pages went back to the system.
long resident_kib() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

QString engine_line(int n) {
    return QStringLiteral(
               "[debug] [youtube] 7301234567890123456: Downloading fragment %1 of 4096 from "
               "https://cdn.example.invalid/seg-%1.m4s (attempt 1, %2 bytes)")
        .arg(n)
        .arg(n * 37 % 100000);
}

// CPU time of the calling thread: on a shared machine, what the pass itself cost without the
// time other processes held the processor.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Pass {
    double pump_cpu_ms;  // the UI thread's processor time in the pass
    double pump_ms;      // the pump pass itself
    double paint_ms;     // the event loop's work right after it (layout and paint)
};

Pass run_pass(MainWindow& window, int lines, int& counter) {
    // Queued from another thread, as the download worker does: its allocations are not the UI
    // thread's.
    std::thread worker([&] {
        for (int i = 0; i < lines; ++i) window.events.put(UiEvent::log(engine_line(counter++)));
    });
    worker.join();
    QElapsedTimer clock;
    const double cpu_start = thread_cpu_ms();
    clock.start();
    window.log_pump().poll();
    const double pump = clock.nsecsElapsed() / 1e6;
    const double cpu = thread_cpu_ms() - cpu_start;
    clock.restart();
    QApplication::processEvents();
    return {cpu, pump, clock.nsecsElapsed() / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    dialogs::set_recording(true);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 10;

    MainWindow window(MainWindow::Startup::WindowOnly);
    window.show();
    QApplication::processEvents();
    const long before = resident_kib();

    int counter = 0;
    std::vector<double> pumps, cpus;
    double longest_paint = 0;
    for (int p = 0; p < passes; ++p) {
        const Pass pass = run_pass(window, lines, counter);
        pumps.push_back(pass.pump_ms);
        cpus.push_back(pass.pump_cpu_ms);
        longest_paint = std::max(longest_paint, pass.paint_ms);
    }
    // The file writer's backlog is not the panel's: let it drain first.
    window.log_pump().flush_file();
    const long after = resident_kib();
    std::printf("panel strategy: newest 5,000 lines, one edit per pump pass; every line to the log file\n");
    std::printf("%d passes of %d log events -> %d lines in the panel\n", passes, lines,
                window.log->document()->blockCount());
    const auto sorted_copy = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<double> sorted = sorted_copy(pumps);
    const std::vector<double> cpu = sorted_copy(cpus);
    std::printf("pump pass, UI-thread CPU: min %.1f ms, median %.1f ms, max %.1f ms\n", cpu.front(),
                cpu[cpu.size() / 2], cpu.back());
    std::printf(
        "pump pass: min %.1f ms, median %.1f ms, max %.1f ms (first %.1f, last %.1f); longest paint "
        "after a pass %.1f ms\n",
        sorted.front(), sorted[sorted.size() / 2], sorted.back(), pumps.front(), pumps.back(), longest_paint);
    std::printf("resident memory grew by %.1f MiB after %d lines (%.0f bytes per line)\n",
                (after - before) / 1024.0, counter, (after - before) * 1024.0 / std::max(1, counter));

    return 0;
}
