// The system SHA-256 against the standard's test vectors, fed whole and in awkward pieces. Free of
// Qt and of the test framework, so the same file also runs as a Windows program under wine.
#include "sha256.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::string digest_in_pieces(const std::string& data, std::size_t piece) {
    sha256::Hasher hasher;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        hasher.add(data.data() + at, std::min(piece, data.size() - at));
    }
    return hasher.hex_digest();
}

}  // namespace

int main() {
    if (!sha256::available()) {
        std::printf("FAIL this build has no system SHA-256\n");
        return 1;
    }
    struct Vector {
        std::string data;
        const char* digest;
    };
    const std::vector<Vector> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& vector : vectors) {
        const std::string name = std::to_string(vector.data.size()) + " bytes";
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{1'048'576}}) {
            if ((piece == 1 && vector.data.size() > 1000) || (vector.data.empty() && piece != 1)) continue;
            const std::string digest =
                vector.data.empty() ? sha256::Hasher().hex_digest() : digest_in_pieces(vector.data, piece);
            check(digest == vector.digest, name + " in pieces of " + std::to_string(piece));
        }
    }
    return failures == 0 ? 0 : 1;
}
