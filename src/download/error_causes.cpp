#include "error_causes.h"

#include <QRegularExpression>

namespace download {
namespace {

struct Row {
    const char* key;
    const char* pattern;
};

// Order matters where texts overlap: the cookie rows before the sign-in row (a locked database
// says "cookies" too), the HTTP codes before the generic unsupported-link row.
constexpr Row ROWS[] = {
    {"format", R"(Requested formats? (is|are) not available)"},
    {"cookies_missing",
     R"(could not find \S+ cookies database|cookies database .*not found|failed to find .* cookies)"},
    {"cookies_locked", R"(Could not copy \S+ cookie database|cookie database is locked|database is locked)"},
    {"cookies_decrypt",
     R"(Failed to decrypt with DPAPI|failed to decrypt|cannot decrypt v\d+ cookies|App-Bound Encryption)"},
    {"sign_in",
     R"(Sign in to confirm|confirm your age|age.restricted|login required|requires? (a )?log ?in|only available for registered users|Use --cookies-from-browser or --cookies|account authentication is required|This content isn't available to everyone|private video)"},
    {"http_403", R"(HTTP Error 403\b)"},
    {"http_404", R"(HTTP Error 404\b)"},
    {"http_429", R"(HTTP Error 429\b)"},
    {"unsupported", R"(Unsupported URL|is not a valid URL|no suitable InfoExtractor)"},
    {"no_space", R"(No space left on device|Errno 28\b|not enough space on the disk|disk quota exceeded)"},
    {"permission", R"(Permission denied|Errno 13\b|Access is denied|WinError 5\b|Read-only file system)"},
    {"ffmpeg_missing",
     R"(ffmpeg not found|ffprobe and ffmpeg not found|ffmpeg is not installed|ffmpeg-location .* does not exist|fault:ffmpeg_missing|fault:mp3_needs_ffmpeg)"},
    // After the missing-tools row: a conversion that failed for want of ffmpeg says so.
    {"conversion_failed", R"(fault:iphone_conversion_failed)"},
    {"engine",
     R"(fault:engine_(download|bundled)_unverified|fault:engine_release_incomplete|fault:engine_no_checksum|The download engine is unavailable|engine failed verification)"},
    // The engine's release host (GitHub unless a mirror is set) could not be reached at all.
    {"network", R"(fault:server_unreachable)"},
};

struct Compiled {
    QString key;
    QRegularExpression pattern;
};

const std::vector<Compiled>& compiled() {
    static const std::vector<Compiled> table = [] {
        std::vector<Compiled> out;
        for (const Row& row : ROWS) {
            out.push_back({QString::fromLatin1(row.key),
                           QRegularExpression(QString::fromUtf8(row.pattern),
                                              QRegularExpression::CaseInsensitiveOption)});
        }
        return out;
    }();
    return table;
}

}  // namespace

QStringList error_cause_keys() {
    QStringList keys;
    for (const Compiled& row : compiled()) keys << row.key;
    return keys;
}

std::optional<QString> cause_of(const QString& line) {
    for (const Compiled& row : compiled()) {
        if (row.pattern.match(line).hasMatch()) return row.key;
    }
    return std::nullopt;
}

}  // namespace download
