/*
 * Decides what becomes of each incoming chat event: a download, a cancel, a reply or nothing.
 * on_message() is a chain of early returns, so the link search is reached only by a text message
 * not seen within the window, from a permitted sender, that is no command. The links it finds go
 * to the tracker as one message; refusals and help go to the chat through the replies object. A
 * cancel typed in the chat and one pressed on a card both pass may_cancel() before they reach the
 * tracker. The table of seen ids and the clock share one mutex.
 */
#include "intake.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <chrono>

#include "bot_errors.h"
#include "bot_texts.h"
#include "feishu_ws.h"
#include "message_tracker.h"
#include "reply_composer.h"
#include "worker_log.h"

namespace bot {

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString host_of(const QString& link) {
    const qsizetype scheme_end = link.indexOf(QStringLiteral("://"));
    if (scheme_end < 0) return {};
    QString rest = link.mid(scheme_end + 3);
    // The path goes first, so that an "@" inside it is not mistaken for the end of the user part.
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0) rest.truncate(end);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) rest = rest.mid(at + 1);
    // Looked for after the user part is gone, since "me:x@" may hold a colon of its own.
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon >= 0) rest.truncate(colon);
    QString host = rest.toLower();
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
    return host;
}

QJsonObject toast(const QString& type, const QString& content) {
    return {{QStringLiteral("toast"),
             QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("content"), content}}}};
}

// The "text" of a text message's content.
QString text_of(const QString& content) {
    // Empty content is read as an empty object and so gives an empty text, not a parse error.
    QJsonParseError parse_error;
    const QJsonDocument document =
        QJsonDocument::fromJson((content.isEmpty() ? QStringLiteral("{}") : content).toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw MessageContentError(
            QStringLiteral("%1（位置 %2）").arg(parse_error.errorString()).arg(parse_error.offset));
    if (!document.isObject()) throw MessageContentError(QStringLiteral("消息内容不是 JSON 对象"));
    const QJsonValue text = document.object().value(QStringLiteral("text"));
    // A missing "text" passes and yields an empty string; a null or a number is refused.
    if (!text.isUndefined() && !text.isString())
        throw MessageContentError(QStringLiteral("消息的 text 不是文本"));
    return text.toString();
}

}  // namespace

bool supported_link(const QString& link) {
    if (link.size() > MAX_LINK_LENGTH) return false;
    const QString host = host_of(link);
    if (host.isEmpty()) return false;
    for (const QString& allowed : ALLOWED_HOSTS) {
        if (host == allowed || host.endsWith(QLatin1Char('.') + allowed)) return true;
    }
    return false;
}

