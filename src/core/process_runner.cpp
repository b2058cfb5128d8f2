#include "process_runner.h"

#include <QProcess>

#include "platform_utils.h"

namespace process_runner {

Result run(const QString& program, const QStringList& args, int timeout_ms, bool merge_channels) {
    Result result;
    QProcess process;
    platform_utils::apply_hidden_flags(process);
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(merge_channels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
        if (process.state() != QProcess::NotRunning) {
            result.timed_out = true;
            process.kill();
            process.waitForFinished(-1);
        }
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    if (!result.timed_out) {
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exit_code = result.crashed ? -1 : process.exitCode();
    }
    return result;
}

}  // namespace process_runner
