#pragma once
// The Windows form of the stored secret: Base64 of a DPAPI blob bound to the current user.
// Without Qt, so a test program built with mingw can run it under wine.
#include <stdexcept>
#include <string>

namespace windows_secret {

inline constexpr wchar_t DATA_DESCRIPTION[] = L"Feishu Bot";
// Binds a blob to this use: another program of the same user that opens it must name this purpose.
// Not a secret (it ships in the program); blobs stored before it existed are read without it.
inline constexpr char ENTROPY[] = "TovaloPro/feishu-app-secret/v1";

// The calling thread's last system error: "[WinError <code>] <system message>".
class SystemError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// UTF-8 secret → Base64 text of the blob, protected with ENTROPY. "" for "". Throws SystemError.
std::string protect(const std::string& secret_utf8);
// Base64 text → UTF-8 secret, from a blob with ENTROPY or an older one without. Throws SystemError,
// secret_codec::CodecError or std::runtime_error for bytes that are not UTF-8.
std::string unprotect(const std::string& stored);
// The description DPAPI keeps inside a blob (UTF-8). Throws SystemError.
std::string blob_description(const std::string& stored);

}  // namespace windows_secret
