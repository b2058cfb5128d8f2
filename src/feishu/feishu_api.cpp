/*
 * Sends messages, cards and files to the platform over HTTP and turns each answer into an
 * ApiResult. A public call prepares what it sends and passes a lambda to with_retries(), which
 * goes through with_token() for each try; that supplies the bearer token and repeats the request
 * once if the platform refuses the token. The cached token and its renewal time share one mutex
 * and the retry waits have another; a thread holds neither while its message or upload request
 * runs. A failed token request travels as TokenFailure and becomes a plain result in with_token(),
 * but leaves tenant_access_token() as an exception.
 */
#include "feishu_api.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>
#include <mutex>
#include <thread>

#include "feishu_http.h"

namespace feishu {
namespace {

using Clock = std::chrono::steady_clock;

// Renew this long before expiry (or at half the lifetime for short-lived tokens).
constexpr std::chrono::seconds RENEW_MARGIN{180};
// Codes with which the platform refuses a stale or revoked token.
bool is_token_refusal(int code) { return code == 99991663 || code == 99991664 || code == 99991668; }
// The platform's own rate limit, answered in the body whatever the status.
constexpr int RATE_LIMIT_CODE = 99991400;

const QByteArray JSON_TYPE = QByteArrayLiteral("application/json; charset=utf-8");

QString without_trailing_slashes(QString value) {
    while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    return value;
}

bool is_loopback_host(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A variable that is set but blank counts as unset, because the trimmed value is tested.
QString domain_setting(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name).trimmed();
    return checked_domain(value.isEmpty() ? fallback : value);
}

ApiResult to_result(const feishu_http::Reply& reply) {
    ApiResult result;
    result.http_status = reply.status;
    QJsonObject body;
    // Without a JSON object the result keeps its defaults, success false and code -1. The HTTP
    // status is already stored, so refused_for_now() can still tell a 502 from a 404.
    if (!feishu_http::json_object(reply.body, body)) {
        result.msg = feishu_http::describe_failure(reply);
        return result;
    }
    // A missing code becomes -1, so an answer without one is not taken for a success. The HTTP
    // status plays no part: code 0 alone decides.
    result.code = body.value(QStringLiteral("code")).toInt(-1);
    result.msg = body.value(QStringLiteral("msg")).toString();
    result.data = body.value(QStringLiteral("data")).toObject();
    result.success = result.code == 0;
    return result;
}

// A refused or failed token request, keeping the platform's code and msg for the caller's result.
class TokenFailure : public FeishuError {
  public:
    // The text serves callers that let the exception through; with_token() reads the stored result
    // instead.
    explicit TokenFailure(const ApiResult& result)
        : FeishuError(QStringLiteral("获取飞书访问凭证失败：%1 %2").arg(result.code).arg(result.msg)),
          result(result) {}
    ApiResult result;
};

QString compact_json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The card's JSON text, declaring that it may be updated in place.
QString updatable_card(QJsonObject card) {
    // value() returns a copy, so the changed config has to be inserted again. Its other entries
    // survive, and a card without a config gets a new one.
    QJsonObject config = card.value(QStringLiteral("config")).toObject();
    config.insert(QStringLiteral("update_multi"), true);
    card.insert(QStringLiteral("config"), config);
    return compact_json(card);
}

}  // namespace

QString checked_domain(const QString& value) {
    // Request paths begin with a slash and are appended to this text, so a slash left at its end
    // would be doubled.
    const QString text = without_trailing_slashes(value.trimmed());
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as "open.feishu.cn", parses as a relative path with no
    // host and is refused too.
    if (url.isValid() && !url.host().isEmpty()) {
        if (scheme == QLatin1String("https")) return text;
        if (scheme == QLatin1String("http") && is_loopback_host(url.host())) return text;
    }
    throw FeishuError(
        QStringLiteral("飞书服务地址必须以 https:// 开头（只有本机地址可用 http://）：%1").arg(text));
}

bool refused_for_now(const ApiResult& result) {
    if (result.success) return false;
    if (result.code == RATE_LIMIT_CODE) return true;
    // Any other code that comes with an ordinary status, say 200 or 400, is final. A failed token
    // request passes through here as well, so one that got no answer is tried again.
    return result.http_status == 0 || result.http_status == 429 || result.http_status >= 500;
}

QString feishu_domain() { return domain_setting("TOVALO_FEISHU_DOMAIN", DEFAULT_FEISHU_DOMAIN); }
QString accounts_domain() { return domain_setting("TOVALO_FEISHU_ACCOUNTS_DOMAIN", DEFAULT_ACCOUNTS_DOMAIN); }

struct ApiClient::Impl {
    // The constructor sets these three and they are only read afterwards, so they need no lock.
    QString app_id;
    QString app_secret;
    QString domain;
    // Guards token and renew_at. It stays locked during a fetch, so callers that arrive meanwhile
    // wait and then find the new token.
    std::mutex token_mutex;
    QString token;
    // Measured on the steady clock, so setting the system time neither lengthens nor shortens a
    // token's life.
    Clock::time_point renew_at;
    std::mutex retry_mutex;
    RetryDelays retry_delays = DEFAULT_RETRY_DELAYS;

