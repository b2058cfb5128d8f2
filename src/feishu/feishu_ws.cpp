/*
 * Keeps a WebSocket to the platform open and turns the frames it brings into handler calls.
 * WsClient::start() builds a Session on the calling thread, and its event loop drives a cycle:
 * attempt() asks the endpoint for a URL and opens the socket, on_connected() starts the pings, and
 * on_closed() leads through schedule_retry() back to attempt(). An incoming data frame passes from
 * on_frame() through the fragment joiner to dispatch() and returns to the platform in
 * acknowledge(). Other threads touch the shared WsClientState only through the mutex-guarded stop
 * request and the two atomic counters; the rest belongs to the session's thread.
 */
#include "feishu_ws.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "feishu_api.h"
#include "feishu_http.h"
#include "ws_fragments.h"
#include "ws_frame.h"

namespace feishu {

void log_to_stdout(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Redirected output is usually block-buffered, so without the flush the lines would show up
    // late or be lost in a crash.
    std::fflush(stdout);
}

namespace {

constexpr int SYSTEM_BUSY_CODE = 1;
constexpr int FORBIDDEN_CODE = 403;
constexpr int AUTH_FAILED_CODE = 514;
constexpr int INTERNAL_ERROR_CODE = 1000040343;
constexpr int ENDPOINT_TIMEOUT_MS = 15000;
// Larger messages close the connection (Qt's own default is about 2 GiB).
constexpr qint64 MAX_INCOMING_MESSAGE = 16 * 1024 * 1024;
// A repeated kind of bad frame is logged at most once in this time.
constexpr qint64 BAD_FRAME_LOG_INTERVAL_MS = 60000;
const QString EVENT_MESSAGE_RECEIVE = QStringLiteral("im.message.receive_v1");
const QString EVENT_CARD_ACTION = QStringLiteral("card.action.trigger");

// The platform's intervals, each held to a sane range so that a wrong value can neither stop the
// pings, spin the reconnect loop nor end the worker.
struct ClientConfig {
    int reconnect_count = -1;  // -1: forever
    int reconnect_interval = 120;
    int reconnect_nonce = 30;
    int ping_interval = 120;

