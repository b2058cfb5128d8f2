/*
 * Converts the values of a queued row between their enum, stored, engine and display forms, and
 * sorts states into active, finished and saved. The functions keep no changing state; both
 * directions of the state conversion read one table, so they cannot drift apart.
 */
#include "list_item.h"

#include <QLocale>
#include <QRegularExpression>

#include "engine_output.h"

namespace download {

// Finds the digits anywhere in the text, so "1080p" and the stored key "1080" give the same value.
// A text with none of the three heights, such as "best", gives Best.
Quality quality_from_text(const QString& text) {
    if (text.contains(QLatin1String("1080"))) return Quality::Max1080;
    if (text.contains(QLatin1String("720"))) return Quality::Max720;
    if (text.contains(QLatin1String("480"))) return Quality::Max480;
    return Quality::Best;
}

QString quality_key(Quality quality) {
    switch (quality) {
        case Quality::Max1080:
            return QStringLiteral("1080");
        case Quality::Max720:
            return QStringLiteral("720");
        case Quality::Max480:
            return QStringLiteral("480");
        case Quality::Best:
            break;
    }
    return QStringLiteral("best");
}

Quality quality_from_key(const QString& key) { return quality_from_text(key); }

// Max720 becomes "720p". The folder is not carried over; item_command passes it to build_arguments
// itself.
Options engine_options(const ItemOptions& options) {
    Options engine;
    // format_selector reads the height out of the quality text.
    engine.quality = options.quality == Quality::Best ? QStringLiteral("Best quality")
                                                      : quality_key(options.quality) + QStringLiteral("p");
    engine.browser = options.browser;
    engine.audio_only = options.audio_only;
    engine.subtitle = options.subtitle;
    engine.iphone_compatible = options.iphone_compatible;
    return engine;
}

// Defined by exclusion: a state added to the enum counts as finished unless is_active names it.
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

// The keys are the stored form: renaming one makes rows saved under the old key read as Cancelled,
// and a state without an entry gets an empty key.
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
    // An unknown key becomes a finished state that does not claim a file on disk.
    return ItemState::Cancelled;
}

bool is_link(const QString& text) {
    // Anchored at both ends: capitals in the scheme pass, but words before it or a space inside do
    // not.
    static const QRegularExpression scheme(QStringLiteral("^https?://\\S+$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return scheme.match(text).hasMatch();
}

QString size_text(qint64 bytes) {
    // Decimal units, as file managers show them.
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace download