QStringList links_of(const QString& text) {
    // Unicode properties: a link also ends at an ideographic space (U+3000), a no-break space or a
    // line separator, which people paste between links.
    static const QRegularExpression pattern(
        URL_RE, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    static const QString trailing = QStringLiteral(".,!?，。！？)");
    QStringList links;
    auto matches = pattern.globalMatch(text);
    // Only supported links count towards MAX_LINKS; the ones past it are left out without notice.
    // A link pasted twice is kept twice.
    while (matches.hasNext() && links.size() < MAX_LINKS) {
        QString link = matches.next().captured(0);
        while (!link.isEmpty() && trailing.contains(link.back())) link.chop(1);
        if (supported_link(link)) links << link;
    }
    return links;
}

QString command_of(const QString& text) {
    // In a group the bot is addressed as "@_user_1"; the mention is no part of the command.
    static const QRegularExpression mention(QStringLiteral("@_(user_\\d+|all)"));
    // Trimming follows the removal, so the space after a mention goes too: "@_user_1 Cancel"
    // becomes "cancel".
    return QString(text).remove(mention).trimmed().toLower();
}

Intake::Intake(std::set<QString> allowed_ids, MessageTracker& tracker, ReplyComposer& replies)
    : allowed_ids_(std::move(allowed_ids)), tracker_(tracker), replies_(replies), clock_(now_seconds) {}

void Intake::set_clock(Clock clock) {
    // first_sight() calls the clock under this same lock, so it cannot be replaced in the middle
    // of a call.
    std::lock_guard guard(mutex_);
    clock_ = std::move(clock);
}

std::size_t Intake::seen_count() {
    std::lock_guard guard(mutex_);
    return seen_.size();
}

bool Intake::first_sight(const QString& message_id) {
    std::lock_guard guard(mutex_);
    const double now = clock_();
    std::erase_if(seen_, [now](const auto& entry) { return now - entry.second >= SEEN_WINDOW_SECONDS; });
    // emplace() leaves an existing entry alone: a repeat returns false and does not prolong the
    // window, which runs from the first sighting.
    return seen_.emplace(message_id, now).second;
}

void Intake::on_message(const feishu::MessageEvent& event) {
    try {
        if (stopping_) return;
        const QString& chat_id = event.chat_id;
        const QString& sender = event.sender_open_id;
        if (event.sender_type == QStringLiteral("app") || chat_id.isEmpty()) return;
        // Ahead of the permission check, so a message delivered again does not draw a second
        // refusal.
        if (!first_sight(event.message_id)) return;
        if (!allowed_ids_.empty() && !allowed_ids_.contains(sender))
            return replies_.reply(chat_id, MSG_NOT_ALLOWED);
        if (event.message_type != QStringLiteral("text")) return replies_.reply(chat_id, MSG_SEND_LINKS);

        const QString text = text_of(event.content);
        const QString command = command_of(text);
        if (command == QStringLiteral("取消") || command == QStringLiteral("cancel"))
            return cancel_chat(chat_id, sender);
        if (command == QStringLiteral("帮助") || command == QStringLiteral("help") ||
            command == QStringLiteral("/help"))
            return replies_.reply_help(chat_id);
        const QStringList links = links_of(text);
        if (links.isEmpty()) {
            // Plain words with no link at all are a question about the bot; links it cannot take get
            // the list of what it can.
            static const QRegularExpression any_link(URL_RE, QRegularExpression::CaseInsensitiveOption);
            if (any_link.match(text).hasMatch()) return replies_.reply(chat_id, MSG_NO_LINKS);
            return replies_.reply_help(chat_id);
        }
        tracker_.submit(event.message_id, chat_id, sender, links);
    } catch (const std::exception& error) {
        // Unreadable content thrown by text_of() ends here as well: it is logged, and the chat
        // gets no answer.
        log(MSG_INTAKE_FAILED + QString::fromUtf8(error.what()));
    }
}

bool Intake::may_cancel(const Message& message, const QString& sender) {
    // Without the empty test, a press or text with no sender id would match a message queued
    // without one, as process() does.
    return !sender.isEmpty() && sender == message.sender;
}

void Intake::cancel_chat(const QString& chat_id, const QString& sender) {
    bool others = false, cancelled = false;
    for (const auto& message : tracker_.active(chat_id)) {
        if (!may_cancel(*message, sender)) {
            others = true;
            continue;
        }
        // The call stands left of the "||" so that it runs for each of the sender's messages, not
        // just until the first success.
        cancelled = tracker_.cancel(*message) || cancelled;
    }
    if (cancelled) return;
    replies_.reply(chat_id, others ? MSG_ONLY_OWN_CANCELLED : MSG_NOTHING_TO_CANCEL);
}

QJsonObject Intake::on_card_action(const feishu::CardActionEvent& action) {
    const QJsonObject& value = action.action_value;
    if (value.value(QStringLiteral("action")).toString() != QStringLiteral("cancel")) return {};
    const auto found = tracker_.find(value.value(QStringLiteral("message")).toString());
    if (!found || tracker_.ended(*found)) return toast(QStringLiteral("info"), MSG_MESSAGE_OVER);
    // The value is the button's own, but a callback can be made up: the press must come from the
    // message's card, in its chat, by its sender.
    const QString card_id = found->answer->card_id();
    // The empty test matters while a message has no card id: an event without a message id would
    // otherwise equal it.
    const bool own_card =
        !card_id.isEmpty() && action.open_message_id == card_id && action.open_chat_id == found->chat_id;
    if (!own_card || !may_cancel(*found, action.operator_open_id))
        return toast(QStringLiteral("error"), MSG_ONLY_SENDER_CANCELS);
    // The message may have ended since the check above; the press then gets the same answer as a
    // late one.
    if (!tracker_.cancel(*found)) return toast(QStringLiteral("info"), MSG_MESSAGE_OVER);
    QJsonObject answer = toast(QStringLiteral("success"), MSG_CANCELLED_TOAST);
    // With no card to show, the answer carries the toast alone.
    if (const auto card = replies_.card_of(*found))
        answer.insert(QStringLiteral("card"), QJsonObject{{QStringLiteral("type"), QStringLiteral("raw")},
                                                          {QStringLiteral("data"), *card}});
    return answer;
}

}  // namespace bot
