// What people type to the bot besides links: cancelling their downloads and asking for help.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "feishu_bot.h"

namespace feishu_bot {

// Mentions are removed wherever they stand, then spaces and letter case are evened out: "@_user_1
// Help " becomes "help".
QString command_of(const QString& text) {
    // In a group the bot is addressed as "@_user_1"; the mention is no part of the command.
    static const QRegularExpression mention(QStringLiteral("@_(user_\\d+|all)"));
    return QString(text).remove(mention).trimmed().toLower();
}

// index is the number people read, counted from 1; callers add one to the row's index.
QString cancelled_link_text(int index, const QStringList& files, const QStringList& partial_files) {
    QString text = QStringLiteral("第 %1 个链接已取消。").arg(index);
    if (!files.isEmpty()) {
        text += QStringLiteral("\n已下载的文件保存在主机：");
        for (const QString& file : files) text += QLatin1Char('\n') + QDir::toNativeSeparators(file);
    }
    if (!partial_files.isEmpty()) {
        text += QStringLiteral("\n未完成的文件（再次发送链接可继续下载）：");
        for (const QString& name : partial_files) text += QLatin1Char('\n') + name;
    }
    return text;
}

// Returns shared pointers rather than working under the lock, because _cancel takes tally_mutex_
// itself.
std::vector<std::shared_ptr<QueuedMessage>> FeishuDownloadBot::_active(const QString& chat_id) {
    std::vector<std::shared_ptr<QueuedMessage>> found;
    std::lock_guard guard(tally_mutex_);
    _forget_ended_locked();
    for (const auto& message : active_) {
        if (message->chat_id == chat_id) found.push_back(message);
    }
    return found;
}

// The caller must hold tally_mutex_. The card id goes together with the message because it is
// filed under its address, which a later message could be given again.
void FeishuDownloadBot::_forget_ended_locked() {
    std::erase_if(active_, [this](const auto& message) {
        if (!_queue().ended(*message)) return false;
        card_ids_.erase(message.get());
        return true;
    });
}

bool FeishuDownloadBot::_may_cancel(const QueuedMessage& message, const QString& sender) const {
    return !sender.isEmpty() && sender == message.sender;
}

bool FeishuDownloadBot::_cancel(const std::shared_ptr<QueuedMessage>& message) {
    const DownloadQueue::Cancelled result = queue_->cancel(message);
    if (!result.any) return false;
    log(QStringLiteral("飞书任务已取消：%1 个链接未开始%2")
            .arg(result.dropped)
            .arg(result.stopping_run ? QStringLiteral("，正在停止进行中的下载") : QString()));
    // The card shows the waiting links as cancelled now; the running one when it has stopped.
    cards_->change(message->answer_mode.get(), [](CardState& state) {
        state.cancelling = true;
        // A running row is left as it is; _on_link_done fills it in with its unfinished files once
        // the download has stopped.
        for (CardLink& link : state.links) {
            if (link.state == CardLink::Waiting) link.state = CardLink::Cancelled;
        }
        return true;
    });
    // With nothing left running, no link outcome will follow, so the closing replies and the
    // card's finish have to come from here.
    if (!result.ended_now) return true;  // the running link's outcome answers for it
    int successes = 0;
    {
        std::lock_guard guard(tally_mutex_);
        // A message without a success has no entry yet, and the lookup then gives 0.
        successes = successes_[message.get()];
        successes_.erase(message.get());
    }
    _reply_about(*message, QStringLiteral("已取消，%1 个链接未开始下载。").arg(result.dropped));
    _reply_about(*message,
                 QStringLiteral("任务结束：成功 %1/%2。").arg(successes).arg(message->links.size()));
    const auto answer_mode = message->answer_mode;
    // Posted last on the chat's lane, so file rows still waiting there are filled in before the
    // card is finished.
    outbox_->post(message->chat_id, [this, answer_mode] { cards_->finish(answer_mode.get()); });
    return true;
}

void FeishuDownloadBot::_cancel_chat(const QString& chat_id, const QString& sender) {
    const auto active = _active(chat_id);
    bool others = false, cancelled = false;
    for (const auto& message : active) {
        if (!_may_cancel(*message, sender)) {
            others = true;
            continue;
        }
        // _cancel stands first on purpose: the other way round, the first success would
        // short-circuit and leave the remaining messages running.
        cancelled = _cancel(message) || cancelled;
    }
    // Each cancelled message answers for itself, so this reply is for the case where nothing was
    // cancelled.
    if (cancelled) return;
    _reply(chat_id, others ? MSG_ONLY_OWN_CANCELLED : MSG_NOTHING_TO_CANCEL);
}

}  // namespace feishu_bot