    // Runs for the endpoint's answer and again for pongs. A missing or non-numeric key leaves its
    // field as it was, so a partial object changes only what it names.
    void adopt(const QJsonObject& object) {
        auto seconds = [&](const char* key, int& field, double low, double high) {
            const QJsonValue value = object.value(QLatin1String(key));
            // The clamp comes before the cast because converting an out-of-range double to int is
            // undefined. A PingInterval of 1 becomes 5, and 90.7 becomes 90.
            if (value.isDouble()) field = int(std::clamp(value.toDouble(), low, high));
        };
        seconds("PingInterval", ping_interval, 5, 600);
        seconds("ReconnectInterval", reconnect_interval, 1, 600);
        seconds("ReconnectNonce", reconnect_nonce, 0, 600);
        const QJsonValue count = object.value(QStringLiteral("ReconnectCount"));
        if (count.isDouble()) {
            // Zero, negative or absurd: keep trying while the worker runs.
            const double value = count.toDouble();
            // 3.9 gives 3 retries, while 0, -5 and 2000000 give -1, which schedule_retry() takes
            // as no limit.
            reconnect_count = value >= 1 && value <= 1e6 ? int(value) : -1;
        }
    }
};

// Network error texts may quote the address; never let its query (credentials) reach the log.
QString without_query(QString text) {
    // Cuts from a question mark to the next white space: "host/p?a=1 refused" becomes "host/p?…
    // refused", so the words after the address survive.
    static const QRegularExpression query(QStringLiteral("\\?\\S*"));
    return text.replace(query, QStringLiteral("?…"));
}

// A missing key gives an undefined value whose toObject() is empty, so the later lookups miss too
// and the result is an empty text. A last value that is not a string, such as a number, also gives
// an empty text.
QString text_at(const QJsonObject& object, std::initializer_list<const char*> path) {
    QJsonObject current = object;
    QJsonValue value;
    for (const char* key : path) {
        value = current.value(QLatin1String(key));
        current = value.toObject();
    }
    return value.toString();
}

MessageEvent to_message_event(const QJsonObject& raw) {
    MessageEvent event;
    event.raw = raw;
    event.event_id = text_at(raw, {"header", "event_id"});
    event.message_id = text_at(raw, {"event", "message", "message_id"});
    event.chat_id = text_at(raw, {"event", "message", "chat_id"});
    event.chat_type = text_at(raw, {"event", "message", "chat_type"});
    event.message_type = text_at(raw, {"event", "message", "message_type"});
    event.content = text_at(raw, {"event", "message", "content"});
    event.sender_type = text_at(raw, {"event", "sender", "sender_type"});
    event.sender_open_id = text_at(raw, {"event", "sender", "sender_id", "open_id"});
    return event;
}

// One line per kind of trouble and minute, with the count of those left out meanwhile.
class ThrottledLog {
  public:
    // The throttle is keyed by `kind`, so callers must pass a fixed text there and put sizes or
    // reasons in `detail`; a varying kind would get past the limit and grow the table.
    void note(const LogSink& log, const QString& kind, const QString& detail) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        Entry& entry = entries_[kind];
        // A last_ms of 0 marks a new entry, so the first trouble of a kind is logged at once. With
        // troubles at 0, 10, 20 and 70 s, the lines at 0 and 70 s are written and the second one
        // reports 2 left out.
        if (entry.last_ms != 0 && now - entry.last_ms < BAD_FRAME_LOG_INTERVAL_MS) {
            ++entry.suppressed;
            return;
        }
        QString line = QStringLiteral("飞书长连接：%1（%2）").arg(kind, detail);
        if (entry.suppressed > 0) line += QStringLiteral("，此前 1 分钟内另有 %1 次").arg(entry.suppressed);
        // The minute runs from the last line written, not from the last trouble, so a steady
        // stream of bad frames still shows up regularly.
        entry = Entry{now, 0};
        log(line);
    }

  private:
    struct Entry {
        qint64 last_ms = 0;
        int suppressed = 0;
    };
    QHash<QString, Entry> entries_;
};

CardActionEvent to_card_action(const QJsonObject& raw) {
    CardActionEvent event;
    event.raw = raw;
    event.event_id = text_at(raw, {"header", "event_id"});
    event.operator_open_id = text_at(raw, {"event", "operator", "open_id"});
    event.action_tag = text_at(raw, {"event", "action", "tag"});
    // Walked by hand because text_at() returns only texts. A value that is not an object becomes
    // an empty one here but can still be read from `raw`.
    event.action_value = raw.value(QStringLiteral("event"))
                             .toObject()
                             .value(QStringLiteral("action"))
                             .toObject()
                             .value(QStringLiteral("value"))
                             .toObject();
    event.open_message_id = text_at(raw, {"event", "context", "open_message_id"});
    event.open_chat_id = text_at(raw, {"event", "context", "open_chat_id"});
    event.token = text_at(raw, {"event", "token"});
    return event;
}

// What a handler made of one event or callback: the acknowledgement's code and, for a callback,
// its answer.
struct Handled {
    int code = 200;
    QJsonObject answer;
};

}  // namespace

// Kept outside WsClient::Impl because Impl is private to WsClient and Session, a separate class,
// needs a reference to the same data.
struct WsClientState {
    QString app_id;
    QString app_secret;
    QString domain;
    MessageHandler handler;
    LogSink log;
    WsOptions options;

    std::mutex mutex;  // guards running and stop_requested
    class Session* running = nullptr;
    bool stop_requested = false;
    // Written by publish_backlog() on the session's thread and read from any thread. They are two
    // separate atomics, so a reader may see one updated before the other.
    std::atomic<qsizetype> fragment_sets{0};
    std::atomic<qsizetype> fragment_bytes{0};
};

struct WsClient::Impl : WsClientState {};