    QUrl url(const QString& path) const { return QUrl(domain + path); }

    // Call with token_mutex held, because renew_at is written here. The token itself is returned
    // for current_token() to store.
    QString fetch_token() {
        QJsonObject body{{QStringLiteral("app_id"), app_id}, {QStringLiteral("app_secret"), app_secret}};
        const auto reply = feishu_http::post(
            url(QStringLiteral("/open-apis/auth/v3/tenant_access_token/internal")),
            {{"Content-Type", JSON_TYPE}}, QJsonDocument(body).toJson(QJsonDocument::Compact));
        ApiResult result = to_result(reply);
        QJsonObject answer;
        // The token and its lifetime stand beside "data" in the answer, not inside it, so the body
        // is parsed again. If that fails, answer stays empty and the missing token is caught
        // below.
        feishu_http::json_object(reply.body, answer);
        const QString value = answer.value(QStringLiteral("tenant_access_token")).toString();
        if (!result.success || value.isEmpty()) {
            if (result.msg.isEmpty()) result.msg = QStringLiteral("应答缺少访问凭证");
            result.success = false;
            throw TokenFailure(result);
        }
        const auto lifetime = std::chrono::seconds(answer.value(QStringLiteral("expire")).toInt(7200));
        // A lifetime of 7200 s is renewed after 7020 s. One of 300 s is not above 360 s, so it is
        // renewed after 150 s; for lifetimes under 180 s, subtracting the margin would give a time
        // already past.
        renew_at = Clock::now() + (lifetime > 2 * RENEW_MARGIN ? lifetime - RENEW_MARGIN : lifetime / 2);
        return value;
    }

    QString current_token(bool force_new) {
        std::lock_guard lock(token_mutex);
        if (force_new || token.isEmpty() || Clock::now() >= renew_at) {
            // fetch_token() may throw. With the old token cleared first, the next caller fetches
            // again instead of reusing one the platform has refused.
            token.clear();
            token = fetch_token();
        }
        return token;
    }

    // Runs `call` with a token; a refused token is dropped and the call made once more.
    template <typename Result, typename Call>
    Result with_token(Call call) {
        QString bearer;
        try {
            bearer = current_token(false);
        } catch (const TokenFailure& error) {
            Result failed;
            // Only the ApiResult part is filled in; fields that Result adds, such as message_id,
            // stay empty.
            static_cast<ApiResult&>(failed) = error.result;
            return failed;
        }
        Result result = call(bearer);
        // The second answer is returned as it is, even if it refuses the token again, so one try
        // sends the request at most twice.
        if (!is_token_refusal(result.code)) return result;
        try {
            bearer = current_token(true);
        } catch (const TokenFailure& error) {
            Result failed;
            static_cast<ApiResult&>(failed) = error.result;
            return failed;
        }
        return call(bearer);
    }

