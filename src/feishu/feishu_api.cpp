#include "feishu_api.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <chrono>
#include <mutex>

#include "feishu_http.h"

namespace feishu_bot {
namespace {

using Clock = std::chrono::steady_clock;

// Renew this long before expiry (or at half the lifetime for short-lived tokens).
constexpr std::chrono::seconds RENEW_MARGIN{180};
// Codes with which the platform refuses a stale or revoked token.
bool is_token_refusal(int code) { return code == 99991663 || code == 99991664 || code == 99991668; }

QString domain_setting(const char* name, const QString& fallback) {
    QString value = qEnvironmentVariable(name).trimmed();
    if (value.isEmpty()) value = fallback;
    while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    return value;
}

ApiResult to_result(const feishu_http::Reply& reply) {
    ApiResult result;
    QJsonObject body;
    if (!feishu_http::json_object(reply.body, body)) {
        result.msg = feishu_http::describe_failure(reply);
        return result;
    }
    result.code = body.value(QStringLiteral("code")).toInt(-1);
    result.msg = body.value(QStringLiteral("msg")).toString();
    result.data = body.value(QStringLiteral("data")).toObject();
    result.success = result.code == 0;
    return result;
}

// A refused or failed token request, keeping the platform's code and msg for the caller's result.
class TokenFailure : public FeishuError {
  public:
    TokenFailure(int code, const QString& msg)
        : FeishuError(QStringLiteral("获取飞书访问凭证失败：%1 %2").arg(code).arg(msg)),
          code(code),
          msg(msg) {}
    int code;
    QString msg;
};

QString compact_json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

QString feishu_domain() { return domain_setting("TOVALO_FEISHU_DOMAIN", DEFAULT_FEISHU_DOMAIN); }
QString accounts_domain() { return domain_setting("TOVALO_FEISHU_ACCOUNTS_DOMAIN", DEFAULT_ACCOUNTS_DOMAIN); }

struct ApiClient::Impl {
    QString app_id;
    QString app_secret;
    QString domain;
    std::mutex token_mutex;
    QString token;
    Clock::time_point renew_at;

    QUrl url(const QString& path) const { return QUrl(domain + path); }

    QString fetch_token() {
        QJsonObject body{{QStringLiteral("app_id"), app_id}, {QStringLiteral("app_secret"), app_secret}};
        const auto reply =
            feishu_http::post(url(QStringLiteral("/open-apis/auth/v3/tenant_access_token/internal")),
                              {{"Content-Type", "application/json; charset=utf-8"}},
                              QJsonDocument(body).toJson(QJsonDocument::Compact));
        const ApiResult result = to_result(reply);
        QJsonObject answer;
        feishu_http::json_object(reply.body, answer);
        const QString value = answer.value(QStringLiteral("tenant_access_token")).toString();
        if (!result.success || value.isEmpty())
            throw TokenFailure(result.code,
                               result.msg.isEmpty() ? QStringLiteral("应答缺少访问凭证") : result.msg);
        const auto lifetime = std::chrono::seconds(answer.value(QStringLiteral("expire")).toInt(7200));
        renew_at = Clock::now() + (lifetime > 2 * RENEW_MARGIN ? lifetime - RENEW_MARGIN : lifetime / 2);
        return value;
    }

    QString current_token(bool force_new) {
        std::lock_guard lock(token_mutex);
        if (force_new || token.isEmpty() || Clock::now() >= renew_at) {
            token.clear();
            token = fetch_token();
        }
        return token;
    }

