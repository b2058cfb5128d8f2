#include "shared_output.h"

#include "engine_command.h"
#include "engine_output.h"

namespace download {

QString progress_link(const QString& line) {
    const qsizetype marker = line.indexOf(PROGRESS_MARKER);
    if (marker < 0) return {};
    // percent|speed|time left|link: the link is all after the third bar, bars and all.
    qsizetype at = marker;
    for (int bar = 0; bar < 3; ++bar) {
        at = line.indexOf(QLatin1Char('|'), at + 1);
        if (at < 0) return {};
    }
    return line.mid(at + 1).trimmed();
}

qsizetype RunCursor::find(const QString& link) const {
    for (qsizetype i = next_; i < links_.size(); ++i) {
        if (links_.at(i) == link) return i;
    }
    return -1;
}

RunCursor::Place RunCursor::place(const QString& line) {
    Place place;
    if (const auto started = parse_json_marker(line, START_MARKER)) {
        // A link the engine rewrote (it may add a scheme) is still the next one in order.
        const qsizetype found = find(*started);
        place.index = found >= 0 ? found : (next_ < links_.size() ? next_ : -1);
        place.begins = place.index >= 0;
        current_ = place.index;
        if (place.index >= 0) next_ = place.index + 1;
        return place;
    }
    if (const auto named = parse_json_marker(line, LINK_MARKER)) {
        // Printed with the file: puts the cursor back on the link should a start have gone unseen.
        if (current_ < 0 || links_.at(current_) != *named) {
            const qsizetype found = find(*named);
            if (found >= 0) {
                current_ = found;
                next_ = found + 1;
            }
        }
    }
    const bool file = parse_downloaded_file(line).has_value();
    const bool error = line.contains(QLatin1String("ERROR:"));
    if (current_ >= 0) {
        place.index = current_;
    } else if (next_ < links_.size()) {
        place.index = next_;
        // A file or an error before any start line still ends the next link in order.
        if (file || error) next_ = next_ + 1;
    }
    if ((file || error) && place.index >= 0) {
        place.ends = true;
        current_ = -1;
    }
    return place;
}

}  // namespace download
