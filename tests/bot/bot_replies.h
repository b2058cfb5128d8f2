#pragma once
// Reading the bot's replies back from the fake platform.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "fake_feishu.h"
#include "test_support.h"

namespace bot_test {

// One message the bot sent: "text:<text>" or "file:<file_key>", in the order the platform got them.
inline QStringList replies_in(const QJsonArray& messages, const QString& chat_id) {
    QStringList out;
    for (const QJsonValue& value : messages) {
        const QJsonObject body = value.toObject().value(QStringLiteral("body")).toObject();
        if (body.value(QStringLiteral("receive_id")).toString() != chat_id) continue;
        // A card the platform refused never reached the chat.
        if (value.toObject().value(QStringLiteral("refused")).toBool()) continue;
        const QJsonObject content =
            QJsonDocument::fromJson(body.value(QStringLiteral("content")).toString().toUtf8()).object();
        if (body.value(QStringLiteral("msg_type")).toString() == QStringLiteral("file"))
            out << QStringLiteral("file:") + content.value(QStringLiteral("file_key")).toString();
        else
            out << QStringLiteral("text:") + content.value(QStringLiteral("text")).toString();
    }
    return out;
}

inline QStringList replies(fakes::FakeFeishu& fake, const QString& chat_id) {
    return replies_in(fake.messages(), chat_id);
}

// Waits until the chat has at least `count` replies; returns them.
inline QStringList wait_replies(fakes::FakeFeishu& fake, const QString& chat_id, int count,
                                int timeout_ms = 20000) {
    QStringList out;
    fake.wait_until(
        [&](const QJsonObject& requests) {
            out = replies_in(requests.value(QStringLiteral("messages")).toArray(), chat_id);
            return out.size() >= count;
        },
        timeout_ms);
    return out;
}

// The chat's card on the platform: every version, parsed.
inline QList<QJsonObject> card_versions(fakes::FakeFeishu& fake, const QString& chat) {
    QList<QJsonObject> out;
    for (const QJsonValue& value : fake.delivered()) {
        const QJsonObject shown = value.toObject();
        if (shown[QStringLiteral("chat_id")].toString() != chat ||
            shown[QStringLiteral("msg_type")].toString() != QStringLiteral("interactive"))
            continue;
        for (const QJsonValue& version : shown[QStringLiteral("versions")].toArray())
            out << QJsonDocument::fromJson(version.toString().toUtf8()).object();
    }
    return out;
}

// The message id of the chat's (first) card on the platform.
inline QString card_message_id(fakes::FakeFeishu& fake, const QString& chat) {
    for (const QJsonValue& value : fake.delivered()) {
        const QJsonObject shown = value.toObject();
        if (shown[QStringLiteral("chat_id")].toString() == chat &&
            shown[QStringLiteral("msg_type")].toString() == QStringLiteral("interactive"))
            return shown[QStringLiteral("message_id")].toString();
    }
    return {};
}

inline QString card_title(const QJsonObject& card) {
    return card[QStringLiteral("header")][QStringLiteral("title")][QStringLiteral("content")].toString();
}

// The runs a scripted engine logged, one line each: its arguments, each ended by a unit separator.
inline QList<QStringList> engine_runs(const QString& runs_log) {
    QList<QStringList> out;
    for (const QString& line :
         QString::fromUtf8(test_support::read_file(runs_log)).split(QLatin1Char('\n'))) {
        if (line.isEmpty()) continue;
        QStringList args = line.split(QChar(0x1f));
        args.removeLast();
        out << args;
    }
    return out;
}

// The upload record of a file key.
inline QJsonObject upload_of(fakes::FakeFeishu& fake, const QString& file_key) {
    for (const QJsonValue& value : fake.uploads()) {
        if (value.toObject().value(QStringLiteral("file_key")).toString() == file_key)
            return value.toObject();
    }
    return {};
}

}  // namespace bot_test
