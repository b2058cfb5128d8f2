#pragma once
// The Feishu platform for the bot benchmark, in this process: the token, message, card update,
// upload and long-connection endpoints the worker uses, on 127.0.0.1, served from a thread of
// their own. The tests' Python fake answers every request in one interpreter on the same cores as
// the worker, so its own queue showed up in the acknowledgement figures; this one answers in a few
// microseconds, and the figures measure the worker. It speaks the same protocol as that fake (token
// checks, card update limits per message and for the whole app, proto2 frames with ping / pong and
// acknowledgements) and records the same things, times on the wall clock in seconds.
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

class QThread;

namespace bench {

struct SentMessage {
    QString chat_id;
    QString msg_type;
    QString content;  // the message's content as sent (JSON text)
    double time = 0;
};

struct Card {
    QString message_id;
    QString chat_id;
    QStringList versions;  // every content the card had, the first included
};

struct CardUpdate {
    QString message_id;
    QString content;
    double time = 0;
    bool refused = false;
    bool app_limited = false;  // refused by the app-wide limit (50 a second, 1,000 a minute)
};

// The worker's acknowledgement of an event's frame on the long connection.
struct FrameAck {
    QString chat_id;
    double time = 0;
};

struct Record {
    std::vector<SentMessage> messages;
    std::vector<Card> cards;
    std::vector<CardUpdate> updates;
    std::vector<FrameAck> frame_acks;
    int open_sockets = 0;
};

class BenchPlatform {
  public:
    BenchPlatform();  // throws std::runtime_error when it cannot listen
    ~BenchPlatform();
    BenchPlatform(const BenchPlatform&) = delete;
    BenchPlatform& operator=(const BenchPlatform&) = delete;

    QString domain() const;  // http://127.0.0.1:PORT
    static QString app_id() { return QStringLiteral("cli_a1b2c3d4e5f60718"); }
    static QString app_secret() { return QStringLiteral("fake-secret"); }

    // Sends an im.message.receive_v1 event with this text from this chat to every open socket;
    // when its frame went out.
    double push_message(const QString& chat_id, const QString& text);

    Record record() const;
    // Polls the record every 50 ms until `check` holds; false after timeout_ms.
    bool wait_until(const std::function<bool(const Record&)>& check, int timeout_ms = 10000) const;

  private:
    friend class PlatformCore;
    mutable std::mutex mutex_;
    Record record_;
    quint16 port_ = 0;
    QThread* thread_ = nullptr;
    class PlatformCore* core_ = nullptr;
};

}  // namespace bench
