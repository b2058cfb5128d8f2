/*
 * Runs one engine command to its end and gathers what came of it. Output chunks pass through a
 * LineSplitter to the line callback while the child runs; error text kept apart is split only
 * afterwards. The command must hold at least its first element, the program to start.
 */
#include "engine_run.h"

#include <QFileInfo>

#include "engine_output.h"
#include "engine_temp.h"
#include "errors.h"
#include "process_runner.h"

namespace download {

EngineRunResult run_engine(const QStringList& command, const EngineRunOptions& options) {
    EngineRunResult result;
    LineSplitter splitter;
    auto handle = [&](const QStringList& lines) {
        for (const QString& raw : lines) {
            const QString line = trimmed_end(raw);
            if (line.contains(INSTAGRAM_EMPTY)) result.instagram_seen = true;
            if (options.keep_output) result.out_lines << line;
            if (options.on_line) options.on_line(line);
        }
    };
    process_runner::Options run;
    run.merge_channels = options.merge_channels;
    run.stop = options.stop;
    run.timeout_ms = options.timeout_ms;
    run.on_started = options.on_started;
    run.on_output = [&](const QByteArray& chunk) { handle(splitter.feed(chunk)); };
    process_runner::Result ran;
    {
        // The engine's own temporary folder, gone after the run however it ended.
        const engine_temp::RunDir temp;
        run.temp_dir = temp.path();
        ran = process_runner::run(command.first(), command.mid(1), run);
    }
    // Comes before the start check, so on_ended is also called when the child could not be
    // started.
    if (options.on_ended) options.on_ended();
    if (!ran.started) {
        const QString message = QStringLiteral("%1: '%2'").arg(ran.error, command.first());
        if (!QFileInfo::exists(command.first())) throw tovalo::ToolMissingError(message);
        throw tovalo::SystemCallError(message);
    }
    // A last line without a line end reaches on_line only here, after on_ended.
    handle(splitter.finish());
    if (ran.err.contains(INSTAGRAM_EMPTY)) result.instagram_seen = true;
    if (options.keep_output && !options.merge_channels) {
        LineSplitter err_splitter;
        for (const QString& line : err_splitter.feed(ran.err.toUtf8()) + err_splitter.finish())
            result.err_lines << trimmed_end(line);
    }
    result.stopped = ran.stopped;
    result.timed_out = ran.timed_out;
    // A run that is not ok never yields 0: exit code 3 stays 3, while 0 or -1 becomes 1.
    result.exit_code = ran.ok() ? 0 : (ran.exit_code > 0 ? ran.exit_code : 1);
    return result;
}

}  // namespace download