    // Runs `call` with a token; a refused token is dropped and the call made once more.
    template <typename Call>
    auto with_token(Call call) -> decltype(call(QString())) {
        using Result = decltype(call(QString()));
        QString bearer;
        try {
            bearer = current_token(false);
        } catch (const TokenFailure& error) {
            Result failed;
            failed.code = error.code;
            failed.msg = error.msg;
            return failed;
        }
        Result result = call(bearer);
        if (!is_token_refusal(result.code)) return result;
        try {
            bearer = current_token(true);
        } catch (const TokenFailure& error) {
            Result failed;
            failed.code = error.code;
            failed.msg = error.msg;
            return failed;
        }
        return call(bearer);
    }
};

ApiClient::ApiClient(const QString& app_id, const QString& app_secret, const QString& domain)
    : d_(std::make_unique<Impl>()) {
    d_->app_id = app_id;
    d_->app_secret = app_secret;
    d_->domain = domain;
    while (d_->domain.endsWith(QLatin1Char('/'))) d_->domain.chop(1);
}

ApiClient::~ApiClient() = default;

const QString& ApiClient::app_id() const { return d_->app_id; }

QString ApiClient::tenant_access_token() { return d_->current_token(false); }

ApiResult ApiClient::create_message(const QString& chat_id, const QString& msg_type, const QString& content) {
    QJsonObject body{{QStringLiteral("receive_id"), chat_id},
                     {QStringLiteral("msg_type"), msg_type},
                     {QStringLiteral("content"), content},
                     {QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return d_->with_token([&](const QString& token) {
        return to_result(
            feishu_http::post(d_->url(QStringLiteral("/open-apis/im/v1/messages?receive_id_type=chat_id")),
                              {{"Content-Type", "application/json; charset=utf-8"},
                               {"Authorization", "Bearer " + token.toUtf8()}},
                              payload));
    });
}

ApiResult ApiClient::send_text(const QString& chat_id, const QString& text) {
    return create_message(chat_id, QStringLiteral("text"), compact_json({{QStringLiteral("text"), text}}));
}

ApiResult ApiClient::send_file(const QString& chat_id, const QString& file_key) {
    return create_message(chat_id, QStringLiteral("file"),
                          compact_json({{QStringLiteral("file_key"), file_key}}));
}

namespace {

QHttpPart text_part(const QByteArray& name, const QString& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"" + name + "\""));
    part.setBody(value.toUtf8());
    return part;
}

QByteArray quoted_file_name(const QString& file_name) {
    QByteArray name = file_name.toUtf8();
    name.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return name;
}

QHttpMultiPart* upload_form(const QString& file_type, const QString& file_name) {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multipart->append(text_part("file_type", file_type));
    multipart->append(text_part("file_name", file_name));
    return multipart;
}

QHttpPart file_part(const QString& file_name) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=\"" + quoted_file_name(file_name) + "\""));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    return part;
}

UploadResult to_upload(const ApiResult& result) {
    UploadResult upload;
    static_cast<ApiResult&>(upload) = result;
    upload.file_key = result.data.value(QStringLiteral("file_key")).toString();
    if (upload.success && upload.file_key.isEmpty()) {
        upload.success = false;
        upload.msg = QStringLiteral("应答缺少 file_key");
    }
    return upload;
}

}  // namespace

UploadResult ApiClient::upload_file(const QString& file_type, const QString& file_name,
                                    const QByteArray& bytes) {
    return to_upload(d_->with_token([&](const QString& token) {
        QHttpMultiPart* multipart = upload_form(file_type, file_name);
        QHttpPart part = file_part(file_name);
        part.setBody(bytes);
        multipart->append(part);
        return to_result(feishu_http::post_multipart(d_->url(QStringLiteral("/open-apis/im/v1/files")),
                                                     {{"Authorization", "Bearer " + token.toUtf8()}},
                                                     multipart));
    }));
}

UploadResult ApiClient::upload_path(const QString& file_type, const QString& file_name, const QString& path) {
    return to_upload(d_->with_token([&](const QString& token) {
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            ApiResult failed;
            failed.msg = QStringLiteral("无法读取文件 %1：%2").arg(path, file->errorString());
            return failed;
        }
        QHttpMultiPart* multipart = upload_form(file_type, file_name);
        QHttpPart part = file_part(file_name);
        part.setBodyDevice(file.get());
        multipart->append(part);
        file.release()->setParent(multipart);
        return to_result(feishu_http::post_multipart(d_->url(QStringLiteral("/open-apis/im/v1/files")),
                                                     {{"Authorization", "Bearer " + token.toUtf8()}},
                                                     multipart));
    }));
}

}  // namespace feishu_bot
