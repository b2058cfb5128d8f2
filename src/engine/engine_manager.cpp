#include "engine_manager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "engine_files.h"
#include "engine_lock.h"
#include "errors.h"
#include "file_ops.h"
#include "platform_utils.h"
#include "process_runner.h"
#include "sha256.h"

#ifndef TOVALO_BUNDLED_WINDOWS_SHA256
#define TOVALO_BUNDLED_WINDOWS_SHA256 ""
#endif
#ifndef TOVALO_LEGACY_WINDOWS_SHA256
#define TOVALO_LEGACY_WINDOWS_SHA256 ""
#endif

namespace engine_manager {
namespace {

std::atomic<int> g_version_timeout_ms{VERSION_TIMEOUT_MS};
std::atomic<int> g_update_timeout_ms{UPDATE_TIMEOUT_MS};

QStringList digest_list(const char* text) {
    QStringList digests;
    const QStringList parts =
        QString::fromLatin1(text).split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    for (const QString& part : parts) digests.append(part.toLower());
    return digests;
}

// Record member holding remembered versions: {"<digest>": "<version text>", ...}, oldest first.
constexpr const char* VERSIONS_KEY = "versions";

bool is_digest(const std::string& text) {
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    return hex64.match(QString::fromStdString(text)).hasMatch();
}

// The record's remembered versions merged with this process's, newest last, at most
// REMEMBERED_VERSIONS of them.
Meta merged_versions(const Meta& record) {
    std::vector<std::pair<std::string, std::string>> entries;
    const auto add = [&entries](const std::string& digest, const std::string& version) {
        if (!is_digest(digest) || version.empty()) return;
        std::erase_if(entries, [&digest](const auto& entry) { return entry.first == digest; });
        entries.emplace_back(digest, version);
    };
    const auto it = record.find(VERSIONS_KEY);
    if (it != record.end() && it->is_object()) {
        for (const auto& [digest, version] : it->items()) {
            if (version.is_string()) add(digest, version.get<std::string>());
        }
    }
    for (const auto& [digest, version] : files::remembered_versions())
        add(digest.toStdString(), version.toStdString());
    const std::size_t keep = files::REMEMBERED_VERSIONS;
    if (entries.size() > keep) entries.erase(entries.begin(), entries.end() - keep);
    Meta versions = Meta::object();
    for (const auto& [digest, version] : entries) versions[digest] = version;
    return versions;
}

QString recorded_version_of(const Meta& record, const QString& digest) {
    const auto it = record.find(VERSIONS_KEY);
    if (it == record.end() || !it->is_object()) return {};
    const auto entry = it->find(digest.toStdString());
    return entry != it->end() && entry->is_string() ? QString::fromStdString(entry->get<std::string>())
                                                    : QString();
}

// Adds what this process learned to an existing record, so the next process needs no run either.
// Without a record there is nothing to add to: the install that writes one carries the versions.
void persist_versions() {
    try {
        EngineDirLock lock;
        Meta record = read_meta();
        if (record.empty()) return;
        record[VERSIONS_KEY] = merged_versions(record);
        const QString temp = QDir(engine_dir()).filePath(QStringLiteral("engine-meta.tmp"));
        settings_manager::replace_file_atomically(engine_meta_path(), temp,
                                                  settings_manager::dump_json(record));
    } catch (const tovalo::AppError&) {
        // The process still remembers; a later process runs the engine once more.
    }
}

QString meta_text(const Meta& meta, const char* key) {
    const auto it = meta.find(key);
    if (it == meta.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_number() || it->is_boolean()) return QString::fromStdString(it->dump());
    return {};
}

}  // namespace

const QString BUNDLED_WINDOWS_SHA256 = QString::fromLatin1(TOVALO_BUNDLED_WINDOWS_SHA256).trimmed().toLower();
const QStringList LEGACY_WINDOWS_SHA256 = digest_list(TOVALO_LEGACY_WINDOWS_SHA256);

QString engine_dir() {
    return QDir(platform_utils::app_support_dir(platform_utils::APP_SUPPORT_NAME, true))
        .filePath(QStringLiteral("bin"));
}

QString engine_path() { return QDir(engine_dir()).filePath(platform_utils::engine_filename()); }

QString engine_meta_path() { return QDir(engine_dir()).filePath(QStringLiteral("engine-meta.json")); }

QString engine_api_base() {
    QString base = qEnvironmentVariable("TOVALO_ENGINE_API_BASE").trimmed();
    if (!settings_manager::valid_api_base(base))
        base = settings_manager::load_engine_api_base(settings_manager::default_settings_path());
    if (base.isEmpty()) base = DEFAULT_ENGINE_API_BASE;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

QString engine_api_url() { return engine_api_base() + ENGINE_API_PATH; }

HostSystem host_system() {
    if (platform_utils::is_windows()) return HostSystem::Windows;
    if (platform_utils::is_macos()) return HostSystem::MacOS;
    return HostSystem::Other;
}

QString release_asset_name_for(HostSystem system) {
    switch (system) {
        case HostSystem::Windows:
            return QStringLiteral("yt-dlp.exe");
        case HostSystem::MacOS:
            return QStringLiteral("yt-dlp_macos");
        case HostSystem::Other:
            break;
    }
    return QStringLiteral("yt-dlp");
}

QString release_asset_name() { return release_asset_name_for(host_system()); }

QString file_sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    // The system's hasher when there is one: this runs before every engine run.
    std::optional<sha256::Hasher> system;
    if (sha256::available()) {
        try {
            system.emplace();
        } catch (const std::runtime_error&) {
            // Qt's own then.
        }
    }
    QCryptographicHash portable(QCryptographicHash::Sha256);
    QByteArray chunk(DIGEST_CHUNK_SIZE, Qt::Uninitialized);
    while (true) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got <= 0) break;
        if (system) {
            system->add(chunk.constData(), static_cast<std::size_t>(got));
        } else {
            portable.addData(QByteArrayView(chunk.constData(), got));
        }
    }
    if (file.error() != QFileDevice::NoError) {
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    }
    return system ? QString::fromStdString(system->hex_digest())
                  : QString::fromLatin1(portable.result().toHex());
}

