#include "secret_service.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <libsecret/secret.h>

namespace secret_service {
namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {"com.tovalo-pro.feishu.Secret",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

[[noreturn]] void raise(GError* error) {
    std::string message = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    throw StoreError(message);
}

}  // namespace

void store(const std::string& service, const std::string& account, const std::string& label,
           const std::string& secret) {
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   secret.c_str(), nullptr, &error, "service",
                                                   service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error) raise(error);
}

std::optional<std::string> lookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                               "account", account.c_str(), nullptr);
    if (error) {
        if (value) secret_password_free(value);
        raise(error);
    }
    if (!value) return std::nullopt;
    std::string secret(value);
    secret_password_free(value);
    return secret;
}

}  // namespace secret_service
#endif
