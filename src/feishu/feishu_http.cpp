#include "feishu_http.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>

namespace feishu_http {
namespace {

Reply wait_for(QNetworkReply* reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    if (out.status == 0 && reply->error() != QNetworkReply::NoError) out.error = reply->errorString();
    // Finished and outside its signals: nothing else holds it, and a thread that makes no further
    // request would keep a deferred deletion pending until it ends.
    delete reply;
    return out;
}

// One manager per thread, kept: a new one per request costs a thread of its own and a new connection,
// and that made a burst of acknowledgements wait on each other.
QNetworkAccessManager& thread_manager() {
    // Never destroyed: each thread's manager goes when that thread ends, whatever the exit order.
    static auto* managers = new QThreadStorage<QNetworkAccessManager*>;
    if (!managers->hasLocalData()) managers->setLocalData(new QNetworkAccessManager);
    return *managers->localData();
}

QNetworkRequest make_request(const QUrl& url, const Headers& headers, int timeout_ms) {
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", user_agent());
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    request.setTransferTimeout(timeout_ms);
    return request;
}

}  // namespace

QByteArray user_agent() { return QByteArrayLiteral("tovalo-pro/1.4 (Feishu bot)"); }

Reply post(const QUrl& url, const Headers& headers, const QByteArray& body, int timeout_ms) {
    return wait_for(thread_manager().post(make_request(url, headers, timeout_ms), body));
}

Reply send(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body,
           int timeout_ms) {
    return wait_for(thread_manager().sendCustomRequest(make_request(url, headers, timeout_ms), verb, body));
}

Reply post_multipart(const QUrl& url, const Headers& headers, QHttpMultiPart* multipart, int timeout_ms) {
    QNetworkReply* reply = thread_manager().post(make_request(url, headers, timeout_ms), multipart);
    multipart->setParent(reply);
    return wait_for(reply);
}

bool is_transient(const Reply& reply) {
    return reply.status == 0 || reply.status == 429 || reply.status >= 500;
}

bool json_object(const QByteArray& body, QJsonObject& out) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    out = doc.object();
    return true;
}

QString describe_failure(const Reply& reply) {
    if (!reply.error.isEmpty()) return reply.error;
    return QStringLiteral("HTTP %1：应答不是 JSON").arg(reply.status);
}

}  // namespace feishu_http
