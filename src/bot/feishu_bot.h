#pragma once
// The Feishu bot worker: takes link messages from the long connection, downloads each link on this
// computer through the one download queue and answers in the chat with the file or the path where it
// was saved.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <set>

#include "bot_settings.h"
#include "intake.h"
#include "live_cards.h"
#include "message_tracker.h"
#include "reply_composer.h"
#include "settings_manager.h"

namespace feishu {
class ApiClient;
class WsClient;
}  // namespace feishu

namespace bot {

// Links that download at the same time; the rest wait in arrival order.
inline constexpr int DOWNLOAD_SLOTS = 3;
// How long a link's download waits at most for the pending acknowledgements to go out.
inline constexpr int ACKNOWLEDGEMENT_HEAD_START_MS = 100;
inline constexpr qint64 FILE_SIZE_LIMIT = 31'457'280;
// After a stop request, how long the running engines and conversions get to end before the worker exits.
inline constexpr int SHUTDOWN_WAIT_MS = 2500;

class FeishuDownloadBot {
  public:
    // Throws ConfigError (or another tovalo::AppError) for a missing credential, an unreadable secret
    // or a folder that cannot be made. Nothing connects before run().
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
    feishu::ApiClient& client() { return *client_; }

    Intake& intake() { return *intake_; }
    MessageTracker& tracker() { return *tracker_; }
    ReplyComposer& replies() { return *replies_; }

    // Queues the links as one message and waits until its replies have gone out; throws
    // EngineUnavailableError when the engine could not be had for it.
    void process(const QString& chat_id, const QStringList& links);
    // Tests use a smaller upload limit, so that short clips stand for long ones.
    void set_upload_limit(qint64 bytes) { replies_->set_upload_limit(bytes); }

  private:
    // The request for one link under the bot's settings.
    download::DownloadRequest request_for(const QString& link) const;
    // One engine run's links on a queue thread.
    void run_downloads(const download::SharedRun& run, JobControl& job);

    bot_settings::BotSettings settings_;
    QString app_secret_;
    std::set<QString> allowed_ids_;
    QString folder_;
    std::unique_ptr<feishu::ApiClient> client_;
    std::unique_ptr<feishu::WsClient> ws_;
    // In this order: the tracker's threads post replies, the intake calls both.
    std::unique_ptr<ReplyComposer> replies_;
    std::unique_ptr<MessageTracker> tracker_;
    std::unique_ptr<Intake> intake_;
};

// Reads the configuration file, holds the worker lock of its folder, builds the bot and runs it.
// Returns only when the long connection returns; throws tovalo::AppError for everything that ends
// the worker before it connects. `on_bot` receives the bot once it exists (for a stop request from a
// signal or the parent watch), and nullptr before it goes.
void run_bot(const QString& config_path, const std::function<void(FeishuDownloadBot*)>& on_bot = {});

}  // namespace bot
