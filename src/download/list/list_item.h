#pragma once
// One row of the download list: what was asked (read once, when the row was queued) and what
// became of it. Plain data, shared by the list, its store and the window.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "download_request.h"
#include "link_outcome.h"

namespace download {

struct ListItem {
    std::uint64_t id = 0;
    DownloadRequest request;
    QString title;  // from the engine once it names the video
    ItemState state = ItemState::Waiting;
    double percent = 0.0;
    QString speed;  // as the engine says it; empty or "Unknown" while it does not know
    QString eta;
    QStringList files;
    qint64 size = 0;
    Problem problem = Problem::None;
    QString error;              // the engine's error line or another problem's detail
    QStringList partial_files;  // Cancelled: what a later run picks up again
    QDateTime finished_at;
    bool restored = false;  // came from the store at start, not from this session's links
};

// True for text the list can hand to the engine: an http(s) link.
bool is_link(const QString& text);

// "12.3 MB" style size.
QString size_text(qint64 bytes);

}  // namespace download
