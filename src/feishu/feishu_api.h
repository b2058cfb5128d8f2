#pragma once
// The Feishu Open Platform's HTTP side: the tenant access token, message create and file upload.
// Every call blocks its calling thread (any thread, Qt or not) until the platform answers.
#include <QJsonObject>
#include <QString>
#include <memory>

#include "errors.h"

namespace feishu_bot {

// A transport failure or a refused answer that the caller cannot go on from.
class FeishuError : public tovalo::AppError {
  public:
    using AppError::AppError;
};

inline const QString DEFAULT_FEISHU_DOMAIN = QStringLiteral("https://open.feishu.cn");
inline const QString DEFAULT_ACCOUNTS_DOMAIN = QStringLiteral("https://accounts.feishu.cn");

// TOVALO_FEISHU_DOMAIN / TOVALO_FEISHU_ACCOUNTS_DOMAIN when set, else the defaults; no trailing slash.
QString feishu_domain();
QString accounts_domain();

// What the platform answered. A transport failure (no answer, a body that is not JSON) has
// success false, code -1 and the transport's message in msg.
struct ApiResult {
    bool success = false;  // code == 0
    int code = -1;
    QString msg;
    QJsonObject data;  // the answer's "data" member
    bool ok() const { return success; }
};

struct UploadResult : ApiResult {
    QString file_key;  // data.file_key on success
};

// Safe to share between threads: the token is fetched once, cached, and renewed a few minutes
// before it expires; concurrent callers wait for one fetch.
class ApiClient {
  public:
    ApiClient(const QString& app_id, const QString& app_secret, const QString& domain = feishu_domain());
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QString& app_id() const;

    // The cached tenant access token, fetched when absent or close to expiry.
    // Throws FeishuError with "{code} {msg}" of a refusal or the transport's message.
    QString tenant_access_token();

    // im v1 message create to a chat id; content is the JSON text of the message body
    // ({"text":...} / {"file_key":...}); a new UUID v4 per call. A token failure comes back
    // as an unsuccessful result with its code and msg, never as an exception.
    ApiResult create_message(const QString& chat_id, const QString& msg_type, const QString& content);
    // content {"text": text}, non-ASCII unescaped.
    ApiResult send_text(const QString& chat_id, const QString& text);
    // content {"file_key": file_key}.
    ApiResult send_file(const QString& chat_id, const QString& file_key);

    // im v1 file create (multipart): file_type "mp4", "mp3" or "stream". The size limit is the
    // caller's concern. upload_path streams the file, opened for the duration of the upload;
    // an unreadable file gives code -1 and the reason.
    UploadResult upload_file(const QString& file_type, const QString& file_name, const QByteArray& bytes);
    UploadResult upload_path(const QString& file_type, const QString& file_name, const QString& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace feishu_bot
