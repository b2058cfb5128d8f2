#include "feishu_bot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QUuid>
#include <chrono>
#include <cstdio>

#include "engine_command.h"
#include "engine_manager.h"
#include "errors.h"
#include "platform_utils.h"
#include "secret_protection.h"
#include "words.h"
#include "worker_signals.h"
#include "worker_thread.h"

namespace feishu_bot {

namespace {

std::mutex output_mutex;

// How long a stopping worker waits for the last states of its cards to be sent, and again for the sends.
constexpr int CARD_DRAIN_MS = 600;
// How long a second worker waits for one that is just ending, as in a restart.
constexpr int WORKER_LOCK_WAIT_MS = 5000;
const QString WORKER_LOCK_NAME = QStringLiteral("feishu-worker.lock");
// Threads that send to the chats; a chat's replies always go out one after another.
constexpr int OUTBOX_THREADS = 8;
// Threads that send card updates: enough for the app's update budget at the platform's usual answer
// times.
constexpr int UPDATE_THREADS = 4;

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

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

QString host_of(const QString& link) {
    const qsizetype scheme_end = link.indexOf(QStringLiteral("://"));
    if (scheme_end < 0) return {};
    QString rest = link.mid(scheme_end + 3);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0) rest.truncate(end);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) rest = rest.mid(at + 1);
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) rest.truncate(colon);
    QString host = rest.toLower();
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
    return host;
}

