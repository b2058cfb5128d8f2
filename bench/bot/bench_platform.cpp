/*
 * Imitates on loopback the server side of a chat bot API: HTTP calls give out tokens and a
 * WebSocket address, chat events go out over that socket as binary frames, and messages, files and
 * card edits come in over HTTP. BenchPlatform faces the bench, while a PlatformCore in its own
 * thread owns the servers and sockets; calls into it block until that thread has run them. What
 * the client does is gathered in one Record, written under the owner's mutex and handed out as a
 * copy. A client has to open its socket before a pushed message can reach it.
 */
#include "bench_platform.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>

namespace bench {
namespace {

// Goes into the socket address handed out and into each frame; accept_ws turns away a socket that
// doesn't bring it back.
constexpr int SERVICE_ID = 7;
// Counted for each card separately, over a sliding second.
constexpr int UPDATES_PER_SECOND = 5;
// The whole app's card updates, as the platform limits them.
constexpr int APP_UPDATES_PER_SECOND = 50;
// Checked together with the per-second limit; whichever is reached first refuses the update.
constexpr int APP_UPDATES_PER_MINUTE = 1000;
// Sent for the app-wide limit only; a card updated too often gets 230020 instead.
constexpr int RATE_LIMIT_CODE = 99991400;
// In bytes, 30720, and measured on the whole request body rather than on the card's content alone.
constexpr qsizetype CARD_LIMIT = 30 * 1024;

// Wall-clock seconds since the epoch, so the recorded times can be set beside system-clock times
// taken elsewhere.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Two hex digits for each random byte: hex_id(16) is 32 characters long. The array may start
// uninitialized because the loop writes each byte.
QString hex_id(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw) c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// --- proto2 Frame, by hand ---------------------------------------------------------------------

void put_varint(QByteArray& out, quint64 n) {
    // Seven bits at a time, lowest first, with the high bit set on all bytes but the last: 300
    // becomes AC 02. The test comes at the end so that 0 still writes one byte.
    do {
        const quint8 low = n & 0x7F;
        n >>= 7;
        out.append(char(n ? (low | 0x80) : low));
    } while (n);
}

void put_bytes(QByteArray& out, int field, const QByteArray& data) {
    // The key is the field number shifted by three plus wire type 2, length-delimited: field 5
    // gives 42.
    put_varint(out, quint64(field) << 3 | 2);
    put_varint(out, quint64(data.size()));
    out.append(data);
}

QByteArray encode_frame(quint64 seq, int method, const QList<QPair<QByteArray, QByteArray>>& headers,
                        const QByteArray& payload) {
    QByteArray out;
    // Position decides the field number: entry i is written as field i + 1, so the method must
    // stay fourth, where accept_ws looks for it.
    const quint64 numbers[] = {seq, seq + 1000, SERVICE_ID, quint64(method)};
    for (int i = 0; i < 4; ++i) {
        put_varint(out, quint64(i + 1) << 3);
        put_varint(out, numbers[i]);
    }
    for (const auto& [key, value] : headers) {
        // Each header is a message of its own, key in field 1 and value in field 2. It is built
        // apart first because its length has to precede it in the frame.
        QByteArray header;
        put_bytes(header, 1, key);
        put_bytes(header, 2, value);
        put_bytes(out, 5, header);
    }
    put_bytes(out, 8, payload);
    return out;
}

// Moves `i` past the bytes it reads, even when it fails. False means the input ended inside the
// number or ten bytes went by without a last one.
bool read_varint(const QByteArray& in, qsizetype& i, quint64& n) {
    n = 0;
    for (int shift = 0; i < in.size() && shift < 64; shift += 7) {
        const quint8 b = quint8(in[i++]);
        n |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The fields of one message: number -> varint value or bytes. False for bytes that are no message.
bool read_fields(const QByteArray& in, const std::function<void(int, quint64, const QByteArray&)>& field) {
    // Fields are handed over as they are read, so a caller may have received some before the
    // result turns out false; accept_ws therefore acts only after checking it.
    qsizetype i = 0;
    while (i < in.size()) {
        quint64 key = 0, value = 0;
        if (!read_varint(in, i, key)) return false;
        if ((key & 7) == 0) {
            if (!read_varint(in, i, value)) return false;
            field(int(key >> 3), value, {});
        } else if ((key & 7) == 2) {
            // The length is compared with what remains, unsigned, before it is cast or used, so an
            // oversized one can neither turn negative nor run past the end.
            if (!read_varint(in, i, value) || value > quint64(in.size() - i)) return false;
            field(int(key >> 3), 0, in.mid(i, qsizetype(value)));
            i += qsizetype(value);
        } else {
            // Other wire types, the fixed-width ones among them, end the parse and fail the whole
            // message.
            return false;
        }
    }
    return true;
}

// --- HTTP ----------------------------------------------------------------------------------------

struct Request {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

// The HTTP status and the "code" inside the body are separate: a refusal may travel with status
// 200, as the endpoint call's does.
struct Response {
    int status = 200;
    QJsonObject body;
};

Response refuse(int code, const QString& message, int status = 400) {
    return {status, {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}}};
}

// One request taken from the front of `buffer` once it is complete.
std::optional<Request> take_request(QByteArray& buffer) {
    // Until a request is complete this returns nothing and leaves the buffer as it was; the next
    // call parses again from the start, with more bytes.
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0) return std::nullopt;
    // Splitting at the line feed leaves a carriage return at the end of each line, which trimmed()
    // takes off.
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QString target = QString::fromUtf8(first.value(1));
    // For "/a?x=1" the path is "/a" and the query "x=1".
    request.path = target.section(QLatin1Char('?'), 0, 0);
    request.query = QUrlQuery(target.section(QLatin1Char('?'), 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    qsizetype at = head_end + 4;
    if (request.headers.value("transfer-encoding").toLower() == "chunked") {
        for (;;) {
            const qsizetype line_end = buffer.indexOf("\r\n", at);
            if (line_end < 0) return std::nullopt;
            // The chunk size is hexadecimal and may be followed by an extension after a semicolon:
            // "1a;x" is 26 bytes.
            const qsizetype size = buffer.mid(at, line_end - at).split(';').first().toLongLong(nullptr, 16);
            if (buffer.size() < line_end + 2 + size + 2) return std::nullopt;
            request.body += buffer.mid(line_end + 2, size);
            // Steps over the line end after the size, the data and the line end after the data.
            // With the size line ending at 102 and 26 bytes of data, the next chunk starts at 132.
            at = line_end + 2 + size + 2;
            // Tested only after `at` has moved, so the closing empty chunk leaves the buffer too.
            if (size == 0) break;
        }
    } else {
        // A missing header reads as 0, which makes a request without a body complete at its blank
        // line.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (buffer.size() < at + length) return std::nullopt;
        request.body = buffer.mid(at, length);
        at += length;
    }
    // Bytes after this request stay in the buffer as the start of the next one.
    buffer.remove(0, at);
    return request;
}

}  // namespace

// Lives in the platform's thread: the HTTP and WebSocket servers and their connections.
class PlatformCore : public QObject {
  public:
    explicit PlatformCore(BenchPlatform& owner) : owner_(owner) {}

    // Has to run in the platform's thread, not in the constructor: the servers are children of
    // this object and must be created in the thread it lives in. Returns the HTTP port, or 0 if
    // either server can't listen; clients learn the WebSocket port from the endpoint call.
    quint16 listen() {
        http_ = new QTcpServer(this);
        ws_ = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this);
        // Port 0 lets the system pick a free one, so several runs don't collide.
        if (!http_->listen(QHostAddress::LocalHost, 0) || !ws_->listen(QHostAddress::LocalHost, 0)) return 0;
        // One signal may stand for several waiting connections, so each handler takes them until
        // none is left.
        connect(http_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = http_->nextPendingConnection()) accept_http(socket);
        });
        connect(ws_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = ws_->nextPendingConnection()) accept_ws(socket);
        });
        return http_->serverPort();
    }

    // Builds the event, wraps it in a frame and sends that to each open socket. With no socket
    // open nothing is sent and nothing is kept for later, yet a time still comes back.
    double push_message(const QString& chat_id, const QString& text) {
        const QString now = QString::number(qint64(now_seconds() * 1000));
        // The message's "content" is itself JSON held in a string, so the receiver has to parse
        // twice to get at the text.
        const QJsonObject event{
            {QStringLiteral("schema"), QStringLiteral("2.0")},
            {QStringLiteral("header"),
             QJsonObject{{QStringLiteral("event_id"), hex_id(16)},
                         {QStringLiteral("event_type"), QStringLiteral("im.message.receive_v1")},
                         {QStringLiteral("create_time"), now},
                         {QStringLiteral("token"), QString()},
                         {QStringLiteral("app_id"), BenchPlatform::app_id()},
                         {QStringLiteral("tenant_key"), QStringLiteral("fake_tenant")}}},
            {QStringLiteral("event"),
             QJsonObject{
                 {QStringLiteral("sender"),
                  QJsonObject{{QStringLiteral("sender_id"),
                               QJsonObject{{QStringLiteral("union_id"), QStringLiteral("on_") + hex_id(8)},
                                           {QStringLiteral("user_id"), QStringLiteral("u1")},
                                           {QStringLiteral("open_id"), QStringLiteral("ou_fake_user")}}},
                              {QStringLiteral("sender_type"), QStringLiteral("user")},
                              {QStringLiteral("tenant_key"), QStringLiteral("fake_tenant")}}},
                 {QStringLiteral("message"),
                  QJsonObject{{QStringLiteral("message_id"), QStringLiteral("om_") + hex_id(16)},
                              {QStringLiteral("root_id"), QString()},
                              {QStringLiteral("parent_id"), QString()},
                              {QStringLiteral("create_time"), now},
                              {QStringLiteral("chat_id"), chat_id},
                              {QStringLiteral("chat_type"), QStringLiteral("p2p")},
                              {QStringLiteral("message_type"), QStringLiteral("text")},
                              {QStringLiteral("content"),
                               QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("text"), text}})
                                                     .toJson(QJsonDocument::Compact))},
                              {QStringLiteral("mentions"), QJsonArray()}}}}}};
        ++seq_;
        // Names the frame, not the chat message, which has its own "om_" id. The client's
        // acknowledgement carries it back, and frame_chats_ turns it into the chat.
        const QByteArray frame_id = hex_id(10).toLatin1();
        frame_chats_.insert(frame_id, chat_id);
        const QByteArray frame = encode_frame(seq_, 1,
                                              {{"type", "event"},
                                               {"message_id", frame_id},
                                               {"sum", "1"},
                                               {"seq", "0"},
                                               {"trace_id", hex_id(8).toLatin1()}},
                                              QJsonDocument(event).toJson(QJsonDocument::Compact));
        // Taken before the first send, so a delay counted from it includes the sending.
        const double sent_at = now_seconds();
        for (QWebSocket* socket : std::as_const(sockets_)) {
            socket->sendBinaryMessage(frame);
            // Writes the frame out now instead of waiting for the event loop to get to it.
            socket->flush();
        }
        return sent_at;
    }

  private:
    void accept_http(QTcpSocket* socket) {
        // The connection stays open after an answer; the socket is deleted once the client hangs
        // up.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // One buffer for each connection, kept alive by the handler that captures it, since a
        // request may arrive in several reads.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A single read can complete more than one request; they are answered in order, and an
            // unfinished one waits for the next read.
            while (const std::optional<Request> request = take_request(*buffer)) {
                const Response response = answer(*request);
                const QByteArray body = QJsonDocument(response.body).toJson(QJsonDocument::Compact);
                // Content-Length counts the encoded bytes, which is how a client finds the end of
                // an answer on a connection that stays open.
                socket->write("HTTP/1.1 " + QByteArray::number(response.status) +
                              " Status\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
            }
        });
    }

    // Admits only a socket whose address carries the service id and some device id, as the one
    // from the endpoint call does. After that it handles two kinds of frame: acknowledgements of
    // pushed events, and pings.
    void accept_ws(QWebSocket* socket) {
        const QUrlQuery query(socket->requestUrl());
        if (query.queryItemValue(QStringLiteral("service_id")) != QString::number(SERVICE_ID) ||
            query.queryItemValue(QStringLiteral("device_id")).isEmpty()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            return;
        }
        // The set changes first and the published count follows, both here and on disconnect.
        sockets_.insert(socket);
        set_open_sockets();
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            sockets_.remove(socket);
            set_open_sockets();
            socket->deleteLater();
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray& bytes) {
            // Read before parsing and before waiting for the mutex, so neither makes an
            // acknowledgement look late.
            const double at = now_seconds();
            int method = -1;
            bool ping = false;
            QByteArray frame_id;
            const bool whole = read_fields(bytes, [&](int field, quint64 value, const QByteArray& data) {
                if (field == 4) method = int(value);
                if (field != 5) return;
                QByteArray key, header_value;
                // Within a header, field 1 is the key and whatever else comes is taken as the
                // value.
                read_fields(data,
                            [&](int f, quint64, const QByteArray& d) { (f == 1 ? key : header_value) = d; });
                if (key == "type" && header_value == "ping") ping = true;
                if (key == "message_id") frame_id = header_value;
            });
            // Counts as an acknowledgement only with method 1 and the id of a frame sent from
            // here. The id isn't forgotten afterwards, so with two sockets open each one's answer
            // is recorded.
            if (whole && method == 1 && frame_chats_.contains(frame_id)) {
                const std::lock_guard lock(owner_.mutex_);
                owner_.record_.frame_acks.push_back({frame_chats_.value(frame_id), at});
            }
            if (!whole || method != 0 || !ping) return;
            // The pong carries the client settings again, the same ones the endpoint call gave.
            socket->sendBinaryMessage(encode_frame(
                0, 0, {{"type", "pong"}}, QJsonDocument(client_config()).toJson(QJsonDocument::Compact)));
        });
    }

    static QJsonObject client_config() {
        return {{QStringLiteral("ReconnectCount"), -1},
                {QStringLiteral("ReconnectInterval"), 120},
                {QStringLiteral("ReconnectNonce"), 30},
                {QStringLiteral("PingInterval"), 120}};
    }

    // The set itself belongs to this thread; other threads see only the number copied into the
    // record under the lock.
    void set_open_sockets() {
        const std::lock_guard lock(owner_.mutex_);
        owner_.record_.open_sockets = int(sockets_.size());
    }

    // "Bearer " is seven characters long, hence mid(7). Any token given out during this run is
    // accepted, however old.
    bool bearer_ok(const Request& request) const {
        const QByteArray auth = request.headers.value("authorization");
        return auth.startsWith("Bearer ") && tokens_.contains(QString::fromLatin1(auth.mid(7)));
    }

    Response answer(const Request& request) {
        // Comes first so that it covers each im call, uploads included. The token and endpoint
        // calls lie outside this path, as a client has no token when it asks for one.
        if (request.path.startsWith(QStringLiteral("/open-apis/im/")) && !bearer_ok(request))
            return refuse(
                99991663,
                QStringLiteral(
                    "Invalid access token for authorization. Please make a request with token attached."));
        if (request.method == "POST" && request.path == QStringLiteral("/open-apis/im/v1/files")) {
            if (!request.headers.value("content-type").startsWith("multipart/form-data") ||
                request.body.isEmpty())
                return refuse(99992402, QStringLiteral("multipart/form-data required"));
            // Only the key is kept, not the file; create_message takes a file message only if its
            // key is known here.
            const QString key = QStringLiteral("file_v3_") + hex_id(12);
            file_keys_.insert(key);
            return {200,
                    {{QStringLiteral("code"), 0},
                     {QStringLiteral("msg"), QStringLiteral("success")},
                     {QStringLiteral("data"), QJsonObject{{QStringLiteral("file_key"), key}}}}};
        }
        // Every other call carries JSON (an upload's body is the file, and is not read as JSON).
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (request.method == "POST" &&
            request.path == QStringLiteral("/open-apis/auth/v3/tenant_access_token/internal")) {
            if (body.value(QStringLiteral("app_id")).toString() != BenchPlatform::app_id() ||
                body.value(QStringLiteral("app_secret")).toString() != BenchPlatform::app_secret())
                return refuse(10014, QStringLiteral("app secret invalid"));
            // Each call adds a new token and leaves the earlier ones valid.
            const QString token = QStringLiteral("t-") + hex_id(12);
            tokens_.insert(token);
            return {200,
                    {{QStringLiteral("code"), 0},
                     {QStringLiteral("msg"), QStringLiteral("ok")},
                     {QStringLiteral("tenant_access_token"), token},
                     {QStringLiteral("expire"), 7200}}};
        }
        if (request.method == "POST" && request.path == QStringLiteral("/callback/ws/endpoint")) {
            // This refusal has HTTP status 200, so a client that looks at the status alone would
            // take it for success.
            if (body.value(QStringLiteral("AppID")).toString() != BenchPlatform::app_id() ||
                body.value(QStringLiteral("AppSecret")).toString() != BenchPlatform::app_secret())
                return refuse(514, QStringLiteral("auth failed"), 200);
            // accept_ws checks the service id and the presence of a device id; the other
            // parameters are not looked at again.
            const QString url =
                QStringLiteral(
                    "ws://127.0.0.1:%1/ws/"
                    "v2?fpid=493&aid=552564&device_id=%2&access_key=%3&service_id=%4&ticket=%5")
                    .arg(ws_->serverPort())
                    .arg(hex_id(8), hex_id(8))
                    .arg(SERVICE_ID)
                    .arg(hex_id(8));
            return {
                200,
                {{QStringLiteral("code"), 0},
                 {QStringLiteral("msg"), QStringLiteral("ok")},
                 {QStringLiteral("data"), QJsonObject{{QStringLiteral("URL"), url},
                                                      {QStringLiteral("ClientConfig"), client_config()}}}}};
        }
        if (request.method == "POST" && request.path == QStringLiteral("/open-apis/im/v1/messages"))
            return create_message(request, body);
        if (request.method == "PATCH" &&
            request.path.startsWith(QStringLiteral("/open-apis/im/v1/messages/")))
            return update_card(request.path.section(QLatin1Char('/'), -1), body);
        return refuse(404, QStringLiteral("not found"), 404);
    }

    Response create_message(const Request& request, const QJsonObject& body) {
        if (request.query.queryItemValue(QStringLiteral("receive_id_type")) != QStringLiteral("chat_id"))
            return refuse(99992402, QStringLiteral("field validation failed: receive_id_type"));
        const QString chat = body.value(QStringLiteral("receive_id")).toString();
        const QString type = body.value(QStringLiteral("msg_type")).toString();
        const QString content = body.value(QStringLiteral("content")).toString();
        // The content arrives as JSON text inside the JSON body. Text that doesn't parse, and an
        // object without members, both end up empty and are refused below.
        const QJsonObject parsed = QJsonDocument::fromJson(content.toUtf8()).object();
        if (chat.isEmpty() || content.isEmpty() || parsed.isEmpty())
            return refuse(99992402, QStringLiteral("field validation failed"));
        if (type == QStringLiteral("interactive") && request.body.size() > CARD_LIMIT)
            return refuse(230025, QStringLiteral("The length of the message content reaches its limit."));
        if (type == QStringLiteral("file") &&
            !file_keys_.contains(parsed.value(QStringLiteral("file_key")).toString()))
            return refuse(230001, QStringLiteral("invalid file_key"));
        if (type != QStringLiteral("text") && type != QStringLiteral("file") &&
            type != QStringLiteral("interactive"))
            return refuse(230001, QStringLiteral("invalid msg_type"));
        const QString uuid = body.value(QStringLiteral("uuid")).toString();
        // A uuid seen before gives back the id of the first message, so a client that repeats a
        // request doesn't create a second one.
        QString message_id = uuid.isEmpty() ? QString() : by_uuid_.value(uuid);
        const std::lock_guard lock(owner_.mutex_);
        // Each accepted request is recorded, repeats too: one card posted twice under the same
        // uuid leaves two entries in messages but one in cards.
        owner_.record_.messages.push_back({chat, type, content, now_seconds()});
        if (message_id.isEmpty()) {
            message_id = QStringLiteral("om_") + hex_id(16);
            if (!uuid.isEmpty()) by_uuid_.insert(uuid, message_id);
            if (type == QStringLiteral("interactive")) {
                // The size before the append is the new card's position. Cards are only ever
                // appended, so the stored index stays right.
                card_index_.insert(message_id, owner_.record_.cards.size());
                owner_.record_.cards.push_back({message_id, chat, {content}});
            }
        }
        return {200,
                {{QStringLiteral("code"), 0},
                 {QStringLiteral("msg"), QStringLiteral("success")},
                 {QStringLiteral("data"), QJsonObject{{QStringLiteral("message_id"), message_id},
                                                      {QStringLiteral("chat_id"), chat},
                                                      {QStringLiteral("msg_type"), type}}}}};
    }

    // Passes an update through the app-wide limit and then the card's own. An update refused by
    // either is recorded as refused; one with no content or for an unknown card is refused without
    // a trace in the record.
    Response update_card(const QString& message_id, const QJsonObject& body) {
        const QString content = body.value(QStringLiteral("content")).toString();
        if (content.isEmpty()) return refuse(99992402, QStringLiteral("field validation failed: content"));
        const std::lock_guard lock(owner_.mutex_);
        CardUpdate update{message_id, content, now_seconds()};
        if (!card_index_.contains(message_id)) return refuse(230001, QStringLiteral("message not found"));
        while (!app_updates_.empty() && update.time - app_updates_.front() >= 60.0) app_updates_.pop_front();
        // The list reaches back a minute, so the last second has to be counted out of it.
        const auto last_second = std::count_if(app_updates_.begin(), app_updates_.end(),
                                               [&](double at) { return update.time - at < 1.0; });
        // Tested before this update is added: with 50 already counted in the last second, the 51st
        // is refused. Refused here, it isn't added to app_updates_ and so doesn't prolong the
        // wait.
        if (last_second >= APP_UPDATES_PER_SECOND || app_updates_.size() >= APP_UPDATES_PER_MINUTE) {
            update.refused = true;
            update.app_limited = true;
            owner_.record_.updates.push_back(update);
            return refuse(RATE_LIMIT_CODE, QStringLiteral("request trigger frequency limit"), 429);
        }
        // Counted before the card's own limit is checked, so an update refused there has still
        // used up some of the app's allowance.
        app_updates_.push_back(update.time);
        // The first update of a card creates its empty list.
        std::deque<double>& recent = update_times_[message_id];
        while (!recent.empty() && update.time - recent.front() >= 1.0) recent.pop_front();
        // With updates accepted at 0.0, 0.2, 0.4, 0.6 and 0.8 s, one at 0.9 is refused; at 1.0 the
        // first has dropped out and there is room again.
        if (recent.size() >= UPDATES_PER_SECOND) {
            // app_limited is not set here, which tells this refusal in the record from an app-wide
            // one.
            update.refused = true;
            owner_.record_.updates.push_back(update);
            return refuse(
                230020,
                QStringLiteral("This message is being updated too frequently, please try again later."), 429);
        }
        recent.push_back(update.time);
        owner_.record_.updates.push_back(update);
        // Only accepted content gets here, so a card's versions are its first content followed by
        // each state the client managed to show.
        owner_.record_.cards[size_t(card_index_.value(message_id))].versions << content;
        return {200,
                {{QStringLiteral("code"), 0},
                 {QStringLiteral("msg"), QStringLiteral("success")},
                 {QStringLiteral("data"), QJsonObject()}}};
    }

    // Must outlive this object; its destructor deletes the core first.
    BenchPlatform& owner_;
    QTcpServer* http_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    // This and the tables below are used only in the platform's thread and need no lock, unlike
    // the owner's record.
    QSet<QWebSocket*> sockets_;
    QSet<QString> tokens_;
    QSet<QString> file_keys_;
    QHash<QString, QString> by_uuid_;
    // Frame id to the chat its message was pushed to.
    QHash<QByteArray, QString> frame_chats_;
    // Message id to the card's position in the record's cards.
    QHash<QString, qsizetype> card_index_;
    QHash<QString, std::deque<double>> update_times_;
    std::deque<double> app_updates_;  // every update the app-wide limit counted, last minute
    quint64 seq_ = 0;
};

