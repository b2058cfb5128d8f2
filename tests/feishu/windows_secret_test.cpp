// The Windows form of the stored secret, run for real under wine: DPAPI round trips with the
// "Feishu Bot" description and the program's entropy, blobs stored before the entropy still read,
// damaged blobs refused with the system's message, the empty secret.
#include "windows_secret.h"

#include <windows.h>
// windows.h before wincrypt.h
#include <wincrypt.h>

#include <cstdio>
#include <functional>
#include <string>

#include "secret_codec.h"

namespace {

// Counts failed checks across the whole run; `main` turns it into the exit status.
int failures = 0;

// Records a failure and carries on, so one run reports every check.
void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

// The message of what `call` throws, or "" when it returns.
std::string thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        // An exception without text gets a placeholder, which keeps "" reserved for a call that
        // returned normally.
        return std::string(error.what()).empty() ? "(empty message)" : error.what();
    }
    return {};
}

// Opens the Base64 blob as another program of the same user would, with `entropy` (none: nullptr).
bool opens_with(const std::string& stored, const char* entropy) {
    std::string bytes = secret_codec::base64_decode(stored);
    // DATA_BLOB takes non-const pointers and owns nothing, so `bytes` and `extra` are local
    // strings that outlive the call.
    DATA_BLOB in{DWORD(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    std::string extra = entropy ? entropy : "";
    DATA_BLOB salt{DWORD(extra.size()), reinterpret_cast<BYTE*>(extra.data())};
    DATA_BLOB out{0, nullptr};
    // Without entropy the pointer itself is null. Forbidding UI makes the call fail where it would
    // otherwise prompt.
    if (!CryptUnprotectData(&in, nullptr, entropy ? &salt : nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    // DPAPI allocates the output and the caller must free it. Only success matters here, so the
    // plaintext is not compared.
    LocalFree(out.pbData);
    return true;
}

// A blob as the program stored it before it used entropy.
std::string legacy_blob(const std::string& secret) {
    std::string bytes = secret;
    DATA_BLOB in{DWORD(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
    DATA_BLOB out{0, nullptr};
    // The null third argument, the entropy, is what makes this the older form; the description is
    // the same. A failure gives "", which the caller checks before reading the blob.
    if (!CryptProtectData(&in, L"Feishu Bot", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    // Copied by length, since the blob is binary and may hold zero bytes, and before the buffer is
    // freed.
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return secret_codec::base64_encode(blob);
}

}  // namespace

int main() {
    const std::string secret = "飞书-Secret ✓ 0123";
    const std::string first = windows_secret::protect(secret);
    // The same secret is protected twice because DPAPI output varies from call to call: stored
    // texts can't be compared to tell whether secrets are equal, only unprotected ones.
    const std::string second = windows_secret::protect(secret);
    check(!first.empty() && first.find(secret) == std::string::npos, "protected text hides the secret");
    check(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
              std::string::npos,
          "protected text is plain Base64");
    check(windows_secret::unprotect(first) == secret, "round trip");
    check(windows_secret::unprotect(second) == secret, "a second protection reads back too");
    check(first != second, "two protections differ");
    check(windows_secret::blob_description(first) == "Feishu Bot", "blob carries the description Feishu Bot");

    // Opened directly through DPAPI, so these three checks show that the entropy really went into
    // the blob. Missing and wrong entropy must both fail.
    check(!opens_with(first, nullptr), "a blob does not open without the program's entropy");
    check(!opens_with(first, "another program"), "nor with another program's entropy");
    check(opens_with(first, windows_secret::ENTROPY), "it opens with the program's entropy");
    const std::string legacy = legacy_blob(secret);
    check(!legacy.empty() && windows_secret::unprotect(legacy) == secret,
          "a blob stored without entropy reads");
    check(windows_secret::blob_description(legacy) == "Feishu Bot", "and tells its description");

    std::string spaced;
    for (size_t i = 0; i < first.size(); ++i) {
        spaced += first[i];
        // A break follows every 16 characters, alternating: a space after index 15, CR LF after
        // index 31, a space after index 47.
        if (i % 16 == 15) spaced += (i % 32 == 31) ? "\r\n" : " ";
    }
    check(windows_secret::unprotect(spaced) == secret, "Base64 with spaces and line breaks reads");

    const std::string bytes = secret_codec::base64_decode(first);
    // The first 40 bytes are encoded again, so the Base64 is valid and the refusal comes from
    // DPAPI, not from the decoder.
    const std::string cut =
        thrown([&] { windows_secret::unprotect(secret_codec::base64_encode(bytes.substr(0, 40))); });
    std::printf("     cut blob: %s\n", cut.c_str());
    // The message must start with the prefix and have text after the code: "[WinError 13]" alone
    // is 13 characters and would not pass.
    check(cut.rfind("[WinError ", 0) == 0 && cut.size() > 16, "cut blob refused with the system error");
    const std::string junk =
        thrown([] { windows_secret::unprotect(secret_codec::base64_encode(std::string(64, 'x'))); });
    std::printf("     junk blob: %s\n", junk.c_str());
    check(junk.rfind("[WinError ", 0) == 0 && junk.size() > 16,
          "a blob that is none refused with the system error");

    check(windows_secret::protect("").empty(), "empty secret protects to empty text");
    check(windows_secret::unprotect("").empty(), "empty text reads as the empty secret");
    check(!thrown([] { windows_secret::unprotect("keychain:someone-app-secret"); }).empty(),
          "a keychain reference is no Windows form");
    // "QUJD" is already a complete group for three bytes, so the extra "=" is an error.
    check(!thrown([] { windows_secret::unprotect("QUJD="); }).empty(), "wrong padding fails");
    // Four characters is a valid length, so only the alphabet can be the reason for refusal.
    check(!thrown([] { windows_secret::unprotect("!!!!"); }).empty(), "text that is not Base64 fails");

    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
