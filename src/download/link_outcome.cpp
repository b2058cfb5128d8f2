/*
 * Maps problems and item states to stored text keys and back through two tables, sorts states into
 * active, finished and saved, and builds the error text kept for a problem. Both directions scan
 * the same table, so writing and reading agree on a key. An unknown key reads as no problem or as
 * a cancelled item.
 */
#include "link_outcome.h"

#include <array>
#include <utility>

#include "errors.h"
#include "media_compat.h"

namespace download {
namespace {

// The size is part of the type: a ninth entry does not compile until it is raised. A changed key
// no longer matches values stored under the old one.
constexpr std::array<std::pair<Problem, const char*>, 8> PROBLEM_KEYS = {{
    {Problem::None, ""},
    {Problem::EngineError, "engine_error"},
    {Problem::NoFile, "no_file"},
    {Problem::TimedOut, "timed_out"},
    {Problem::InstagramEmpty, "instagram_empty"},
    {Problem::EngineUnavailable, "engine_unavailable"},
    {Problem::ConversionFailed, "conversion_failed"},
    {Problem::Mp3NeedsFfmpeg, "mp3_needs_ffmpeg"},
}};

}  // namespace

QString problem_key(Problem problem) {
    for (const auto& [value, key] : PROBLEM_KEYS) {
        if (value == problem) return QString::fromLatin1(key);
    }
    return {};
}

Problem problem_from_key(const QString& key) {
    for (const auto& [value, known] : PROBLEM_KEYS) {
        if (key == QLatin1String(known)) return value;
    }
    return Problem::None;
}

QString kept_error(Problem problem, const QString& detail) {
    switch (problem) {
        case Problem::ConversionFailed:
            return media_compat::CONVERSION_FAILED_PREFIX + detail;
        case Problem::Mp3NeedsFfmpeg:
            return media_compat::MP3_NEEDS_FFMPEG;
        case Problem::NoFile:
            // A detail that came with the outcome wins; the general fault line is used only when
            // there is none.
            return detail.isEmpty() ? tovalo::fault_line(QStringLiteral("engine_no_file")) : detail;
        default:
            return detail;
    }
}

// Paused counts as finished here, so a caller that means ended for good has to test for it as
// well, as the list's clear_finished does.
bool is_finished(ItemState state) { return !is_active(state) && state != ItemState::Waiting; }

bool is_active(ItemState state) { return state == ItemState::Downloading || state == ItemState::Converting; }

bool is_saved(ItemState state) {
    return state == ItemState::Saved || state == ItemState::SavedUnconverted ||
           state == ItemState::AlreadyThere;
}

namespace {

struct StateName {
    ItemState state;
    const char* key;
};

constexpr StateName STATE_NAMES[] = {
    {ItemState::Waiting, "waiting"},
    {ItemState::Downloading, "downloading"},
    {ItemState::Converting, "converting"},
    {ItemState::Saved, "saved"},
    {ItemState::SavedUnconverted, "saved_unconverted"},
    {ItemState::AlreadyThere, "already"},
    {ItemState::Failed, "failed"},
    {ItemState::Cancelled, "cancelled"},
    {ItemState::NotALink, "not_a_link"},
    {ItemState::Paused, "paused"},
};

}  // namespace

QString state_key(ItemState state) {
    for (const StateName& name : STATE_NAMES) {
        if (name.state == state) return QString::fromLatin1(name.key);
    }
    return {};
}

ItemState state_from_key(const QString& key) {
    for (const StateName& name : STATE_NAMES) {
        if (key == QLatin1String(name.key)) return name.state;
    }
    // The list can retry a Cancelled row, so an item with an unknown key stays usable.
    return ItemState::Cancelled;
}

}  // namespace download