bool header_accepted(const QByteArray& head, HostSystem system) {
    if (head.size() < 4) return false;
    const QByteArray first4 = head.left(4);
    switch (system) {
        case HostSystem::Windows:
            return first4.startsWith("MZ");
        case HostSystem::MacOS: {
            static const QByteArray mach_o[] = {
                QByteArray::fromHex("cafebabe"), QByteArray::fromHex("bebafeca"),
                QByteArray::fromHex("feedface"), QByteArray::fromHex("cefaedfe"),
                QByteArray::fromHex("feedfacf"), QByteArray::fromHex("cffaedfe")};
            for (const QByteArray& magic : mach_o) {
                if (first4 == magic) return true;
            }
            return false;
        }
        case HostSystem::Other:
            break;
    }
    return first4.startsWith("#!") || first4 == QByteArray::fromHex("504b0304") ||
           first4 == QByteArray::fromHex("7f454c46");
}

bool binary_header_valid(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() < MIN_ENGINE_SIZE) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return header_accepted(file.read(4), host_system());
}

void ensure_executable(const QString& path) {
#ifndef Q_OS_WIN
    // A file that already has the bits is left alone, so a read-only shipped copy owned by
    // another user still counts as usable.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(QFile::encodeName(path).toStdString(), ec);
    if (!ec && fs::exists(status) && (status.permissions() & fs::perms(0755)) == fs::perms(0755)) return;
#endif
    platform_utils::ensure_executable(path);
}

Meta read_meta() { return settings_manager::read_json(engine_meta_path()); }

void write_meta(const QString& engine_file, const QString& version, double last_checked) {
    // Serialised with installs, so two processes never write the same temporary at once.
    EngineDirLock lock;
    Meta record = Meta::object();
    record["asset"] = release_asset_name().toStdString();
    record["version"] = version.toStdString();
    record["sha256"] = file_sha256(engine_file).toStdString();
    record["last_checked"] = last_checked;
    Meta versions = merged_versions(read_meta());
    if (!versions.empty()) record[VERSIONS_KEY] = std::move(versions);
    const QString temp = QDir(engine_dir()).filePath(QStringLiteral("engine-meta.tmp"));
    settings_manager::replace_file_atomically(engine_meta_path(), temp, settings_manager::dump_json(record));
}

