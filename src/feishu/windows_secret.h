#pragma once
// The Windows form of the stored secret: Base64 of a DPAPI blob bound to the current user.
// Without Qt, so a test program built with mingw can run it under wine.
#include <stdexcept>
#include <string>

namespace windows_secret {

inline constexpr wchar_t DATA_DESCRIPTION[] = L"Feishu Bot";

// The calling thread's last system error: "[WinError <code>] <system message>".
class SystemError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// UTF-8 secret → Base64 text of the blob. "" for "". Throws SystemError.
std::string protect(const std::string& secret_utf8);
// Base64 text → UTF-8 secret. Throws SystemError, secret_codec::CodecError or std::runtime_error
// for bytes that are not UTF-8.
std::string unprotect(const std::string& stored);
// The description DPAPI keeps inside a blob (UTF-8). Throws SystemError.
std::string blob_description(const std::string& stored);

}  // namespace windows_secret
