#pragma once
// The live card of one message: its links and where each stands, as the card the chat shows. Pure
// functions of the state, so that every version of a card can be checked on its own.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace bot {

struct CardLink {
    enum State { Waiting, Downloading, Converting, Sent, Saved, Failed, Cancelled };
    State state = Waiting;
    QString link;
    int place = 0;              // Waiting: links that begin before it
    double percent = -1;        // Downloading: < 0 while not known yet
    QString speed, eta;         // Downloading, as the engine writes them
    QString name;               // Sent: the file sent; Saved: the file kept
    qint64 bytes = 0;           // Sent, Saved
    QString path;               // Saved: where on the host
    QString note;               // Saved: why it was not sent
    QString error;              // Failed: the engine's line
    QStringList partial_files;  // Cancelled: unfinished downloads a re-send resumes
    bool stopped = false;       // Cancelled: by the worker's own stop, not by a press or "取消"
    // Sent or saved; a link may leave several files, each its own row of text.
    std::vector<CardLink> more_files;
};

struct CardState {
    QString key;  // names the message in the button's value
    std::vector<CardLink> links;
    bool cancelling = false;  // a cancel was asked for and the running link is stopping
};

// The platform's limit for a card's request body.
inline constexpr qsizetype MAX_CARD_BYTES = 30 * 1024;
// Longer links and failure lines are shortened on a card (the whole text goes in a text reply).
inline constexpr qsizetype CARD_LINK_CHARS = 300;
inline constexpr qsizetype CARD_ERROR_CHARS = 600;

// "2/3 完成", "2/3 完成，1 个失败", "已取消" and so on.
QString card_title(const CardState& state);
// One link's state line(s), in lark_md; a failure line longer than `error_chars` is shortened (its
// cause and fix still found in the whole line).
QString card_line(const CardLink& link, qsizetype error_chars = -1);
// Whether a cancel button belongs on the card: something waits or runs.
bool card_can_cancel(const CardState& state);
// The whole card: config.update_multi set, a header, one block per link, the cancel button while
// anything waits or runs. Long links and failure lines are shortened, and shortened further until
// the card's update request fits in MAX_CARD_BYTES.
QJsonObject build_card(const CardState& state);
// The size in bytes of the request that replaces a message's card with this one.
qsizetype update_bytes(const QJsonObject& card);
// The card shows this link, or its failure line, shortened.
bool card_cuts(const CardLink& link);
// The card shows how link `index` ended: a file row named `file`, or (with `file` empty) any end;
// with `index` -1, how every link ended.
bool card_shows(const CardState& state, int index, const QString& file = {});
// A card that only says something: a header and one block of lark_md.
QJsonObject note_card(const QString& title, const QString& text);
// The button's value that asks to cancel the message named by `key`.
QJsonObject cancel_value(const QString& key);

}  // namespace bot
