#pragma once
// One row's download: one link in its own engine run under the retry policy (browser cookies,
// then anonymous, then one forced engine update), then the iPhone pass. Runs on a worker thread
// and reports through the hooks from that thread.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "engine_output.h"
#include "job_control.h"
#include "list_item.h"

namespace download {

inline const QString TITLE_MARKER = QStringLiteral("__TVL_TITLE__:");

// What the item job needs from outside: the engine, its update and the conversion.
struct ItemEnvironment {
    // The engine command prefix; may install the engine, and may throw.
    std::function<QStringList()> engine_prefix;
    // Where ffmpeg is, found once when the window starts; empty without one, and then the engine
    // is asked for single files and audio stays in its own format.
    QString ffmpeg_dir;
    // Forced engine update; true when the engine changed. May throw.
    std::function<bool()> force_update;
    // iPhone conversion of one file; throws on failure; returns the path to use from now on.
    std::function<QString(const QString& path, const std::atomic<bool>* stop)> convert;
};

struct ItemReports {
    std::function<void(const QString&)> title;
    std::function<void(const ParsedProgress&)> progress;
    std::function<void()> converting;
    // Every other engine line, for the raw log.
    std::function<void(const QString&)> line;
};

// The engine command for one link, with the title line the list shows.
QStringList item_command(const QStringList& prefix, const ItemRequest& request, bool use_browser,
                         const QString& ffmpeg_dir);

// The title of a title line, or nothing for any other line.
std::optional<QString> parse_title(const QString& line);

// Never throws: a failure to start is a Failed outcome with the reason.
ItemOutcome run_list_item(const ItemRequest& request, JobControl& job, const ItemEnvironment& environment,
                          const ItemReports& reports);

}  // namespace download
