#pragma once
// The long connection that delivers events: endpoint, WebSocket, protobuf frames, ping, fragment
// joining, acknowledgement and reconnection.
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

namespace feishu_bot {

// One im.message.receive_v1 event. The named fields are empty texts when the event lacks them;
// `raw` is the whole event JSON ({"schema", "header", "event"}).
struct MessageEvent {
    QString event_id;
    QString message_id;
    QString chat_id;
    QString chat_type;
    QString message_type;
    QString content;      // JSON text, e.g. {"text":"..."}
    QString sender_type;  // "app" for messages sent by applications
    QString sender_open_id;
    QJsonObject raw;
};

// Called once per received event on the client's own thread (the one inside start()).
// Whatever it throws is logged and the event acknowledged with code 500; the client keeps running.
using MessageHandler = std::function<void(const MessageEvent&)>;
// Receives the client's log lines (no secret, no token, no connection URL query).
using LogSink = std::function<void(const QString&)>;

// Writes the line and a line break to standard output and flushes.
void log_to_stdout(const QString& line);

class WsClient {
  public:
    WsClient(const QString& app_id, const QString& app_secret, MessageHandler handler,
             LogSink log = log_to_stdout, const QString& domain = QString());  // empty: feishu_domain()
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Connects and serves events on the calling thread; returns only after stop(), or when the
    // platform refuses for good (a refusal other than the retryable internal error at the first
    // connection, or reconnection attempts exhausted). Throws FeishuError in those refusal cases.
    void start();
    // From any thread: closes the connection and makes start() return.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace feishu_bot
