// The bot's downloads and its replies in the chat.
#include <QDir>
#include <QFileInfo>

#include "downloaded_files.h"
#include "engine_arguments.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "engine_run.h"
#include "errors.h"
#include "feishu_bot.h"
#include "media_compat.h"
#include "retry_policy.h"

namespace feishu_bot {

namespace {

const QString ERROR_MARK = QStringLiteral("ERROR:");

// Standard output is scanned first and standard error second, and each match overwrites the one
// before. The last marked line of standard error therefore wins over any in standard output. The
// result is empty when no line carries the mark.
QString last_error_line(const download::EngineRunResult& run) {
    QString found;
    for (const QStringList* lines : {&run.out_lines, &run.err_lines}) {
        for (const QString& line : *lines) {
            if (line.contains(ERROR_MARK)) found = line;
        }
    }
    return found;
}

}  // namespace

QString file_type_for(const QString& name) {
    // Only the text after the last dot counts, in lower case, so "Clip.MOV" is uploaded as "mp4"
    // and a name without a dot as "stream".
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QStringLiteral("mp4") || suffix == QStringLiteral("m4v") || suffix == QStringLiteral("mov"))
        return QStringLiteral("mp4");
    if (suffix == QStringLiteral("mp3")) return QStringLiteral("mp3");
    return QStringLiteral("stream");
}

// Divides by 1024 * 1024, so FILE_SIZE_LIMIT (31457280 bytes) reads "30.0".
QString size_in_mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

bool FeishuDownloadBot::_send_text(const QString& chat_id, const QString& text) {
    const ApiResult result = client_->send_text(chat_id, text);
    if (!result.ok()) log(QStringLiteral("发送飞书消息失败：%1 %2").arg(result.code).arg(result.msg));
    return result.ok();
}

bool FeishuDownloadBot::_send_file(const QString& chat_id, const QString& path) {
    const QFileInfo info(path);
    // A file of exactly the limit still passes. The check comes before the upload so that no
    // oversized file is transferred.
    if (info.size() > FILE_SIZE_LIMIT) return false;
    const UploadResult upload = client_->upload_path(file_type_for(info.fileName()), info.fileName(), path);
    if (!upload.ok()) {
        log(QStringLiteral("上传飞书文件失败：%1 %2").arg(upload.code).arg(upload.msg));
        return false;
    }
    // The chat message carries only the key returned by the upload, so the upload has to succeed
    // first.
    return client_->send_file(chat_id, upload.file_key).ok();
}

std::pair<QStringList, QString> FeishuDownloadBot::_download(const QString& link) {
    const QStringList prefix = _engine(log);
    const QStringList command =
        download::bot_arguments(prefix, folder_, browser_, link, media_compat::ffmpeg_location());

    download::EngineRunOptions options;
    options.merge_channels = false;
    options.keep_output = true;
    download::RetryHooks hooks;
    // Captures `command` and `options` by reference, so the hooks must not outlive this call. One
    // command line serves both kinds of attempt: the cookie arguments are stripped when the
    // browser is not to be used.
    hooks.run = [&](bool use_browser) {
        return download::run_engine(use_browser ? command : download::without_cookies(command), options);
    };
    hooks.force_update = [] { return engine_manager::check_for_engine_update(log, true); };
    hooks.on_step = [](download::RetryStep step) {
        if (step == download::RetryStep::Updating)
            log(QStringLiteral("Instagram响应异常，正在检查兼容更新…"));
        if (step == download::RetryStep::Rerun)
            log(QStringLiteral("兼容更新完成，正在自动重试Instagram链接…"));
    };
    const download::EngineRunResult run = download::run_with_retries(browser_ != NO_BROWSER, hooks);

    // Only files inside our folder: any other path an output line names stays where it is.
    download::DownloadedFiles collected(folder_, true);
    // Paths are looked for in standard output alone, while the error search further down reads
    // both channels.
    for (const QString& line : run.out_lines) {
        const QString path = download::path_of_line(line);
        if (collected.add(path) == download::FileVerdict::Outside)
            log(download::outside_folder_message(path, true));
    }
    QStringList files = collected.paths();
    if (iphone_compatible_) {
        for (QString& file : files) {
            // Caught per file: when the conversion throws, the assignment never happens, so `file`
            // keeps the downloaded path and is still delivered.
            try {
                file = media_compat::make_iphone_compatible(file, log);
            } catch (const std::exception& error) {
                log(QStringLiteral("iPhone 兼容转换失败：%1：%2")
                        .arg(QFileInfo(file).fileName(), QString::fromUtf8(error.what())));
            }
        }
    }
    // Filled in even when files were found; _process reads it only when the list is empty.
    QString error = last_error_line(run);
    if (error.contains(download::INSTAGRAM_EMPTY)) error = MSG_INSTAGRAM_EMPTY;
    return {files, error};
}

// Works through the links one after another on the calling thread. A failed link is reported and
// the next one follows. Results of _send_text are ignored, so an undelivered message does not stop
// the downloads.
void FeishuDownloadBot::_process(const QString& chat_id, const QStringList& links) {
    const qsizetype n = links.size();
    _send_text(chat_id, QStringLiteral("已收到 %1 个链接，正在下载…").arg(n));
    int successes = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QString& link = links.at(i);
        log(QStringLiteral("飞书任务 %1/%2：%3").arg(i + 1).arg(n).arg(link));
        const auto [files, error] = _download(link);
        // Success is judged by the files, not by the error text: a link that gave one file and
        // also an error line counts as successful.
        if (files.isEmpty()) {
            _send_text(chat_id, QStringLiteral("第 %1 个链接下载失败。\n%2")
                                    .arg(i + 1)
                                    .arg(error.isEmpty() ? MSG_NO_VIDEO : error));
            continue;
        }
        ++successes;
        for (const QString& file : files) {
            const QFileInfo info(file);
            // Checked first because QFileInfo reports size 0 for a missing file, which would be
            // announced as 0.0 MB.
            if (!info.exists())
                throw tovalo::OsError(
                    QStringLiteral("无法读取文件大小：%1").arg(QDir::toNativeSeparators(file)));
            const qint64 bytes = info.size();
            const QString size = size_in_mb(bytes);
            // The order matters: with sending switched off or a file over the limit, no upload is
            // tried. A failed upload or send also falls through to the message with the local
            // path, so the user still learns where the file is.
            if (send_files_ && bytes <= FILE_SIZE_LIMIT && _send_file(chat_id, file)) {
                _send_text(chat_id, QStringLiteral("下载完成：%1（%2 MB）").arg(info.fileName(), size));
            } else {
                // Both values go in through one arg() call, so a "%2" inside the path is not
                // mistaken for the size marker.
                _send_text(chat_id, QStringLiteral("下载完成，文件已保存到主机：\n%1\n大小：%2 MB")
                                        .arg(QDir::toNativeSeparators(info.absoluteFilePath()), size));
            }
        }
    }
    _send_text(chat_id, QStringLiteral("任务结束：成功 %1/%2。").arg(successes).arg(n));
}

}  // namespace feishu_bot