QString run_version(const QString& path) {
    try {
        ensure_executable(path);
    } catch (const tovalo::AppError&) {
        return {};
    }
    const process_runner::Result result =
        process_runner::run(path, {QStringLiteral("--version")}, version_timeout_ms());
    if (!result.ok()) return {};
    const QString trimmed = result.out.trimmed();
    if (trimmed.isEmpty()) return {};
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    return trimmed.section(line_break, 0, 0);
}

// A version run's result belongs to the file's bytes, and every caller here has just hashed the
// file, so a digest that already gave a version is not run again: on Windows a single-file engine
// takes seconds to start, which every job and every bot link used to pay. Changed bytes have
// another digest and are run afresh; a failed run is never remembered, so a broken file is refused
// every time. Installs and the self-update still run the files they write.
QString version_of(const QString& path, const QString& digest) {
    std::optional<QString> known = files::remembered_version(digest);
    if (!known) {
        const QString recorded = recorded_version_of(read_meta(), digest);
        if (!recorded.isEmpty()) {
            files::remember_version(digest, recorded);
            known = recorded;
        }
    }
    if (known) {
        // A run would have set the bits; callers go on to start the file.
        try {
            ensure_executable(path);
        } catch (const tovalo::AppError&) {
            return {};
        }
        return *known;
    }
    const QString version = run_version(path);
    if (!version.isEmpty()) {
        files::remember_version(digest, version);
        persist_versions();
    }
    return version;
}

std::strong_ordering operator<=>(const VersionKey& a, const VersionKey& b) {
    const std::size_t common = std::min(a.numbers.size(), b.numbers.size());
    for (std::size_t i = 0; i < common; ++i) {
        const QString& x = a.numbers[i];
        const QString& y = b.numbers[i];
        // Without leading zeros, a longer digit run is the larger number.
        if (x.size() != y.size()) return x.size() <=> y.size();
        const int order = QString::compare(x, y);
        if (order != 0) return order <=> 0;
    }
    return a.numbers.size() <=> b.numbers.size();
}

VersionKey version_key(const QString& version) {
    VersionKey key;
    qsizetype i = 0;
    while (i < version.size()) {
        if (version[i] < QLatin1Char('0') || version[i] > QLatin1Char('9')) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < version.size() && version[end] >= QLatin1Char('0') && version[end] <= QLatin1Char('9'))
            ++end;
        qsizetype first = i;
        while (first < end - 1 && version[first] == QLatin1Char('0')) ++first;
        key.numbers.push_back(version.mid(first, end - first));
        i = end;
    }
    return key;
}

namespace {

struct ManagedState {
    bool valid = false;
    QString digest;
    QString version;  // empty when a pinned digest made it valid without a run
};

ManagedState managed_state() {
    ManagedState state;
    const QString path = engine_path();
    if (!binary_header_valid(path)) return state;
    state.digest = file_sha256(path);
    if (host_system() == HostSystem::Windows &&
        ((!BUNDLED_WINDOWS_SHA256.isEmpty() && state.digest == BUNDLED_WINDOWS_SHA256) ||
         LEGACY_WINDOWS_SHA256.contains(state.digest))) {
        state.valid = true;
        return state;
    }
    const QString recorded = meta_text(read_meta(), "sha256").toLower();
    if (recorded.isEmpty() || recorded != state.digest) return state;
    state.version = version_of(path, state.digest);
    state.valid = !state.version.isEmpty();
    return state;
}

struct ShippedCopy {
    QString path;
    QString version;  // of its own run, remembered per digest
};

std::optional<ShippedCopy> shipped_copy() {
    const QString candidate =
        QDir(platform_utils::resource_dir()).filePath(platform_utils::engine_filename());
    if (!binary_header_valid(candidate)) return std::nullopt;
    const QString digest = file_sha256(candidate);
    if (host_system() == HostSystem::Windows &&
        (BUNDLED_WINDOWS_SHA256.isEmpty() || digest != BUNDLED_WINDOWS_SHA256)) {
        return std::nullopt;
    }
    const QString version = version_of(candidate, digest);
    if (version.isEmpty()) return std::nullopt;
    return ShippedCopy{candidate, version};
}

}  // namespace

bool managed_valid() { return managed_state().valid; }

