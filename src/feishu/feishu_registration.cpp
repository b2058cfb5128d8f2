/*
 * Registers a Feishu app by QR code and returns its credentials. A "begin" request yields a device
 * code and a verification address; the address is extended with the app's name, description and
 * packed permissions and handed to the caller to show. The device code is then polled until
 * credentials, a refusal or the expiry ends the loop. Everything, callbacks included, runs on the
 * calling thread, which stays blocked meanwhile. A shared atomic flag, checked around the requests
 * and during the waits, cancels by exception.
 */
#include "feishu_registration.h"

#include <zlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <chrono>
#include <thread>

#include "feishu_http.h"
#include "registration_url.h"

namespace feishu {
namespace {

using Clock = std::chrono::steady_clock;
// All three are in seconds. The first two apply when the "begin" answer has no usable number; the
// third is added at each "slow_down" answer.
constexpr int DEFAULT_EXPIRES_IN = 600;
constexpr int DEFAULT_INTERVAL = 5;
constexpr int SLOW_DOWN_STEP = 5;

// Serves both the POST bodies and the query of the QR address. Keys and values are escaped
// separately, so "a&b" becomes "a%26b" and cannot split a field.
QByteArray form(const QList<QPair<QString, QString>>& fields) {
    QByteArray out;
    for (const auto& [key, value] : fields) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// The HTTP status is not examined: any JSON object is returned, so a refusal reaches the caller as
// its "error" field. No answer or a body that is not a JSON object throws, and nothing here
// retries.
QJsonObject call(const QString& accounts, const QList<QPair<QString, QString>>& fields) {
    const auto reply =
        feishu_http::post(QUrl(accounts + QStringLiteral("/oauth/v1/app/registration")),
                          {{"Content-Type", "application/x-www-form-urlencoded"}}, form(fields));
    QJsonObject answer;
    if (!feishu_http::json_object(reply.body, answer))
        throw FeishuError(
            QStringLiteral("飞书应用注册请求失败：%1").arg(feishu_http::describe_failure(reply)));
    return answer;
}

// Sleeps in short steps so that cancelling is noticed at once.
void wait(std::chrono::milliseconds duration, const std::atomic<bool>& cancel) {
    // A zero or negative duration returns at once. The return does not tell whether time ran out
    // or the flag was set, so the caller has to check the flag afterwards.
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        if (cancel.load()) return;
        // The last step is cut to what is left: 120 ms is slept as about 50, 50 and 20.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
    }
}

void throw_if_cancelled(const std::atomic<bool>& cancel) {
    if (cancel.load()) throw RegistrationCancelled(QStringLiteral("扫码配置已取消"));
}

}  // namespace

QString RegistrationResult::open_id() const {
    // Falls back to "user_open_id" when "open_id" is missing or empty; the result is empty when
    // neither is there.
    const QString open_id = user_info.value(QStringLiteral("open_id")).toString();
    return open_id.isEmpty() ? user_info.value(QStringLiteral("user_open_id")).toString() : open_id;
}

QJsonObject registration_addons(const QStringList& scopes, const QStringList& events) {
    return QJsonObject{
        {QStringLiteral("preset"), false},
        {QStringLiteral("scopes"),
         QJsonObject{{QStringLiteral("tenant"), QJsonArray::fromStringList(scopes)}}},
        {QStringLiteral("events"),
         QJsonObject{{QStringLiteral("items"),
                      QJsonObject{{QStringLiteral("tenant"), QJsonArray::fromStringList(events)}}}}}};
}

// Turns the object into compact JSON, gzips it and writes it as Base64 text that fits in a query
// value.
QString encode_addons(const QJsonObject& addons) {
    const QByteArray json = QJsonDocument(addons).toJson(QJsonDocument::Compact);
    z_stream stream{};
    // 15 window bits + 16: a gzip wrapper rather than zlib's own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw FeishuError(QStringLiteral("无法压缩应用配置"));
    // deflateBound gives the worst-case size, so the single deflate call below can finish without
    // a loop that enlarges the buffer.
    QByteArray out(int(deflateBound(&stream, uLong(json.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.constData()));
    stream.avail_in = uInt(json.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto written = qsizetype(stream.total_out);
    // Released before the status is checked, so the throw below does not leak zlib's state.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw FeishuError(QStringLiteral("无法压缩应用配置"));
    out.truncate(written);
    return QString::fromLatin1(out.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString qr_url(const QString& verification_uri, const RegistrationRequest& request) {
    QList<QPair<QString, QString>> params{{QStringLiteral("from"), QStringLiteral("sdk")},
                                          {QStringLiteral("source"), request.source},
                                          {QStringLiteral("tp"), QStringLiteral("sdk")},
                                          {QStringLiteral("name"), request.name},
                                          {QStringLiteral("desc"), request.desc},
                                          {QStringLiteral("addons"), encode_addons(request.addons)}};
    // Sent only when set; otherwise the parameter is left out rather than sent as "false".
    if (request.create_only) params.append({QStringLiteral("createOnly"), QStringLiteral("true")});
    QString base = verification_uri;
    QString fragment;
    // The fragment is cut off and put back at the end, because parameters after "#" would not
    // belong to the query: "page?c=1#top" becomes "page?c=1&from=sdk...#top".
    const qsizetype hash = base.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        fragment = base.mid(hash);
        base.truncate(hash);
    }
    QString separator = base.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    // An address already ending in "?" or "&" needs no separator of its own.
    if (base.endsWith(QLatin1Char('?')) || base.endsWith(QLatin1Char('&'))) separator.clear();
    return base + separator + QString::fromLatin1(form(params)) + fragment;
}

RegistrationResult register_app(const RegistrationRequest& request,
                                std::shared_ptr<const std::atomic<bool>> cancel,
                                const std::function<void(const QrInfo&)>& on_qr,
                                const std::function<void(const StatusInfo&)>& on_status,
                                const QString& accounts) {
    // Stands in for a null `cancel`; being static, it stays valid for the reference below.
    static const std::atomic<bool> never{false};
    const std::atomic<bool>& cancelled = cancel ? *cancel : never;
    const QString base = accounts.isEmpty() ? accounts_domain() : checked_domain(accounts);

    throw_if_cancelled(cancelled);
    const QJsonObject begin = call(base, {{QStringLiteral("action"), QStringLiteral("begin")},
                                          {QStringLiteral("archetype"), QStringLiteral("PersonalAgent")},
                                          {QStringLiteral("auth_method"), QStringLiteral("client_secret")},
                                          {QStringLiteral("request_user_info"), QStringLiteral("open_id")}});
    const QString device_code = begin.value(QStringLiteral("device_code")).toString();
    const QString verification = begin.value(QStringLiteral("verification_uri_complete")).toString();
    // Polling is impossible without both values. The reason shown is the description, else the
    // error code when there is no description string, else a fixed text.
    if (device_code.isEmpty() || verification.isEmpty()) {
        const QString reason = begin.value(QStringLiteral("error_description"))
                                   .toString(begin.value(QStringLiteral("error")).toString());
        throw FeishuError(QStringLiteral("飞书应用注册未能开始：%1")
                              .arg(reason.isEmpty() ? QStringLiteral("应答缺少授权信息") : reason));
    }
    const int expires_in = begin.value(QStringLiteral("expires_in")).toInt(DEFAULT_EXPIRES_IN);
    // At least one second, since an interval of zero or less would poll without a pause.
    int interval = qMax(1, begin.value(QStringLiteral("interval")).toInt(DEFAULT_INTERVAL));
    const auto deadline = Clock::now() + std::chrono::seconds(expires_in);
    throw_if_cancelled(cancelled);
    // Called once, before the first poll. Time spent in the callback counts against the deadline,
    // which is already running.
    if (on_qr) on_qr(QrInfo{qr_url(verification, request), expires_in});

    for (;;) {
        // Never sleep past the code's expiry: the failure comes when it expires.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        wait(std::min<std::chrono::milliseconds>(std::chrono::seconds(interval), remaining), cancelled);
        throw_if_cancelled(cancelled);
        // With 3 seconds left and an interval of 5, the wait is cut to about 3; once the deadline
        // has passed, no further poll is sent.
        if (Clock::now() >= deadline) throw FeishuError(QStringLiteral("二维码已过期，请重新扫码"));
        const QJsonObject answer = call(base, {{QStringLiteral("action"), QStringLiteral("poll")},
                                               {QStringLiteral("device_code"), device_code}});
        // A cancel that arrives during the request wins over its answer, even one that carries
        // credentials.
        throw_if_cancelled(cancelled);
        const QString error = answer.value(QStringLiteral("error")).toString();
        if (error.isEmpty()) {
            RegistrationResult result;
            result.client_id = answer.value(QStringLiteral("client_id")).toString();
            result.client_secret = answer.value(QStringLiteral("client_secret")).toString();
            result.user_info = answer.value(QStringLiteral("user_info")).toObject();
            // An answer without an error counts as complete only with both credentials; user_info
            // may be empty.
            if (result.client_id.isEmpty() || result.client_secret.isEmpty())
                throw FeishuError(QStringLiteral("飞书应用注册的应答缺少凭证"));
            return result;
        }
        if (error == QLatin1String("authorization_pending")) {
            if (on_status) on_status(StatusInfo{QStringLiteral("polling")});
        } else if (error == QLatin1String("slow_down")) {
            // The increase lasts for the rest of the loop: two such answers take an interval of 5
            // to 15 seconds.
            interval += SLOW_DOWN_STEP;
            if (on_status) on_status(StatusInfo{QStringLiteral("slow_down")});
        } else {
            // Any other error code is final and ends the registration, with the bare code as the
            // message when no description came.
            const QString description = answer.value(QStringLiteral("error_description")).toString();
            throw FeishuError(description.isEmpty() ? error : description);
        }
    }
}

}  // namespace feishu