    // Tries `call` (token included) until it succeeds, is refused for good, or the waits are used up.
    template <typename Result, typename Call>
    Result with_retries(Call call, bool retry = true) {
        // Stays empty when retry is false, which makes the first result final. The copy lets the
        // thread sleep without holding the mutex, and a later set_retry_delays() does not disturb
        // a call under way.
        RetryDelays delays;
        if (retry) {
            std::lock_guard lock(retry_mutex);
            delays = retry_delays;
        }
        for (size_t attempt = 0;; ++attempt) {
            Result result = with_token<Result>(call);
            result.attempts = int(attempt) + 1;
            // With waits of 1, 2 and 4 s there are at most four tries: attempts 0 to 2 sleep after
            // a refusal, and attempt 3 reaches the size of the list and returns the last refusal.
            if (!refused_for_now(result) || attempt >= delays.size()) return result;
            std::this_thread::sleep_for(delays[attempt]);
        }
    }

    ApiResult send_json(const QByteArray& verb, const QString& path, const QByteArray& payload,
                        const QString& token) {
        return to_result(feishu_http::send(
            verb, url(path), {{"Content-Type", JSON_TYPE}, {"Authorization", "Bearer " + token.toUtf8()}},
            payload));
    }
};

ApiClient::ApiClient(const QString& app_id, const QString& app_secret, const QString& domain)
    : d_(std::make_unique<Impl>()) {
    d_->app_id = app_id;
    d_->app_secret = app_secret;
    // Throws before the client exists, so the secret cannot be sent to a refused address.
    d_->domain = checked_domain(domain);
}

ApiClient::~ApiClient() = default;

const QString& ApiClient::app_id() const { return d_->app_id; }

void ApiClient::set_retry_delays(RetryDelays delays) {
    std::lock_guard lock(d_->retry_mutex);
    d_->retry_delays = std::move(delays);
}

QString ApiClient::tenant_access_token() { return d_->current_token(false); }

MessageResult ApiClient::create_message(const QString& chat_id, const QString& msg_type,
                                        const QString& content, const QString& uuid) {
    QJsonObject body{
        {QStringLiteral("receive_id"), chat_id},
        {QStringLiteral("msg_type"), msg_type},
        {QStringLiteral("content"), content},
        {QStringLiteral("uuid"), uuid.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : uuid}};
    // Serialised before the retry loop starts; built inside the lambda, the body would get a fresh
    // UUID on each try.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    MessageResult result = d_->with_retries<MessageResult>([&](const QString& token) {
        MessageResult one;
        static_cast<ApiResult&>(one) = d_->send_json(
            "POST", QStringLiteral("/open-apis/im/v1/messages?receive_id_type=chat_id"), payload, token);
        return one;
    });
    result.message_id = result.data.value(QStringLiteral("message_id")).toString();
    return result;
}

MessageResult ApiClient::send_text(const QString& chat_id, const QString& text) {
    // The content is itself JSON text held in a string, so it is encoded twice: hi becomes
    // {"text":"hi"} here, and its quotes are escaped when the request body is written.
    return create_message(chat_id, QStringLiteral("text"), compact_json({{QStringLiteral("text"), text}}));
}

MessageResult ApiClient::send_file(const QString& chat_id, const QString& file_key) {
    return create_message(chat_id, QStringLiteral("file"),
                          compact_json({{QStringLiteral("file_key"), file_key}}));
}

MessageResult ApiClient::send_card(const QString& chat_id, const QJsonObject& card) {
    return create_message(chat_id, QStringLiteral("interactive"), updatable_card(card));
}

ApiResult ApiClient::update_card(const QString& message_id, const QJsonObject& card, bool retry) {
    const QByteArray payload = QJsonDocument(QJsonObject{{QStringLiteral("content"), updatable_card(card)}})
                                   .toJson(QJsonDocument::Compact);
    // Encoding keeps a slash or question mark in the id from changing the request path.
    const QString path = QStringLiteral("/open-apis/im/v1/messages/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(message_id));
    return d_->with_retries<ApiResult>(
        [&](const QString& token) { return d_->send_json("PATCH", path, payload, token); }, retry);
}

namespace {

// The name goes into the header unescaped, so it must hold no quotes or line breaks; the callers
// pass literals.
QHttpPart text_part(const QByteArray& name, const QString& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"" + name + "\""));
    part.setBody(value.toUtf8());
    return part;
}

