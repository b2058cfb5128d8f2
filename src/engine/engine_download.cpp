// Downloading the newest nightly build from the release endpoint, verified by its checksum list.
#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "engine_files.h"
#include "engine_lock.h"
#include "engine_manager.h"
#include "errors.h"
#include "file_ops.h"
#include "http_client.h"

namespace engine_manager {
namespace {

// The parts of a release answer that the install needs. Both may be empty; download_latest_nightly
// checks the assets and has a fallback for the tag.
struct Release {
    QString tag;
    QHash<QString, QString> assets;  // name -> download address
};

// A numeric value becomes its JSON text, so a tag of 2025 without quotes reads as "2025". Other
// types give an empty string, the same as an absent tag.
QString json_text(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number()) return QString::fromStdString(value.dump());
    return {};
}

// Only a body that is not JSON throws. Valid JSON of the wrong shape gives an empty release, which
// the caller then rejects as incomplete.
Release parse_release(const QByteArray& body) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(body.constBegin(), body.constEnd());
    } catch (const nlohmann::json::exception& error) {
        throw tovalo::AppError(QString::fromUtf8(error.what()));
    }
    // Anything but an object, a list of assets and entries named by text counts as absent.
    Release release;
    if (!document.is_object()) return release;
    if (const auto tag = document.find("tag_name"); tag != document.end()) release.tag = json_text(*tag);
    const auto assets = document.find("assets");
    if (assets == document.end() || !assets->is_array()) return release;
    for (const nlohmann::json& entry : *assets) {
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        const auto url = entry.find("browser_download_url");
        // An asset without a text address is stored with an empty one. QHash::value also gives an
        // empty string for an unknown name, so the caller's isEmpty test covers both cases. For a
        // repeated name the last entry wins.
        release.assets.insert(QString::fromStdString(name->get<std::string>()),
                              url != entry.end() && url->is_string()
                                  ? QString::fromStdString(url->get<std::string>())
                                  : QString());
    }
    return release;
}

}  // namespace

// Takes the first line made up of 64 hex digits, white space and exactly this asset name, and
// returns the digest in lower case, or an empty string if there is none. The name is escaped so
// that its dots match only dots; a longer name with the same ending does not match.
QString expected_digest(const QString& checksum_list, const QString& asset) {
    // Split on line feeds only: a carriage return stays in the line and keeps it from matching.
    const QRegularExpression pattern(
        QStringLiteral("^([0-9a-fA-F]{64})\\s+%1$").arg(QRegularExpression::escape(asset)));
    const QStringList lines = checksum_list.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) return match.captured(1).toLower();
    }
    return {};
}

// The directory lock is held from the first request to the metadata, so two installs cannot
// interleave. Each check throws before files::replace, which keeps an unverified download from
// taking the engine's place.
void download_latest_nightly(const Notify& notify) {
    EngineDirLock lock;
    send(notify, Notice::Installing);
    const Release release = parse_release(http_client::get(engine_api_url(), RELEASE_TIMEOUT_MS));
    const QString asset = release_asset_name();
    const QString asset_url = release.assets.value(asset);
    const QString checksum_url = release.assets.value(CHECKSUM_ASSET_NAME);
    if (asset_url.isEmpty() || checksum_url.isEmpty()) throw EngineSetupError(FAULT_RELEASE_INCOMPLETE);

    // The digest is fetched before the engine, so a release without a usable checksum fails before
    // the large download.
    const QString checksums = QString::fromUtf8(http_client::get(checksum_url, CHECKSUM_TIMEOUT_MS));
    const QString expected = expected_digest(checksums, asset);
    if (expected.isEmpty()) throw EngineSetupError(FAULT_NO_CHECKSUM);

    if (!QDir().mkpath(engine_dir())) {
        throw tovalo::SystemCallError(QStringLiteral("Cannot create directory: '%1'").arg(engine_dir()));
    }
    const QString target = engine_path();
    file_ops::remove_set_aside(target);
    // Lies beside the target, so the later rename stays within one directory.
    const QString temp = target + QStringLiteral(".download");
    {
        // Removes the temporary file on every way out of the block, including a throw. After a
        // successful replace the name is gone already, and remove_quietly ignores that.
        struct TempCleanup {
            const QString& path;
            ~TempCleanup() { files::remove_quietly(path); }
        } cleanup{temp};
        http_client::download_to_file(asset_url, temp, ASSET_TIMEOUT_MS);
        ensure_executable(temp);
        // The order is a rule: header, then digest, and only then is the file run. A file with a
        // wrong digest is therefore not started. A failed check and an empty version text both end
        // in the throw below.
        const QString version_run =
            binary_header_valid(temp) && file_sha256(temp) == expected ? run_version(temp) : QString();
        if (version_run.isEmpty()) throw EngineSetupError(FAULT_DOWNLOAD_UNVERIFIED);
        // The version is keyed by content, not by path, so it still holds after the rename.
        files::remember_version(expected, version_run);
        files::replace(temp, target);
        ensure_executable(target);
    }
    // The release tag is preferred; the engine's own version is needed only when the answer had no
    // tag.
    const QString version = release.tag.isEmpty() ? version_of(target, expected) : release.tag;
    write_meta(target, version, now());
    send(notify, Notice::Installed);
}

}  // namespace engine_manager