// One run of start(): lives on the calling thread and ends when its loop quits.
class Session {
  public:
    // The timers and the socket get the thread that constructs the session, so that same thread
    // must call run(). The intervals from the options hold until the first adopt().
    explicit Session(WsClientState& owner) : d_(owner) {
        config_.reconnect_interval = std::clamp(owner.options.reconnect_interval_s, 1, 600);
        config_.reconnect_nonce = std::clamp(owner.options.reconnect_nonce_s, 0, 600);
        ping_timer_.setSingleShot(false);
        retry_timer_.setSingleShot(true);
        upgrade_timer_.setSingleShot(true);
        silence_timer_.setSingleShot(true);
        socket_.setMaxAllowedIncomingMessageSize(quint64(MAX_INCOMING_MESSAGE));
        socket_.setMaxAllowedIncomingFrameSize(quint64(MAX_INCOMING_MESSAGE));
        QObject::connect(&ping_timer_, &QTimer::timeout, &context_, [this] { send_ping(); });
        QObject::connect(&retry_timer_, &QTimer::timeout, &context_, [this] { attempt(); });
        QObject::connect(&upgrade_timer_, &QTimer::timeout, &context_, [this] {
            lose_connection(QStringLiteral("飞书长连接失败：%1 秒内未完成连接")
                                .arg(d_.options.upgrade_timeout_ms / 1000.0, 0, 'f', 0));
        });
        QObject::connect(&silence_timer_, &QTimer::timeout, &context_, [this] {
            lose_connection(QStringLiteral("飞书长连接：%1 秒内没有收到平台的任何消息，视为连接已断开")
                                .arg(2 * config_.ping_interval));
        });
        QObject::connect(&socket_, &QWebSocket::connected, &context_, [this] { on_connected(); });
        QObject::connect(&socket_, &QWebSocket::disconnected, &context_, [this] { on_closed(); });
        // A connect that fails can report an error without a disconnect, so this path also ends in
        // on_closed(). If both signals come, socket_live_ turns the second into a no-op; an error
        // on a socket still in another state is left to the disconnected signal.
        QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &context_,
                         [this](QAbstractSocket::SocketError) {
                             if (socket_.state() == QAbstractSocket::UnconnectedState) on_closed();
                         });
        QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, &context_,
                         [this](const QByteArray& bytes) { on_frame(bytes); });
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &context_, [this](const QString&) {
            // Even an unusable message shows that the peer is alive, so it restarts the silence
            // watch before being dropped.
            heard();
            bad_frames_.note(d_.log, QStringLiteral("忽略了文本消息"), QStringLiteral("平台只发二进制帧"));
        });
    }

    QObject* context() { return &context_; }

    void run() {
        // Queued so that the first attempt runs inside the loop: a quit() from fail() before
        // exec() would have no effect and start() would hang.
        QTimer::singleShot(0, &context_, [this] { attempt(); });
        loop_.exec();
        stop_timers();
        socket_.abort();
        set_state(ConnectionState::Stopped);
        // Thrown only after the socket is closed and Stopped has been reported, so on_state learns
        // of the end before the caller of start() does.
        if (fatal_) throw FeishuError(*fatal_);
    }

    void stop() {
        // Set first because abort() can emit disconnected right away, and on_closed() would
        // otherwise schedule a new connection.
        stopping_ = true;
        stop_timers();
        socket_.abort();
        loop_.quit();
    }

  private:
    void set_state(ConnectionState state) {
        // state_ starts out empty, so the very first Connecting is reported too. After a loss both
        // on_closed() and attempt() set Connecting; this check drops the second.
        if (state_ == state) return;
        state_ = state;
        if (d_.options.on_state) d_.options.on_state(state);
    }

    void stop_timers() {
        ping_timer_.stop();
        retry_timer_.stop();
        upgrade_timer_.stop();
        silence_timer_.stop();
    }

    // One try in two stages: an HTTP request for the socket's address, then the WebSocket upgrade.
    // Unless the session is stopping, each way out leaves a retry pending, the loop quitting or
    // the socket opening; a new exit must do the same or the client would sit idle.
    void attempt() {
        if (stopping_) return;
        waiting_ = false;
        set_state(ConnectionState::Connecting);
        d_.log(QStringLiteral("飞书长连接：正在连接…"));
        QJsonObject body{{QStringLiteral("AppID"), d_.app_id}, {QStringLiteral("AppSecret"), d_.app_secret}};
        const auto reply =
            feishu_http::post(QUrl(d_.domain + QStringLiteral("/callback/ws/endpoint")),
                              {{"Content-Type", "application/json; charset=utf-8"}, {"locale", "zh"}},
                              QJsonDocument(body).toJson(QJsonDocument::Compact), ENDPOINT_TIMEOUT_MS);
        // If stop() ran while the request was waiting, going on would open a socket for a session
        // that is ending.
        if (stopping_) return;
        QJsonObject answer;
        if (!feishu_http::json_object(reply.body, answer)) {
            d_.log(QStringLiteral("飞书长连接失败：%1")
                       .arg(without_query(feishu_http::describe_failure(reply))));
            schedule_retry();
            return;
        }
        // An answer without a numeric code counts as -1, a refusal, and not as success.
        const int code = answer.value(QStringLiteral("code")).toInt(-1);
        if (code != 0) {
            const QString msg =
                code == SYSTEM_BUSY_CODE && answer.value(QStringLiteral("msg")).toString().isEmpty()
                    ? QStringLiteral("system busy")
                    : answer.value(QStringLiteral("msg")).toString();
            const QString line = QStringLiteral("飞书长连接被拒绝：%1 %2").arg(code).arg(msg);
            d_.log(line);
            // Once a connection has succeeded the credentials have proved good, so the same codes
            // then fall through to the normal schedule.
            if ((code == FORBIDDEN_CODE || code == AUTH_FAILED_CODE) && !connected_once_) {
                fail(line);
            } else if (code == INTERNAL_ERROR_CODE && !internal_retry_used_) {
                // The first internal error is retried at once, without the delay and without
                // counting in attempts_. The flag is cleared only by an answer with code 0, so
                // repeated internal errors go to schedule_retry() and cannot spin.
                internal_retry_used_ = true;
                waiting_ = true;
                retry_timer_.start(0);
            } else {
                schedule_retry();
            }
            return;
        }
        internal_retry_used_ = false;
        const QJsonObject data = answer.value(QStringLiteral("data")).toObject();
        config_.adopt(data.value(QStringLiteral("ClientConfig")).toObject());
        const QUrl url(data.value(QStringLiteral("URL")).toString());
        const QUrlQuery query(url);
        bool ok = false;
        // send_ping() puts this number in its frames, so an address without a numeric service_id
        // is refused like an invalid one.
        service_id_ = query.queryItemValue(QStringLiteral("service_id")).toInt(&ok);
        if (!url.isValid() || !ok) {
            d_.log(QStringLiteral("飞书长连接失败：接入点地址无效"));
            schedule_retry();
            return;
        }
        // Must be set before open(): on_closed() and lose_connection() ignore everything while it
        // is false, so an early failure would pass unnoticed and never be retried.
        socket_live_ = true;
        upgrade_timer_.start(d_.options.upgrade_timeout_ms);
        socket_.open(url);
    }

    // Only records the message and ends the loop; run() cleans up and throws. Throwing here would
    // send the exception through Qt's event loop, which does not support that.
    void fail(const QString& message) {
        fatal_ = message;
        loop_.quit();
    }

    void schedule_retry() {
        if (stopping_ || waiting_) return;
        // With a limit of 3, three retries are scheduled and the fourth call ends the run.
        // on_connected() sets attempts_ back to 0, so each loss starts with the full number.
        if (config_.reconnect_count >= 0 && attempts_ >= config_.reconnect_count) {
            fail(QStringLiteral("飞书长连接重连 %1 次后仍未成功").arg(attempts_));
            return;
        }
        ++attempts_;
        // The first retry waits a random time so that clients cut off together do not all return
        // at once: a nonce of 30 gives 0 to 30000 ms. The upper bound is exclusive, hence the + 1,
        // which also keeps it above zero for a nonce of 0. Later retries wait the fixed interval.
        const qint64 delay_ms =
            attempts_ == 1 ? QRandomGenerator::global()->bounded(qint64(config_.reconnect_nonce) * 1000 + 1)
                           : qint64(config_.reconnect_interval) * 1000;
        d_.log(QStringLiteral("飞书长连接：%1 秒后重连").arg(double(delay_ms) / 1000.0, 0, 'f', 1));
        waiting_ = true;
        retry_timer_.start(int(delay_ms));
    }

    void on_connected() {
        upgrade_timer_.stop();
        connected_once_ = true;
        // Must come before heard() below, which does not arm the silence watch while open_ is
        // false.
        open_ = true;
        attempts_ = 0;
        d_.log(QStringLiteral("飞书长连接：已连接"));
        set_state(ConnectionState::Connected);
        // The first ping goes out now and not after a whole interval; its pong may already bring
        // new intervals through adopt_pong().
        send_ping();
        ping_timer_.start(config_.ping_interval * 1000);
        heard();
    }

    // Something arrived: the connection is alive for two more ping intervals.
    void heard() {
        // Starting a running timer discards its old deadline; with a ping interval of 120 the new
        // one is 240 s away. The open_ check keeps a late signal from arming the watch after the
        // connection has closed.
        if (open_) silence_timer_.start(2 * config_.ping_interval * 1000);
    }

    // The socket is given up on for `reason` (logged) and replaced as after a disconnect.
    void lose_connection(const QString& reason) {
        if (!socket_live_ || stopping_) return;
        d_.log(reason);
        // Set before abort(), which may run on_closed() from inside. It keeps on_closed() from
        // adding the socket's error text to an upgrade that was given up here.
        reason_logged_ = true;
        socket_.abort();
        // Covers the case where abort() emitted no signal; if it did, socket_live_ is already
        // false and this call does nothing.
        on_closed();
    }

    // The single place where a lost or failed socket is handled, whichever signal or timer noticed
    // it. The first call clears socket_live_, so one loss leads to one retry.
    void on_closed() {
        if (!socket_live_) return;
        socket_live_ = false;
        ping_timer_.stop();
        upgrade_timer_.stop();
        silence_timer_.stop();
        if (stopping_) return;
        if (open_)
            d_.log(QStringLiteral("飞书长连接：连接已断开"));
        else if (!reason_logged_)
            d_.log(QStringLiteral("飞书长连接失败：%1").arg(without_query(socket_.errorString())));
        reason_logged_ = false;
        open_ = false;
        // A half-received event is not carried over to the next connection; publishing right after
        // lets other threads see the backlog drop to zero.
        fragments_.clear();
        publish_backlog();
        set_state(ConnectionState::Connecting);
        schedule_retry();
    }

    // Nothing here waits for the pong: a peer that stops answering is noticed by silence_timer_,
    // which any incoming message restarts.
    void send_ping() {
        if (socket_.state() != QAbstractSocket::ConnectedState) return;
        WsFrame frame;
        frame.service = service_id_;
        frame.method = FRAME_METHOD_CONTROL;
        frame.headers = {{QStringLiteral("type"), QStringLiteral("ping")}};
        socket_.sendBinaryMessage(encode_frame(frame));
    }

    void on_frame(const QByteArray& bytes) {
        heard();
        const std::optional<WsFrame> frame = decode_frame(bytes);
        if (!frame) {
            bad_frames_.note(d_.log, QStringLiteral("无法解码的帧已丢弃"),
                             QStringLiteral("%1 字节").arg(bytes.size()));
            return;
        }
        const QString type = frame->header(QStringLiteral("type"));
        if (frame->method == FRAME_METHOD_CONTROL) {
            if (type == QLatin1String("pong") && frame->payload) adopt_pong(*frame->payload);
            return;
        }
        if (frame->method != FRAME_METHOD_DATA) {
            bad_frames_.note(d_.log, QStringLiteral("未知类型的帧已忽略"),
                             QStringLiteral("method %1").arg(frame->method));
            return;
        }
        // Data frames of other types are dropped without an acknowledgement.
        if (type != QLatin1String("event") && type != QLatin1String("card")) return;
        const auto joined =
            fragments_.add(frame->header(QStringLiteral("message_id")), frame->header(QStringLiteral("sum")),
                           frame->header(QStringLiteral("seq")), frame->payload.value_or(QByteArray()),
                           QDateTime::currentMSecsSinceEpoch());
        publish_backlog();
        using Outcome = FragmentJoiner::Outcome;
        // Fragments of an unfinished event get no acknowledgement; the frame that completes the
        // set carries the one for the whole event.
        if (joined.outcome == Outcome::Pending) return;
        if (joined.outcome != Outcome::Complete) {
            bad_frames_.note(d_.log, QStringLiteral("事件分片无效，已丢弃"), joined.reason);
            // The acknowledgement echoes this frame's headers, so without a message_id it would
            // not say which message failed, and none is sent.
            if (!frame->header(QStringLiteral("message_id")).isEmpty())
                acknowledge(*frame, Handled{500, {}}, 0);
            return;
        }
        QElapsedTimer clock;
        clock.start();
        // The handler runs right here on the loop's thread. Until it returns, no ping is sent, no
        // other frame is read and a queued stop() waits.
        const Handled handled = dispatch(joined.payload);
        acknowledge(*frame, handled, clock.elapsed());
    }

    void publish_backlog() {
        d_.fragment_sets = fragments_.sets();
        d_.fragment_bytes = fragments_.bytes();
    }

    void adopt_pong(const QByteArray& payload) {
        QJsonObject object;
        if (!feishu_http::json_object(payload, object)) {
            bad_frames_.note(d_.log, QStringLiteral("无法解析的 pong 已忽略"), QStringLiteral("不是 JSON"));
            return;
        }
        config_.adopt(object);
        const int interval_ms = config_.ping_interval * 1000;
        // Restarted only on a change, since start() begins the countdown anew and would put off
        // the next ping at every pong.
        if (ping_timer_.interval() != interval_ms) ping_timer_.start(interval_ms);
        // on_frame() has already called this, but with the old interval. When the interval drops
        // from 120 to 30, the watch must shrink from 240 s to 60 s.
        heard();
    }

    // Callbacks are routed by their event type, whether their frame says "card" or "event": the
    // platform's own clients take card.action.trigger from frames of either type.
    Handled dispatch(const QByteArray& payload) {
        QJsonObject raw;
        if (!feishu_http::json_object(payload, raw)) {
            bad_frames_.note(d_.log, QStringLiteral("事件不是 JSON，已丢弃"),
                             QStringLiteral("%1 字节").arg(payload.size()));
            return {500, {}};
        }
        // Handler exceptions end here, because one that escaped into Qt's event loop could bring
        // down the process instead of costing a single event.
        try {
            const QString event_type = text_at(raw, {"header", "event_type"});
            if (event_type == EVENT_MESSAGE_RECEIVE) {
                if (d_.handler) d_.handler(to_message_event(raw));
            } else if (event_type == EVENT_CARD_ACTION) {
                if (d_.options.card_handler) return {200, d_.options.card_handler(to_card_action(raw))};
            }
            // Also reached for unknown event types and when no handler is set: these are
            // acknowledged as handled, without data.
            return {200, {}};
        } catch (const std::exception& error) {
            d_.log(QStringLiteral("处理飞书事件失败：%1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            d_.log(QStringLiteral("处理飞书事件失败：未知错误"));
        }
        return {500, {}};
    }

    // The frame as received plus biz_rt, with {"code": …} and, when there is an answer, "data":
    // the answer's JSON text in Base64, as the platform's clients send it.
    void acknowledge(WsFrame frame, const Handled& handled, qint64 elapsed_ms) {
        // On a closed socket the acknowledgement is dropped, not kept for the next connection. The
        // frame is taken by value because its headers and payload are changed before it is sent
        // back.
        if (socket_.state() != QAbstractSocket::ConnectedState) return;
        frame.headers.append({QStringLiteral("biz_rt"), QString::number(elapsed_ms)});
        QJsonObject ack{{QStringLiteral("code"), handled.code}};
        // An empty answer sends just {"code":200}; the answer {"a":1} adds "data":"eyJhIjoxfQ==".
        if (!handled.answer.isEmpty())
            ack.insert(
                QStringLiteral("data"),
                QString::fromLatin1(QJsonDocument(handled.answer).toJson(QJsonDocument::Compact).toBase64()));
        frame.payload = QJsonDocument(ack).toJson(QJsonDocument::Compact);
        socket_.sendBinaryMessage(encode_frame(frame));
    }

    // Borrowed from the WsClient, which must therefore outlive its own start() call.
    WsClientState& d_;
    QObject context_;
    QWebSocket socket_{QString(), QWebSocketProtocol::VersionLatest};
    QTimer ping_timer_;
    QTimer retry_timer_;
    QTimer upgrade_timer_;
    QTimer silence_timer_;
    QEventLoop loop_;
    ClientConfig config_;
    FragmentJoiner fragments_;
    ThrottledLog bad_frames_;
    std::optional<ConnectionState> state_;
    int service_id_ = 0;
    // Retries scheduled since the last successful connection.
    int attempts_ = 0;
    bool connected_once_ = false;
    bool internal_retry_used_ = false;
    // True while retry_timer_ holds a pending attempt, so that several failure reports cannot
    // schedule several retries.
    bool waiting_ = false;
    // True from the finished upgrade until the loss; on_closed() uses it to tell a lost connection
    // from a failed connect.
    bool open_ = false;
    // True from just before open() until on_closed() has taken note of the end, so unlike open_ it
    // covers the upgrade too.
    bool socket_live_ = false;
    bool reason_logged_ = false;
    bool stopping_ = false;
    std::optional<QString> fatal_;
};

WsClient::WsClient(const QString& app_id, const QString& app_secret, MessageHandler handler, LogSink log,
                   const QString& domain, WsOptions options)
    : d_(std::make_unique<Impl>()) {
    d_->app_id = app_id;
    d_->app_secret = app_secret;
    d_->domain = domain.isEmpty() ? feishu_domain() : checked_domain(domain);
    d_->handler = std::move(handler);
    // An empty sink is replaced, so the session can call log without checking it.
    d_->log = log ? std::move(log) : LogSink(log_to_stdout);
    d_->options = std::move(options);
    // A timeout of 0 would fire almost at once and give up each socket before its upgrade could
    // finish.
    d_->options.upgrade_timeout_ms = std::max(1000, d_->options.upgrade_timeout_ms);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
WsClient::~WsClient() = default;

void WsClient::start() {
    Session session(*d_);
    {
        std::lock_guard lock(d_->mutex);
        // A stop() that came before the session was registered is used up here: this call returns
        // without connecting, and the next start() runs normally.
        if (d_->stop_requested) {
            d_->stop_requested = false;
            return;
        }
        d_->running = &session;
    }
    // Declared after `session`, so it is destroyed first, also when run() throws: `running` is
    // cleared before the session it points to is gone.
    struct Clear {
        WsClientState& d;
        ~Clear() {
            std::lock_guard lock(d.mutex);
            d.running = nullptr;
            d.stop_requested = false;
        }
    } clear{*d_};
    session.run();
}

void WsClient::stop() {
    // Held while the call is queued as well: Clear needs the same mutex, so the session cannot be
    // destroyed in between. With no run in progress the request stays set and ends the next
    // start().
    std::lock_guard lock(d_->mutex);
    d_->stop_requested = true;
    // The queued call is dropped if the session (and its context object) is gone by then.
    if (Session* session = d_->running)
        QMetaObject::invokeMethod(
            session->context(), [session] { session->stop(); }, Qt::QueuedConnection);
}

qsizetype WsClient::pending_fragment_sets() const { return d_->fragment_sets; }
qsizetype WsClient::pending_fragment_bytes() const { return d_->fragment_bytes; }

}  // namespace feishu
