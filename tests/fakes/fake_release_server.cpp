/*
 * Serves canned HTTP answers on a loopback port from a thread of its own. The test's side stores
 * routes in FakeReleaseServer; for each request ServerCore parses the head, asks lookup() for the
 * route and writes the answer at once, after a delay, or only in half. Routes, hit counts and the
 * last user agent are shared by both threads and guarded by mutex_. Sockets and the stalled list
 * belong to the server thread alone, so the test's side reaches them through blocking queued
 * calls, which would deadlock if made from the server thread itself.
 */
#include "fake_release_server.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <stdexcept>

namespace fakes {
namespace {

const QString API_PATH = QStringLiteral("/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest");

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

// Lives in the server thread; owns the listening socket and the connections.
class ServerCore : public QObject {
  public:
    // Takes no QObject parent, because Qt does not move an object that has one to another thread.
    explicit ServerCore(FakeReleaseServer& owner) : owner_(owner) {}

    quint16 listen() {
        // Created here and not in the constructor: listen() runs in the server thread, and the
        // socket has to belong to that thread.
        server_ = new QTcpServer(this);
        // Port 0 lets the system pick a free port. A return value of 0 tells the caller that
        // listening failed.
        if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection()) accept(socket);
        });
        return server_->serverPort();
    }

    void release_stalls() {
        for (const auto& [socket, rest] : std::as_const(stalled_)) {
            // Null when the client hung up during the stall and its socket was deleted.
            if (socket) {
                socket->write(rest);
                socket->disconnectFromHost();
            }
        }
        // Emptied so that a second call does not send the same remainders again.
        stalled_.clear();
    }

  private:
    void accept(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The request may arrive in pieces. The buffer is shared with the lambda so that it
        // outlives this method and collects them until the blank line that ends the head.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray head = buffer->left(end);
            buffer->clear();
            // One request is answered per connection; whatever the client sends afterwards, a
            // request body included, is not looked at.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            answer(socket, head);
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& head) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
        QString path = QString::fromUtf8(request.value(1));
        // "GET /download/a?x=1 HTTP/1.1" is looked up as "/download/a". The method plays no part
        // in the choice of the answer.
        path = path.section(QLatin1Char('?'), 0, 0);
        QByteArray user_agent;
        for (const QByteArray& line : lines) {
            // "user-agent:" has 11 characters. The name is compared in lower case, the value is
            // kept as sent.
            if (line.toLower().startsWith("user-agent:")) user_agent = line.mid(11).trimmed();
        }
        HttpResponse response;
        // The hit is counted here, before any delay or stall, so a test can watch hits() to learn
        // that a request is pending. The route is copied: a later set_route() does not alter this
        // answer.
        if (const std::optional<HttpResponse> found = owner_.lookup(path, user_agent)) {
            response = *found;
        } else {
            response.status = 404;
            response.body = "not found";
        }
        QPointer<QTcpSocket> guarded(socket);
        // May run later from the timer, so it holds the response by value and the socket through a
        // QPointer, which turns null if the client leaves first.
        const auto send = [this, guarded, response] {
            if (!guarded) return;
            QByteArray out =
                "HTTP/1.1 " + QByteArray::number(response.status) + " " + reason(response.status) + "\r\n";
            for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
            // Gives the full length even for a stalled body, so the client knows that more is to
            // come.
            out += "Content-Length: " + QByteArray::number(response.body.size()) +
                   "\r\nConnection: close\r\n\r\n";
            if (response.stall_mid_body) {
                // A body of 5 bytes sends 2 now and keeps 3 for release_stalls().
                const qsizetype half = response.body.size() / 2;
                guarded->write(out + response.body.left(half));
                stalled_.append({guarded, response.body.mid(half)});
                return;
            }
            guarded->write(out + response.body);
            // Qt closes the socket only after the written bytes have gone out.
            guarded->disconnectFromHost();
        };
        // With `this` as context the timer fires in the server thread and is dropped if the core
        // is deleted first.
        if (response.delay_ms > 0) {
            QTimer::singleShot(response.delay_ms, this, send);
        } else {
            send();
        }
    }

    // Lives on the other side of the thread border; it is used only through lookup(), which takes
    // the mutex.
    FakeReleaseServer& owner_;
    QTcpServer* server_ = nullptr;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> stalled_;
};

