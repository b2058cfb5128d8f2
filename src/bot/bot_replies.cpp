// The bot's downloads and its replies in the chat.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "downloaded_files.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "error_causes.h"
#include "errors.h"
#include "feishu_bot.h"
#include "link_job.h"
#include "link_results.h"
#include "media_compat.h"
#include "upload_fit.h"
#include "words.h"

namespace feishu_bot {

// Goes by the last suffix in any letter case: "clip.MOV" is sent as mp4, while "a.webm" or a name
// without a suffix goes as a plain stream.
QString file_type_for(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QStringLiteral("mp4") || suffix == QStringLiteral("m4v") || suffix == QStringLiteral("mov"))
        return QStringLiteral("mp4");
    if (suffix == QStringLiteral("mp3")) return QStringLiteral("mp3");
    return QStringLiteral("stream");
}

// Picks the largest unit that divides evenly, so nothing is rounded: 7200 gives 2 小时, 5400 gives
// 90 分钟 and 90 gives 90 秒.
QString duration_text(int seconds) {
    if (seconds % 3600 == 0) return QStringLiteral("%1 小时").arg(seconds / 3600);
    if (seconds % 60 == 0) return QStringLiteral("%1 分钟").arg(seconds / 60);
    return QStringLiteral("%1 秒").arg(seconds);
}

QString size_in_mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

// An empty error gets the general no-video text. The cause is looked up in the raw error, not in
// its translated wording.
QString failure_text(int index, const QString& error) {
    QString text = QStringLiteral("第 %1 个链接下载失败。\n%2")
                       .arg(index)
                       .arg(error.isEmpty() ? MSG_NO_VIDEO : words::error(error));
    if (const auto cause = download::cause_of(error))
        text += QLatin1Char('\n') + words::cause(*cause) + QLatin1Char('\n') + words::fix(*cause);
    return text;
}

namespace {

void log_engine_notice(const engine_manager::Notice& notice) { log(words::engine_notice(notice)); }
void log_media_notice(const media_compat::Notice& notice) { log(words::media_notice(notice)); }

}  // namespace

bool FeishuDownloadBot::_send_text(const QString& chat_id, const QString& text) {
    const ApiResult result = client_->send_text(chat_id, text);
    if (!result.ok()) log(QStringLiteral("发送飞书消息失败：%1 %2").arg(result.code).arg(result.msg));
    return result.ok();
}

// Two steps: the upload returns a file key, and a message then carries that key. The size is
// checked before anything is uploaded, and false tells _reply_file to name the path on the host
// instead.
bool FeishuDownloadBot::_send_file(const QString& chat_id, const QString& path) {
    const QFileInfo info(path);
    if (info.size() > upload_limit_) return false;
    const UploadResult upload = client_->upload_path(file_type_for(info.fileName()), info.fileName(), path);
    if (!upload.ok()) {
        log(QStringLiteral("上传飞书文件失败：%1 %2").arg(upload.code).arg(upload.msg));
        return false;
    }
    return client_->send_file(chat_id, upload.file_key).ok();
}

