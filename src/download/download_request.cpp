/*
 * Converts download choices between enum values and text, and sorts a proxy address into one
 * verdict. Reading text does not fail: an unknown key or name becomes Quality::Best or
 * Browser::None. Both browser functions search one table, so a name written by one is read back by
 * the other.
 */
#include "download_request.h"

#include <QUrl>
#include <array>
#include <utility>

namespace download {
namespace {

// Browser::None has no row: both lookups reach it by falling through, so "None" is read like any
// unknown text.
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

// Exact match without trimming: "720" gives Max720, but "720p" or " 720" gives Best.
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

ProxyCheck check_proxy(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return ProxyCheck::Empty;
    for (const QChar c : trimmed) {
        if (c.isSpace() || c.unicode() < 0x20) return ProxyCheck::Malformed;
    }
    const int separator = trimmed.indexOf(QLatin1String("://"));
    // -1 means there is no "://", 0 an empty scheme as in "://host:80".
    if (separator <= 0) return ProxyCheck::UnknownScheme;
    const QString scheme = trimmed.left(separator).toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("socks5"))
        return ProxyCheck::UnknownScheme;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return ProxyCheck::Malformed;
    if (!url.userInfo().isEmpty() || trimmed.indexOf(QLatin1Char('@')) >= 0) return ProxyCheck::HasLogin;
    if (url.host().isEmpty()) return ProxyCheck::NoHost;
    if (url.port() <= 0) return ProxyCheck::NoPort;
    // A proxy is a host and a port: anything after them is a mistake, not something to pass on.
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return ProxyCheck::Malformed;
    return ProxyCheck::Ok;
}

}  // namespace download
