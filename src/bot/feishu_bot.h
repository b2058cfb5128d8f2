#pragma once
// The Feishu bot worker: takes link messages from the long connection, downloads each link on this
// computer and answers in the chat with the file or the path where it was saved.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "bot_settings.h"
#include "chat_outbox.h"
#include "download_queue.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "feishu_api.h"
#include "feishu_ws.h"
#include "job_control.h"
#include "live_cards.h"
#include "settings_manager.h"

namespace feishu_bot {

inline const QStringList ALLOWED_HOSTS = {QStringLiteral("tiktok.com"),  QStringLiteral("facebook.com"),
                                          QStringLiteral("fb.watch"),    QStringLiteral("instagram.com"),
                                          QStringLiteral("twitter.com"), QStringLiteral("x.com"),
                                          QStringLiteral("youtube.com"), QStringLiteral("youtu.be")};
// "http" or "https", "://", then everything up to white space (any Unicode space: the pattern is used
// with Unicode properties on), <, >, [, ], or a quote.
inline const QString URL_RE = QStringLiteral("https?://[^\\s<>\\[\\]\"']+");

inline constexpr int MAX_LINKS = 5;
// Longer is no real video link; the engine's start would fail on it anyway.
inline constexpr qsizetype MAX_LINK_LENGTH = 4096;
// Links that download at the same time; the rest wait in arrival order.
inline constexpr int DOWNLOAD_SLOTS = 3;
// How long a link's download waits at most for the pending acknowledgements to go out.
inline constexpr int ACKNOWLEDGEMENT_HEAD_START_MS = 100;
inline constexpr double SEEN_WINDOW_SECONDS = 3600;
inline constexpr qint64 FILE_SIZE_LIMIT = 31'457'280;
// After a stop request, how long the running engines and conversions get to end before the worker exits.
inline constexpr int SHUTDOWN_WAIT_MS = 2500;

inline const QString MSG_CONNECTING = QStringLiteral("飞书机器人正在连接…");
inline const QString MSG_NOT_ALLOWED = QStringLiteral("你没有使用此下载机器人的权限。");
inline const QString MSG_SEND_LINKS = QStringLiteral("请发送公开视频链接，每条消息最多 5 个。");
inline const QString MSG_NO_LINKS =
    QStringLiteral("没有识别到支持的视频链接。支持 TikTok、Instagram、Facebook、X 和 YouTube。");
inline const QString MSG_INTAKE_FAILED = QStringLiteral("处理飞书消息失败：");
inline const QString MSG_NO_VIDEO = QStringLiteral("平台未返回可下载的视频。");
inline const QString MSG_HELP = QStringLiteral(
    "发送公开视频链接，我会在这台电脑上下载，并把视频发回给你。\n"
    "支持 TikTok、Instagram、Facebook、X 和 YouTube 的链接，每条消息最多 5 个。\n"
    "超过 30 MB 的视频会压缩后发送，原文件保存在电脑上。\n"
    "取消：点卡片上的“取消”按钮，或发送“取消”。");
inline const QString MSG_HELP_TITLE = QStringLiteral("使用帮助");
inline const QString MSG_NOTHING_TO_CANCEL = QStringLiteral("没有正在进行的下载。");
inline const QString MSG_ONLY_SENDER_CANCELS = QStringLiteral("只有发送这条消息的人可以取消。");
inline const QString MSG_ONLY_OWN_CANCELLED =
    QStringLiteral("你在这里没有正在进行的下载；其他人的下载只有发送链接的人可以取消。");
inline const QString MSG_INSTAGRAM_EMPTY = QStringLiteral(
    "Instagram暂未返回视频信息。已尝试兼容更新和匿名重试；请确认该帖子可在未登录浏览器中正常打开。");

// Writes the line and a line break to standard output as UTF-8 and flushes at once.
void log(const QString& message);

// The Feishu file type of a file name: "mp4", "mp3" or "stream".
QString file_type_for(const QString& name);
// "2 小时", "5 分钟" or "90 秒".
QString duration_text(int seconds);
// Bytes as MB with one decimal, rounded.
QString size_in_mb(qint64 bytes);
// A text as a command: without "@" mentions, trimmed, in lower case.
QString command_of(const QString& text);
// The reply to a cancelled link: what was kept and what a re-send resumes.
QString cancelled_link_text(int index, const QStringList& files, const QStringList& partial_files);

// The reply for a link that failed: the engine's line (or that the platform gave no video), and the
// cause and fix when the line names a known one.
QString failure_text(int index, const QString& error);

// The acknowledgement of n links with `ahead` links before them (0: they start now).
QString acknowledgement(qsizetype n, int ahead);

class FeishuDownloadBot {
  public:
    using Clock = std::function<double()>;