void write_error(const char* text) {
    const QByteArray bytes = QByteArray(text) + '\n';
    std::lock_guard guard(output_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

bot_settings::BotSettings checked_settings(const settings_manager::Json& config) {
    const bot_settings::BotSettings settings = bot_settings::from_json(config);
    if (!settings.wrong_types.isEmpty())
        throw tovalo::InvalidInputError(
            QStringLiteral("飞书配置项 %1 必须是文本").arg(settings.wrong_types.first()));
    if (settings.app_id.isEmpty()) throw tovalo::InvalidInputError(QStringLiteral("飞书配置缺少 app_id"));
    if (settings.app_secret.isEmpty())
        throw tovalo::InvalidInputError(QStringLiteral("飞书配置缺少 app_secret"));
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
    if (settings.app_secret.isEmpty() || settings.app_secret.startsWith(KEYCHAIN_PREFIX)) return;
    QString secret;
    try {
        secret = unprotect_secret(settings.app_secret);
    } catch (const std::exception&) {
        return;  // the constructor reports it
    }
    try {
        const QString reference = protect_secret(secret);
        settings_manager::Json stored = settings_manager::read_json(config_path);
        // Only while the file still holds the secret this worker read: a save from the window wins.
        if (stored.value("app_secret", std::string()) != settings.app_secret.toStdString()) return;
        stored["app_secret"] = reference.toStdString();
        settings_manager::atomic_write_json(config_path, stored, settings_manager::FileAccess::OwnerOnly);
        log(QStringLiteral("已将 App Secret 移入%1").arg(secret_store_name()));
    } catch (const std::exception& error) {
        log(QStringLiteral("App Secret 仍以旧格式保存，未能移入%1：%2")
                .arg(secret_store_name(), QString::fromUtf8(error.what())));
    }
#endif
}

}  // namespace

void log(const QString& message) {
    const QByteArray bytes = message.toUtf8() + '\n';
    std::lock_guard guard(output_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString acknowledgement(qsizetype n, int ahead) {
    if (ahead <= 0) return QStringLiteral("已收到 %1 个链接，正在下载…").arg(n);
    return QStringLiteral("已收到 %1 个链接，排队中（前面还有 %2 个）…").arg(n).arg(ahead);
}

FeishuDownloadBot::FeishuDownloadBot(const settings_manager::Json& config_map)
    : config(config_map), app_id(checked_settings(config_map).app_id) {
    // The bot speaks Chinese: the libraries' codes become the zh-CN catalogue's words.
    words::use_language(QStringLiteral("zh-CN"));
    settings_ = bot_settings::from_json(config);
    app_secret_ = unprotect_secret(settings_.app_secret);
    if (app_secret_.isEmpty()) throw tovalo::InvalidInputError(QStringLiteral("飞书配置缺少 app_secret"));
    allowed_ids_ = bot_settings::allowed_set(settings_.allowed_ids);
    folder_ = resolve_folder(settings_.download_dir);
    clock_ = now_seconds;
    client_ = std::make_unique<ApiClient>(app_id, app_secret_);
    WsOptions ws_options;
    // The window's badge follows these lines, not the prose around them.
    ws_options.on_state = [was_connected = false](ConnectionState state) mutable {
        if (state == ConnectionState::Stopped) return;  // told by the worker's end
        const bool connected = state == ConnectionState::Connected;
        log(worker_signals::status_line(connected       ? worker_signals::STATUS_CONNECTED
                                        : was_connected ? worker_signals::STATUS_DISCONNECTED
                                                        : worker_signals::STATUS_CONNECTING));
        was_connected = connected;
    };
    // Answered at once: a cancel only raises flags, and the new card is built from what is known.
    ws_options.card_handler = [this](const CardActionEvent& action) { return _on_card_action(action); };
    ws_ = std::make_unique<WsClient>(
        app_id, app_secret_, [this](const MessageEvent& event) { _on_message(event); }, log, QString(),
        std::move(ws_options));
    outbox_ = std::make_unique<ChatOutbox>(OUTBOX_THREADS);
    outbox_->on_error = [](const std::exception& error) { write_error(error.what()); };
    updates_ = std::make_unique<ChatOutbox>(UPDATE_THREADS);
    updates_->on_error = outbox_->on_error;
    DownloadQueue::Hooks hooks;
    hooks.download = [this](const QString& link, JobControl& job) { return _download(link, job); };
    hooks.on_start = [this](const QueuedMessage& message, int index) {
        log(QStringLiteral("飞书任务 %1/%2：%3")
                .arg(index + 1)
                .arg(message.links.size())
                .arg(message.links.at(index)));
        _card_link(message, index, [](CardLink& row) { row.state = CardLink::Downloading; });
        // Every waiting card moves up one; those changes yield to this one's.
        _card_places();
    };
    hooks.on_done = [this](QueuedMessage& message, int index, const LinkOutcome& outcome, bool last) {
        _on_link_done(message, index, outcome, last);
    };
    // The message ends here, without more replies; the window shows the reason from standard error.
    hooks.on_error = [](QueuedMessage&, const std::exception& error) {
        write_error(words::error(QString::fromUtf8(error.what())).toUtf8().constData());
    };
    queue_ = std::make_unique<DownloadQueue>(DOWNLOAD_SLOTS, std::move(hooks));
    _set_card_transport(_platform_cards());
}

FeishuDownloadBot::~FeishuDownloadBot() {
    shutdown();
    // The queue's threads post to the outboxes and change cards; card updates post to the chat's
    // outbox when a card is given up; the outboxes' sends change cards.
    queue_.reset();
    updates_.reset();
    outbox_.reset();
    cards_.reset();
}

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
    stopping_ = true;
    ws_->stop();
    const bool ended = queue_->shutdown(wait_ms);
    // The cards show how their links ended (no "取消" left to press) before the sending stops.
    cards_->drain(CARD_DRAIN_MS);
    outbox_->wait_idle(CARD_DRAIN_MS);
    cards_->stop();
    updates_->stop();
    outbox_->stop();
    return ended;
}

CardTransport FeishuDownloadBot::_platform_cards() {
    CardTransport cards;
    cards.send = [this](const QString& chat_id, const QJsonObject& card) {
        const MessageResult result = client_->send_card(chat_id, card);
        if (!result.ok()) log(QStringLiteral("发送飞书卡片失败：%1 %2").arg(result.code).arg(result.msg));
        return result.ok() ? result.message_id : QString();
    };
    cards.update = [this](const QString& message_id, const QJsonObject& card) {
        // One try: a refusal for now is waited out by the card's own pacing, on no thread.
        const ApiResult result = client_->update_card(message_id, card, false);
        if (result.ok()) return CardUpdateResult::Done;
        log(QStringLiteral("更新飞书卡片失败：%1 %2").arg(result.code).arg(result.msg));
        return refused_for_now(result) ? CardUpdateResult::Busy : CardUpdateResult::Refused;
    };
    return cards;
}

std::size_t FeishuDownloadBot::_seen_count() {
    std::lock_guard guard(lock_);
    return seen_.size();
}

bool FeishuDownloadBot::_supported(const QString& link) {
    if (link.size() > MAX_LINK_LENGTH) return false;
    const QString host = host_of(link);
    if (host.isEmpty()) return false;
    for (const QString& allowed : ALLOWED_HOSTS) {
        if (host == allowed || host.endsWith(QLatin1Char('.') + allowed)) return true;
    }
    return false;
}

QStringList FeishuDownloadBot::_links_of(const QString& text) {
    // Unicode properties: a link also ends at an ideographic space (U+3000), a no-break space or a
    // line separator, which people paste between links.
    static const QRegularExpression pattern(
        URL_RE, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QString trailing = QStringLiteral(".,!?，。！？)");
    QStringList links;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext() && links.size() < MAX_LINKS) {
        QString link = matches.next().captured(0);
        while (!link.isEmpty() && trailing.contains(link.back())) link.chop(1);
        if (_supported(link)) links << link;
    }
    return links;
}

QStringList FeishuDownloadBot::_engine(const engine_manager::Notify& notify) const {
    return engine_manager::find_or_install_engine(notify);
}

void FeishuDownloadBot::_reply(const QString& chat_id, const QString& text) {
    outbox_->post(chat_id, [this, chat_id, text] { _send_text(chat_id, text); });
}

void FeishuDownloadBot::_reply_help(const QString& chat_id) {
    outbox_->post(chat_id, [this, chat_id] {
        if (cards_->send(chat_id, note_card(MSG_HELP_TITLE, MSG_HELP)).isEmpty())
            _send_text(chat_id, MSG_HELP);
    });
}

std::shared_ptr<QueuedMessage> FeishuDownloadBot::_submit(const QString& message_id, const QString& chat_id,
                                                          const QString& sender, const QStringList& links) {
    auto message = std::make_shared<QueuedMessage>();
    // Also the name a card's button gives the message.
    message->message_id = message_id.isEmpty()
                              ? QStringLiteral("local_") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                              : message_id;
    message->chat_id = chat_id;
    message->sender = sender;
    message->links = links;
    {
        std::lock_guard guard(tally_mutex_);
        successes_[message.get()] = 0;
    }
    const bool queued = queue_->submit(message, [&](int ahead) { _acknowledge(message, ahead); });
    std::lock_guard guard(tally_mutex_);
    if (!queued)
        successes_.erase(message.get());
    else
        active_.push_back(message);
    return message;
}

void FeishuDownloadBot::_process(const QString& chat_id, const QStringList& links) {
    const auto message = _submit(QString(), chat_id, QString(), links);
    queue_->wait_ended(*message, INT_MAX);
    outbox_->wait_idle(INT_MAX);
    if (message->error) std::rethrow_exception(message->error);
}

void FeishuDownloadBot::_on_message(const MessageEvent& event) {
    try {
        if (stopping_) return;
        const QString message_id = event.message_id;
        const QString sender = event.sender_open_id;
        const QString chat_id = event.chat_id;
        if (event.sender_type == QStringLiteral("app") || chat_id.isEmpty()) return;
        {
            std::lock_guard guard(lock_);
            const double now = clock_();
            std::erase_if(seen_,
                          [now](const auto& entry) { return now - entry.second >= SEEN_WINDOW_SECONDS; });
            if (seen_.contains(message_id)) return;
            seen_.emplace(message_id, now);
        }
        if (!allowed_ids_.empty() && !allowed_ids_.contains(sender)) return _reply(chat_id, MSG_NOT_ALLOWED);
        if (event.message_type != QStringLiteral("text")) return _reply(chat_id, MSG_SEND_LINKS);

        const QString content = event.content.isEmpty() ? QStringLiteral("{}") : event.content;
        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &parse_error);
        if (parse_error.error != QJsonParseError::NoError)
            throw tovalo::InvalidInputError(
                QStringLiteral("%1（位置 %2）").arg(parse_error.errorString()).arg(parse_error.offset));
        if (!document.isObject()) throw tovalo::InvalidInputError(QStringLiteral("消息内容不是 JSON 对象"));
        const QJsonValue text = document.object().value(QStringLiteral("text"));
        if (!text.isUndefined() && !text.isString())
            throw tovalo::InvalidInputError(QStringLiteral("消息的 text 不是文本"));

        const QString command = command_of(text.toString());
        if (command == QStringLiteral("取消") || command == QStringLiteral("cancel"))
            return _cancel_chat(chat_id, sender);
        if (command == QStringLiteral("帮助") || command == QStringLiteral("help") ||
            command == QStringLiteral("/help"))
            return _reply_help(chat_id);
        const QStringList links = _links_of(text.toString());
        if (links.isEmpty()) {
            // Plain words with no link at all are a question about the bot; links it cannot take get
            // the list of what it can.
            static const QRegularExpression any_link(URL_RE, QRegularExpression::CaseInsensitiveOption);
            if (any_link.match(text.toString()).hasMatch()) return _reply(chat_id, MSG_NO_LINKS);
            return _reply_help(chat_id);
        }
        _submit(message_id, chat_id, sender, links);
    } catch (const std::exception& error) {
        log(MSG_INTAKE_FAILED + QString::fromUtf8(error.what()));
    }
}

void run_bot(const QString& config_path, const std::function<void(FeishuDownloadBot*)>& on_bot) {
    // Our streams carry UTF-8 bytes as written; nothing to switch on this side.
    QFile file(config_path);
    if (!file.open(QIODevice::ReadOnly))
        throw tovalo::SystemCallError(
            QStringLiteral("无法读取飞书配置 %1：%2").arg(config_path, file.errorString()));
    settings_manager::Json config;
    const QByteArray data = file.readAll();
    // As the window reads it: a byte-order mark makes the file invalid, not silently skipped.
    if (settings_manager::starts_with_bom(data))
        throw tovalo::InvalidInputError(
            QStringLiteral("飞书配置不是有效的 JSON：文件以字节顺序标记（BOM）开头"));
    try {
        config = settings_manager::Json::parse(data.toStdString());
    } catch (const std::exception& error) {
        throw tovalo::InvalidInputError(
            QStringLiteral("飞书配置不是有效的 JSON：%1").arg(QString::fromUtf8(error.what())));
    }
    if (!config.is_object()) throw tovalo::InvalidInputError(QStringLiteral("飞书配置不是 JSON 对象"));

    // Two workers on one app would each receive a share of the chat's events.
    QLockFile worker_lock(QFileInfo(config_path).absoluteDir().filePath(WORKER_LOCK_NAME));
    worker_lock.setStaleLockTime(0);  // a live holder is never stale; a dead one always is
    if (!worker_lock.tryLock(WORKER_LOCK_WAIT_MS)) {
        if (worker_lock.error() == QLockFile::LockFailedError)
            throw tovalo::AppError(QStringLiteral("另一个飞书机器人正在使用此配置运行，本次未启动。"));
        throw tovalo::SystemCallError(QStringLiteral("无法创建飞书机器人的运行锁：%1").arg(config_path));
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

}  // namespace feishu_bot
