#pragma once
// Blocking HTTP for the platform client, usable from any thread: each call runs its own event
// loop. The body is read whatever the status, since refusals carry JSON with 4xx/5xx.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QHttpMultiPart;

namespace feishu_http {

struct Reply {
    int status = 0;
    QByteArray body;
    QString error;  // transport failure (no answer at all); empty otherwise
};

// Worth another try later: no answer, the platform's rate limit (HTTP 429) or a server fault (5xx).
bool is_transient(const Reply& reply);

using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray user_agent();
Reply post(const QUrl& url, const Headers& headers, const QByteArray& body, int timeout_ms = 30000);
// Any verb with a body (PATCH for message updates).
Reply send(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body,
           int timeout_ms = 30000);
// Takes ownership of `multipart`.
Reply post_multipart(const QUrl& url, const Headers& headers, QHttpMultiPart* multipart,
                     int timeout_ms = 60000);

// The body as a JSON object; false when it is none.
bool json_object(const QByteArray& body, QJsonObject& out);
// A transport message for a reply whose body is not JSON.
QString describe_failure(const Reply& reply);

}  // namespace feishu_http
