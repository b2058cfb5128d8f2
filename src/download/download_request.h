#pragma once
// What is asked of one link, as values: the window's list and the bot both queue these, and the
// engine command, the per-link job and same-link sharing read nothing else.
#include <QString>
#include <QStringList>

namespace download {

enum class Quality { Best, Max1080, Max720, Max480 };
QString quality_key(Quality quality);  // "best", "1080", "720", "480": the stored form
Quality quality_from_key(const QString& key);

// The browsers the engine reads logins from.
enum class Browser { None, Chrome, Edge, Firefox, Safari, Brave, Chromium, Opera, Vivaldi };
// "Chrome", "Edge", ...; "None" for none: the stored and shown form.
QString browser_name(Browser browser);
// A name in any case; anything else ("None", "不使用", an unknown browser) is none.
Browser browser_from_name(const QString& name);

struct DownloadOptions {
    QString folder;
    Quality quality = Quality::Best;
    Browser browser = Browser::None;
    bool audio_only = false;
    bool subtitle = false;
    bool iphone_compatible = true;  // the iPhone pass over the files that arrived
    // Formats the iPhone plays come first; the bot asks for them whatever its conversion option says.
    bool phone_formats_first = true;
    // > 0: a file over this size gets a smaller copy made to be sent (the bot's uploads).
    qint64 fit_limit = 0;
    qint64 speed_limit = 0;  // bytes per second; 0: as fast as the link goes
    QString proxy;           // one that passed check_proxy; empty: the system's

    bool operator==(const DownloadOptions&) const = default;
};

// What is wrong with a proxy address, if anything. Only http://, https:// and socks5:// with a host and
// a port are taken; a user name or password is refused, since it would be kept in the settings file and
// shown on the engine's command line, where anyone on the computer can read it.
enum class ProxyCheck { Ok, Empty, Malformed, UnknownScheme, NoHost, NoPort, HasLogin };
ProxyCheck check_proxy(const QString& text);

struct DownloadRequest {
    QString link;
    DownloadOptions options;

    bool operator==(const DownloadRequest&) const = default;
};

}  // namespace download