// Runs one link from start to end on the calling thread and translates the result for the replies.
// The callbacks below capture locals and job by reference, so they are good only until run_link
// returns.
LinkOutcome FeishuDownloadBot::_download(const QString& link, JobControl& job) {
    // An engine's start-up takes the cores for a while: the acknowledgements of a burst go out first.
    outbox_->wait_urgent(ACKNOWLEDGEMENT_HEAD_START_MS);
    const QStringList prefix = _engine(log_engine_notice);

    download::DownloadRequest request;
    request.link = link;
    request.options.folder = folder_;
    request.options.browser = download::browser_from_name(settings_.browser);
    request.options.iphone_compatible = settings_.iphone_compatible;
    request.options.phone_formats_first = true;
    // Without both settings fit_limit keeps its default, since a smaller copy is of use only when
    // files are sent to the chat.
    if (settings_.send_files && settings_.compress_large_videos) request.options.fit_limit = upload_limit_;

    download::LinkEnvironment environment;
    environment.engine_prefix = [&prefix] { return prefix; };
    environment.ffmpeg_dir = media_compat::ffmpeg_location();
    // The chat is told at most every two seconds; more lines would only be read and dropped.
    environment.progress_seconds = QStringLiteral("1");
    environment.run_timeout_ms = settings_.download_timeout_seconds * 1000;
    environment.force_update = [] {
        return engine_manager::check_for_engine_update(log_engine_notice, true);
    };
    environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, log_media_notice, stop);
    };
    environment.fit = [](const QString& path, qint64 limit, const std::atomic<bool>* stop) {
        return media_compat::fit_for_upload(path, limit, log_media_notice, stop);
    };

    download::LinkReports reports;
    reports.step = [](download::RetryStep step) {
        if (step == download::RetryStep::Updating)
            log(QStringLiteral("Instagram响应异常，正在检查兼容更新…"));
        if (step == download::RetryStep::Rerun)
            log(QStringLiteral("兼容更新完成，正在自动重试Instagram链接…"));
    };
    reports.refused = [](const QString& path) { log(words::outside_folder(path)); };
    reports.progress = [this, &job](const download::ParsedProgress& progress) {
        _card_progress(job, progress);
    };
    reports.converting = [this, &job] { _card_converting(job); };
    reports.conversion_failed = [](const QString& path, const QString& error) {
        log(QStringLiteral("iPhone 兼容转换失败：%1：%2")
                .arg(QFileInfo(path).fileName(), words::error(error)));
    };
    const download::LinkOutcome done = download::run_link(request, job, environment, reports);
    // Thrown rather than put in outcome.error, which would read as a failure of this one link.
    if (done.problem == download::Problem::EngineUnavailable && done.state == download::ItemState::Failed)
        throw tovalo::AppError(done.detail);

    LinkOutcome outcome;
    outcome.files = done.files;
    // Copies and notes are filed under the original file's path, the same string that _reply_file
    // looks up from outcome.files.
    for (const download::FitCopy& fit : done.fits) {
        switch (fit.result.kind) {
            case media_compat::FitResult::Fitted:
                outcome.send_copies.insert(fit.file, fit.result.path);
                break;
            case media_compat::FitResult::TooLong:
                outcome.fit_notes.insert(fit.file, words::too_long(fit.result, request.options.fit_limit));
                break;
            case media_compat::FitResult::Failed:
                // ffmpeg's reasons are for the host's log; the chat gets the saved path as for any
                // other big file.
                log(QStringLiteral("压缩失败：%1：%2")
                        .arg(QFileInfo(fit.file).fileName(), words::error(fit.result.message)));
                break;
            // Other kinds leave neither copy nor note, so the file is sent as it is if it fits, or
            // else its path is given.
            default:
                break;
        }
    }
    // The order matters: a timeout is told as such even if the run also counts as cancelled, and
    // the Instagram text comes before the general failure. An error set beside finished files is
    // not shown, because _on_link_done reads it only when there are none.
    if (done.problem == download::Problem::TimedOut) {
        outcome.error = QStringLiteral("下载超时：超过 %1仍未完成，已停止。")
                            .arg(duration_text(settings_.download_timeout_seconds));
    } else if (done.state == download::ItemState::Cancelled) {
        outcome.cancelled = true;
        outcome.error = QStringLiteral("下载已停止。");
        outcome.partial_files = done.partial_files;
    } else if (done.problem == download::Problem::InstagramEmpty) {
        outcome.error = MSG_INSTAGRAM_EMPTY;
    } else if (done.state == download::ItemState::Failed) {
        outcome.error = done.detail;
    }
    return outcome;
}

