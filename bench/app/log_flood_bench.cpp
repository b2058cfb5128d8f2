// How the log panel holds up when the engine floods it, as the window really runs it: events are
// queued, one pump pass takes them, then the event loop paints.
// Usage: QT_QPA_PLATFORM=offscreen bench_app_log_flood [lines_per_pass=20000] [passes=10]
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "dialogs.h"
#include "downloader_app.h"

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

struct Pass {
    double pump_ms;   // the pump pass itself
    double paint_ms;  // the event loop's work right after it (layout and paint)
};

Pass run_pass(DownloaderApp& window, int lines, int& counter) {
    for (int i = 0; i < lines; ++i) window.events.put(UiEvent::log(engine_line(counter++)));
    QElapsedTimer clock;
    clock.start();
    window._poll_events();
    const double pump = clock.nsecsElapsed() / 1e6;
    clock.restart();
    QApplication::processEvents();
    return {pump, clock.nsecsElapsed() / 1e6};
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

    DownloaderApp window(DownloaderApp::Startup::WindowOnly);
    window.show();
    QApplication::processEvents();
    const long before = resident_kib();

    int counter = 0;
    double longest = 0, longest_paint = 0, first = 0, last = 0;
    for (int p = 0; p < passes; ++p) {
        const Pass pass = run_pass(window, lines, counter);
        if (p == 0) first = pass.pump_ms;
        last = pass.pump_ms;
        longest = std::max(longest, pass.pump_ms);
        longest_paint = std::max(longest_paint, pass.paint_ms);
    }
    const long after = resident_kib();
    std::printf("panel strategy: one cursor edit per pump pass (QPlainTextEdit, no block limit)\n");
    std::printf("%d passes of %d log events -> %d lines in the panel\n", passes, lines,
                window.log->document()->blockCount());
    std::printf(
        "pump pass: first %.1f ms, last %.1f ms, longest %.1f ms; longest paint after a pass %.1f ms\n",
        first, last, longest, longest_paint);
    std::printf("resident memory grew by %.1f MiB for the panel's text (%.0f bytes per line)\n",
                (after - before) / 1024.0, (after - before) * 1024.0 / std::max(1, counter));

    // For comparison: the same flood appended one line per edit into an empty panel.
    window._clear_log();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lines; ++i) window._append_log(engine_line(i));
    std::printf("one edit per line instead: %d lines took %.1f ms\n", lines, clock.nsecsElapsed() / 1e6);
    return 0;
}
