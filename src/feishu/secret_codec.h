#pragma once
// Base64 and UTF-8 checks for stored secrets, without Qt so the Windows unit can use them alone.
#include <stdexcept>
#include <string>

namespace secret_codec {

class CodecError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Standard alphabet, "=" padding, no line breaks.
std::string base64_encode(const std::string& bytes);
// Skips characters outside the alphabet (white space, line breaks); wrong padding throws CodecError.
std::string base64_decode(const std::string& text);
bool is_valid_utf8(const std::string& bytes);

}  // namespace secret_codec
