/*
 * Turns bytes into Base64 and back and checks whether bytes are valid UTF-8, using the standard
 * library alone. Encoding packs three bytes into a 24-bit number and cuts it into four digits;
 * decoding gathers the digits and checks the padding before it produces a byte. The functions keep
 * no state between calls.
 */
#include "secret_codec.h"

#include <cstdint>

namespace secret_codec {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Must stay the exact inverse of ALPHABET; -1 marks a character that base64_decode() skips or, for
// "=", counts as padding.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte of 0x80 or more would sign-extend
        // and spoil the higher bits.
        const uint32_t n =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += ALPHABET[n >> 18 & 63];
        out += ALPHABET[n >> 12 & 63];
        out += ALPHABET[n >> 6 & 63];
        out += ALPHABET[n & 63];
    }
    const size_t rest = bytes.size() - i;
    // One byte left over gives two digits and two pads ("M" → "TQ=="), two bytes give three and
    // one ("Ma" → "TWE=").
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += ALPHABET[n >> 18 & 63];
        out += ALPHABET[n >> 12 & 63];
        out += rest == 2 ? ALPHABET[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string digits;
    size_t pads = 0;
    for (char c : text) {
        if (c == '=') {
            ++pads;
        } else if (value_of(c) >= 0) {
            if (pads > 0) throw CodecError("Base64 数据的填充不正确");
            digits += c;
        }
    }
    // A tail of 1 holds only 6 bits, less than a byte, so it is refused whatever the padding.
    const size_t tail = digits.size() % 4;
    const bool padding_ok = (tail == 0 && pads == 0) || (tail == 2 && pads == 2) || (tail == 3 && pads == 1);
    if (!padding_ok) throw CodecError("Base64 数据的填充不正确");
    std::string out;
    out.reserve(digits.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : digits) {
        acc = (acc << 6) | uint32_t(value_of(c));
        bits += 6;
        // For "TQ==", 19 and 16 make 1232 in 12 bits; shifted right by 4 that is 77, "M", and the
        // 4 spare bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

bool is_valid_utf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = uint8_t(bytes[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end and keeps the loop below within bounds.
        if (i + len > bytes.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const uint8_t cc = uint8_t(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

}  // namespace secret_codec
