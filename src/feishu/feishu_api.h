#pragma once
// The Feishu Open Platform's HTTP side: the tenant access token, message create and update, and
// file upload. Every call blocks its calling thread (any thread, Qt or not) until the platform
// answers, retries included.
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

#include "errors.h"

namespace feishu {

// A transport failure or a refused answer that the caller cannot go on from.
class FeishuError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

inline const QString DEFAULT_FEISHU_DOMAIN = QStringLiteral("https://open.feishu.cn");
inline const QString DEFAULT_ACCOUNTS_DOMAIN = QStringLiteral("https://accounts.feishu.cn");

// The platform refuses uploads above this size.
inline constexpr qint64 MAX_UPLOAD_BYTES = 31457280;

// The address without trailing slashes, when it is https://, or http:// on a loopback host
// (127.0.0.0/8, ::1, localhost). Anything else would carry the app secret in clear: throws
// FeishuError with a line naming the address.
QString checked_domain(const QString& value);

// TOVALO_FEISHU_DOMAIN / TOVALO_FEISHU_ACCOUNTS_DOMAIN when set, else the defaults; no trailing
// slash. Both go through checked_domain() and throw FeishuError for a plain-text address.
QString feishu_domain();
QString accounts_domain();

// What the platform answered. A transport failure (no answer, a body that is not JSON) has
// success false, code -1 and the transport's message in msg.
struct ApiResult {
    bool success = false;  // code == 0
    int code = -1;
    QString msg;
    QJsonObject data;     // the answer's "data" member
    int http_status = 0;  // of the last try; 0 when nothing answered
    int attempts = 0;     // requests made for this call, retries included
    bool ok() const { return success; }
};

struct MessageResult : ApiResult {
    QString message_id;  // data.message_id on success
};

struct UploadResult : ApiResult {
    QString file_key;  // data.file_key on success
};

// A refusal for now (a rate limit, HTTP 429 or 5xx, no answer): the same call may succeed later.
bool refused_for_now(const ApiResult& result);

// The waits between tries of a call the platform refused for now (HTTP 429, code 99991400,
// HTTP 5xx, no answer): one try more than there are waits.
using RetryDelays = std::vector<std::chrono::milliseconds>;
inline const RetryDelays DEFAULT_RETRY_DELAYS{std::chrono::seconds(1), std::chrono::seconds(2),
                                              std::chrono::seconds(4)};

// Safe to share between threads: the token is fetched once, cached, and renewed a few minutes
// before it expires; concurrent callers wait for one fetch.
class ApiClient {
  public:
    // Throws FeishuError when `domain` fails checked_domain().
    ApiClient(const QString& app_id, const QString& app_secret, const QString& domain = feishu_domain());
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QString& app_id() const;
    // Replaces DEFAULT_RETRY_DELAYS (tests shorten them); safe while other threads call.
    void set_retry_delays(RetryDelays delays);

    // The cached tenant access token, fetched when absent or close to expiry.
    // Throws FeishuError with "{code} {msg}" of a refusal or the transport's message.
    QString tenant_access_token();

    // im v1 message create to a chat id; content is the JSON text of the message body
    // ({"text":...} / {"file_key":...} / a card). One UUID v4 per call (or `uuid` when given),
    // the same for every retry, so the platform shows the message once. A token failure comes
    // back as an unsuccessful result with its code and msg, never as an exception.
    MessageResult create_message(const QString& chat_id, const QString& msg_type, const QString& content,
                                 const QString& uuid = QString());
    // content {"text": text}, non-ASCII unescaped.
    MessageResult send_text(const QString& chat_id, const QString& text);
    // content {"file_key": file_key}.
    MessageResult send_file(const QString& chat_id, const QString& file_key);
    // msg_type "interactive", content the card's JSON text with config.update_multi set to true
    // (whatever the card says), so that update_card() can replace it later.
    MessageResult send_card(const QString& chat_id, const QJsonObject& card);
    // PATCH /open-apis/im/v1/messages/{message_id} with {"content": card JSON text}: the card
    // replaces the message's card. config.update_multi is set as for send_card(). Retried like
    // a message create unless `retry` is false (the caller waits out a refusal its own way); the
    // platform's per-message limit (5 a second) answers HTTP 429 / 230020, its app-wide limit
    // HTTP 429 / 99991400.
    ApiResult update_card(const QString& message_id, const QJsonObject& card, bool retry = true);

    // im v1 file create (multipart): file_type "mp4", "mp3" or "stream". upload_file sends the
    // bytes as given. upload_path reads the whole file (at most MAX_UPLOAD_BYTES) before sending
    // and sends exactly what it read: a file that is larger, unreadable, or that changes size
    // while it is read gives code -1 and the reason, and nothing is sent.
    UploadResult upload_file(const QString& file_type, const QString& file_name, const QByteArray& bytes);
    UploadResult upload_path(const QString& file_type, const QString& file_name, const QString& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace feishu