    // Throws tovalo::AppError (or a subclass) for a missing credential, an unreadable secret or a
    // folder that cannot be made. Nothing connects before run().
    explicit FeishuDownloadBot(const settings_manager::Json& config);
    // Stops what still runs (see shutdown()).
    ~FeishuDownloadBot();
    FeishuDownloadBot(const FeishuDownloadBot&) = delete;
    FeishuDownloadBot& operator=(const FeishuDownloadBot&) = delete;

    // Logs the connecting line and serves the long connection on this thread. When the connection
    // fails for good, the downloads are stopped as by shutdown() before the error is thrown.
    void run();
    // From any thread: makes run() return.
    void stop();
    // From any thread: no more intake, waiting links dropped, running engines and conversions ended
    // (terminated, killed after a grace, temporaries removed), the connection closed. Waits up to
    // `wait_ms` for the downloads to end; true when they have.
    bool shutdown(int wait_ms = SHUTDOWN_WAIT_MS);

    const settings_manager::Json config;
    const QString app_id;
    const QString& folder() const { return folder_; }
    const std::set<QString>& allowed_ids() const { return allowed_ids_; }
    const QString& browser() const { return settings_.browser; }
    bool send_files() const { return settings_.send_files; }
    bool iphone_compatible() const { return settings_.iphone_compatible; }
    feishu_bot::ApiClient& client() { return *client_; }

    void _on_message(const MessageEvent& event);
    static bool _supported(const QString& link);
    // The links of a text, trimmed of trailing punctuation, supported ones only, at most five.
    static QStringList _links_of(const QString& text);
    QStringList _engine(const engine_manager::Notify& notify) const;
    bool _send_text(const QString& chat_id, const QString& text);
    bool _send_file(const QString& chat_id, const QString& path);
    // One link's download under `job`'s cancel flag. Throws when the engine cannot be had or started.
    LinkOutcome _download(const QString& link, JobControl& job);
    // Queues the links as one message and waits until its replies have gone out; rethrows what ended
    // it early.
    void _process(const QString& chat_id, const QStringList& links);
    // May `sender` cancel this message: only the one who sent it. (An allow-list says who may use the
    // bot, not whose downloads they may end.)
    bool _may_cancel(const QueuedMessage& message, const QString& sender) const;
    // Cancels the message (see DownloadQueue::cancel) and answers for what ends now; false when
    // nothing of it was left to cancel.
    bool _cancel(const std::shared_ptr<QueuedMessage>& message);
    // The text "取消": the sender's own messages in this chat.
    void _cancel_chat(const QString& chat_id, const QString& sender);
    // Messages not ended yet, oldest first.
    std::vector<std::shared_ptr<QueuedMessage>> _active(const QString& chat_id);
    // Drops the messages that have ended from the active list; under tally_mutex_.
    void _forget_ended_locked();

    // Where live cards go; without both calls every message is answered in text replies.
    void _set_card_transport(CardTransport transport);
    // Cards through the platform client: sent as interactive messages, updated in place.
    CardTransport _platform_cards();
    // A press on a card's button: the answer for the platform (a toast and/or the new card). It cancels
    // only when the one who pressed sent the message, on that message's own card in its own chat.
    QJsonObject _on_card_action(const CardActionEvent& action);

