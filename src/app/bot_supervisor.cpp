#include "bot_supervisor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>
#include <QVariant>
#include <memory>

#include "bot_settings.h"
#include "parent_watch.h"
#include "platform_utils.h"
#include "worker_signals.h"

namespace {

constexpr int RESTART_DELAY_MS = 600;
// Long enough for exec to report a missing or unusable program; a started program answers at once.
constexpr int START_WAIT_MS = 10000;
// Marks the worker processes among the supervisor's children.
constexpr const char* WORKER_PROPERTY = "tovalo_feishu_worker";

// Asks a worker to stop as a console's Ctrl+C would: it ends its downloads, their children and
// temporaries, and tells the chats. False when the request cannot be written.
bool ask_to_stop(QProcess* process) {
    const QByteArray request = (worker_signals::STOP_REQUEST + QLatin1Char('\n')).toUtf8();
    const bool written = process->write(request) == request.size();
    process->closeWriteChannel();
    return written;
}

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
    // Standard input is ours to ask it to stop; the working directory stays the window's own. The worker
    // ends by itself when this process dies without stopping it.
    QProcessEnvironment environment = parent_watch::child_environment();
    environment.insert(QString::fromLatin1(worker_signals::INPUT_REQUESTS_VARIABLE), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    platform_utils::apply_hidden_flags(*process);
    auto pending = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process, pending] { read_output(process, *pending, false); });
    connect(process, &QProcess::finished, this, [this, process, pending] {
        read_output(process, *pending, true);
        // A worker that was stopped is no longer ours; one that ended by itself stays until the next
        // start or stop, and the status says at once that the bot is down.
        if (process != process_) {
            process->deleteLater();
        } else {
            set_status(QStringLiteral("飞书连接已停止，请查看日志"));
        }
    });
    process->start(command.front(), command.mid(1), QIODevice::ReadWrite);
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
    // Until the worker says it is connected.
    set_status(QStringLiteral("正在连接飞书…"));
}

void BotSupervisor::read_output(QProcess* process, QByteArray& pending, bool at_end) {
    pending += process->readAllStandardOutput();
    // A line ends at LF, CR LF or a lone CR; the empty piece between CR and LF is blank and dropped.
    qsizetype start = 0;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const char c = pending.at(i);
        if (c != '\n' && c != '\r') continue;
        const QString line = QString::fromUtf8(pending.mid(start, i - start)).trimmed();
        if (!line.isEmpty()) take_line(process, line);
        start = i + 1;
    }
    pending.remove(0, start);
    if (at_end && !pending.isEmpty()) {
        const QString line = QString::fromUtf8(pending).trimmed();
        if (!line.isEmpty()) take_line(process, line);
        pending.clear();
    }
}

void BotSupervisor::take_line(QProcess* process, const QString& line) {
    const QString word = worker_signals::status_of(line);
    if (word.isEmpty()) {
        Q_EMIT output_line(line);
        return;
    }
    // A worker already stopped or replaced speaks for nothing the window shows; "stopped" is told by
    // the worker's end.
    if (process != process_) return;
    QString status;
    if (word == worker_signals::STATUS_CONNECTED) {
        status = QStringLiteral("飞书机器人运行中");
    } else if (word == worker_signals::STATUS_CONNECTING || word == worker_signals::STATUS_DISCONNECTED) {
        status = QStringLiteral("正在连接飞书…");
    } else if (word == worker_signals::STATUS_FAILED) {
        status = QStringLiteral("飞书连接已停止，请查看日志");
    }
    if (!status.isEmpty() && status != status_) set_status(status);
}

void BotSupervisor::stop() {
    if (process_) {
        QProcess* ending = process_;
        process_ = nullptr;
        if (ending->state() == QProcess::NotRunning) {
            ending->deleteLater();
        } else {
            // Its last lines are still read; the finished handler lets the object go. One that does
            // not end in time, or cannot be asked, is killed.
            if (!ask_to_stop(ending)) {
                ending->kill();
            } else {
                // Precise: a coarse timer may fire 5 % early and cut the promised wait short.
                QTimer::singleShot(STOP_WAIT_MS, Qt::PreciseTimer, ending, [ending] {
                    if (ending->state() != QProcess::NotRunning) ending->kill();
                });
            }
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
    QList<QProcess*> workers;
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (!process->property(WORKER_PROPERTY).toBool()) continue;
        process->disconnect(this);
        workers << process;
        // All are asked first, so that they stop side by side within one wait.
        if (process->state() != QProcess::NotRunning && !ask_to_stop(process)) process->kill();
    }
    QDeadlineTimer deadline(STOP_WAIT_MS);
    for (QProcess* process : workers) {
        if (process->state() != QProcess::NotRunning) {
            process->waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)));
            if (process->state() != QProcess::NotRunning) process->kill();
            process->waitForFinished(1000);
        }
        delete process;
    }
    process_ = nullptr;
}
