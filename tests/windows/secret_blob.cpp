// Prints the stored form of the secret given as the argument, made by this Windows user's DPAPI: what the
// settings dialog would write into feishu.json, for tests that configure a worker under wine.
#include <cstdio>

#include "windows_secret.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: secret_blob SECRET\n", stderr);
        return 2;
    }
    try {
        std::printf("%s\n", windows_secret::protect(argv[1]).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