QByteArray quoted_file_name(const QString& file_name) {
    QByteArray name = file_name.toUtf8();
    // Backslashes come first, otherwise those added before quotes would be doubled: a"b must
    // become a\"b. A line break would end the header line, so it turns into a space.
    name.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return name;
}

// The form is created without a parent. upload_file() calls this inside its retry lambda, so each
// request gets a form of its own.
QHttpMultiPart* upload_form(const QString& file_type, const QString& file_name, const QByteArray& bytes) {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multipart->append(text_part("file_type", file_type));
    multipart->append(text_part("file_name", file_name));
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=\"" + quoted_file_name(file_name) + "\""));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setBody(bytes);
    multipart->append(part);
    return multipart;
}

UploadResult to_upload(const ApiResult& result) {
    UploadResult upload;
    static_cast<ApiResult&>(upload) = result;
    upload.file_key = result.data.value(QStringLiteral("file_key")).toString();
    // Runs after the retry loop, so an answer without a key is not retried. The code remains 0 in
    // this case, and callers must test success rather than code.
    if (upload.success && upload.file_key.isEmpty()) {
        upload.success = false;
        upload.msg = QStringLiteral("应答缺少 file_key");
    }
    return upload;
}

// The whole file, or the reason it cannot be sent. The bytes are checked against the size seen
// before and after reading: a file that another program shortens or extends meanwhile is refused
// rather than sent in part.
QString read_whole_file(const QString& path, QByteArray& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString());
    const qint64 before = file.size();
    // A rewrite in place can keep the size while the bytes change under the read: the time of the last
    // change must hold too.
    const QDateTime changed_before = file.fileTime(QFileDevice::FileModificationTime);
    // Tested before the buffer is sized, so an oversized file costs no memory. A file of exactly
    // the limit passes.
    if (before > MAX_UPLOAD_BYTES) return QStringLiteral("文件超过 30 MB：%1").arg(path);
    out.resize(before);
    qint64 done = 0;
    while (done < before) {
        const qint64 got = file.read(out.data() + done, before - done);
        if (got < 0) return QStringLiteral("读取文件失败 %1：%2").arg(path, file.errorString());
        // The file ended early. The loop stops, and the comparison of done with before reports it.
        if (got == 0) break;
        done += got;
    }
    // Asks for one byte past the expected end, which finds data appended since the size was taken.
    char extra = 0;
    const bool longer = file.read(&extra, 1) > 0;
    const qint64 after = file.size();
    if (done != before || longer || after != before ||
        file.fileTime(QFileDevice::FileModificationTime) != changed_before) {
        // Leaves the caller no partial content to send by mistake.
        out.clear();
        // A file of 100 bytes that ends after 60 is reported as 100 → 60. A rewrite that kept the
        // size shows the same number twice.
        return QStringLiteral("文件在读取时发生了变化（%1 → %2 字节）：%3")
            .arg(before)
            .arg(longer ? after : done)
            .arg(path);
    }
    return {};
}

}  // namespace

UploadResult ApiClient::upload_file(const QString& file_type, const QString& file_name,
                                    const QByteArray& bytes) {
    return to_upload(d_->with_retries<ApiResult>([&](const QString& token) {
        return to_result(feishu_http::post_multipart(d_->url(QStringLiteral("/open-apis/im/v1/files")),
                                                     {{"Authorization", "Bearer " + token.toUtf8()}},
                                                     upload_form(file_type, file_name, bytes)));
    }));
}

UploadResult ApiClient::upload_path(const QString& file_type, const QString& file_name, const QString& path) {
    QByteArray bytes;
    const QString failure = read_whole_file(path, bytes);
    if (!failure.isEmpty()) {
        // No request was made, so code stays -1 while http_status and attempts stay 0.
        UploadResult failed;
        failed.msg = failure;
        return failed;
    }
    return upload_file(file_type, file_name, bytes);
}

}  // namespace feishu