BenchPlatform::BenchPlatform() {
    thread_ = new QThread;
    // Created without a parent, because Qt doesn't move an object that has one to another thread.
    core_ = new PlatformCore(*this);
    core_->moveToThread(thread_);
    thread_->start();
    // The thread must already be running, or this blocking call would never return. Because it
    // waits, port_ is set by the time the next line reads it.
    QMetaObject::invokeMethod(
        core_, [this] { port_ = core_->listen(); }, Qt::BlockingQueuedConnection);
    if (port_ == 0) throw std::runtime_error("the bench platform cannot listen");
}

BenchPlatform::~BenchPlatform() {
    // The core is deleted in its own thread, where its servers live. This has to come before
    // quit(), as the call needs a running event loop to carry it out.
    QMetaObject::invokeMethod(
        core_, [this] { delete core_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    // A QThread must have finished before it is deleted.
    thread_->wait();
    delete thread_;
}

QString BenchPlatform::domain() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

double BenchPlatform::push_message(const QString& chat_id, const QString& text) {
    double sent_at = 0;
    // Waits for the platform's thread, so calling it from that thread would deadlock.
    QMetaObject::invokeMethod(
        core_, [&] { sent_at = core_->push_message(chat_id, text); }, Qt::BlockingQueuedConnection);
    return sent_at;
}

// The copy is made under the lock, so the caller can read it at leisure while the platform goes on
// recording.
Record BenchPlatform::record() const {
    const std::lock_guard lock(mutex_);
    return record_;
}

// Looks at a fresh copy of the record about every 50 ms, so `check` runs in the caller's thread
// without holding the lock.
bool BenchPlatform::wait_until(const std::function<bool(const Record&)>& check, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check(record())) return true;
        QThread::msleep(50);
    }
    // One last look, for what arrived during the final sleep; with a timeout of 0 it is the only
    // one.
    return check(record());
}

}  // namespace bench
