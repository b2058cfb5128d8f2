// Cost of locating the engine before every job run and bot link, with a fake engine whose
// "--version" takes a known 50 ms, so the share of version runs is visible.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine_manager.h"
#include "fake_engine.h"
#include "platform_utils.h"

namespace {

// Set in main before slow_engine runs, because the path is written into the script text when the
// script is built; a later change would not reach scripts already made.
QString g_run_log;

// Notes each version run in g_run_log so the report can count them.
QByteArray slow_engine(const QString& version) {
    // The bare echo appends one empty line per version run, so the newline count of the log equals
    // the number of runs. Any first argument other than --version exits with 2.
    return fakes::engine_script("case \"$1\" in --version) echo >> " + fakes::shell_quote(g_run_log) +
                                "; sleep 0.05; echo " + version.toUtf8() + "; exit 0 ;; esac\nexit 2");
}

qint64 version_runs() {
    // The log does not exist until the first version run creates it, so a failed open counts as
    // zero runs.
    QFile file(g_run_log);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

void report(const char* name, int calls, const QString& expected_engine) {
    // The log grows across all scenarios, so the count from before the loop is subtracted to leave
    // only this scenario's runs.
    const qint64 runs_before = version_runs();
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QStringList command = engine_manager::find_or_install_engine();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // Checked after the time is stored, so the comparison is not measured. A lookup that
        // settles on another engine ends the program, since its times would describe the wrong
        // scenario; an empty command compares as an empty string.
        if (command.value(0) != expected_engine) {
            std::fprintf(stderr, "%s: unexpected engine %s\n", name, qPrintable(command.value(0)));
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double t : times) total += t;
    // With an even count the median is the upper of the two middle values: 20 calls print
    // times[10], the 11th shortest.
    std::printf("%-32s calls %3d  mean %7.2f ms  median %7.2f ms  min %7.2f ms  version runs per call %.1f\n",
                name, calls, total / calls, times[times.size() / 2], times.front(),
                static_cast<double>(version_runs() - runs_before) / calls);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number converts to 0 and is raised to 1, which keeps the divisions and
    // times.front() in report valid.
    const int calls = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    QTemporaryDir root;
    const QString data_home = root.filePath(QStringLiteral("data"));
    const QString resources = root.filePath(QStringLiteral("resources"));
    const QString path_dir = root.filePath(QStringLiteral("path"));
    QDir().mkpath(resources);
    QDir().mkpath(path_dir);
    g_run_log = root.filePath(QStringLiteral("version-runs.log"));
    qputenv("XDG_DATA_HOME", data_home.toUtf8());
    // PATH holds this one directory, empty until the last scenario, so an engine installed on the
    // machine cannot be picked up.
    qputenv("PATH", path_dir.toUtf8());
    qputenv("TOVALO_ENGINE_API_BASE", "http://127.0.0.1:1");  // never reached
    platform_utils::set_resource_dir_override(resources);
    const QString shipped = QDir(resources).filePath(platform_utils::engine_filename());
    const QByteArray engine = slow_engine(QStringLiteral("2025.06.01"));

    // Managed engine current, shipped copy present: the first call installs, the rest only check.
    fakes::write_executable(shipped, engine);
    engine_manager::find_or_install_engine();
    report("managed current, shipped copy", calls, engine_manager::engine_path());

    QFile::remove(shipped);
    report("managed only", calls, engine_manager::engine_path());

    // The engine and its record both go, so the last scenario starts with no managed copy and no
    // shipped one.
    QFile::remove(engine_manager::engine_path());
    QFile::remove(engine_manager::engine_meta_path());
    const QString on_path = QDir(path_dir).filePath(QStringLiteral("yt-dlp"));
    fakes::write_executable(on_path, engine);
    report("engine on PATH", calls, on_path);
    return 0;
}
