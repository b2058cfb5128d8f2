/*
 * Turns rows into JSON lines and back, and replaces the store file as a whole, either on the
 * caller's thread through save_items or on the thread of a StoreWriter. The writer holds one
 * pending slot: write fills it, loop empties it, then serialises and writes with the mutex
 * released, and flush waits until nothing is pending or being written. The mutex guards the slot
 * and both flags. Reading is lenient: a line that yields no link is dropped, and absent keys fall
 * back to defaults.
 */
#include "list_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

#include "errors.h"

namespace download {
namespace {

// The id, speed, ETA and restored flag are left out, so a loaded row has their defaults until its
// caller sets them.
QJsonObject to_json(const ListItem& item) {
    const DownloadOptions& options = item.request.options;
    QJsonObject object;
    object[QStringLiteral("link")] = item.request.link;
    object[QStringLiteral("folder")] = options.folder;
    object[QStringLiteral("quality")] = quality_key(options.quality);
    object[QStringLiteral("browser")] = browser_name(options.browser);
    object[QStringLiteral("audio_only")] = options.audio_only;
    object[QStringLiteral("subtitle")] = options.subtitle;
    object[QStringLiteral("iphone")] = options.iphone_compatible;
    // A row resumed after a restart goes the way it was queued to go.
    if (options.speed_limit > 0)
        object[QStringLiteral("speed_limit")] = static_cast<double>(options.speed_limit);
    if (!options.proxy.isEmpty()) object[QStringLiteral("proxy")] = options.proxy;
    object[QStringLiteral("title")] = item.title;
    object[QStringLiteral("state")] = state_key(item.state);
    object[QStringLiteral("files")] = QJsonArray::fromStringList(item.files);
    // JSON numbers are doubles, exact for whole numbers up to 2^53, so byte counts of real files
    // survive the round trip.
    object[QStringLiteral("size")] = static_cast<double>(item.size);
    object[QStringLiteral("error")] = item.error;
    // How far a paused row had come, to show until its run continues.
    if (item.state == ItemState::Paused) object[QStringLiteral("percent")] = item.percent;
    // A cancelled row still names the part it left in the folder after a restart.
    if (item.state == ItemState::Cancelled && !item.partial_files.isEmpty())
        object[QStringLiteral("partial_files")] = QJsonArray::fromStringList(item.partial_files);
    if (item.problem != Problem::None) object[QStringLiteral("problem")] = problem_key(item.problem);
    if (item.finished_at.isValid()) {
        object[QStringLiteral("finished")] = item.finished_at.toString(Qt::ISODateWithMs);
    }
    return object;
}

// Rows stored before problems had codes kept only their text.
Problem legacy_problem(ListItem& item) {
    static const QString conversion_prefix = QStringLiteral("iPhone 兼容转换失败：");
    if (item.state == ItemState::SavedUnconverted) {
        // The returned code now tells the kind of failure, so the prefix is cut off and the error
        // keeps only the detail behind it.
        if (item.error.startsWith(conversion_prefix)) {
            item.error = item.error.mid(conversion_prefix.size());
            return Problem::ConversionFailed;
        }
        return item.error.contains(QLatin1String("MP3")) ? Problem::Mp3NeedsFfmpeg
                                                         : Problem::ConversionFailed;
    }
    if (item.state == ItemState::Failed) return item.error.isEmpty() ? Problem::NoFile : Problem::EngineError;
    return Problem::None;
}

ListItem from_json(const QJsonObject& object) {
    ListItem item;
    DownloadOptions& options = item.request.options;
    item.request.link = object.value(QStringLiteral("link")).toString();
    options.folder = object.value(QStringLiteral("folder")).toString();
    options.quality = quality_from_key(object.value(QStringLiteral("quality")).toString());
    options.browser = browser_from_name(object.value(QStringLiteral("browser")).toString());
    options.audio_only = object.value(QStringLiteral("audio_only")).toBool();
    options.subtitle = object.value(QStringLiteral("subtitle")).toBool();
    // A row without this key counts as iPhone compatible, while a missing audio_only or subtitle
    // reads as false.
    options.iphone_compatible = object.value(QStringLiteral("iphone")).toBool(true);
    // Not stored on its own: it follows the iPhone choice.
    options.phone_formats_first = options.iphone_compatible;
    options.speed_limit =
        std::max<qint64>(0, static_cast<qint64>(object.value(QStringLiteral("speed_limit")).toDouble()));
    options.proxy = object.value(QStringLiteral("proxy")).toString();
    item.title = object.value(QStringLiteral("title")).toString();
    item.state = state_from_key(object.value(QStringLiteral("state")).toString());
    for (const QJsonValue& file : object.value(QStringLiteral("files")).toArray())
        item.files << file.toString();
    for (const QJsonValue& file : object.value(QStringLiteral("partial_files")).toArray())
        item.partial_files << file.toString();
    item.size = static_cast<qint64>(object.value(QStringLiteral("size")).toDouble());
    item.error = object.value(QStringLiteral("error")).toString();
    item.percent = object.value(QStringLiteral("percent")).toDouble();
    // Must come after state and error are read: legacy_problem judges by both and may shorten the
    // error.
    item.problem = object.contains(QStringLiteral("problem"))
                       ? problem_from_key(object.value(QStringLiteral("problem")).toString())
                       : legacy_problem(item);
    // A missing or unreadable time gives an invalid QDateTime, which to_json leaves out again.
    item.finished_at =
        QDateTime::fromString(object.value(QStringLiteral("finished")).toString(), Qt::ISODateWithMs);
    return item;
}

// The file's bytes for these rows.
QByteArray store_bytes(const std::vector<ListItem>& items) {
    QByteArray bytes;
    for (const ListItem& item : items) {
        // Compact JSON has no line breaks, and those inside strings are escaped, so each row stays
        // on the one line that load_items reads it from.
        bytes += QJsonDocument(to_json(item)).toJson(QJsonDocument::Compact);
        bytes += '\n';
    }
    return bytes;
}

// Replaces the file with these bytes, durably. Throws tovalo::SystemCallError.
void write_store(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw tovalo::SystemCallError(file.errorString());
    // The result needs no check here: QSaveFile remembers a failed write, and commit then returns
    // false and leaves the old file in place.
    file.write(bytes);
    if (!file.commit()) throw tovalo::SystemCallError(file.errorString());
}

}  // namespace

void save_items(const QString& path, const std::vector<ListItem>& items) {
    write_store(path, store_bytes(items));
}

// The thread may enter loop at once, so thread_ is declared last in the class: the mutex, slot and
// flags exist before it starts.
StoreWriter::StoreWriter() : thread_([this] { loop(); }) {}

StoreWriter::~StoreWriter() {
    {
        // Set under the mutex, so that the flag cannot change between loop's test of it and its
        // going to sleep, which would lose the wake-up and hang the join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void StoreWriter::write(const QString& path, std::vector<ListItem> items) {
    {
        std::lock_guard lock(mutex_);
        // Replaces rows still waiting: three calls during one slow write lead to one further
        // write, with the third call's rows.
        pending_.emplace(path, std::move(items));
    }
    // Flushers wait on the same variable, so waking a single thread could miss the writer.
    changed_.notify_all();
}

void StoreWriter::flush() {
    std::unique_lock lock(mutex_);
    // An empty slot is not enough: loop empties it before the bytes are on disk, and writing_
    // covers that gap.
    changed_.wait(lock, [this] { return !pending_ && !writing_; });
}

void StoreWriter::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // The slot is tested before stopping_, so rows handed over just before destruction are
        // still written.
        if (!pending_) return;  // stopping with nothing left to write
        const auto [path, items] = std::move(*pending_);
        // Moving the pair out leaves the optional engaged; without the reset the next round would
        // write moved-from rows.
        pending_.reset();
        // Set before the mutex is released, so that flush never sees an empty slot with the write
        // not yet marked.
        writing_ = true;
        lock.unlock();
        try {
            write_store(path, store_bytes(items));
        } catch (const std::exception&) {
            // The list goes on without its store; the next change tries again.
        }
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

std::vector<ListItem> load_items(const QString& path) {
    std::vector<ListItem> items;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return items;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty()) continue;
        // Malformed text gives a null document, so a damaged line costs its own row and no other.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) continue;
        ListItem item = from_json(document.object());
        if (item.request.link.isEmpty()) continue;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace download
