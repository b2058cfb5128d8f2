#include "feishu_ws.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QMap>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <cstdio>
#include <mutex>
#include <optional>

#include "feishu_api.h"
#include "feishu_http.h"
#include "ws_frame.h"

namespace feishu_bot {

void log_to_stdout(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {

constexpr int INTERNAL_ERROR_CODE = 1000040343;
constexpr qint64 FRAGMENT_TTL_MS = 30000;
const QString EVENT_MESSAGE_RECEIVE = QStringLiteral("im.message.receive_v1");

struct ClientConfig {
    int reconnect_count = -1;
    int reconnect_interval = 120;
    int reconnect_nonce = 30;
    int ping_interval = 120;

    void adopt(const QJsonObject& object) {
        auto take = [&](const char* key, int& field) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isDouble()) field = value.toInt();
        };
        take("ReconnectCount", reconnect_count);
        take("ReconnectInterval", reconnect_interval);
        take("ReconnectNonce", reconnect_nonce);
        take("PingInterval", ping_interval);
    }
};

struct Fragments {
    int sum = 0;
    QMap<int, QByteArray> parts;
    qint64 first_seen_ms = 0;
};

// Network error texts may quote the address; never let its query (credentials) reach the log.
QString without_query(QString text) {
    static const QRegularExpression query(QStringLiteral("\\?\\S*"));
    return text.replace(query, QStringLiteral("?…"));
}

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

}  // namespace

struct WsClientState {
    QString app_id;
    QString app_secret;
    QString domain;
    MessageHandler handler;
    LogSink log;

    std::mutex mutex;  // guards running and stop_requested
    class Session* running = nullptr;
    bool stop_requested = false;
};

struct WsClient::Impl : WsClientState {};