// Answers for one file, on the chat's lane. It tries the compressed copy if there is one,
// otherwise the original, and falls back to the path on the host when nothing could be sent.
// Throws if the file has gone since the download.
void FeishuDownloadBot::_reply_file(const QString& chat_id, const QString& file, const LinkOutcome& outcome,
                                    const std::shared_ptr<std::atomic<int>>& answer_mode,
                                    const std::shared_ptr<std::vector<WithheldReply>>& withheld, int index) {
    const QFileInfo info(file);
    if (!info.exists())
        throw tovalo::SystemCallError(
            QStringLiteral("无法读取文件大小：%1").arg(QDir::toNativeSeparators(file)));
    // Read once, so that the whole answer for this file goes one way.
    const bool on_card = *answer_mode == 1;
    const qint64 bytes = info.size();
    const QString size = size_in_mb(bytes);
    const QString saved_at = QDir::toNativeSeparators(info.absoluteFilePath());
    // On a card, a link's further files join its row; the text stays at hand in case the card is
    // given up before it shows the row.
    const auto show = [&](const CardLink& row, const QString& text) {
        // Kept under the name the row carries, which is what card_shows later searches for.
        withheld->push_back({index, row.name, text});
        cards_->change(answer_mode.get(), [&](CardState& state) {
            if (index < 0 || std::size_t(index) >= state.links.size()) return false;
            CardLink& shown = state.links[std::size_t(index)];
            // The first file takes over the link's row and later ones join it: of three files, one
            // becomes the row and two go to more_files.
            if (shown.state == CardLink::Sent || shown.state == CardLink::Saved) {
                shown.more_files.push_back(row);
            } else {
                // The new row knows nothing of the link, so its text is carried across; progress
                // figures and old errors are dropped with the old row.
                const QString link = shown.link;
                shown = row;
                shown.link = link;
            }
            return true;
        });
    };
    CardLink row;
    const QString copy = outcome.send_copies.value(file);
    // When a copy exists but cannot be sent, the original is not tried; the reply goes straight to
    // the saved path.
    if (!copy.isEmpty()) {
        const QFileInfo sent(copy);
        // The copy is checked again at sending time, since it may have been removed while the
        // reply waited its turn.
        if (settings_.send_files && sent.exists() && sent.size() <= upload_limit_ &&
            _send_file(chat_id, copy)) {
            const QString text =
                QStringLiteral("下载完成：%1（压缩后 %2 MB）\n原文件已保存到主机：\n%3\n大小：%4 MB")
                    .arg(sent.fileName(), size_in_mb(sent.size()), saved_at, size);
            if (on_card) {
                row.state = CardLink::Sent;
                row.name = sent.fileName();
                row.bytes = sent.size();
                return show(row, text);
            }
            _send_text(chat_id, text);
            return;
        }
    } else if (settings_.send_files && bytes <= upload_limit_ && _send_file(chat_id, file)) {
        const QString text = QStringLiteral("下载完成：%1（%2 MB）").arg(info.fileName(), size);
        if (on_card) {
            row.state = CardLink::Sent;
            row.name = info.fileName();
            row.bytes = bytes;
            return show(row, text);
        }
        _send_text(chat_id, text);
        return;
    }
    // Set when a file was too long to be compressed; for other files this is empty and the reply
    // has no extra line.
    const QString note = outcome.fit_notes.value(file);
    QString reply = QStringLiteral("下载完成，文件已保存到主机：\n%1\n大小：%2 MB").arg(saved_at, size);
    if (!note.isEmpty()) reply += QLatin1Char('\n') + note;
    if (on_card) {
        row.state = CardLink::Saved;
        // file_line prints the path of a saved row, but card_shows still needs the name to find
        // it.
        row.name = info.fileName();
        row.path = info.absoluteFilePath();
        row.bytes = bytes;
        row.note = note;
        return show(row, reply);
    }
    _send_text(chat_id, reply);
}

// Takes in one link's outcome: counts it, moves its row, queues its replies and, after the last
// link, closes the message. Posted tasks hold copies, because the message may not outlive them.
void FeishuDownloadBot::_on_link_done(QueuedMessage& message, int index, const LinkOutcome& outcome,
                                      bool last) {
    const QString chat_id = message.chat_id;
    const qsizetype n = message.links.size();
    int successes = 0;
    {
        std::lock_guard guard(tally_mutex_);
        // A link counts as a success when it left at least one file and was not cancelled: with
        // one such link, one failure and one cancelled, the summary reads 1/3.
        if (!outcome.files.isEmpty() && !outcome.cancelled) ++successes_[&message];
        successes = successes_[&message];
        // Filed under the message's address, so the entry must go before that address can be used
        // again.
        if (last) successes_.erase(&message);
    }
    const auto answer_mode = message.answer_mode;
    const auto withheld = message.withheld;
    if (outcome.cancelled) {
        _card_link(message, index, [&](CardLink& row) {
            row.state = CardLink::Cancelled;
            // Tells the worker's own shutdown from a person's cancel, which card_line words
            // differently.
            row.stopped = stopping_;
            row.partial_files = outcome.partial_files;
        });
        _reply_about(message, cancelled_link_text(index + 1, outcome.files, outcome.partial_files), index);
        // Dropped links get no outcome of their own, so they are reported once, along with the
        // last link that ran.
        if (last && message.dropped > 0)
            _reply_about(message, QStringLiteral("另有 %1 个链接未开始，已取消。").arg(message.dropped));
    } else {
        if (outcome.files.isEmpty()) {
            CardLink failed;
            _card_link(message, index, [&](CardLink& row) {
                row.state = CardLink::Failed;
                row.error = outcome.error;
                // Copied out for card_cuts below, which relies on the edit having run by then. If
                // the card has no such row, failed stays empty and counts as uncut.
                failed = row;
            });
            // What the card cannot show whole goes in a text as well.
            _reply_about(message, failure_text(index + 1, outcome.error), index, card_cuts(failed));
        }
        // One task per file, so each file is read, sent and shown in order, and the summary posted
        // below comes after them all.
        for (const QString& file : outcome.files) {
            // Sizes are read when the reply goes out, after everything before it in this chat.
            outbox_->post(chat_id, [this, chat_id, file, outcome, answer_mode, withheld, index] {
                _reply_file(chat_id, file, outcome, answer_mode, withheld, index);
            });
        }
    }
    if (!last) return;
    _reply_about(message, QStringLiteral("任务结束：成功 %1/%2。").arg(successes).arg(n));
    // After the file rows above have been filled in.
    outbox_->post(chat_id, [this, answer_mode] { cards_->finish(answer_mode.get()); });
}

}  // namespace feishu_bot
