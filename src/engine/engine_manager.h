#pragma once
// The managed download engine: locating, installing, validating and updating it. The engine
// directory holds the state; the only thing kept in memory is the version each engine file gave,
// by digest (see version_of).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <compare>
#include <functional>
#include <optional>
#include <vector>

#include "errors.h"
#include "settings_manager.h"

namespace engine_manager {

// What engine management says while it works, as a code; the window and the bot put it into words.
struct Notice {
    enum Kind {
        BundledInstalling,  // the shipped copy is being installed
        BundledInstalled,
        BundledNotInstalled,  // `detail`: the error that stopped it (a fault line or the system's message)
        Installing,           // first use: the engine is being downloaded
        Installed,
        UpdateUnavailable,  // the update could not run; the installed engine goes on serving
        Updated,            // the update changed the engine
    };
    Kind kind;
    QString detail;
    friend bool operator==(const Notice&, const Notice&) = default;
};
using Notify = std::function<void(const Notice&)>;

// Setting the engine up failed for a reason of this program's own (see the fault codes below).
class EngineSetupError : public tovalo::Fault {
  public:
    using Fault::Fault;
};
// The EngineMeta record as read from disk: an object, empty when missing or unreadable.
using Meta = settings_manager::Json;

enum class HostSystem { Windows, MacOS, Other };

inline const QString ENGINE_API_PATH = QStringLiteral("/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest");
inline const QString DEFAULT_ENGINE_API_BASE = QStringLiteral("https://api.github.com");
inline const QString CHECKSUM_ASSET_NAME = QStringLiteral("SHA2-256SUMS");
// Digests of the Windows builds shipped with the program, set at build time; empty when none.
extern const QString BUNDLED_WINDOWS_SHA256;
extern const QStringList LEGACY_WINDOWS_SHA256;

// The oldest engine on PATH that knows every option the argument list passes: "--progress-delta"
// came last, in the 2024.07.01 release. An older one (Debian 12's 2023 build, an old yt-dlp.exe the
// user once put on PATH) fails every run, so the managed copy is used instead.
inline const QString MIN_PATH_ENGINE_VERSION = QStringLiteral("2024.07.01");

inline constexpr double UPDATE_INTERVAL_SECONDS = 43200;
inline constexpr qint64 MIN_ENGINE_SIZE = 5'000'000;
inline constexpr qint64 DIGEST_CHUNK_SIZE = 1'048'576;
#ifdef _WIN32
// A version run only meets a file not run before, which antivirus scans on its first start.
inline constexpr int VERSION_TIMEOUT_MS = 60'000;
#else
inline constexpr int VERSION_TIMEOUT_MS = 15'000;
#endif
inline constexpr int UPDATE_TIMEOUT_MS = 120'000;
inline constexpr int RELEASE_TIMEOUT_MS = 30'000;
inline constexpr int CHECKSUM_TIMEOUT_MS = 30'000;
inline constexpr int ASSET_TIMEOUT_MS = 120'000;

// Fault codes of EngineSetupError.
inline const QString FAULT_BUNDLED_UNVERIFIED = QStringLiteral("engine_bundled_unverified");
inline const QString FAULT_RELEASE_INCOMPLETE = QStringLiteral("engine_release_incomplete");
inline const QString FAULT_NO_CHECKSUM = QStringLiteral("engine_no_checksum");
inline const QString FAULT_DOWNLOAD_UNVERIFIED = QStringLiteral("engine_download_unverified");

// Sends the notice when there is a callback.
inline void send(const Notify& notify, Notice::Kind kind, const QString& detail = {}) {
    if (notify) notify(Notice{kind, detail});
}

// Paths follow the environment at each call (XDG_DATA_HOME, LOCALAPPDATA).
QString engine_dir();
QString engine_path();
QString engine_meta_path();
// The release host: TOVALO_ENGINE_API_BASE when it is a web address, else settings.json's
// "engine_api_base", else DEFAULT_ENGINE_API_BASE; without a trailing "/".
QString engine_api_base();
// engine_api_base() followed by ENGINE_API_PATH.
QString engine_api_url();

// The engine command: one path, the managed engine when usable, else "yt-dlp" on PATH when it is
// at least MIN_PATH_ENGINE_VERSION, else a freshly downloaded managed engine. Throws tovalo::AppError (or
// SystemCallError) with the user's message.
QStringList find_or_install_engine(const Notify& notify = {});

// Runs the engine's nightly self-update, at most every 12 hours unless forced. True exactly when
// the update succeeded and changed the engine file. One check at a time per process.
bool check_for_engine_update(const Notify& notify = {}, bool force = false);

HostSystem host_system();
QString release_asset_name();
QString release_asset_name_for(HostSystem system);
// Lower-case hexadecimal SHA-256, read in 1 MiB chunks. Throws tovalo::SystemCallError.
QString file_sha256(const QString& path);
// Size at least MIN_ENGINE_SIZE and an executable header of the running system; never throws.
bool binary_header_valid(const QString& path);
bool header_accepted(const QByteArray& first_bytes, HostSystem system);
// Current permission bits | 0755 outside Windows. Throws tovalo::SystemCallError.
void ensure_executable(const QString& path);
Meta read_meta();
// Writes the whole record through "engine-meta.tmp". Throws tovalo::SystemCallError.
void write_meta(const QString& engine_file, const QString& version, double last_checked);
// First line of the trimmed "--version" output, or empty on any failure; never throws.
QString run_version(const QString& path);
// The version of the engine file `path` whose digest is `digest`: remembered in this process or
// in the record's "versions", else a version run, remembered when it succeeds. Never throws.
QString version_of(const QString& path, const QString& digest);

// All runs of decimal digits as whole numbers, compared element by element.
struct VersionKey {
    std::vector<QString> numbers;  // digit runs without leading zeros ("0" for zero)
    friend std::strong_ordering operator<=>(const VersionKey& a, const VersionKey& b);
    friend bool operator==(const VersionKey& a, const VersionKey& b) = default;
};
VersionKey version_key(const QString& version);

bool managed_valid();
// True when the engine at `path` answers a version run with at least MIN_PATH_ENGINE_VERSION.
bool recent_enough(const QString& path);
std::optional<QString> bundled_path();
bool install_bundled_if_newer(const Notify& notify = {});
void download_latest_nightly(const Notify& notify = {});
// The lower-case digest on the first line "<64 hex digits><white space><asset>", or empty.
QString expected_digest(const QString& checksum_list, const QString& asset);

// Seconds since the Unix epoch with a fraction.
double now();
// Shortens the version and update time-outs for tests; a value <= 0 restores the default.
void set_run_timeouts_for_tests(int version_ms, int update_ms);
int version_timeout_ms();
int update_timeout_ms();

}  // namespace engine_manager
