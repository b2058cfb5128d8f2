#pragma once
// The long connection's binary frame (the protobuf Frame of frame.proto) as plain Qt values.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace feishu {

inline constexpr int FRAME_METHOD_CONTROL = 0;
inline constexpr int FRAME_METHOD_DATA = 1;

struct WsFrame {
    quint64 seq_id = 0;
    quint64 log_id = 0;
    int service = 0;
    int method = FRAME_METHOD_CONTROL;
    QList<QPair<QString, QString>> headers;
    std::optional<QString> payload_encoding;
    std::optional<QString> payload_type;
    std::optional<QByteArray> payload;
    std::optional<QString> log_id_new;

    QString header(const QString& key) const;  // "" when absent
};

QByteArray encode_frame(const WsFrame& frame);
// nullopt for bytes that are no complete Frame.
std::optional<WsFrame> decode_frame(const QByteArray& bytes);

}  // namespace feishu
