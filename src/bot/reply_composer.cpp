/*
 * Turns the events of a message into what its chat sees: a live card where one can be sent, plain
 * texts otherwise. acknowledge comes first and settles the mode; later replies read it when they
 * run on the chat's lane, not when they are posted. Row changes go straight to the card's state,
 * while files and texts pass through the lane and keep their order. A text that the card replaces
 * waits in the message's shared Answer and goes out if the card is given up before showing it.
 */
#include "reply_composer.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>

#include "bot_errors.h"
#include "bot_texts.h"
#include "feishu_api.h"
#include "words.h"
#include "worker_log.h"

namespace bot {

namespace {

// Threads that send to the chats; a chat's replies always go out one after another.
constexpr int OUTBOX_THREADS = 8;
// Threads that send card updates: enough for the app's update budget at the platform's usual answer
// times.
constexpr int UPDATE_THREADS = 4;
// How long a stopping worker waits for the last states of its cards to be sent, and again for the sends.
constexpr int CARD_DRAIN_MS = 600;

// The clock that paces card updates; being monotonic, it is not thrown off when the system time is
// set.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Tells whether an edit left a row as it was. Further files are compared by count alone, which is
// enough because rows are only ever appended to more_files here. The link is left out since no
// edit changes it.
bool same(const CardLink& a, const CardLink& b) {
    return a.state == b.state && a.place == b.place && a.percent == b.percent && a.speed == b.speed &&
           a.eta == b.eta && a.name == b.name && a.bytes == b.bytes && a.path == b.path && a.note == b.note &&
           a.error == b.error && a.partial_files == b.partial_files &&
           a.more_files.size() == b.more_files.size();
}

bool is_cancelled(const download::LinkOutcome& outcome) {
    // A run stopped by its time limit is a failure, whatever stopped it.
    return outcome.state == download::ItemState::Cancelled && outcome.problem != download::Problem::TimedOut;
}

// The smaller copy made to be sent in place of `file`, if one was.
const download::FitCopy* fit_of(const download::LinkOutcome& outcome, const QString& file) {
    // The result points into `outcome`, so it is valid only while that outcome lives.
    for (const download::FitCopy& fit : outcome.fits) {
        if (fit.file == file) return &fit;
    }
    return nullptr;
}

}  // namespace

ReplyComposer::ReplyComposer(feishu::ApiClient& client, bot_settings::BotSettings settings,
                             qint64 upload_limit)
    : client_(client), settings_(std::move(settings)), upload_limit_(upload_limit) {
    outbox_ = std::make_unique<ChatOutbox>(OUTBOX_THREADS);
    // An exception thrown by a posted reply, such as the one for a missing file in reply_file, is
    // reported here on standard error.
    outbox_->on_error = [](const std::exception& error) { log_error(QString::fromUtf8(error.what())); };
    updates_ = std::make_unique<ChatOutbox>(UPDATE_THREADS);
    updates_->on_error = outbox_->on_error;
    // Needs updates_ in place, since the cards post their updates there.
    set_card_transport(platform_cards());
}

ReplyComposer::~ReplyComposer() { drain_and_stop(); }

void ReplyComposer::set_card_transport(CardTransport transport) {
    // This replaces the whole set of cards, along with the states the old one held, so the
    // transport has to be chosen before messages are acknowledged.
    cards_ = std::make_unique<LiveCards>(
        std::move(transport),
        [this](const QString& lane, std::function<void()> send) { updates_->post(lane, std::move(send)); },
        steady_seconds);
}

CardTransport ReplyComposer::platform_cards() {
    CardTransport cards;
    cards.send = [this](const QString& chat_id, const QJsonObject& card) {
        const feishu::MessageResult result = client_.send_card(chat_id, card);
        if (!result.ok()) log(QStringLiteral("发送飞书卡片失败：%1 %2").arg(result.code).arg(result.msg));
        // An empty id is how a failed sending is told; acknowledge and reply_help both fall back
        // to text on it.
        return result.ok() ? result.message_id : QString();
    };
    cards.update = [this](const QString& message_id, const QJsonObject& card) {
        // One try: a refusal for now is waited out by the card's own pacing, on no thread.
        const feishu::ApiResult result = client_.update_card(message_id, card, false);
        if (result.ok()) return CardUpdateResult::Done;
        log(QStringLiteral("更新飞书卡片失败：%1 %2").arg(result.code).arg(result.msg));
        return feishu::refused_for_now(result) ? CardUpdateResult::Busy : CardUpdateResult::Refused;
    };
    return cards;
}

bool ReplyComposer::send_text(const QString& chat_id, const QString& text) {
    const feishu::ApiResult result = client_.send_text(chat_id, text);
    if (!result.ok()) log(QStringLiteral("发送飞书消息失败：%1 %2").arg(result.code).arg(result.msg));
    return result.ok();
}

bool ReplyComposer::send_file(const QString& chat_id, const QString& path) {
    const QFileInfo info(path);
    // Checked before the upload so that an oversized file costs no transfer. A file of exactly the
    // limit still goes. False here, or from either later step, makes reply_file fall back to
    // telling where the file is saved.
    if (info.size() > upload_limit_) return false;
    const feishu::UploadResult upload =
        client_.upload_path(file_type_for(info.fileName()), info.fileName(), path);
    if (!upload.ok()) {
        log(QStringLiteral("上传飞书文件失败：%1 %2").arg(upload.code).arg(upload.msg));
        return false;
    }
    return client_.send_file(chat_id, upload.file_key).ok();
}

void ReplyComposer::reply(const QString& chat_id, const QString& text) {
    outbox_->post(chat_id, [this, chat_id, text] { send_text(chat_id, text); });
}

void ReplyComposer::reply_help(const QString& chat_id) {
    // The card and its fallback are one task on the lane, so the text takes the card's place in
    // the chat's order.
    outbox_->post(chat_id, [this, chat_id] {
        if (cards_->send(chat_id, note_card(MSG_HELP_TITLE, MSG_HELP)).isEmpty())
            send_text(chat_id, MSG_HELP);
    });
}

void ReplyComposer::reply_about(const Message& message, const QString& text, int index, bool always) {
    const auto answer = message.answer;
    const QString chat_id = message.chat_id;
    // The mode is tested inside the task because at posting time the acknowledgement may still be
    // queued and the mode undecided. The shared pointer keeps the Answer alive after the message
    // is forgotten.
    outbox_->post(chat_id, [this, chat_id, answer, text, index, always] {
        if (answer->mode == Answer::OnCard && !always)
            return answer->withheld.push_back({index, QString(), text});
        send_text(chat_id, text);
    });
}

void ReplyComposer::card_given_up(const QString& chat_id, const std::shared_ptr<Answer>& answer,
                                  const CardState& shown) {
    // On the chat's lane: the replies posted before this have either been kept back (and are judged
    // here) or sent; those after it see the text mode.
    outbox_->post(chat_id, [this, chat_id, answer, shown] {
        // The mode changes and the list is emptied in one lane task, so no reply can be added to
        // `withheld` after it has been gone through. If the card shows the outcome of link 0 but
        // not that of link 1, only the text for link 1 is sent.
        answer->mode = Answer::InText;
        log(QStringLiteral("飞书卡片无法更新，改用文字回复"));
        for (const WithheldReply& reply : answer->withheld) {
            if (!card_shows(shown, reply.index, reply.file)) send_text(chat_id, reply.text);
        }
        answer->withheld.clear();
    });
}

void ReplyComposer::acknowledge(const Message& message, int ahead, const std::vector<int>& places) {
    const auto answer = message.answer;
    const QString chat_id = message.chat_id;
    const qsizetype n = message.links.size();
    // Without cards the mode is settled at once, before the text is even posted; nothing else of
    // this message has been told yet.
    if (!cards_->enabled()) {
        answer->mode = Answer::InText;
        const QString text = acknowledgement(n, ahead);
        return outbox_->post_urgent(chat_id, [this, chat_id, text] { send_text(chat_id, text); });
    }
    CardState state;
    state.key = message.message_id;
    for (qsizetype i = 0; i < n; ++i) {
        CardLink link;
        link.link = message.links.at(i);
        // A link with no entry in `places` gets 0, meaning no place to show: with three links and
        // places {0, 1}, the third gets 0.
        link.place = std::size_t(i) < places.size() ? places[std::size_t(i)] : 0;
        state.links.push_back(link);
    }
    // Added before the sending is posted, because open finds the state by the Answer's address
    // alone. The callback holds the shared pointer, so that address is not reused while the
    // callback exists.
    cards_->add(answer.get(), std::move(state),
                [this, chat_id, answer](const CardState& shown) { card_given_up(chat_id, answer, shown); });
    outbox_->post_urgent(chat_id, [this, chat_id, answer, n, ahead] {
        if (const QString card_id = cards_->open(answer.get(), chat_id); !card_id.isEmpty()) {
            // The id is stored before the mode changes, so whoever sees OnCard also finds the id.
            answer->set_card_id(card_id);
            answer->mode = Answer::OnCard;
            return;
        }
        // No card (no permission, or the platform refused it): the text replies carry everything.
        answer->mode = Answer::InText;
        log(QStringLiteral("飞书卡片未能发送，改用文字回复"));
        send_text(chat_id, acknowledgement(n, ahead));
    });
}

void ReplyComposer::card_link(const Message& message, int index, const std::function<void(CardLink&)>& edit,
                              CardChange kind) {
    // Applies `edit` to one row and reports whether anything visible changed, so that repeated
    // events, such as the same progress twice, count as no change. An index without a row changes
    // nothing.
    cards_->change(
        message.answer.get(),
        [&](CardState& state) {
            if (index < 0 || std::size_t(index) >= state.links.size()) return false;
            CardLink& row = state.links[std::size_t(index)];
            const CardLink before = row;
            edit(row);
            return !same(before, row);
        },
        kind);
}

void ReplyComposer::link_started(const Message& message, int index) {
    log(QStringLiteral("飞书任务 %1/%2：%3")
            .arg(index + 1)
            .arg(message.links.size())
            .arg(message.links.at(index)));
    card_link(message, index, [](CardLink& row) { row.state = CardLink::Downloading; });
}

void ReplyComposer::link_progress(const Message& message, int index,
                                  const download::ParsedProgress& progress) {
    card_link(
        message, index,
        [&](CardLink& row) {
            row.state = CardLink::Downloading;
            row.percent = progress.percent;
            row.speed = progress.speed;
            row.eta = progress.eta;
        },
        CardChange::Progress);
}

void ReplyComposer::link_converting(const Message& message, int index) {
    card_link(message, index, [](CardLink& row) { row.state = CardLink::Converting; });
}

void ReplyComposer::places(const Message& message, const std::vector<int>& places) {
    cards_->change(
        message.answer.get(),
        [&places](CardState& state) {
            bool changed = false;
            // Takes new places only for links that still wait; a place of 0 or less never
            // overwrites one. With places {0, 2, 3}, a first link downloading and two waiting at 3
            // and 3, the second moves to 2, the third stays, and the result is true.
            for (std::size_t i = 0; i < state.links.size() && i < places.size(); ++i) {
                CardLink& link = state.links[i];
                if (link.state != CardLink::Waiting || places[i] <= 0) continue;
                changed = changed || link.place != places[i];
                link.place = places[i];
            }
            return changed;
        },
        CardChange::Place);
}

QString ReplyComposer::error_text(const download::LinkOutcome& outcome) const {
    // The time limit is tested before the state, because such an outcome may be marked as
    // cancelled and would otherwise give no text. A link that ended without files, yet neither
    // failed nor matched a known problem, gives an empty text.
    if (outcome.problem == download::Problem::TimedOut)
        return QStringLiteral("下载超时：超过 %1仍未完成，已停止。")
            .arg(duration_text(settings_.download_timeout_seconds));
    if (outcome.problem == download::Problem::InstagramEmpty) return MSG_INSTAGRAM_EMPTY;
    if (outcome.state == download::ItemState::Failed) return outcome.detail;
    return {};
}

void ReplyComposer::link_done(const Message& message, int index, const download::LinkOutcome& outcome) {
    // A cancelled link ends here even if some of its files are finished: the text names them, but
    // they are not sent to the chat.
    if (is_cancelled(outcome)) {
        card_link(message, index, [&](CardLink& row) {
            row.state = CardLink::Cancelled;
            row.stopped = stopping_;
            row.partial_files = outcome.partial_files;
        });
        reply_about(message, cancelled_link_text(index + 1, outcome.files, outcome.partial_files), index);
        return;
    }
    if (outcome.files.isEmpty()) {
        const QString error = error_text(outcome);
        // The finished row is copied out inside the edit, so card_cuts judges it with the link and
        // all else it shows, not just the error. This relies on the change being carried out
        // before card_link returns.
        CardLink failed;
        card_link(message, index, [&](CardLink& row) {
            row.state = CardLink::Failed;
            row.error = error;
            failed = row;
        });
        // What the card cannot show whole goes in a text as well.
        reply_about(message, failure_text(index + 1, error), index, card_cuts(failed));
    }
    const QString chat_id = message.chat_id;
    const auto answer = message.answer;
    for (const QString& file : outcome.files) {
        // Sizes are read when the reply goes out, after everything before it in this chat.
        outbox_->post(chat_id, [this, chat_id, file, outcome, answer, index] {
            reply_file(chat_id, file, outcome, answer, index);
        });
    }
}

void ReplyComposer::message_done(const Message& message, int successes, int dropped) {
    if (dropped > 0) reply_about(message, QStringLiteral("另有 %1 个链接未开始，已取消。").arg(dropped));
    reply_about(message, message_end_text(successes, message.links.size()));
    // After the file rows above have been filled in.
    const auto answer = message.answer;
    // Posted last on the lane because reply_file fills the card's rows from there; finishing
    // directly would close the card before its files are on it.
    outbox_->post(message.chat_id, [this, answer] { cards_->finish(answer.get()); });
}

void ReplyComposer::cancelling(const Message& message) {
    // Changes the card at once instead of queuing behind uploads on the lane. The running link
    // keeps its state until link_done reports how it ended.
    cards_->change(message.answer.get(), [](CardState& state) {
        state.cancelling = true;
        for (CardLink& link : state.links) {
            if (link.state == CardLink::Waiting) link.state = CardLink::Cancelled;
        }
        return true;
    });
}

void ReplyComposer::cancelled_before_start(const Message& message, int dropped, int successes) {
    // The counts come in the opposite order to message_done: here `dropped` is first and
    // `successes` second.
    reply_about(message, QStringLiteral("已取消，%1 个链接未开始下载。").arg(dropped));
    reply_about(message, message_end_text(successes, message.links.size()));
    const auto answer = message.answer;
    outbox_->post(message.chat_id, [this, answer] { cards_->finish(answer.get()); });
}

std::optional<QJsonObject> ReplyComposer::card_of(const Message& message) const {
    // Built from the tracked state, which may be ahead of what the chat shows; empty when no card
    // is tracked for this message.
    if (const auto state = cards_->state_of(message.answer.get())) return build_card(*state);
    return std::nullopt;
}

void ReplyComposer::reply_file(const QString& chat_id, const QString& file,
                               const download::LinkOutcome& outcome, const std::shared_ptr<Answer>& answer,
                               int index) {
    const QFileInfo info(file);
    if (!info.exists())
        throw MissingFileError(QStringLiteral("无法读取文件大小：%1").arg(QDir::toNativeSeparators(file)));
    // One reading serves the whole function: the mode leaves OnCard only in a task on this same
    // lane, which cannot run in between.
    const bool on_card = answer->mode == Answer::OnCard;
    const qint64 bytes = info.size();
    const QString size = size_in_mb(bytes);
    const QString saved_at = QDir::toNativeSeparators(info.absoluteFilePath());
    // On a card, a link's further files join its row; the text stays at hand in case the card is
    // given up before it shows the row.
    const auto show = [&](const CardLink& row, const QString& text) {
        // Kept under the row's name, the same name card_given_up later looks for on the card.
        answer->withheld.push_back({index, row.name, text});
        cards_->change(answer.get(), [&](CardState& state) {
            if (index < 0 || std::size_t(index) >= state.links.size()) return false;
            CardLink& shown = state.links[std::size_t(index)];
            // The first file takes over the link's row, clearing its progress, and later ones are
            // appended. Of three files, the first becomes the row and the other two go to
            // more_files. `row` carries no link, so the shown one is put back.
            if (shown.state == CardLink::Sent || shown.state == CardLink::Saved) {
                shown.more_files.push_back(row);
            } else {
                const QString link = shown.link;
                shown = row;
                shown.link = link;
            }
            return true;
        });
    };
    CardLink row;
    const download::FitCopy* fit = fit_of(outcome, file);
    // Once a smaller copy was made, the original is not tried: if the copy is gone, too large or
    // fails to send, the reply tells where the original is saved. With a limit of 30 MB, an
    // original of 80 MB and a copy of 25 MB, the copy is sent and both sizes are told.
    if (fit && fit->result.kind == media_compat::FitResult::Fitted) {
        const QFileInfo sent(fit->result.path);
        if (settings_.send_files && sent.exists() && sent.size() <= upload_limit_ &&
            send_file(chat_id, fit->result.path)) {
            const QString text =
                QStringLiteral("下载完成：%1（压缩后 %2 MB）\n原文件已保存到主机：\n%3\n大小：%4 MB")
                    .arg(sent.fileName(), size_in_mb(sent.size()), saved_at, size);
            if (on_card) {
                row.state = CardLink::Sent;
                row.name = sent.fileName();
                row.bytes = sent.size();
                return show(row, text);
            }
            send_text(chat_id, text);
            return;
        }
    } else if (settings_.send_files && bytes <= upload_limit_ && send_file(chat_id, file)) {
        const QString text = QStringLiteral("下载完成：%1（%2 MB）").arg(info.fileName(), size);
        if (on_card) {
            row.state = CardLink::Sent;
            row.name = info.fileName();
            row.bytes = bytes;
            return show(row, text);
        }
        send_text(chat_id, text);
        return;
    }
    // Reached when nothing was sent, whether sending is off, the file is too large or the sending
    // failed. Only a file too long to be fitted gets a reason added.
    const QString note = fit && fit->result.kind == media_compat::FitResult::TooLong
                             ? words::too_long(fit->result, upload_limit())
                             : QString();
    QString reply = QStringLiteral("下载完成，文件已保存到主机：\n%1\n大小：%2 MB").arg(saved_at, size);
    if (!note.isEmpty()) reply += QLatin1Char('\n') + note;
    if (on_card) {
        row.state = CardLink::Saved;
        row.name = info.fileName();
        row.path = info.absoluteFilePath();
        row.bytes = bytes;
        row.note = note;
        return show(row, reply);
    }
    send_text(chat_id, reply);
}

void ReplyComposer::wait_acknowledgements(int wait_ms) { outbox_->wait_urgent(wait_ms); }

// Covers the chats' replies only; card updates have their own threads and may still be under way
// when this returns true.
bool ReplyComposer::wait_idle(int wait_ms) { return outbox_->wait_idle(wait_ms); }

void ReplyComposer::drain_and_stop() {
    // The destructor calls this too, so a second call must do nothing.
    if (stopped_.exchange(true)) return;
    // The two waits are separate, up to 600 ms each, so about 1.2 s together. The cards stop
    // before both outboxes because they post to them.
    cards_->drain(CARD_DRAIN_MS);
    outbox_->wait_idle(CARD_DRAIN_MS);
    cards_->stop();
    updates_->stop();
    outbox_->stop();
}

}  // namespace bot
