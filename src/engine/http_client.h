#pragma once
// Blocking HTTP GET for worker threads: each call owns its network manager and runs a local event
// loop in the calling thread, so it needs no running loop elsewhere.
#include <QByteArray>
#include <QString>

#include "errors.h"

namespace http_client {

inline const QString USER_AGENT = QStringLiteral("TovaloPro/1.4");

// The fault code of a server that could not be reached (no name, refused, timed out, TLS or proxy
// failure), so that callers and the cause table tell it from an answer the server gave.
inline const QString FAULT_UNREACHABLE = QStringLiteral("server_unreachable");

// The server could not be reached at all; the detail is "<host> — <network layer's message>".
class ServerUnreachable : public tovalo::Fault {
  public:
    explicit ServerUnreachable(const QString& detail) : Fault(FAULT_UNREACHABLE, detail) {}
};

// The time-out bounds the connection and every single read (an inactivity timer), not the whole
// transfer. When the environment variable TOVALO_HTTP_TIMEOUT_MS holds a positive number it
// replaces every time-out; tests use it so that a stalled server fails within a second.
int effective_timeout_ms(int timeout_ms);

// Requests go through the system's proxy settings, as the user's browser does.
// GETs `url` following redirects and returns the body. A server that cannot be reached throws
// ServerUnreachable; an HTTP error status throws tovalo::AppError with the network layer's message.
QByteArray get(const QString& url, int timeout_ms);

// GETs `url` and streams the body into `path` (created or truncated) as it arrives. Network
// failures throw tovalo::AppError; a failure to write the file throws tovalo::SystemCallError.
void download_to_file(const QString& url, const QString& path, int timeout_ms);

}  // namespace http_client
