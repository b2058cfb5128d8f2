#pragma once
// SHA-256 through the system's cryptography, which uses the processor's SHA instructions: the
// engine file is hashed before every engine run, and a portable implementation takes tens of
// milliseconds per run for a multi-megabyte engine. Free of Qt, so the Windows form can be built
// and run on its own.
#include <cstddef>
#include <memory>
#include <string>

namespace sha256 {

// True when this build has a system backend (BCrypt on Windows, libcrypto where it was found).
bool available();

class Hasher {
  public:
    // Throws std::runtime_error when the system gives no SHA-256.
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void add(const void* data, std::size_t size);
    // Lower-case hexadecimal; ends the hasher.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sha256
