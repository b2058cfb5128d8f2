#pragma once
// The live card of one message: its links and where each stands, as the card the chat shows. Pure
// functions of the state, so that every version of a card can be checked on its own.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace feishu_bot {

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
    // Sent or saved; a link may leave several files, each its own row of text.
    std::vector<CardLink> more_files;
};

struct CardState {
    QString key;  // names the message in the button's value
    std::vector<CardLink> links;
    bool cancelling = false;  // a cancel was asked for and the running link is stopping
};

// "2/3 完成", "2/3 完成，1 个失败", "已取消" and so on.
QString card_title(const CardState& state);
// One link's state line(s), in lark_md.
QString card_line(const CardLink& link);
// Whether a cancel button belongs on the card: something waits or runs.
bool card_can_cancel(const CardState& state);
// The whole card: config.update_multi set, a header, one block per link, the cancel button while
// anything waits or runs.
QJsonObject build_card(const CardState& state);
// A card that only says something: a header and one block of lark_md.
QJsonObject note_card(const QString& title, const QString& text);
// The button's value that asks to cancel the message named by `key`.
QJsonObject cancel_value(const QString& key);

}  // namespace feishu_bot
