#include "feishu_bot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <climits>

#include "bot_errors.h"
#include "bot_texts.h"
#include "downloaded_files.h"
#include "engine_command.h"
#include "engine_manager.h"
#include "feishu_api.h"
#include "feishu_ws.h"
#include "link_job.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "secret_protection.h"
#include "upload_fit.h"
#include "words.h"
#include "worker_log.h"
#include "worker_signals.h"
#include "worker_thread.h"

namespace bot {

namespace {

void log_engine_notice(const engine_manager::Notice& notice) { log(words::engine_notice(notice)); }
void log_media_notice(const media_compat::Notice& notice) { log(words::media_notice(notice)); }

// How long a second worker waits for one that is just ending, as in a restart.
constexpr int WORKER_LOCK_WAIT_MS = 5000;
const QString WORKER_LOCK_NAME = QStringLiteral("feishu-worker.lock");

QString resolve_folder(QString folder) {
    const QString home = platform_utils::home_dir();
    if (folder.isEmpty()) folder = platform_utils::default_download_dir();
    if (folder == QStringLiteral("~"))
        folder = home;
    else if (folder.startsWith(QStringLiteral("~/")) || folder.startsWith(QStringLiteral("~\\")))
        folder = home + folder.mid(1);
    folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    download::make_folder(folder);
    return folder;
}

bot_settings::BotSettings checked_settings(const settings_manager::Json& config) {
    const bot_settings::BotSettings settings = bot_settings::from_json(config);
    if (!settings.wrong_types.isEmpty())
        throw ConfigError(QStringLiteral("飞书配置项 %1 必须是文本").arg(settings.wrong_types.first()));
    if (settings.app_id.isEmpty()) throw ConfigError(QStringLiteral("飞书配置缺少 app_id"));
    if (settings.app_secret.isEmpty()) throw ConfigError(QStringLiteral("飞书配置缺少 app_secret"));
    return settings;
}

// A secret still stored in the old Base64 form moves into the secret store, and the file keeps only the
// reference. When the store is not there, the bot runs on with the old form and says so. Runs beside
// the bot: a desktop without a Secret Service can keep the first call waiting for half a minute.
void migrate_legacy_secret(const QString& config_path, settings_manager::Json config) {
#ifdef Q_OS_WIN
    Q_UNUSED(config_path);
    Q_UNUSED(config);
#else
    const bot_settings::BotSettings settings = bot_settings::from_json(config);
    if (settings.app_secret.isEmpty() || settings.app_secret.startsWith(feishu::KEYCHAIN_PREFIX)) return;
    QString secret;
    try {
        secret = feishu::unprotect_secret(settings.app_secret);
    } catch (const std::exception&) {
        return;  // the constructor reports it
    }
    try {
        const QString reference = feishu::protect_secret(secret);
        settings_manager::Json stored = settings_manager::read_json(config_path);
        // Only while the file still holds the secret this worker read: a save from the window wins.
        if (stored.value("app_secret", std::string()) != settings.app_secret.toStdString()) return;
        stored["app_secret"] = reference.toStdString();
        settings_manager::atomic_write_json(config_path, stored, settings_manager::FileAccess::OwnerOnly);
        log(QStringLiteral("已将 App Secret 移入%1").arg(feishu::secret_store_name()));
    } catch (const std::exception& error) {
        log(QStringLiteral("App Secret 仍以旧格式保存，未能移入%1：%2")
                .arg(feishu::secret_store_name(), QString::fromUtf8(error.what())));
    }
#endif
}

}  // namespace

FeishuDownloadBot::FeishuDownloadBot(const settings_manager::Json& config_map)
    : config(config_map), app_id(checked_settings(config_map).app_id) {
    // The bot speaks Chinese: the libraries' codes become the zh-CN catalogue's words.
    words::use_language(QStringLiteral("zh-CN"));
    settings_ = bot_settings::from_json(config);
    app_secret_ = feishu::unprotect_secret(settings_.app_secret);
    if (app_secret_.isEmpty()) throw ConfigError(QStringLiteral("飞书配置缺少 app_secret"));
    allowed_ids_ = bot_settings::allowed_set(settings_.allowed_ids);
    folder_ = resolve_folder(settings_.download_dir);
    client_ = std::make_unique<feishu::ApiClient>(app_id, app_secret_);
    replies_ = std::make_unique<ReplyComposer>(*client_, settings_, FILE_SIZE_LIMIT);
    tracker_ = std::make_unique<MessageTracker>(
        DOWNLOAD_SLOTS,
        download::JobQueue::SharedRunner(
            [this](const download::SharedRun& run, JobControl& job) { run_downloads(run, job); }),
        [this](const QString& link) { return request_for(link); }, *replies_);
    intake_ = std::make_unique<Intake>(allowed_ids_, *tracker_, *replies_);

    feishu::WsOptions ws_options;
    // The window's badge follows these lines, not the prose around them.
    ws_options.on_state = [was_connected = false](feishu::ConnectionState state) mutable {
        if (state == feishu::ConnectionState::Stopped) return;  // told by the worker's end
        const bool connected = state == feishu::ConnectionState::Connected;
        log(worker_signals::status_line(connected       ? worker_signals::STATUS_CONNECTED
                                        : was_connected ? worker_signals::STATUS_DISCONNECTED
                                                        : worker_signals::STATUS_CONNECTING));
        was_connected = connected;
    };
    // Answered at once: a cancel only raises flags, and the new card is built from what is known.
    ws_options.card_handler = [this](const feishu::CardActionEvent& action) {
        return intake_->on_card_action(action);
    };
    ws_ = std::make_unique<feishu::WsClient>(
        app_id, app_secret_, [this](const feishu::MessageEvent& event) { intake_->on_message(event); }, log,
        QString(), std::move(ws_options));
}

FeishuDownloadBot::~FeishuDownloadBot() { shutdown(); }

void FeishuDownloadBot::run() {
    log(MSG_CONNECTING);
    try {
        ws_->start();
    } catch (...) {
        // Nothing more will arrive: what runs is stopped now rather than awaited.
        shutdown();
        throw;
    }
    shutdown();
}

void FeishuDownloadBot::stop() { ws_->stop(); }

bool FeishuDownloadBot::shutdown(int wait_ms) {
    intake_->stop();
    ws_->stop();
    replies_->set_stopping();
    const bool ended = tracker_->shutdown(wait_ms);
    // The cards show how their links ended (no "取消" left to press) before the sending stops.
    replies_->drain_and_stop();
    return ended;
}

void FeishuDownloadBot::process(const QString& chat_id, const QStringList& links) {
    const auto message = tracker_->submit(QString(), chat_id, QString(), links);
    if (!message) return;
    tracker_->wait_ended(*message, INT_MAX);
    replies_->wait_idle(INT_MAX);
    if (const auto failure = tracker_->engine_failure(*message)) throw EngineUnavailableError(*failure);
}

download::DownloadRequest FeishuDownloadBot::request_for(const QString& link) const {
    download::DownloadRequest request;
    request.link = link;
    request.options.folder = folder_;
    request.options.browser = download::browser_from_name(settings_.browser);
    request.options.iphone_compatible = settings_.iphone_compatible;
    // Formats the iPhone plays come first whatever the conversion option says.
    request.options.phone_formats_first = true;
    if (settings_.send_files && settings_.compress_large_videos)
        request.options.fit_limit = replies_->upload_limit();
    return request;
}

void FeishuDownloadBot::run_downloads(const download::SharedRun& run, JobControl& job) {
    // An engine's start-up takes the cores for a while: the acknowledgements of a burst go out first.
    replies_->wait_acknowledgements(ACKNOWLEDGEMENT_HEAD_START_MS);
    const QStringList prefix = engine_manager::find_or_install_engine(log_engine_notice);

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

    // The host's log hears these once per link, however many messages share it.
    download::SharedRun logged = run;
    for (download::LinkReports& reports : logged.reports) {
        reports.step = [](download::RetryStep step) {
            if (step == download::RetryStep::Updating)
                log(QStringLiteral("Instagram响应异常，正在检查兼容更新…"));
            if (step == download::RetryStep::Rerun)
                log(QStringLiteral("兼容更新完成，正在自动重试Instagram链接…"));
        };
        reports.refused = [](const QString& path) { log(words::outside_folder(path)); };
        reports.conversion_failed = [](const QString& path, const QString& error) {
            log(QStringLiteral("iPhone 兼容转换失败：%1：%2")
                    .arg(QFileInfo(path).fileName(), words::error(error)));
        };
        reports.line = {};
    }
    logged.ended = [&run](std::size_t index, const download::LinkOutcome& outcome) {
        for (const download::FitCopy& fit : outcome.fits) {
            // ffmpeg's reasons are for the host's log; the chat gets the saved path as for any other big
            // file.
            if (fit.result.kind == media_compat::FitResult::Failed)
                log(QStringLiteral("压缩失败：%1：%2")
                        .arg(QFileInfo(fit.file).fileName(), words::error(fit.result.message)));
        }
        run.ended(index, outcome);
    };
    download::run_shared(logged, job, environment);
}

void run_bot(const QString& config_path, const std::function<void(FeishuDownloadBot*)>& on_bot) {
    // Our streams carry UTF-8 bytes as written; nothing to switch on this side.
    QFile file(config_path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigError(QStringLiteral("无法读取飞书配置 %1：%2").arg(config_path, file.errorString()));
    settings_manager::Json config;
    const QByteArray data = file.readAll();
    // As the window reads it: a byte-order mark makes the file invalid, not silently skipped.
    if (settings_manager::starts_with_bom(data))
        throw ConfigError(QStringLiteral("飞书配置不是有效的 JSON：文件以字节顺序标记（BOM）开头"));
    try {
        config = settings_manager::Json::parse(data.toStdString());
    } catch (const std::exception& error) {
        throw ConfigError(QStringLiteral("飞书配置不是有效的 JSON：%1").arg(QString::fromUtf8(error.what())));
    }
    if (!config.is_object()) throw ConfigError(QStringLiteral("飞书配置不是 JSON 对象"));

    // Two workers on one app would each receive a share of the chat's events.
    QLockFile worker_lock(QFileInfo(config_path).absoluteDir().filePath(WORKER_LOCK_NAME));
    worker_lock.setStaleLockTime(0);  // a live holder is never stale; a dead one always is
    if (!worker_lock.tryLock(WORKER_LOCK_WAIT_MS)) {
        if (worker_lock.error() == QLockFile::LockFailedError)
            throw WorkerLockError(QStringLiteral("另一个飞书机器人正在使用此配置运行，本次未启动。"));
        throw WorkerLockError(QStringLiteral("无法创建飞书机器人的运行锁：%1").arg(config_path));
    }

    FeishuDownloadBot bot(config);
    WorkerThread([config_path, config] { migrate_legacy_secret(config_path, config); }).detach();
    if (on_bot) on_bot(&bot);
    struct Forget {
        const std::function<void(FeishuDownloadBot*)>& on_bot;
        ~Forget() {
            if (on_bot) on_bot(nullptr);
        }
    } forget{on_bot};
    bot.run();
}

}  // namespace bot