std::optional<QString> bundled_path() {
    const std::optional<ShippedCopy> shipped = shipped_copy();
    if (!shipped) return std::nullopt;
    return shipped->path;
}

bool install_bundled_if_newer(const Notify& notify) {
    const std::optional<ShippedCopy> bundled = shipped_copy();
    if (!bundled) return false;
    // Its own version run, not a constant: a constant older than the build would copy it again before
    // every job, undoing the nightly update.
    const QString shipped_version = bundled->version;
    const VersionKey shipped_key = version_key(shipped_version);
    const auto managed_current = [&shipped_key] {
        const ManagedState managed = managed_state();
        if (!managed.valid) return false;
        const QString managed_version =
            managed.version.isEmpty() ? version_of(engine_path(), managed.digest) : managed.version;
        return !managed_version.isEmpty() && version_key(managed_version) >= shipped_key;
    };
    if (managed_current()) return true;

    EngineDirLock lock;
    // Another thread or process may have installed it while this one waited.
    if (managed_current()) return true;

    send(notify, Notice::BundledInstalling);
    const QString target = engine_path();
    file_ops::remove_set_aside(target);
    const QString temp = target + QStringLiteral(".new");
    files::copy_with_metadata(bundled->path, temp);
    ensure_executable(temp);
    // The copy is run where it will live: that place may not allow running it.
    const QString copy_version = binary_header_valid(temp) ? run_version(temp) : QString();
    if (copy_version.isEmpty()) {
        files::remove_quietly(temp);
        throw EngineSetupError(FAULT_BUNDLED_UNVERIFIED);
    }
    files::remember_version(file_sha256(temp), copy_version);
    files::replace(temp, target);
    ensure_executable(target);
    // The shipped copy is as fresh as a check: the nightly channel waits its usual interval, so a
    // first start asks the release host for nothing (it may well be unreachable).
    write_meta(target, shipped_version, now());
    send(notify, Notice::BundledInstalled);
    return true;
}

bool recent_enough(const QString& path) {
    // Not remembered by digest: an engine on PATH is often a launcher (pip's, or Debian's script) whose
    // bytes stay the same when the package behind it changes. An upgrade rewrites the launcher, though,
    // so its time stamp and size key the answer for this process: a version run costs a Python start,
    // and every link of a list asks.
    static std::mutex answers_mutex;
    static QHash<QString, bool> answers;
    const QFileInfo file(path);
    const QString key = QStringLiteral("%1|%2|%3")
                            .arg(file.absoluteFilePath())
                            .arg(file.size())
                            .arg(file.lastModified().toMSecsSinceEpoch());
    {
        const std::lock_guard guard(answers_mutex);
        if (const auto it = answers.constFind(key); it != answers.constEnd()) return *it;
    }
    const QString version = run_version(path);
    const bool recent = !version.isEmpty() && version_key(version) >= version_key(MIN_PATH_ENGINE_VERSION);
    // A failed run is not remembered: it may have been a time-out under load.
    if (!version.isEmpty()) {
        const std::lock_guard guard(answers_mutex);
        answers.insert(key, recent);
    }
    return recent;
}

QStringList find_or_install_engine(const Notify& notify) {
    try {
        if (install_bundled_if_newer(notify)) return {engine_path()};
    } catch (const tovalo::SystemCallError& error) {
        send(notify, Notice::BundledNotInstalled, error.message());
    }
    if (managed_valid()) return {engine_path()};
    const QString on_path = platform_utils::find_executable(QStringLiteral("yt-dlp"));
    if (!on_path.isEmpty() && recent_enough(on_path)) return {on_path};

    EngineDirLock lock;
    // A concurrent download in another thread or process may have finished meanwhile.
    if (!managed_valid()) download_latest_nightly(notify);
    return {engine_path()};
}

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void set_run_timeouts_for_tests(int version_ms, int update_ms) {
    g_version_timeout_ms = version_ms > 0 ? version_ms : VERSION_TIMEOUT_MS;
    g_update_timeout_ms = update_ms > 0 ? update_ms : UPDATE_TIMEOUT_MS;
}

int version_timeout_ms() { return g_version_timeout_ms; }
int update_timeout_ms() { return g_update_timeout_ms; }

}  // namespace engine_manager
