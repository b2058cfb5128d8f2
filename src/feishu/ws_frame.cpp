/*
 * Converts between WsFrame and the bytes of the generated protobuf message, field by field in both
 * directions. A field added to one direction has to be added to the other, or it is lost on the
 * way.
 */
#include "ws_frame.h"

#include "frame.pb.h"

namespace feishu {

// The first match wins and case matters. An absent header looks the same as an empty one.
QString WsFrame::header(const QString& key) const {
    for (const auto& [name, value] : headers)
        if (name == key) return value;
    return {};
}

QByteArray encode_frame(const WsFrame& frame) {
    feishu_ws::Frame message;
    message.set_seqid(frame.seq_id);
    message.set_logid(frame.log_id);
    message.set_service(frame.service);
    message.set_method(frame.method);
    for (const auto& [key, value] : frame.headers) {
        feishu_ws::Header* header = message.add_headers();
        header->set_key(key.toStdString());
        header->set_value(value.toStdString());
    }
    // Optional fields are written when they hold a value, even an empty one, so the receiver can
    // tell empty from absent.
    if (frame.payload_encoding) message.set_payload_encoding(frame.payload_encoding->toStdString());
    if (frame.payload_type) message.set_payload_type(frame.payload_type->toStdString());
    // Passed with its length, so zero bytes inside the payload survive.
    if (frame.payload) message.set_payload(frame.payload->constData(), size_t(frame.payload->size()));
    if (frame.log_id_new) message.set_logidnew(frame.log_id_new->toStdString());
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

std::optional<WsFrame> decode_frame(const QByteArray& bytes) {
    feishu_ws::Frame message;
    if (!message.ParseFromArray(bytes.constData(), int(bytes.size()))) return std::nullopt;
    WsFrame frame;
    frame.seq_id = message.seqid();
    frame.log_id = message.logid();
    frame.service = message.service();
    frame.method = message.method();
    // Order and repeated keys are kept. Text goes through UTF-8 conversion, while the payload
    // below is copied byte for byte.
    for (const auto& header : message.headers())
        frame.headers.append({QString::fromStdString(header.key()), QString::fromStdString(header.value())});
    if (message.has_payload_encoding())
        frame.payload_encoding = QString::fromStdString(message.payload_encoding());
    if (message.has_payload_type()) frame.payload_type = QString::fromStdString(message.payload_type());
    if (message.has_payload())
        frame.payload = QByteArray(message.payload().data(), qsizetype(message.payload().size()));
    if (message.has_logidnew()) frame.log_id_new = QString::fromStdString(message.logidnew());
    return frame;
}

}  // namespace feishu