// One run of start(): lives on the calling thread and ends when its loop quits.
class Session {
  public:
    explicit Session(WsClientState& owner) : d_(owner) {
        ping_timer_.setSingleShot(false);
        retry_timer_.setSingleShot(true);
        QObject::connect(&ping_timer_, &QTimer::timeout, &context_, [this] { send_ping(); });
        QObject::connect(&retry_timer_, &QTimer::timeout, &context_, [this] { attempt(); });
        QObject::connect(&socket_, &QWebSocket::connected, &context_, [this] { on_connected(); });
        QObject::connect(&socket_, &QWebSocket::disconnected, &context_, [this] { on_closed(); });
        QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &context_,
                         [this](QAbstractSocket::SocketError) {
                             if (socket_.state() == QAbstractSocket::UnconnectedState) on_closed();
                         });
        QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, &context_,
                         [this](const QByteArray& bytes) { on_frame(bytes); });
    }

    QObject* context() { return &context_; }

    void run() {
        QTimer::singleShot(0, &context_, [this] { attempt(); });
        loop_.exec();
        ping_timer_.stop();
        retry_timer_.stop();
        socket_.abort();
        if (fatal_) throw FeishuError(*fatal_);
    }

    void stop() {
        stopping_ = true;
        ping_timer_.stop();
        retry_timer_.stop();
        socket_.abort();
        loop_.quit();
    }

  private:
    void attempt() {
        if (stopping_) return;
        waiting_ = false;
        d_.log(QStringLiteral("飞书长连接：正在连接…"));
        QJsonObject body{{QStringLiteral("AppID"), d_.app_id}, {QStringLiteral("AppSecret"), d_.app_secret}};
        const auto reply =
            feishu_http::post(QUrl(d_.domain + QStringLiteral("/callback/ws/endpoint")),
                              {{"Content-Type", "application/json; charset=utf-8"}, {"locale", "zh"}},
                              QJsonDocument(body).toJson(QJsonDocument::Compact));
        if (stopping_) return;
        QJsonObject answer;
        if (!feishu_http::json_object(reply.body, answer)) {
            d_.log(QStringLiteral("飞书长连接失败：%1")
                       .arg(without_query(feishu_http::describe_failure(reply))));
            schedule_retry();
            return;
        }
        const int code = answer.value(QStringLiteral("code")).toInt(-1);
        if (code != 0) {
            const QString msg = answer.value(QStringLiteral("msg")).toString();
            d_.log(QStringLiteral("飞书长连接被拒绝：%1 %2").arg(code).arg(msg));
            if (code == INTERNAL_ERROR_CODE && !internal_retry_used_) {
                internal_retry_used_ = true;
                waiting_ = true;
                retry_timer_.start(0);
            } else if (!connected_once_) {
                fail(QStringLiteral("飞书长连接被拒绝：%1 %2").arg(code).arg(msg));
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
        service_id_ = query.queryItemValue(QStringLiteral("service_id")).toInt(&ok);
        if (!url.isValid() || !ok) {
            d_.log(QStringLiteral("飞书长连接失败：接入点地址无效"));
            schedule_retry();
            return;
        }
        socket_.open(url);
    }

    void fail(const QString& message) {
        fatal_ = message;
        loop_.quit();
    }

    void schedule_retry() {
        if (stopping_ || waiting_) return;
        if (config_.reconnect_count >= 0 && attempts_ >= config_.reconnect_count) {
            fail(QStringLiteral("飞书长连接重连 %1 次后仍未成功").arg(attempts_));
            return;
        }
        ++attempts_;
        const qint64 delay_ms =
            attempts_ == 1
                ? QRandomGenerator::global()->bounded(qint64(qMax(0, config_.reconnect_nonce)) * 1000 + 1)
                : qint64(qMax(0, config_.reconnect_interval)) * 1000;
        d_.log(QStringLiteral("飞书长连接：%1 秒后重连").arg(double(delay_ms) / 1000.0, 0, 'f', 1));
        waiting_ = true;
        retry_timer_.start(int(qMin<qint64>(delay_ms, INT_MAX)));
    }

    void on_connected() {
        connected_once_ = true;
        open_ = true;
        attempts_ = 0;
        d_.log(QStringLiteral("飞书长连接：已连接"));
        send_ping();
        ping_timer_.start(qMax(1, config_.ping_interval) * 1000);
    }

    void on_closed() {
        ping_timer_.stop();
        if (stopping_ || waiting_) return;
        if (open_)
            d_.log(QStringLiteral("飞书长连接：连接已断开"));
        else
            d_.log(QStringLiteral("飞书长连接失败：%1").arg(without_query(socket_.errorString())));
        open_ = false;
        fragments_.clear();
        schedule_retry();
    }

    void send_ping() {
        if (socket_.state() != QAbstractSocket::ConnectedState) return;
        WsFrame frame;
        frame.service = service_id_;
        frame.method = FRAME_METHOD_CONTROL;
        frame.headers = {{QStringLiteral("type"), QStringLiteral("ping")}};
        socket_.sendBinaryMessage(encode_frame(frame));
    }

    void on_frame(const QByteArray& bytes) {
        const std::optional<WsFrame> frame = decode_frame(bytes);
        if (!frame) return;
        const QString type = frame->header(QStringLiteral("type"));
        if (frame->method == FRAME_METHOD_CONTROL) {
            if (type == QLatin1String("pong") && frame->payload) adopt_pong(*frame->payload);
            return;
        }
        if (type != QLatin1String("event") && type != QLatin1String("card")) return;
        const std::optional<QByteArray> payload = join(*frame);
        if (!payload) return;
        QElapsedTimer clock;
        clock.start();
        const int code = type == QLatin1String("event") ? dispatch(*payload) : 200;
        acknowledge(*frame, code, clock.elapsed());
    }

    void adopt_pong(const QByteArray& payload) {
        QJsonObject object;
        if (!feishu_http::json_object(payload, object)) return;
        config_.adopt(object);
        const int interval_ms = qMax(1, config_.ping_interval) * 1000;
        if (ping_timer_.interval() != interval_ms) ping_timer_.start(interval_ms);
    }

    // The whole payload once every fragment of its message id has arrived.
    std::optional<QByteArray> join(const WsFrame& frame) {
        const int sum = frame.header(QStringLiteral("sum")).toInt();
        const QByteArray payload = frame.payload.value_or(QByteArray());
        if (sum <= 1) return payload;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = fragments_.begin(); it != fragments_.end();) {
            if (now - it->first_seen_ms > FRAGMENT_TTL_MS)
                it = fragments_.erase(it);
            else
                ++it;
        }
        const QString id = frame.header(QStringLiteral("message_id"));
        const int seq = frame.header(QStringLiteral("seq")).toInt();
        if (seq < 0 || seq >= sum) return std::nullopt;
        Fragments& set = fragments_[id];
        if (set.parts.isEmpty()) {
            set.sum = sum;
            set.first_seen_ms = now;
        }
        set.parts.insert(seq, payload);
        if (set.parts.size() < set.sum) return std::nullopt;
        QByteArray whole;
        for (const QByteArray& part : std::as_const(set.parts)) whole += part;
        fragments_.remove(id);
        return whole;
    }

    int dispatch(const QByteArray& payload) {
        try {
            QJsonObject raw;
            if (!feishu_http::json_object(payload, raw)) throw FeishuError(QStringLiteral("事件不是 JSON"));
            if (text_at(raw, {"header", "event_type"}) != EVENT_MESSAGE_RECEIVE) return 200;
            if (d_.handler) d_.handler(to_message_event(raw));
            return 200;
        } catch (const std::exception& error) {
            d_.log(QStringLiteral("处理飞书事件失败：%1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            d_.log(QStringLiteral("处理飞书事件失败：未知错误"));
        }
        return 500;
    }

    void acknowledge(WsFrame frame, int code, qint64 elapsed_ms) {
        if (socket_.state() != QAbstractSocket::ConnectedState) return;
        frame.headers.append({QStringLiteral("biz_rt"), QString::number(elapsed_ms)});
        frame.payload =
            QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson(QJsonDocument::Compact);
        socket_.sendBinaryMessage(encode_frame(frame));
    }

    WsClientState& d_;
    QObject context_;
    QWebSocket socket_{QString(), QWebSocketProtocol::VersionLatest};
    QTimer ping_timer_;
    QTimer retry_timer_;
    QEventLoop loop_;
    ClientConfig config_;
    QHash<QString, Fragments> fragments_;
    int service_id_ = 0;
    int attempts_ = 0;
    bool connected_once_ = false;
    bool internal_retry_used_ = false;
    bool waiting_ = false;
    bool open_ = false;
    bool stopping_ = false;
    std::optional<QString> fatal_;
};

WsClient::WsClient(const QString& app_id, const QString& app_secret, MessageHandler handler, LogSink log,
                   const QString& domain)
    : d_(std::make_unique<Impl>()) {
    d_->app_id = app_id;
    d_->app_secret = app_secret;
    d_->domain = domain.isEmpty() ? feishu_domain() : domain;
    while (d_->domain.endsWith(QLatin1Char('/'))) d_->domain.chop(1);
    d_->handler = std::move(handler);
    d_->log = log ? std::move(log) : LogSink(log_to_stdout);
}

WsClient::~WsClient() = default;

void WsClient::start() {
    Session session(*d_);
    {
        std::lock_guard lock(d_->mutex);
        if (d_->stop_requested) {
            d_->stop_requested = false;
            return;
        }
        d_->running = &session;
    }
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
    std::lock_guard lock(d_->mutex);
    d_->stop_requested = true;
    // The queued call is dropped if the session (and its context object) is gone by then.
    if (Session* session = d_->running)
        QMetaObject::invokeMethod(
            session->context(), [session] { session->stop(); }, Qt::QueuedConnection);
}

}  // namespace feishu_bot
