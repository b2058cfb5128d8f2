/*
 * Turns the state of one message's links into the JSON card for the chat, and answers questions
 * about what that card shows. build_card has build_card_within lay out the rows, header and
 * button, measures the result with update_bytes, and lays it out again with tighter text limits
 * while it is too big. Nothing is kept between calls, so the caller owns the state and rebuilds
 * the card after a change. card_cuts and card_shows help decide which replies must still go out as
 * text, so they have to stay in step with what the rows display.
 */
#include "bot_card.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "engine_output.h"
#include "error_causes.h"
#include "words.h"

namespace bot {
namespace {

// One decimal, in units of 1048576 bytes: 1572864 bytes read as 1.5, and a file of 10000 bytes as
// 0.0.
QString mb(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

// The end states, listed by name: a state added to the enum counts as still open, and keeps the
// cancel button, until it is named here.
bool finished(const CardLink& link) {
    return link.state == CardLink::Sent || link.state == CardLink::Saved || link.state == CardLink::Failed ||
           link.state == CardLink::Cancelled;
}

// Whatever is not Sent gets the "saved" wording, so callers pass only rows that are Sent or Saved.
QString file_line(const CardLink& link) {
    if (link.state == CardLink::Sent)
        return QStringLiteral("已发送：%1（%2 MB）").arg(link.name, mb(link.bytes));
    QString line =
        QStringLiteral("已保存到主机：%1（%2 MB）").arg(QDir::toNativeSeparators(link.path), mb(link.bytes));
    if (!link.note.isEmpty()) line += QLatin1Char('\n') + link.note;
    return line;
}

// The ellipsis counts towards the limit: ten characters cut to 5 keep four and the mark. One
// character is kept at the least, so a limit of 1 or less still gives two.
QString shortened(const QString& text, qsizetype chars) {
    return text.size() <= chars ? text : text.left(std::max<qsizetype>(chars - 1, 1)) + QChar(0x2026);
}

QJsonObject text_block(const QString& text) {
    return {{QStringLiteral("tag"), QStringLiteral("div")},
            {QStringLiteral("text"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("lark_md")},
                                                 {QStringLiteral("content"), text}}}};
}

}  // namespace

// Counts above zero are appended in a fixed order: of three links, one saved, one failed and one
// cancelled by a press read "1/3 完成，1 个失败，1 个已取消".
QString card_title(const CardState& state) {
    const int n = int(state.links.size());
    int done = 0, failed = 0, cancelled = 0, stopped = 0;
    for (const CardLink& link : state.links) {
        if (link.state == CardLink::Sent || link.state == CardLink::Saved) ++done;
        if (link.state == CardLink::Failed) ++failed;
        if (link.state == CardLink::Cancelled) ++(link.stopped ? stopped : cancelled);
    }
    // cancelling is not reset when the last link ends, so the open check is what lets the title
    // move on to the final counts.
    if (state.cancelling && card_can_cancel(state)) return QStringLiteral("正在取消…");
    QString title = QStringLiteral("%1/%2 完成").arg(done).arg(n);
    if (failed > 0) title += QStringLiteral("，%1 个失败").arg(failed);
    if (cancelled > 0) title += QStringLiteral("，%1 个已取消").arg(cancelled);
    if (stopped > 0) title += QStringLiteral("，%1 个已停止").arg(stopped);
    return title;
}

QString card_line(const CardLink& link, qsizetype error_chars) {
    switch (link.state) {
        case CardLink::Waiting:
            return link.place > 0 ? QStringLiteral("排队中，前面还有 %1 个").arg(link.place)
                                  : QStringLiteral("等待下载");
        case CardLink::Downloading: {
            QStringList parts{QStringLiteral("下载中")};
            if (link.percent >= 0)
                parts[0] += QStringLiteral(" %1%").arg(QString::number(link.percent, 'f', 1));
            // What the engine does not know yet is left out.
            if (download::rate_known(link.speed)) parts << link.speed.trimmed();
            if (download::rate_known(link.eta)) parts << QStringLiteral("剩余 %1").arg(link.eta.trimmed());
            return parts.join(QStringLiteral(" · "));
        }
        case CardLink::Converting:
            return QStringLiteral("正在转换…");
        case CardLink::Sent:
        case CardLink::Saved: {
            QStringList lines{file_line(link)};
            for (const CardLink& more : link.more_files) lines << file_line(more);
            return lines.join(QLatin1Char('\n'));
        }
        case CardLink::Failed: {
            const QString shown = words::error(link.error);
            // Cut before the cause and fix are added, so a long error does not push the advice off
            // the row. A negative limit leaves the error whole.
            const QString error = error_chars >= 0 ? shortened(shown, error_chars) : shown;
            QString line = QStringLiteral("失败：%1")
                               .arg(error.isEmpty() ? QStringLiteral("平台未返回可下载的视频。") : error);
            if (const auto cause = download::cause_of(link.error))
                line += QLatin1Char('\n') + words::cause(*cause) + QLatin1Char('\n') + words::fix(*cause);
            return line;
        }
        case CardLink::Cancelled: {
            // A link the worker's stop ended was not cancelled by anyone: sent again, it continues.
            QString line = link.stopped ? QStringLiteral("已停止") : QStringLiteral("已取消");
            if (!link.partial_files.isEmpty())
                line += QStringLiteral("\n未完成的文件（再次发送链接可继续下载）：") +
                        link.partial_files.join(QStringLiteral("、"));
            return line;
        }
    }
    return {};
}

bool card_can_cancel(const CardState& state) {
    for (const CardLink& link : state.links) {
        if (!finished(link)) return true;
    }
    return false;
}

QJsonObject cancel_value(const QString& key) {
    return {{QStringLiteral("action"), QStringLiteral("cancel")}, {QStringLiteral("message"), key}};
}

QJsonObject note_card(const QString& title, const QString& text) {
    return {{QStringLiteral("config"), QJsonObject{{QStringLiteral("wide_screen_mode"), true}}},
            {QStringLiteral("header"),
             QJsonObject{
                 {QStringLiteral("title"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("plain_text")},
                                                       {QStringLiteral("content"), title}}},
                 {QStringLiteral("template"), QStringLiteral("blue")}}},
            {QStringLiteral("elements"), QJsonArray{text_block(text)}}};
}

