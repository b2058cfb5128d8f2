#pragma once
// A release endpoint on 127.0.0.1 for engine downloads: fixed answers per path, redirects and
// deliberate misbehaviour. It serves from its own thread, so blocking clients on any thread and
// child processes can use it.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace fakes {

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Sends the headers and the first half of the body, then holds the connection open until
    // release_stalls() (or forever).
    bool stall_mid_body = false;
    // Waits this long before answering, to widen a race window.
    int delay_ms = 0;
};

class FakeReleaseServer {
  public:
    FakeReleaseServer();
    ~FakeReleaseServer();
    FakeReleaseServer(const FakeReleaseServer&) = delete;
    FakeReleaseServer& operator=(const FakeReleaseServer&) = delete;

    QString base_url() const;
    QString url(const QString& path) const;

    void set_route(const QString& path, const HttpResponse& response);
    void set_redirect(const QString& path, const QString& location, int status = 302);

    // The release JSON at the engine API path naming `asset_name` and "SHA2-256SUMS", served at
    // /download/<name>; the checksum list defaults to "<digest>  <asset_name>\n".
    void serve_release(const QString& tag, const QByteArray& asset,
                       const QString& asset_name = QStringLiteral("yt-dlp"),
                       const std::optional<QByteArray>& checksums = std::nullopt);
    QByteArray release_json(const QString& tag, const QString& asset_name) const;

    int hits(const QString& path) const;
    // Requests of every path, served or not.
    int total_hits() const;
    QByteArray last_user_agent() const;
    void release_stalls();

  private:
    friend class ServerCore;
    std::optional<HttpResponse> lookup(const QString& path, const QByteArray& user_agent);

    mutable std::mutex mutex_;
    QHash<QString, HttpResponse> routes_;
    QHash<QString, int> hits_;
    QByteArray last_user_agent_;
    quint16 port_ = 0;
    QThread* thread_ = nullptr;
    class ServerCore* core_ = nullptr;
};

}  // namespace fakes
