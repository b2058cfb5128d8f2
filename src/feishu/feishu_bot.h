#pragma once
// The Feishu bot worker: takes link messages from the long connection, downloads each link on this
// computer and answers in the chat with the file or the path where it was saved.
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "feishu_api.h"
#include "feishu_ws.h"
#include "settings_manager.h"

namespace feishu_bot {

inline const QStringList ALLOWED_HOSTS = {QStringLiteral("tiktok.com"),  QStringLiteral("facebook.com"),
                                          QStringLiteral("fb.watch"),    QStringLiteral("instagram.com"),
                                          QStringLiteral("twitter.com"), QStringLiteral("x.com"),
                                          QStringLiteral("youtube.com"), QStringLiteral("youtu.be")};
// "http" or "https", "://", then everything up to white space, <, >, [, ], or a quote.
inline const QString URL_RE = QStringLiteral("https?://[^\\s<>\\[\\]\"']+");

inline constexpr int MAX_LINKS = 5;
inline constexpr double SEEN_WINDOW_SECONDS = 3600;
inline constexpr qint64 FILE_SIZE_LIMIT = 31'457'280;
inline const QString NO_BROWSER = QStringLiteral("不使用");

inline const QString MSG_CONNECTING = QStringLiteral("飞书机器人正在连接…");
inline const QString MSG_NOT_ALLOWED = QStringLiteral("你没有使用此下载机器人的权限。");
inline const QString MSG_SEND_LINKS = QStringLiteral("请发送公开视频链接，每条消息最多 5 个。");
inline const QString MSG_NO_LINKS =
    QStringLiteral("没有识别到支持的视频链接。支持 TikTok、Instagram、Facebook、X 和 YouTube。");
inline const QString MSG_INTAKE_FAILED = QStringLiteral("处理飞书消息失败：");
inline const QString MSG_NO_VIDEO = QStringLiteral("平台未返回可下载的视频。");
inline const QString MSG_INSTAGRAM_EMPTY = QStringLiteral(
    "Instagram暂未返回视频信息。已尝试兼容更新和匿名重试；请确认该帖子可在未登录浏览器中正常打开。");

// Writes the line and a line break to standard output as UTF-8 and flushes at once.
void log(const QString& message);

// The Feishu file type of a file name: "mp4", "mp3" or "stream".
QString file_type_for(const QString& name);
// Bytes as MB with one decimal, rounded.
QString size_in_mb(qint64 bytes);

class FeishuDownloadBot {
  public:
    using Clock = std::function<double()>;

    // Throws tovalo::AppError (or a subclass) for a missing credential, an unreadable secret or a
    // folder that cannot be made. Nothing connects before run().
    explicit FeishuDownloadBot(const settings_manager::Json& config);
    ~FeishuDownloadBot();
    FeishuDownloadBot(const FeishuDownloadBot&) = delete;
    FeishuDownloadBot& operator=(const FeishuDownloadBot&) = delete;

    // Logs the connecting line and serves the long connection on this thread.
    void run();
    // From any thread: makes run() return.
    void stop();

    const settings_manager::Json config;
    const QString app_id;
    const QString& folder() const { return folder_; }
    const std::set<QString>& allowed_ids() const { return allowed_ids_; }
    const QString& browser() const { return browser_; }
    bool send_files() const { return send_files_; }
    bool iphone_compatible() const { return iphone_compatible_; }
    feishu_bot::ApiClient& client() { return *client_; }

    void _on_message(const MessageEvent& event);
    static bool _supported(const QString& link);
    // The links of a text, trimmed of trailing punctuation, supported ones only, at most five.
    static QStringList _links_of(const QString& text);
    QStringList _engine(const std::function<void(const QString&)>& notify) const;
    bool _send_text(const QString& chat_id, const QString& text);
    bool _send_file(const QString& chat_id, const QString& path);
    std::pair<QStringList, QString> _download(const QString& link);
    void _process(const QString& chat_id, const QStringList& links);

    // Tests move time on to reach the end of the de-duplication window.
    void _set_clock(Clock clock) { clock_ = std::move(clock); }
    std::size_t _seen_count();

  private:
    // Runs `work` on a new background thread; an escaping error goes to standard error.
    void _in_background(std::function<void()> work);

    QString app_secret_;
    std::set<QString> allowed_ids_;
    QString folder_;
    QString browser_;
    bool send_files_ = true;
    bool iphone_compatible_ = true;
    std::map<QString, double> seen_;
    std::mutex lock_;
    Clock clock_;
    std::unique_ptr<feishu_bot::ApiClient> client_;
    std::unique_ptr<WsClient> ws_;
    // Background threads still running; the destructor waits for none to be left.
    std::mutex active_mutex_;
    std::condition_variable active_done_;
    int active_ = 0;
};

// Reads the configuration file, holds the worker lock of its folder, builds the bot and runs it.
// Returns only when the long connection returns; throws tovalo::AppError for everything that ends
// the worker before it connects.
void run_bot(const QString& config_path);

}  // namespace feishu_bot
