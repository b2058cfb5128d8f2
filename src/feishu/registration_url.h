#pragma once
// The pieces of the QR URL, apart so that tests can decode what the flow encodes.
#include <QJsonObject>
#include <QString>

#include "feishu_registration.h"

namespace feishu {

// JSON text → gzip → Base64 with the URL-safe alphabet, trailing "=" removed.
QString encode_addons(const QJsonObject& addons);
// verification_uri_complete with from, source, tp, name, desc, addons and createOnly added.
QString qr_url(const QString& verification_uri, const RegistrationRequest& request);

}  // namespace feishu
