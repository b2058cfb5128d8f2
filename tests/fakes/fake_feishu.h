#pragma once
// Starts tests/fakes/fake_feishu.py (the fake Feishu platform, checked against the official
// Node client) on an ephemeral 127.0.0.1 port and talks to its control API. See the script's
// header for what the fake serves and records. The control calls block the calling thread.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <functional>

namespace fakes {

class FakeFeishu {
  public:
    FakeFeishu();  // throws std::runtime_error when the fake does not start
    ~FakeFeishu();
    FakeFeishu(const FakeFeishu&) = delete;
    FakeFeishu& operator=(const FakeFeishu&) = delete;

    // http://127.0.0.1:PORT: the Open Platform and the accounts host alike.
    QString domain() const;
    // Points TOVALO_FEISHU_DOMAIN and TOVALO_FEISHU_ACCOUNTS_DOMAIN of this process at the fake;
    // child processes started afterwards inherit them.
    void export_environment() const;
    // The credentials the fake accepts (configurable through configure()).
    static QString app_id() { return QStringLiteral("cli_a1b2c3d4e5f60718"); }
    static QString app_secret() { return QStringLiteral("fake-secret"); }

    // POST /_control/config: merges the given settings.
    void configure(const QJsonObject& settings);
    // Pushes an event (any JSON) to every open socket, split into `fragments`; the frame message id.
    QString push_event(const QJsonObject& event, int fragments = 1, bool reverse = false);
    // Builds and pushes an im.message.receive_v1 event; fields as the script's push_message takes
    // (chat_id, text, sender_open_id, sender_type, message_type, content, message_id, fragments).
    QJsonObject push_message(const QJsonObject& fields);
    // Builds and pushes a card.action.trigger callback; fields as the script's push_card takes
    // (operator_open_id, value, tag, open_message_id, open_chat_id, frame_type, fragments).
    QJsonObject push_card(const QJsonObject& fields);
    // POST /_control/push_frames: raw frames as the script's push_frames takes them.
    void push_frames(const QJsonArray& frames);
    void drop_connections();
    void revoke_tokens();

    // GET /_control/requests, and its arrays.
    QJsonObject requests();
    QJsonArray messages() { return requests().value(QStringLiteral("messages")).toArray(); }
    QJsonArray delivered() { return requests().value(QStringLiteral("delivered")).toArray(); }
    QJsonArray updates() { return requests().value(QStringLiteral("updates")).toArray(); }
    QJsonArray uploads() { return requests().value(QStringLiteral("uploads")).toArray(); }
    QJsonArray acks() { return requests().value(QStringLiteral("acks")).toArray(); }
    QJsonArray pings() { return requests().value(QStringLiteral("pings")).toArray(); }
    int open_sockets() { return requests().value(QStringLiteral("open_sockets")).toInt(); }
    QByteArray uploaded_bytes(const QString& file_key);

    // Polls requests() every 50 ms until `check` holds; false after timeout_ms.
    bool wait_until(const std::function<bool(const QJsonObject&)>& check, int timeout_ms = 10000);

  private:
    QByteArray call(const QByteArray& method, const QString& path, const QJsonObject& body = {});
    QProcess process_;
    int port_ = 0;
};

}  // namespace fakes