    // Tests move time on to reach the end of the de-duplication window.
    void _set_clock(Clock clock) { clock_ = std::move(clock); }
    std::size_t _seen_count();
    DownloadQueue& _queue() { return *queue_; }
    // Tests use a smaller upload limit, so that short clips stand for long ones.
    void _set_upload_limit(qint64 bytes) { upload_limit_ = bytes; }

  private:
    std::shared_ptr<QueuedMessage> _submit(const QString& message_id, const QString& chat_id,
                                           const QString& sender, const QStringList& links);
    void _reply(const QString& chat_id, const QString& text);
    // On a card where the platform takes cards, else in text.
    void _reply_help(const QString& chat_id);
    void _on_link_done(QueuedMessage& message, int index, const LinkOutcome& outcome, bool last);
    // A text reply about `message` (its link `index`, or -1 for the whole message): sent unless the
    // message is answered on its card, which then keeps it in case the card is given up. `always`:
    // sent in any case (the card shows it shortened).
    void _reply_about(const QueuedMessage& message, const QString& text, int index = -1, bool always = false);
    // The card of the message can no longer be updated: its replies from here on are texts, and what
    // the chat has not seen on the card goes out as text now.
    void _card_given_up(const QString& chat_id, const std::shared_ptr<std::atomic<int>>& answer_mode,
                        const std::shared_ptr<std::vector<WithheldReply>>& withheld, const CardState& shown);
    void _acknowledge(const std::shared_ptr<QueuedMessage>& message, int ahead);
    // Card changes of the message's link `index`.
    void _card_link(const QueuedMessage& message, int index, const std::function<void(CardLink&)>& edit,
                    CardChange kind = CardChange::State);
    // Places in the line of the links that wait, on every card that shows one.
    void _card_places();
    void _card_progress(JobControl& job, const download::ParsedProgress& progress);
    void _card_converting(JobControl& job);
    // The reply for one downloaded file, sent from the outbox after what came before it.
    void _reply_file(const QString& chat_id, const QString& file, const LinkOutcome& outcome,
                     const std::shared_ptr<std::atomic<int>>& answer_mode,
                     const std::shared_ptr<std::vector<WithheldReply>>& withheld, int index);

    bot_settings::BotSettings settings_;
    QString app_secret_;
    std::set<QString> allowed_ids_;
    QString folder_;
    std::map<QString, double> seen_;
    std::mutex lock_;
    Clock clock_;
    std::atomic<qint64> upload_limit_{FILE_SIZE_LIMIT};
    std::atomic<bool> stopping_{false};
    // Successes per message, read when its last link is done.
    std::mutex tally_mutex_;
    std::map<const QueuedMessage*, int> successes_;
    std::vector<std::shared_ptr<QueuedMessage>> active_;  // under tally_mutex_
    std::map<const QueuedMessage*, QString> card_ids_;    // its card's message id; under tally_mutex_
    std::unique_ptr<feishu_bot::ApiClient> client_;
    std::unique_ptr<WsClient> ws_;
    std::unique_ptr<ChatOutbox> outbox_;
    // Card updates go on threads of their own: they never wait for, nor hold up, the chats' sends.
    std::unique_ptr<ChatOutbox> updates_;
    std::unique_ptr<DownloadQueue> queue_;
    std::unique_ptr<LiveCards> cards_;
};

// Reads the configuration file, holds the worker lock of its folder, builds the bot and runs it.
// Returns only when the long connection returns; throws tovalo::AppError for everything that ends
// the worker before it connects. `on_bot` receives the bot once it exists (for a stop request from a
// signal or the parent watch), and nullptr before it goes.
void run_bot(const QString& config_path, const std::function<void(FeishuDownloadBot*)>& on_bot = {});

}  // namespace feishu_bot