FakeReleaseServer::FakeReleaseServer() {
    thread_ = new QThread;
    core_ = new ServerCore(*this);
    core_->moveToThread(thread_);
    thread_->start();
    // Waits until the server thread has run listen(), so the port is known when the constructor
    // returns. port_ is not written again and can be read without the lock.
    QMetaObject::invokeMethod(
        core_, [this] { port_ = core_->listen(); }, Qt::BlockingQueuedConnection);
    if (port_ == 0) throw std::runtime_error("fake release server cannot listen");
}

FakeReleaseServer::~FakeReleaseServer() {
    // The core must die in its own thread, since its sockets and timers belong there. Only then
    // may the event loop stop, and the QThread be deleted after wait() has seen it end.
    QMetaObject::invokeMethod(
        core_, [this] { delete core_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

QString FakeReleaseServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QString FakeReleaseServer::url(const QString& path) const { return base_url() + path; }

// Replaces an earlier answer for the same path; requests already looked up keep the old one.
void FakeReleaseServer::set_route(const QString& path, const HttpResponse& response) {
    const std::lock_guard lock(mutex_);
    routes_.insert(path, response);
}

void FakeReleaseServer::set_redirect(const QString& path, const QString& location, int status) {
    HttpResponse response;
    response.status = status;
    response.headers.append({"Location", location.toUtf8()});
    set_route(path, response);
}

QByteArray FakeReleaseServer::release_json(const QString& tag, const QString& asset_name) const {
    QJsonArray assets;
    for (const QString& name : {asset_name, QStringLiteral("SHA2-256SUMS")}) {
        assets.append(
            QJsonObject{{QStringLiteral("name"), name},
                        {QStringLiteral("browser_download_url"), url(QStringLiteral("/download/") + name)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("tag_name"), tag}, {QStringLiteral("assets"), assets}})
        .toJson(QJsonDocument::Compact);
}

void FakeReleaseServer::serve_release(const QString& tag, const QByteArray& asset, const QString& asset_name,
                                      const std::optional<QByteArray>& checksums) {
    set_route(API_PATH, HttpResponse{200, release_json(tag, asset_name), {}, false, 0});
    set_route(QStringLiteral("/download/") + asset_name, HttpResponse{200, asset, {}, false, 0});
    const QByteArray digest = QCryptographicHash::hash(asset, QCryptographicHash::Sha256).toHex();
    // A caller's `checksums` replaces the correct list, which lets a test serve a wrong or
    // malformed one.
    set_route(
        QStringLiteral("/download/SHA2-256SUMS"),
        HttpResponse{200, checksums.value_or(digest + "  " + asset_name.toUtf8() + "\n"), {}, false, 0});
}

int FakeReleaseServer::hits(const QString& path) const {
    const std::lock_guard lock(mutex_);
    // value() gives 0 for a path not yet requested and adds no entry.
    return hits_.value(path);
}

int FakeReleaseServer::total_hits() const {
    const std::lock_guard lock(mutex_);
    int total = 0;
    for (const int count : hits_) total += count;
    return total;
}

QByteArray FakeReleaseServer::last_user_agent() const {
    const std::lock_guard lock(mutex_);
    return last_user_agent_;
}

void FakeReleaseServer::release_stalls() {
    // Covers the answers stalled so far; one that stalls later needs another call.
    QMetaObject::invokeMethod(
        core_, [this] { core_->release_stalls(); }, Qt::BlockingQueuedConnection);
}

std::optional<HttpResponse> FakeReleaseServer::lookup(const QString& path, const QByteArray& user_agent) {
    const std::lock_guard lock(mutex_);
    // Counted before the route is searched, so requests that end in 404 are included.
    ++hits_[path];
    last_user_agent_ = user_agent;
    const auto it = routes_.constFind(path);
    if (it == routes_.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace fakes
