/*
 * Saves and looks up secrets through libsecret, which is opened at run time instead of being
 * linked. store and lookup both get the functions from library(), then pass the same schema and
 * the same two attributes, which is how lookup finds what store wrote. Both calls block until the
 * service answers. Their errors leave as StoreError, through raise() once the library is loaded.
 */
#include "secret_service.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <dlfcn.h>
#include <libsecret/secret.h>

namespace secret_service {
namespace {

// libsecret is loaded on first use: it brings GIO and a dozen libraries that a window whose bot is
// never set up would load at every start for nothing.
struct Library {
    // decltype takes the signatures from the header without creating a link-time reference to the
    // functions.
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_free) free = nullptr;
    std::string error;
};

const Library& library() {
    // Runs once, even with several threads. A failure is recorded, not thrown inside the lambda: a
    // throw would leave the static unset and repeat the load at the next call. So a failed load
    // stays failed until the program restarts.
    static const Library loaded = [] {
        Library library;
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            library.error = reason ? reason : "libsecret-1.so.0 could not be loaded";
            return library;
        }
        library.store =
            reinterpret_cast<decltype(library.store)>(dlsym(handle, "secret_password_store_sync"));
        library.lookup =
            reinterpret_cast<decltype(library.lookup)>(dlsym(handle, "secret_password_lookup_sync"));
        library.free = reinterpret_cast<decltype(library.free)>(dlsym(handle, "secret_password_free"));
        if (!library.store || !library.lookup || !library.free)
            library.error = "libsecret-1.so.0 is incomplete";
        // Kept loaded: GLib types it registers must outlive every call.
        return library;
    }();
    if (!loaded.error.empty()) throw StoreError(loaded.error);
    return loaded;
}

// Items are matched by service and account alone, not by the schema's name. The attribute names
// must equal those passed in store and lookup, and the null entry ends the list.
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

// Takes ownership of error: the message is copied before the error is freed. A null error gives an
// empty message.
[[noreturn]] void raise(GError* error) {
    std::string message = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    throw StoreError(message);
}

}  // namespace

void store(const std::string& service, const std::string& account, const std::string& label,
           const std::string& secret) {
    const Library& libsecret = library();
    GError* error = nullptr;
    // The attributes are name and value pairs closed by nullptr; without it the call would read
    // past its arguments.
    const gboolean ok =
        libsecret.store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error) raise(error);
}

std::optional<std::string> lookup(const std::string& service, const std::string& account) {
    const Library& libsecret = library();
    GError* error = nullptr;
    gchar* value = libsecret.lookup(schema(), nullptr, &error, "service", service.c_str(), "account",
                                    account.c_str(), nullptr);
    // Tested before value, because a null value alone means that no item was found.
    if (error) {
        if (value) libsecret.free(value);
        raise(error);
    }
    if (!value) return std::nullopt;
    std::string result(value);
    // secret_password_free wipes the memory before releasing it, hence not a plain free.
    libsecret.free(value);
    return result;
}

}  // namespace secret_service
#endif
