#include "download_request.h"

#include <array>
#include <utility>

namespace download {
namespace {

constexpr std::array<std::pair<Browser, const char*>, 8> BROWSER_NAMES = {{
    {Browser::Chrome, "Chrome"},
    {Browser::Edge, "Edge"},
    {Browser::Firefox, "Firefox"},
    {Browser::Safari, "Safari"},
    {Browser::Brave, "Brave"},
    {Browser::Chromium, "Chromium"},
    {Browser::Opera, "Opera"},
    {Browser::Vivaldi, "Vivaldi"},
}};

}  // namespace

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

Quality quality_from_key(const QString& key) {
    if (key == QLatin1String("1080")) return Quality::Max1080;
    if (key == QLatin1String("720")) return Quality::Max720;
    if (key == QLatin1String("480")) return Quality::Max480;
    return Quality::Best;
}

QString browser_name(Browser browser) {
    for (const auto& [value, name] : BROWSER_NAMES) {
        if (value == browser) return QString::fromLatin1(name);
    }
    return QStringLiteral("None");
}

Browser browser_from_name(const QString& name) {
    const QString trimmed = name.trimmed();
    for (const auto& [value, known] : BROWSER_NAMES) {
        if (trimmed.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return value;
    }
    return Browser::None;
}

}  // namespace download
