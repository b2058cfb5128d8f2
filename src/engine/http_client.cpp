#include "http_client.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>

#include "errors.h"

namespace http_client {
namespace {

// Takes one chunk of the body; returns an error text to stop the transfer.
using Sink = std::function<QString(const QByteArray&)>;

// Failures before any answer: the server was never reached, or the way to it broke.
bool unreachable(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::UnknownProxyError:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void raise_unreachable(const QUrl& url, const QString& detail) {
    throw ServerUnreachable(url.host() + QStringLiteral(" — ") + detail);
}

void perform_get(const QString& url_text, int timeout_ms, const Sink& sink) {
    const QUrl url(url_text);
    // Only web addresses: a release entry must not make us read local files through file: URLs.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        throw tovalo::AppError(QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
    }
    // Where GitHub is only reachable through a proxy, the one the user set for the system serves.
    static std::once_flag system_proxy;
    std::call_once(system_proxy, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, USER_AGENT);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(effective_timeout_ms(timeout_ms));

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QString sink_error;
    auto drain = [&] {
        if (!sink_error.isEmpty() || !reply->isOpen()) return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) return;
        sink_error = sink(chunk);
        if (!sink_error.isEmpty()) reply->abort();
    };
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    drain();
    if (!sink_error.isEmpty()) throw tovalo::SystemCallError(sink_error);
    // Nothing else cancels the request: the transfer timer fired, which Qt reports as a cancel.
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        raise_unreachable(url, QStringLiteral("Operation timed out: %1").arg(url.toDisplayString()));
    }
    if (unreachable(reply->error())) raise_unreachable(url, reply->errorString());
    if (reply->error() != QNetworkReply::NoError) throw tovalo::AppError(reply->errorString());
}

}  // namespace

int effective_timeout_ms(int timeout_ms) {
    bool ok = false;
    const int override_ms = qEnvironmentVariableIntValue("TOVALO_HTTP_TIMEOUT_MS", &ok);
    return ok && override_ms > 0 ? override_ms : timeout_ms;
}

QByteArray get(const QString& url, int timeout_ms) {
    QByteArray body;
    perform_get(url, timeout_ms, [&body](const QByteArray& chunk) {
        body.append(chunk);
        return QString();
    });
    return body;
}

void download_to_file(const QString& url, const QString& path, int timeout_ms) {
    QFile file(path);
    // Unbuffered: each received chunk is on disk at once, not held back in QFile's own buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    }
    perform_get(url, timeout_ms, [&file, &path](const QByteArray& chunk) {
        if (file.write(chunk) != chunk.size())
            return QStringLiteral("%1: '%2'").arg(file.errorString(), path);
        return QString();
    });
    if (!file.flush())
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    file.close();
    if (file.error() != QFileDevice::NoError) {
        throw tovalo::SystemCallError(QStringLiteral("%1: '%2'").arg(file.errorString(), path));
    }
}

}  // namespace http_client
