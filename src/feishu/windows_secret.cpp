/*
 * Encrypts a secret with DPAPI for the current user and wraps the result in Base64, and undoes
 * both steps. protect and unprotect pass the same entropy, and open_blob retries without it for
 * older blobs. Buffers that the system allocates go through take(), which copies and frees them.
 * System failures end in throw_last_error, which must run before another call changes the thread's
 * error code.
 */
#include "windows_secret.h"

#ifdef _WIN32
#include <windows.h>
// windows.h before wincrypt.h
#include <wincrypt.h>

#include "secret_codec.h"

namespace windows_secret {
namespace {

std::string to_utf8(const wchar_t* text, int length) {
    if (length == 0) return {};
    // The first call measures and the second converts. The length is explicit, so no closing zero
    // is counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

[[noreturn]] void throw_last_error() {
    // Read first, since the calls below can overwrite it. On an English system code 5 gives
    // "[WinError 5] Access is denied." once the line end is trimmed.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = buffer ? to_utf8(buffer, int(length)) : std::string();
    if (buffer) LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "系统错误";
    throw SystemError("[WinError " + std::to_string(code) + "] " + message);
}

// Copies the system-owned output and releases it on every path; a plaintext is wiped first.
std::string take(DATA_BLOB& blob, bool wipe = false) {
    // The destructor runs after the returned string is built, or when building it throws, so the
    // bytes are copied before they are wiped and freed.
    struct Release {
        BYTE* data;
        DWORD size;
        bool wipe;
        ~Release() {
            if (data && wipe) SecureZeroMemory(data, size);
            if (data) LocalFree(data);
        }
    } release{blob.pbData, blob.cbData, wipe};
    return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

// Borrows the string's memory: bytes must outlive the blob. The cast is needed because DATA_BLOB
// has no const form; the calls just read their input.
DATA_BLOB input_blob(const std::string& bytes) {
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

DATA_BLOB entropy_blob() {
    DATA_BLOB blob;
    // Leaves out the closing zero: the array has 31 bytes, 30 are used. A different length or text
    // here would make existing blobs fail the first attempt in open_blob.
    blob.cbData = DWORD(sizeof ENTROPY - 1);
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(ENTROPY));
    return blob;
}

// Opens a blob of this program: with the entropy, else as one stored before the entropy was used. The
// error reported is the first attempt's, which concerns every current blob.
void open_blob(DATA_BLOB& in, LPWSTR* description, DATA_BLOB& out) {
    DATA_BLOB entropy = entropy_blob();
    if (CryptUnprotectData(&in, description, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return;
    // The second attempt overwrites the thread's error, so the first is kept and put back for
    // throw_last_error.
    const DWORD first_error = GetLastError();
    if (CryptUnprotectData(&in, description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return;
    SetLastError(first_error);
    throw_last_error();
}

}  // namespace

std::string protect(const std::string& secret_utf8) {
    if (secret_utf8.empty()) return {};
    DATA_BLOB in = input_blob(secret_utf8);
    DATA_BLOB out{0, nullptr};
    DATA_BLOB entropy = entropy_blob();
    // Never a prompt: the worker runs with no one to answer it.
    if (!CryptProtectData(&in, DATA_DESCRIPTION, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw_last_error();
    // The blob is ciphertext, so take() has no need to wipe it.
    return secret_codec::base64_encode(take(out));
}

std::string unprotect(const std::string& stored) {
    if (stored.empty()) return {};
    const std::string bytes = secret_codec::base64_decode(stored);
    DATA_BLOB in = input_blob(bytes);
    DATA_BLOB out{0, nullptr};
    open_blob(in, nullptr, out);
    std::string secret = take(out, true);
    if (!secret_codec::is_valid_utf8(secret)) throw std::runtime_error("飞书凭证不是有效的 UTF-8 文本");
    return secret;
}

std::string blob_description(const std::string& stored) {
    const std::string bytes = secret_codec::base64_decode(stored);
    DATA_BLOB in = input_blob(bytes);
    DATA_BLOB out{0, nullptr};
    LPWSTR description = nullptr;
    open_blob(in, &description, out);
    // The plaintext is not wanted here; the call is made to wipe and free it.
    take(out, true);
    std::string text = description ? to_utf8(description, int(wcslen(description))) : std::string();
    // DPAPI allocated the description, and the caller has to free it.
    if (description) LocalFree(description);
    return text;
}

}  // namespace windows_secret
#endif
