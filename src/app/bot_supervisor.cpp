#include "bot_supervisor.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QVariant>
#include <memory>

#include "bot_settings.h"
#include "parent_watch.h"
#include "platform_utils.h"

namespace {

constexpr int CHECK_MS = 1800;
constexpr int RESTART_DELAY_MS = 600;
// How long a closing window waits for a stopping worker: its own limit, and a little more.
constexpr int STOP_WAIT_MS = 3500;
// Long enough for exec to report a missing or unusable program; a started program answers at once.
constexpr int START_WAIT_MS = 10000;
// The worker's lines about its long connection.
const QString CONNECTED_LINE = QStringLiteral("飞书长连接：已连接");
const QString LINK_LINE = QStringLiteral("飞书长连接：");
const QString LINK_FAILED_LINE = QStringLiteral("飞书长连接失败");
// Marks the worker processes among the supervisor's children.
constexpr const char* WORKER_PROPERTY = "tovalo_feishu_worker";

}  // namespace

BotSupervisor::BotSupervisor(const QString& config_path, const QString& initial_status, QObject* parent)
    : QObject(parent), config_path_(config_path), status_(initial_status) {}

BotSupervisor::~BotSupervisor() { release(); }

bool BotSupervisor::running() const { return process_ && process_->state() != QProcess::NotRunning; }

void BotSupervisor::set_status(const QString& value) {
    status_ = value;
    Q_EMIT status_changed(value);
}

QStringList BotSupervisor::worker_command() const {
    const QString program =
        worker_program_.isEmpty() ? QCoreApplication::applicationFilePath() : worker_program_;
    return {program, QStringLiteral("--feishu-worker"), config_path_};
}

void BotSupervisor::start() {
    if (running()) {
        set_status(QStringLiteral("飞书机器人已在运行"));
        return;
    }
    if (!bot_settings::load(config_path_).has_credentials()) {
        set_status(QStringLiteral("请先填写并保存飞书凭证"));
        return;
    }
    const QStringList command = worker_command();
    auto* process = new QProcess(this);
    process->setProperty(WORKER_PROPERTY, true);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Standard input and the working directory stay the window's own.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // The worker ends by itself when this process dies without stopping it.
    process->setProcessEnvironment(parent_watch::child_environment());
    platform_utils::apply_hidden_flags(*process);
    auto pending = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process, pending] { read_output(process, *pending, false); });
    connect(process, &QProcess::finished, this, [this, process, pending] {
        read_output(process, *pending, true);
        // A worker that was stopped is no longer ours; one that ended by itself stays until the next
        // start or stop, and the status says at once that the bot is down, not only at the check.
        if (process != process_) {
            process->deleteLater();
        } else {
            set_status(QStringLiteral("飞书连接已停止，请查看日志"));
        }
    });
    process->start(command.front(), command.mid(1), QIODevice::ReadOnly);
    if (!process->waitForStarted(START_WAIT_MS)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        process->kill();
        process->deleteLater();
        set_status(QStringLiteral("启动失败：%1").arg(reason));
        return;
    }
    if (process_ && process_->state() == QProcess::NotRunning) process_->deleteLater();
    process_ = process;
    link_ = Link::Unknown;
    set_status(QStringLiteral("正在连接飞书…"));
    QTimer::singleShot(CHECK_MS, this, &BotSupervisor::check);
}

void BotSupervisor::read_output(QProcess* process, QByteArray& pending, bool at_end) {
    pending += process->readAllStandardOutput();
    // A line ends at LF, CR LF or a lone CR; the empty piece between CR and LF is blank and dropped.
    qsizetype start = 0;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const char c = pending.at(i);
        if (c != '\n' && c != '\r') continue;
        const QString line = QString::fromUtf8(pending.mid(start, i - start)).trimmed();
        if (!line.isEmpty()) {
            track_connection(process, line);
            Q_EMIT output_line(line);
        }
        start = i + 1;
    }
    pending.remove(0, start);
    if (at_end && !pending.isEmpty()) {
        const QString line = QString::fromUtf8(pending).trimmed();
        if (!line.isEmpty()) Q_EMIT output_line(line);
        pending.clear();
    }
}

void BotSupervisor::track_connection(QProcess* process, const QString& line) {
    if (process != process_) return;
    if (line.startsWith(CONNECTED_LINE)) {
        link_ = Link::Connected;
        set_status(QStringLiteral("飞书机器人运行中"));
    } else if (line.startsWith(LINK_LINE) || line.startsWith(LINK_FAILED_LINE)) {
        if (link_ == Link::Connected) set_status(QStringLiteral("正在连接飞书…"));
        link_ = Link::Connecting;
    }
}

void BotSupervisor::check() {
    if (running()) {
        // A worker that is still trying to connect is not yet running as far as the user can tell.
        if (link_ == Link::Connecting) return;
        set_status(QStringLiteral("飞书机器人运行中"));
    } else if (process_) {
        set_status(QStringLiteral("飞书连接已停止，请查看日志"));
    }
}

void BotSupervisor::stop() {
    if (process_) {
        QProcess* ending = process_;
        process_ = nullptr;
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
    set_status(QStringLiteral("已停止"));
}

void BotSupervisor::restart() {
    if (running()) {
        stop();
        set_status(QStringLiteral("设置已更新，正在重新连接飞书…"));
        QTimer::singleShot(RESTART_DELAY_MS, this, &BotSupervisor::start);
    } else {
        start();
    }
}

void BotSupervisor::auto_start() {
    if (bot_settings::load(config_path_).auto_start) start();
}

void BotSupervisor::release() {
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (!process->property(WORKER_PROPERTY).toBool()) continue;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            // A worker that is asked to stop ends its downloads and conversions first (within about
            // 3 s); killing it outright would leave their temporaries behind.
#ifndef Q_OS_WIN
            process->terminate();
            process->waitForFinished(STOP_WAIT_MS);
#endif
            if (process->state() != QProcess::NotRunning) process->kill();
            process->waitForFinished(1000);
        }
        delete process;
    }
    process_ = nullptr;
}
