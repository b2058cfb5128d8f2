// Supervision of the bot worker: a second instance of this program, whose output goes to the log.
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <memory>

#include "downloader_app.h"
#include "parent_watch.h"
#include "platform_utils.h"

namespace {

constexpr int FEISHU_CHECK_MS = 1800;
constexpr int FEISHU_RESTART_DELAY_MS = 600;
// How long a closing window waits for a stopping worker: its own limit, and a little more.
constexpr int FEISHU_STOP_WAIT_MS = 3500;
// Long enough for exec to report a missing or unusable program; a started program answers at once.
constexpr int FEISHU_START_WAIT_MS = 10000;
// The worker's lines about its long connection.
const QString FEISHU_CONNECTED_LINE = QStringLiteral("飞书长连接：已连接");
const QString FEISHU_LINK_LINE = QStringLiteral("飞书长连接：");
const QString FEISHU_LINK_FAILED_LINE = QStringLiteral("飞书长连接失败");
// Marks the window's worker processes among its children.
constexpr const char* FEISHU_PROCESS_PROPERTY = "tovalo_feishu_worker";

}  // namespace

bool DownloaderApp::feishu_running() const {
    return feishu_process && feishu_process->state() != QProcess::NotRunning;
}

void DownloaderApp::set_feishu_worker_program(const QString& program) { feishu_worker_program_ = program; }

QStringList DownloaderApp::_feishu_worker_command() const {
    const QString program =
        feishu_worker_program_.isEmpty() ? QCoreApplication::applicationFilePath() : feishu_worker_program_;
    return {program, QStringLiteral("--feishu-worker"), feishu_config_path};
}

void DownloaderApp::_start_feishu_bot() {
    if (feishu_running()) {
        set_feishu_status(QStringLiteral("飞书机器人已在运行"));
        return;
    }
    if (!_load_feishu_config().has_credentials()) {
        set_feishu_status(QStringLiteral("请先填写并保存飞书凭证"));
        return;
    }
    const QStringList command = _feishu_worker_command();
    auto* process = new QProcess(this);
    process->setProperty(FEISHU_PROCESS_PROPERTY, true);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Standard input and the working directory stay the window's own.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // The worker ends by itself when this process dies without stopping it.
    process->setProcessEnvironment(parent_watch::child_environment());
    platform_utils::apply_hidden_flags(*process);
    auto pending = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process, pending] { _read_feishu_output(process, *pending, false); });
    connect(process, &QProcess::finished, this, [this, process, pending] {
        _read_feishu_output(process, *pending, true);
        // A worker that was stopped is no longer ours; one that ended by itself stays until the next
        // start or stop, and the status says at once that the bot is down, not only at the check.
        if (process != feishu_process) {
            process->deleteLater();
        } else {
            set_feishu_status(QStringLiteral("飞书连接已停止，请查看日志"));
        }
    });
    process->start(command.front(), command.mid(1), QIODevice::ReadOnly);
    if (!process->waitForStarted(FEISHU_START_WAIT_MS)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        process->kill();
        process->deleteLater();
        set_feishu_status(QStringLiteral("启动失败：%1").arg(reason));
        return;
    }
    if (feishu_process && feishu_process->state() == QProcess::NotRunning) feishu_process->deleteLater();
    feishu_process = process;
    feishu_link_ = FeishuLink::Unknown;
    set_feishu_status(QStringLiteral("正在连接飞书…"));
    QTimer::singleShot(FEISHU_CHECK_MS, this, &DownloaderApp::_check_feishu_process);
}

void DownloaderApp::_read_feishu_output(QProcess* process, QByteArray& pending, bool at_end) {
    pending += process->readAllStandardOutput();
    // A line ends at LF, CR LF or a lone CR; the empty piece between CR and LF is blank and dropped.
    qsizetype start = 0;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const char c = pending.at(i);
        if (c != '\n' && c != '\r') continue;
        const QString line = QString::fromUtf8(pending.mid(start, i - start)).trimmed();
        if (!line.isEmpty()) {
            _track_feishu_connection(process, line);
            events.put(UiEvent::feishu_log(line));
        }
        start = i + 1;
    }
    pending.remove(0, start);
    if (at_end && !pending.isEmpty()) {
        const QString line = QString::fromUtf8(pending).trimmed();
        if (!line.isEmpty()) events.put(UiEvent::feishu_log(line));
        pending.clear();
    }
}

void DownloaderApp::_track_feishu_connection(QProcess* process, const QString& line) {
    if (process != feishu_process) return;
    if (line.startsWith(FEISHU_CONNECTED_LINE)) {
        feishu_link_ = FeishuLink::Connected;
        set_feishu_status(QStringLiteral("飞书机器人运行中"));
    } else if (line.startsWith(FEISHU_LINK_LINE) || line.startsWith(FEISHU_LINK_FAILED_LINE)) {
        if (feishu_link_ == FeishuLink::Connected) set_feishu_status(QStringLiteral("正在连接飞书…"));
        feishu_link_ = FeishuLink::Connecting;
    }
}

void DownloaderApp::_check_feishu_process() {
    if (feishu_running()) {
        // A worker that is still trying to connect is not yet running as far as the user can tell.
        if (feishu_link_ == FeishuLink::Connecting) return;
        set_feishu_status(QStringLiteral("飞书机器人运行中"));
    } else if (feishu_process) {
        set_feishu_status(QStringLiteral("飞书连接已停止，请查看日志"));
    }
}

void DownloaderApp::_stop_feishu_bot() {
    if (feishu_process) {
        QProcess* ending = feishu_process;
        feishu_process = nullptr;
        if (ending->state() == QProcess::NotRunning) {
            ending->deleteLater();
        } else {
            // Windows has no termination request a console-less program would see: it is ended at once.
#ifdef Q_OS_WIN
            ending->kill();
#else
            ending->terminate();
#endif
            // Its last lines are still read; the finished handler lets the object go.
        }
    }
    set_feishu_status(QStringLiteral("已停止"));
}

void DownloaderApp::_restart_feishu_bot() {
    if (feishu_running()) {
        _stop_feishu_bot();
        set_feishu_status(QStringLiteral("设置已更新，正在重新连接飞书…"));
        QTimer::singleShot(FEISHU_RESTART_DELAY_MS, this, &DownloaderApp::_start_feishu_bot);
    } else {
        _start_feishu_bot();
    }
}

void DownloaderApp::_auto_start_feishu() {
    if (_load_feishu_config().auto_start) _start_feishu_bot();
}

void DownloaderApp::_release_feishu_processes() {
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (!process->property(FEISHU_PROCESS_PROPERTY).toBool()) continue;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            // A worker that is asked to stop ends its downloads and conversions first (within about
            // 3 s); killing it outright would leave their temporaries behind.
#ifndef Q_OS_WIN
            process->terminate();
            process->waitForFinished(FEISHU_STOP_WAIT_MS);
#endif
            if (process->state() != QProcess::NotRunning) process->kill();
            process->waitForFinished(1000);
        }
        delete process;
    }
    feishu_process = nullptr;
}
