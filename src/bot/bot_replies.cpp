// The bot's downloads and its replies in the chat.
#include <QDir>
#include <QFileInfo>

#include "engine_arguments.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "errors.h"
#include "feishu_bot.h"
#include "job_runner.h"
#include "media_compat.h"

namespace feishu_bot {

QString file_type_for(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QStringLiteral("mp4") || suffix == QStringLiteral("m4v") || suffix == QStringLiteral("mov"))
        return QStringLiteral("mp4");
    if (suffix == QStringLiteral("mp3")) return QStringLiteral("mp3");
    return QStringLiteral("stream");
}

QString duration_text(int seconds) {
    if (seconds % 3600 == 0) return QStringLiteral("%1 小时").arg(seconds / 3600);
    if (seconds % 60 == 0) return QStringLiteral("%1 分钟").arg(seconds / 60);
    return QStringLiteral("%1 秒").arg(seconds);
}

QString size_in_mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

bool FeishuDownloadBot::_send_text(const QString& chat_id, const QString& text) {
    const ApiResult result = client_->send_text(chat_id, text);
    if (!result.ok()) log(QStringLiteral("发送飞书消息失败：%1 %2").arg(result.code).arg(result.msg));
    return result.ok();
}

bool FeishuDownloadBot::_send_file(const QString& chat_id, const QString& path) {
    const QFileInfo info(path);
    if (info.size() > FILE_SIZE_LIMIT) return false;
    const UploadResult upload = client_->upload_path(file_type_for(info.fileName()), info.fileName(), path);
    if (!upload.ok()) {
        log(QStringLiteral("上传飞书文件失败：%1 %2").arg(upload.code).arg(upload.msg));
        return false;
    }
    return client_->send_file(chat_id, upload.file_key).ok();
}

LinkOutcome FeishuDownloadBot::_download(const QString& link, JobControl& job) {
    const QStringList prefix = _engine(log);
    const QString ffmpeg_dir = media_compat::ffmpeg_location();

    download::JobRequest request;
    request.folder = folder_;
    request.with_browser = settings_.browser != bot_settings::NO_BROWSER;
    request.convert = settings_.iphone_compatible;
    request.merge_channels = false;
    request.keep_output = true;
    request.bare_path_lines = true;
    request.run_timeout_ms = settings_.download_timeout_seconds * 1000;

    download::JobHooks hooks;
    hooks.build_command = [&](bool use_browser) {
        return download::bot_arguments(
            prefix, folder_, use_browser ? settings_.browser : bot_settings::NO_BROWSER, link, ffmpeg_dir);
    };
    hooks.force_update = [] { return engine_manager::check_for_engine_update(log, true); };
    hooks.on_step = [](download::RetryStep step) {
        if (step == download::RetryStep::Updating)
            log(QStringLiteral("Instagram响应异常，正在检查兼容更新…"));
        if (step == download::RetryStep::Rerun)
            log(QStringLiteral("兼容更新完成，正在自动重试Instagram链接…"));
    };
    hooks.on_file = [](const QString& path, download::FileVerdict verdict) {
        if (verdict == download::FileVerdict::Outside) log(download::outside_folder_message(path, true));
    };
    hooks.convert = [](const QString& path, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, log, stop);
    };
    hooks.on_convert_failed = [](const QString& path, const QString& error) {
        log(QStringLiteral("iPhone 兼容转换失败：%1：%2").arg(QFileInfo(path).fileName(), error));
    };
    const download::JobResult result = download::run_job(request, job, hooks);

    LinkOutcome outcome;
    outcome.files = result.files;
    if (result.timed_out) {
        outcome.error = QStringLiteral("下载超时：超过 %1仍未完成，已停止。")
                            .arg(duration_text(settings_.download_timeout_seconds));
    } else if (result.cancelled) {
        outcome.error = QStringLiteral("下载已停止。");
    } else {
        outcome.error = result.error_line();
        if (outcome.error.contains(download::INSTAGRAM_EMPTY)) outcome.error = MSG_INSTAGRAM_EMPTY;
    }
    return outcome;
}

void FeishuDownloadBot::_on_link_done(QueuedMessage& message, int index, const LinkOutcome& outcome,
                                      bool last) {
    const QString chat_id = message.chat_id;
    const qsizetype n = message.links.size();
    int successes = 0;
    {
        std::lock_guard guard(tally_mutex_);
        if (!outcome.files.isEmpty()) ++successes_[&message];
        successes = successes_[&message];
        if (last) successes_.erase(&message);
    }
    if (outcome.files.isEmpty()) {
        _reply(chat_id, QStringLiteral("第 %1 个链接下载失败。\n%2")
                            .arg(index + 1)
                            .arg(outcome.error.isEmpty() ? MSG_NO_VIDEO : outcome.error));
    }
    for (const QString& file : outcome.files) {
        // Sizes are read when the reply goes out, after everything before it in this chat.
        outbox_->post(chat_id, [this, chat_id, file] {
            const QFileInfo info(file);
            if (!info.exists())
                throw tovalo::OsError(
                    QStringLiteral("无法读取文件大小：%1").arg(QDir::toNativeSeparators(file)));
            const qint64 bytes = info.size();
            const QString size = size_in_mb(bytes);
            if (settings_.send_files && bytes <= FILE_SIZE_LIMIT && _send_file(chat_id, file)) {
                _send_text(chat_id, QStringLiteral("下载完成：%1（%2 MB）").arg(info.fileName(), size));
            } else {
                _send_text(chat_id, QStringLiteral("下载完成，文件已保存到主机：\n%1\n大小：%2 MB")
                                        .arg(QDir::toNativeSeparators(info.absoluteFilePath()), size));
            }
        });
    }
    if (last) _reply(chat_id, QStringLiteral("任务结束：成功 %1/%2。").arg(successes).arg(n));
}

}  // namespace feishu_bot