// A text exactly at its limit counts as whole, as in shortened: a link of 300 characters is not
// cut, one of 301 is.
bool card_cuts(const CardLink& link) {
    return link.link.size() > CARD_LINK_CHARS ||
           (link.state == CardLink::Failed && link.error.size() > CARD_ERROR_CHARS);
}

// A false answer makes _card_given_up send the reply as text, so an index past the last row gives
// false. The file is matched by the name its row carries, which for a compressed copy is the
// copy's name.
bool card_shows(const CardState& state, int index, const QString& file) {
    if (index < 0) return !card_can_cancel(state);
    if (std::size_t(index) >= state.links.size()) return false;
    const CardLink& link = state.links[std::size_t(index)];
    if (file.isEmpty()) return finished(link);
    if (link.state != CardLink::Sent && link.state != CardLink::Saved) return false;
    if (link.name == file) return true;
    return std::any_of(link.more_files.begin(), link.more_files.end(),
                       [&](const CardLink& more) { return more.name == file; });
}

// The card travels as a string inside another JSON object, so its quotes are escaped and it grows:
// {"a":1} is 7 bytes alone but 23 here. Measuring the card by itself would let oversized ones
// through.
qsizetype update_bytes(const QJsonObject& card) {
    const QString content = QString::fromUtf8(QJsonDocument(card).toJson(QJsonDocument::Compact));
    return QJsonDocument(QJsonObject{{QStringLiteral("content"), content}})
        .toJson(QJsonDocument::Compact)
        .size();
}

namespace {

QJsonObject build_card_within(const CardState& state, qsizetype link_chars, qsizetype line_chars) {
    bool any_failed = false;
    for (const CardLink& link : state.links) any_failed = any_failed || link.state == CardLink::Failed;
    const bool open = card_can_cancel(state);
    // An open card stays blue even after a failure; orange waits until no link is left to run.
    // Cancelled links alone end in green.
    const QString colour = open         ? QStringLiteral("blue")
                           : any_failed ? QStringLiteral("orange")
                                        : QStringLiteral("green");

    QJsonArray elements;
    for (std::size_t i = 0; i < state.links.size(); ++i) {
        const CardLink& link = state.links[i];
        if (i > 0) elements.append(QJsonObject{{QStringLiteral("tag"), QStringLiteral("hr")}});
        // Link and line go into one arg call, which fills both places in a single pass. Chained
        // calls would take a "%2F" inside an encoded link for a placeholder and write the line
        // into it. The error is limited first, then the row as a whole.
        elements.append(text_block(
            QStringLiteral("**%1.** %2\n%3")
                .arg(i + 1)
                .arg(shortened(link.link, link_chars),
                     shortened(card_line(link, std::min(CARD_ERROR_CHARS, line_chars)), line_chars))));
    }
    // Once a cancel is under way the button goes, though a link may still be running.
    if (open && !state.cancelling) {
        const QJsonObject button{
            {QStringLiteral("tag"), QStringLiteral("button")},
            {QStringLiteral("type"), QStringLiteral("danger")},
            {QStringLiteral("text"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("plain_text")},
                                                 {QStringLiteral("content"), QStringLiteral("取消")}}},
            {QStringLiteral("value"), cancel_value(state.key)}};
        elements.append(QJsonObject{{QStringLiteral("tag"), QStringLiteral("action")},
                                    {QStringLiteral("actions"), QJsonArray{button}}});
    }
    return {{QStringLiteral("config"),
             QJsonObject{{QStringLiteral("update_multi"), true}, {QStringLiteral("wide_screen_mode"), true}}},
            {QStringLiteral("header"),
             QJsonObject{
                 {QStringLiteral("title"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("plain_text")},
                                                       {QStringLiteral("content"), card_title(state)}}},
                 {QStringLiteral("template"), colour}}},
            {QStringLiteral("elements"), elements}};
}

}  // namespace

QJsonObject build_card(const CardState& state) {
    // Rows that are long for other reasons (many files, long paths) are cut shorter until it fits.
    qsizetype link_chars = CARD_LINK_CHARS, line_chars = 4000;
    QJsonObject card = build_card_within(state, link_chars, line_chars);
    // The floor of 40 ends the loop after at most seven halvings, with lines going from 4000 down
    // to 31 and links from 300 down to 2. The last card is returned whatever its size.
    while (update_bytes(card) > MAX_CARD_BYTES && line_chars > 40) {
        link_chars /= 2;
        line_chars /= 2;
        card = build_card_within(state, link_chars, line_chars);
    }
    return card;
}

}  // namespace bot
