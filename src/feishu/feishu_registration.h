#pragma once
// Creating the bot's application by QR code: the accounts device flow (begin, QR URL, poll).
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "feishu_api.h"

namespace feishu {

struct RegistrationRequest {
    QString source;      // e.g. "tovalo"
    QString name;        // app preset name
    QString desc;        // app preset description
    QJsonObject addons;  // {"preset":false,"scopes":{"tenant":[...]},"events":{"items":{"tenant":[...]}}}
    bool create_only = true;
};

struct QrInfo {
    QString url;          // the page the QR code encodes
    int expire_in = 600;  // seconds
};

struct StatusInfo {
    QString status;  // "polling" while waiting for the user
};

struct RegistrationResult {
    QString client_id;
    QString client_secret;
    QJsonObject user_info;    // may hold open_id or user_open_id
    QString open_id() const;  // open_id, else user_open_id, else ""
};

// Raised when the cancel flag ended the registration; callers that cancelled show nothing.
class RegistrationCancelled : public FeishuError {
  public:
    using FeishuError::FeishuError;
};

// The addons of the bot: the given tenant scopes and tenant events, preset false.
QJsonObject registration_addons(const QStringList& scopes, const QStringList& events);

// Runs the whole flow on the calling thread; the callbacks run on that thread too.
// on_qr is called once the code is ready; on_status with "polling" at each pending answer.
// Returns the new application's credentials. Throws FeishuError with the platform's
// error_description (or error), an expiry message once expire_in has passed, or a transport
// message; RegistrationCancelled soon after *cancel becomes true.
RegistrationResult register_app(const RegistrationRequest& request,
                                std::shared_ptr<const std::atomic<bool>> cancel,
                                const std::function<void(const QrInfo&)>& on_qr,
                                const std::function<void(const StatusInfo&)>& on_status,
                                const QString& accounts = QString());  // empty: accounts_domain()

}  // namespace feishu
