#pragma once
// The long connection that delivers events: endpoint, WebSocket, protobuf frames, ping, fragment
// joining, acknowledgement, reconnection, and a watch on the connection itself.
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

namespace feishu {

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

// One press on a card's button (the callback card.action.trigger, schema 2.0). The named fields
// are empty when the callback lacks them; `raw` is the whole callback JSON.
struct CardActionEvent {
    QString event_id;
    QString operator_open_id;  // event.operator.open_id: who pressed
    QString action_tag;        // event.action.tag, e.g. "button"
    QJsonObject action_value;  // event.action.value: the button's own object
    QString open_message_id;   // event.context.open_message_id: the card's message
    QString open_chat_id;      // event.context.open_chat_id
    QString token;             // event.token
    QJsonObject raw;
};

// Answers a card callback, on the client's own thread, within the platform's 3 seconds: return
// {"toast": {"type": "info"|"success"|"error", "content": "…"}} and/or {"card": {"type": "raw",
// "data": {…card…}}}, or an empty object for no visible answer. The answer travels back in the
// acknowledgement of the callback's frame. Whatever it throws is logged and acknowledged with
// code 500 (the platform then shows its own failure to the person who pressed).
using CardHandler = std::function<QJsonObject(const CardActionEvent&)>;

// Called once per received event on the client's own thread (the one inside start()).
// Whatever it throws is logged and the event acknowledged with code 500; the client keeps running.
using MessageHandler = std::function<void(const MessageEvent&)>;
// Receives the client's log lines (no secret, no token, no connection URL query).
using LogSink = std::function<void(const QString&)>;

// Where the connection stands. Connecting: from start() until the first upgrade completes, and
// again from every loss until the next one completes. Connected: events can arrive. Stopped:
// start() is about to return (stop(), or the platform refused for good).
enum class ConnectionState { Connecting, Connected, Stopped };
// Called on the client's thread at each change of state, never twice in a row with one state.
using StateSink = std::function<void(ConnectionState)>;

struct WsOptions {
    StateSink on_state;
    // Card callbacks; without one they are acknowledged with no answer.
    CardHandler card_handler;
    // The upgrade of a fresh socket must complete within this time, or it counts as a failed connect.
    int upgrade_timeout_ms = 15000;
    // The reconnect schedule until the platform's endpoint has given its own (seconds).
    int reconnect_interval_s = 120;
    int reconnect_nonce_s = 30;
};

// Writes the line and a line break to standard output and flushes.
void log_to_stdout(const QString& line);

class WsClient {
  public:
    // Throws FeishuError when `domain` (or feishu_domain(), when empty) is a plain-text address
    // of another host than this computer.
    WsClient(const QString& app_id, const QString& app_secret, MessageHandler handler,
             LogSink log = log_to_stdout, const QString& domain = QString(), WsOptions options = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Connects and serves events on the calling thread; returns only after stop(), or when the
    // platform refuses for good: forbidden (403) or wrong credentials (514) before the first
    // connection, or the platform's reconnect count used up. Throws FeishuError in those cases.
    // Every other refusal or loss (system busy, internal error, too many connections, no answer,
    // a silent upgrade, a connection on which nothing arrives for two ping intervals) is retried
    // on the reconnect schedule for as long as the client runs.
    void start();
    // From any thread: closes the connection and makes start() return.
    void stop();

    // Fragments of incomplete events held right now (sets and payload bytes); from any thread.
    qsizetype pending_fragment_sets() const;
    qsizetype pending_fragment_bytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace feishu
