/*
 * Hashes bytes with SHA-256 through one of three backends picked at compile time: Windows BCrypt,
 * libcrypto, or none. A caller constructs a Hasher, feeds it with add in as many pieces as it
 * likes, then calls hex_digest once, which closes the running hash. Each branch defines its own
 * State, so system handles stay out of the header, and both real backends share to_hex for the
 * text form.
 */
#include "sha256.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#elif defined(TOVALO_HAVE_LIBCRYPTO)
#include <openssl/evp.h>
#endif

namespace sha256 {

namespace {

constexpr std::size_t DIGEST_BYTES = 32;

// Reads exactly DIGEST_BYTES bytes and writes the high half of each first: 0xa7 gives "a7", 32
// bytes give 64 characters.
std::string to_hex(const unsigned char* digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(DIGEST_BYTES * 2);
    for (std::size_t i = 0; i < DIGEST_BYTES; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0f]);
    }
    return hex;
}

}  // namespace

#if defined(_WIN32)

bool available() { return true; }

struct Hasher::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("SHA-256 is not available");
    if (!BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        // A throwing constructor skips ~Hasher, so the provider opened above is closed here by
        // hand.
        BCryptCloseAlgorithmProvider(state_->algorithm, 0);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Hasher::~Hasher() {
    // The hash goes before the provider it was created from.
    if (state_->hash) BCryptDestroyHash(state_->hash);
    BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Hasher::add(const void* data, std::size_t size) {
    // BCryptHashData takes a ULONG length.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Cut into parts of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5 GiB. A size of 0 skips
        // the loop.
        const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), part, 0)))
            throw std::runtime_error("SHA-256 failed");
        bytes += part;
        size -= part;
    }
}

std::string Hasher::hex_digest() {
    unsigned char digest[DIGEST_BYTES];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, DIGEST_BYTES, 0)))
        throw std::runtime_error("SHA-256 failed");
    return to_hex(digest);
}

#elif defined(TOVALO_HAVE_LIBCRYPTO)

bool available() { return true; }

struct Hasher::State {
    EVP_MD_CTX* context = nullptr;
};

Hasher::Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        // The destructor will not run after the throw; freeing a null context is allowed, so one
        // path serves both failures.
        EVP_MD_CTX_free(state_->context);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Hasher::~Hasher() { EVP_MD_CTX_free(state_->context); }

void Hasher::add(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(state_->context, data, size) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Hasher::hex_digest() {
    unsigned char digest[DIGEST_BYTES];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1 || length != DIGEST_BYTES)
        throw std::runtime_error("SHA-256 failed");
    return to_hex(digest);
}

#else

bool available() { return false; }

struct Hasher::State {};

// No Hasher can exist in this build, so the empty add and hex_digest below are never reached;
// callers ask available() first.
Hasher::Hasher() { throw std::runtime_error("SHA-256 is not available"); }
Hasher::~Hasher() = default;
void Hasher::add(const void*, std::size_t) {}
std::string Hasher::hex_digest() { return {}; }

#endif

}  // namespace sha256
