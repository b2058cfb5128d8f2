/*
 * Runs a chat bot that picks supported links out of Feishu messages and passes them to background
 * work. run_bot() checks the config, takes a lock file against a second worker, then builds the
 * bot and starts its event connection. Events arrive in _on_message(), which drops repeats,
 * answers unsuitable messages with a refusal and gives links to _process(). Replies and processing
 * run on detached threads that use the bot through its pointer; active_ counts them, and the
 * destructor waits for that count to reach zero.
 */
#include "feishu_bot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine_arguments.h"
#include "engine_manager.h"
#include "errors.h"
#include "platform_utils.h"
#include "secret_protection.h"

namespace feishu_bot {

namespace {

// Shared by log() and the error output of background threads, so their lines do not mix.
std::mutex output_mutex;

// How long a second worker waits for one that is just ending, as in a restart.
constexpr int WORKER_LOCK_WAIT_MS = 5000;
const QString WORKER_LOCK_NAME = QStringLiteral("feishu-worker.lock");

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString json_text(const settings_manager::Json& config, const char* key, const QString& fallback = {}) {
    const auto it = config.find(key);
    // Null counts as absent. A value of another type is an error that names the key, not something
    // to convert.
    if (it == config.end() || it->is_null()) return fallback;
    if (!it->is_string())
        throw tovalo::ValueError(QStringLiteral("飞书配置项 %1 必须是文本").arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Python's truth of a JSON value: false, 0, "", null, [] and {} are false.
bool json_truth(const settings_manager::Json& config, const char* key, bool fallback) {
    const auto it = config.find(key);
    // Only an absent key takes the fallback; null is false here, unlike in json_text(). The text
    // "false" is true, since it is not empty.
    if (it == config.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_null()) return false;
    return !it->empty();
}

QString required(const settings_manager::Json& config, const char* key) {
    const QString value = json_text(config, key);
    if (value.isEmpty()) throw tovalo::ValueError(QStringLiteral("飞书配置缺少 %1").arg(QLatin1String(key)));
    return value;
}

std::set<QString> parse_allowed_ids(QString text) {
    // A full-width comma separates ids as well: "a， b,,a" gives the set {a, b}. If nothing
    // remains, the empty set later admits every sender.
    text.replace(QStringLiteral("，"), QStringLiteral(","));
    std::set<QString> ids;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString id = piece.trimmed();
        if (!id.isEmpty()) ids.insert(id);
    }
    return ids;
}

QString resolve_folder(QString folder) {
    const QString home = platform_utils::home_dir();
    if (folder.isEmpty()) folder = QDir(home).filePath(QStringLiteral("Downloads"));
    // Dropping only the tilde keeps the separator: with home /home/me, "~/Videos" becomes
    // /home/me/Videos. A form such as "~name" is treated as an ordinary relative path.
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
    // A trailing dot spells the same host, so it is removed to let the comparison with the allowed
    // names succeed.
    QString host = rest.toLower();
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
    return host;
}

}  // namespace

void log(const QString& message) {
    const QByteArray bytes = message.toUtf8() + '\n';
    std::lock_guard guard(output_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Standard output is usually fully buffered when it goes to a pipe, so without the flush a
    // reader there would see lines late.
    std::fflush(stdout);
}

FeishuDownloadBot::FeishuDownloadBot(const settings_manager::Json& config_map)
    : config(config_map), app_id(required(config_map, "app_id")) {
    app_secret_ = unprotect_secret(required(config, "app_secret"));
    // The stored value may be present and still yield an empty secret, so it is tested again after
    // unprotecting.
    if (app_secret_.isEmpty()) throw tovalo::ValueError(QStringLiteral("飞书配置缺少 app_secret"));
    allowed_ids_ = parse_allowed_ids(json_text(config, "allowed_ids"));
    folder_ = resolve_folder(json_text(config, "download_dir"));
    browser_ = json_text(config, "browser", NO_BROWSER);
    send_files_ = json_truth(config, "send_files", true);
    iphone_compatible_ = json_truth(config, "iphone_compatible", true);
    clock_ = now_seconds;
    client_ = std::make_unique<ApiClient>(app_id, app_secret_);
    ws_ = std::make_unique<WsClient>(
        app_id, app_secret_, [this](const MessageEvent& event) { _on_message(event); }, log);
}

FeishuDownloadBot::~FeishuDownloadBot() {
    // Stopping comes before the wait: a message taken in after the count had been seen as zero
    // would start work on an object being destroyed.
    ws_->stop();
    // Background work holds this object: let it finish first.
    std::unique_lock guard(active_mutex_);
    active_done_.wait(guard, [this] { return active_ == 0; });
}

void FeishuDownloadBot::run() {
    log(MSG_CONNECTING);
    ws_->start();
}

void FeishuDownloadBot::stop() { ws_->stop(); }

std::size_t FeishuDownloadBot::_seen_count() {
    std::lock_guard guard(lock_);
    return seen_.size();
}

bool FeishuDownloadBot::_supported(const QString& link) {
    const QString host = host_of(link);
    if (host.isEmpty()) return false;
    for (const QString& allowed : ALLOWED_HOSTS) {
        if (host == allowed || host.endsWith(QLatin1Char('.') + allowed)) return true;
    }
    return false;
}

QStringList FeishuDownloadBot::_links_of(const QString& text) {
    static const QRegularExpression pattern(URL_RE, QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,!?，。！？)");
    QStringList links;
    auto matches = pattern.globalMatch(text);
    // The limit counts supported links only; once it is reached, the rest of the text is ignored.
    // Repeated links are kept.
    while (matches.hasNext() && links.size() < MAX_LINKS) {
        QString link = matches.next().captured(0);
        while (!link.isEmpty() && trailing.contains(link.back())) link.chop(1);
        if (_supported(link)) links << link;
    }
    return links;
}

QStringList FeishuDownloadBot::_engine(const std::function<void(const QString&)>& notify) const {
    return engine_manager::find_or_install_engine(notify);
}

void FeishuDownloadBot::_in_background(std::function<void()> work) {
    {
        std::lock_guard guard(active_mutex_);
        // Counted before the thread starts, so the destructor cannot see zero while work is about
        // to begin.
        ++active_;
    }
    try {
        std::thread([this, work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& error) {
                // An exception that left the thread's function would end the whole process, so it
                // is written out here.
                const QByteArray text = QByteArray(error.what()) + '\n';
                std::lock_guard guard(output_mutex);
                std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
                std::fflush(stderr);
            }
            std::lock_guard guard(active_mutex_);
            // Notified with the mutex held: the waiting destructor cannot go on and destroy the
            // condition variable during the call.
            if (--active_ == 0) active_done_.notify_all();
        }).detach();
    } catch (...) {
        // The thread could not be started, so its count is taken back; otherwise the destructor
        // would wait for ever.
        std::lock_guard guard(active_mutex_);
        if (--active_ == 0) active_done_.notify_all();
        throw;
    }
}

void FeishuDownloadBot::_on_message(const MessageEvent& event) {
    try {
        const QString message_id = event.message_id;
        const QString sender = event.sender_open_id;
        const QString chat_id = event.chat_id;
        // Messages from apps get no reply, which keeps bots from answering each other without end.
        // Without a chat id there is nowhere to reply.
        if (event.sender_type == QStringLiteral("app") || chat_id.isEmpty()) return;
        {
            std::lock_guard guard(lock_);
            const double now = clock_();
            // Old entries go first, so an id counts as new again once its window has passed, and
            // the map does not keep growing with past messages.
            std::erase_if(seen_,
                          [now](const auto& entry) { return now - entry.second >= SEEN_WINDOW_SECONDS; });
            if (seen_.contains(message_id)) return;
            // Recorded before the checks below, so a repeated event brings neither a second
            // refusal nor another attempt at content that failed to parse.
            seen_.emplace(message_id, now);
        }
        const auto refuse = [this, &chat_id](const QString& text) {
            // Sent from a background thread, as client calls block and may wait between retries.
            // The copies are needed because the event and the local variables may be gone when the
            // thread runs.
            _in_background([this, chat_id, text] { _send_text(chat_id, text); });
        };
        if (!allowed_ids_.empty() && !allowed_ids_.contains(sender)) return refuse(MSG_NOT_ALLOWED);
        if (event.message_type != QStringLiteral("text")) return refuse(MSG_SEND_LINKS);

        // Empty content is read as an object without text and ends in the no-links reply instead
        // of a parse error.
        const QString content = event.content.isEmpty() ? QStringLiteral("{}") : event.content;
        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &parse_error);
        if (parse_error.error != QJsonParseError::NoError)
            throw tovalo::ValueError(
                QStringLiteral("%1（位置 %2）").arg(parse_error.errorString()).arg(parse_error.offset));
        if (!document.isObject()) throw tovalo::ValueError(QStringLiteral("消息内容不是 JSON 对象"));
        const QJsonValue text = document.object().value(QStringLiteral("text"));
        // An absent text is allowed and yields no links; a value of another type is an error.
        if (!text.isUndefined() && !text.isString())
            throw tovalo::ValueError(QStringLiteral("消息的 text 不是文本"));

        const QStringList links = _links_of(text.toString());
        if (links.isEmpty()) return refuse(MSG_NO_LINKS);
        _in_background([this, chat_id, links] { _process(chat_id, links); });
    } catch (const std::exception& error) {
        // Errors end here as a log line and do not reach the connection that delivered the event.
        log(MSG_INTAKE_FAILED + QString::fromUtf8(error.what()));
    }
}

void run_bot(const QString& config_path) {
    // Our streams carry UTF-8 bytes as written; nothing to switch on this side.
    QFile file(config_path);
    if (!file.open(QIODevice::ReadOnly))
        throw tovalo::OsError(QStringLiteral("无法读取飞书配置 %1：%2").arg(config_path, file.errorString()));
    settings_manager::Json config;
    const QByteArray data = file.readAll();
    // As the window reads it: a byte-order mark makes the file invalid, not silently skipped.
    if (settings_manager::starts_with_bom(data))
        throw tovalo::ValueError(QStringLiteral("飞书配置不是有效的 JSON：文件以字节顺序标记（BOM）开头"));
    try {
        config = settings_manager::Json::parse(data.toStdString());
    } catch (const std::exception& error) {
        throw tovalo::ValueError(
            QStringLiteral("飞书配置不是有效的 JSON：%1").arg(QString::fromUtf8(error.what())));
    }
    if (!config.is_object()) throw tovalo::ValueError(QStringLiteral("飞书配置不是 JSON 对象"));

    // Two workers on one app would each receive a share of the chat's events.
    QLockFile worker_lock(QFileInfo(config_path).absoluteDir().filePath(WORKER_LOCK_NAME));
    worker_lock.setStaleLockTime(0);  // a live holder is never stale; a dead one always is
    // The lock file lies beside the config, so workers whose configs are in different folders do
    // not exclude each other.
    if (!worker_lock.tryLock(WORKER_LOCK_WAIT_MS)) {
        // Tells a lock held by another worker from a lock file that could not be created, for
        // example for lack of permission.
        if (worker_lock.error() == QLockFile::LockFailedError)
            throw tovalo::AppError(QStringLiteral("另一个飞书机器人正在使用此配置运行，本次未启动。"));
        throw tovalo::OsError(QStringLiteral("无法创建飞书机器人的运行锁：%1").arg(config_path));
    }

    // Declared after the lock, so it is destroyed first: the lock is held until the bot's
    // background work has finished.
    FeishuDownloadBot bot(config);
    bot.run();
}

}  // namespace feishu_bot
