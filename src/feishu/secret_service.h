#pragma once
// The desktop's Secret Service through libsecret. No Qt here: GLib's headers clash with Qt's keywords.
#include <optional>
#include <stdexcept>
#include <string>

namespace secret_service {

// what() is the store's own message, or empty when it gave none.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One item in the default collection per (service, account); an existing one is replaced.
void store(const std::string& service, const std::string& account, const std::string& label,
           const std::string& secret);
// The item's secret; nullopt when there is none. Throws StoreError.
std::optional<std::string> lookup(const std::string& service, const std::string& account);

}  // namespace secret_service
