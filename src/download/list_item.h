#pragma once
// One row of the download list: what was asked (read once, when the row was queued) and what
// became of it. Plain data, shared by the queue, its store and the window.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "engine_arguments.h"

namespace download {

enum class Quality { Best, Max1080, Max720, Max480 };

// The quality choice of the window's box (either language) as the enum.
Quality quality_from_text(const QString& text);
QString quality_key(Quality quality);  // "best", "1080", "720", "480": the stored form
Quality quality_from_key(const QString& key);

// The options of one queued link, fixed when it is queued.
struct ItemOptions {
    QString folder;
    Quality quality = Quality::Best;
    QString browser;  // the box's text; "None" / "不使用" for none
    bool audio_only = false;
    bool subtitle = false;
    bool iphone_compatible = true;
};

struct ItemRequest {
    QString link;
    ItemOptions options;
};

// The engine argument options of a request.
Options engine_options(const ItemOptions& options);

// SavedUnconverted: the file is saved, but the conversion the row asked for (iPhone, MP3) could not be
// made; the row's error says why.
enum class ItemState {
    Waiting,
    Downloading,
    Converting,
    Saved,
    SavedUnconverted,
    AlreadyThere,
    Failed,
    Cancelled,
    NotALink
};

bool is_finished(ItemState state);   // every state but Waiting, Downloading, Converting
bool is_active(ItemState state);     // Downloading, Converting
bool is_saved(ItemState state);      // Saved, SavedUnconverted, AlreadyThere: a file is on disk
QString state_key(ItemState state);  // the stored form
ItemState state_from_key(const QString& key);

// What one engine run (with its retries) made of a link.
struct ItemOutcome {
    ItemState state = ItemState::Failed;
    QStringList files;
    QString error;  // Failed: the engine's error line or the reason it could not run;
                    // SavedUnconverted: why the conversion was not made
};

struct ListItem {
    std::uint64_t id = 0;
    ItemRequest request;
    QString title;  // from the engine once it names the video
    ItemState state = ItemState::Waiting;
    double percent = 0.0;
    QString speed;  // as the engine says it; empty or "Unknown" while it does not know
    QString eta;
    QStringList files;
    qint64 size = 0;
    QString error;
    QDateTime finished_at;
    bool restored = false;  // came from the store at start, not from this session's links
};

// True for text the list can hand to the engine: an http(s) link.
bool is_link(const QString& text);

// "12.3 MB" style size.
QString size_text(qint64 bytes);

}  // namespace download
