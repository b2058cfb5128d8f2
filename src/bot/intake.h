#pragma once
// What arrives from the chat: message events become links (or commands: cancel, help), after the
// de-duplication of re-delivered events and the allow-list; a press on a card's button cancels.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace feishu {
struct MessageEvent;
struct CardActionEvent;
}  // namespace feishu

namespace bot {

class MessageTracker;
class ReplyComposer;
struct Message;

inline const QStringList ALLOWED_HOSTS = {QStringLiteral("tiktok.com"),  QStringLiteral("facebook.com"),
                                          QStringLiteral("fb.watch"),    QStringLiteral("instagram.com"),
                                          QStringLiteral("twitter.com"), QStringLiteral("x.com"),
                                          QStringLiteral("youtube.com"), QStringLiteral("youtu.be")};
// "http" or "https", "://", then everything up to white space (any Unicode space: the pattern is used
// with Unicode properties on), <, >, [, ], or a quote.
inline const QString URL_RE = QStringLiteral("https?://[^\\s<>\\[\\]\"']+");

inline constexpr int MAX_LINKS = 5;
// Longer is no real video link; the engine's start would fail on it anyway.
inline constexpr qsizetype MAX_LINK_LENGTH = 4096;
inline constexpr double SEEN_WINDOW_SECONDS = 3600;

// A link to one of the allowed hosts.
bool supported_link(const QString& link);
// The links of a text, trimmed of trailing punctuation, supported ones only, at most five.
QStringList links_of(const QString& text);
// A text as a command: without "@" mentions, trimmed, in lower case.
QString command_of(const QString& text);

class Intake {
  public:
    using Clock = std::function<double()>;

    // An empty allow-list lets everyone in.
    Intake(std::set<QString> allowed_ids, MessageTracker& tracker, ReplyComposer& replies);

    // A message event from the long connection; never throws (what fails is logged).
    void on_message(const feishu::MessageEvent& event);
    // A press on a card's button: the answer for the platform (a toast and/or the new card). It cancels
    // only when the one who pressed sent the message, on that message's own card in its own chat.
    QJsonObject on_card_action(const feishu::CardActionEvent& action);
    // No more messages are taken.
    void stop() { stopping_ = true; }

    // Tests move time on to reach the end of the de-duplication window.
    void set_clock(Clock clock);
    std::size_t seen_count();

  private:
    // May `sender` cancel this message: only the one who sent it. (An allow-list says who may use the
    // bot, not whose downloads they may end.)
    static bool may_cancel(const Message& message, const QString& sender);
    // The text "取消": the sender's own messages in this chat.
    void cancel_chat(const QString& chat_id, const QString& sender);
    // False when the event was seen within the window.
    bool first_sight(const QString& message_id);

    const std::set<QString> allowed_ids_;
    MessageTracker& tracker_;
    ReplyComposer& replies_;
    std::mutex mutex_;
    std::map<QString, double> seen_;  // under mutex_
    Clock clock_;                     // under mutex_
    std::atomic<bool> stopping_{false};
};

}  // namespace bot
