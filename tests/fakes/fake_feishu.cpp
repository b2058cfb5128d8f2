/*
 * Runs the fake platform as a Python child process and drives it over HTTP. The constructor
 * returns only after the child has printed its port, and domain() builds from it the address used
 * by clients and control calls alike. The control methods go through call(), which blocks until
 * the answer is in and throws std::runtime_error on failure. The destructor ends the child.
 */
#include "fake_feishu.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <stdexcept>

namespace fakes {

FakeFeishu::FakeFeishu() {
    // The child's stderr goes straight to the test output, which keeps it out of the port line
    // read from stdout.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TOVALO_FAKE_FEISHU_SCRIPT)});
    if (!process_.waitForStarted(10000)) throw std::runtime_error("fake Feishu platform did not start");
    QByteArray line;
    // The line may arrive in pieces, so reading goes on until a line feed. The 15 seconds apply to
    // each wait, not to the whole loop.
    while (!line.contains('\n')) {
        if (!process_.waitForReadyRead(15000))
            throw std::runtime_error("fake Feishu platform printed no port");
        line += process_.readAll();
    }
    const QList<QByteArray> words = line.trimmed().split(' ');
    // "PORT 40123" gives 40123; other text, or a number that does not parse, gives 0 and leads to
    // the throw below.
    port_ = words.size() == 2 && words[0] == "PORT" ? words[1].toInt() : 0;
    if (port_ <= 0) throw std::runtime_error("fake Feishu platform printed no port");
}

FakeFeishu::~FakeFeishu() {
    process_.kill();
    process_.waitForFinished(5000);
}

QString FakeFeishu::domain() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void FakeFeishu::export_environment() const {
    qputenv("TOVALO_FEISHU_DOMAIN", domain().toUtf8());
    qputenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN", domain().toUtf8());
}

QByteArray FakeFeishu::call(const QByteArray& method, const QString& path, const QJsonObject& body) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(domain() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(20000);
    // Any method other than GET is sent as POST, and a GET leaves `body` out.
    QNetworkReply* reply = method == "GET"
                               ? manager.get(request)
                               : manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had already finished, its signal would not come again and the loop would never
    // quit. A transfer timeout also ends in finished(), so a silent server cannot hang the test.
    if (!reply->isFinished()) loop.exec();
    const QByteArray data = reply->readAll();
    // HTTP statuses of 400 and above count as errors here, not just broken connections.
    const bool ok = reply->error() == QNetworkReply::NoError;
    delete reply;
    if (!ok) throw std::runtime_error(("fake Feishu control call failed: " + path).toStdString());
    return data;
}

void FakeFeishu::configure(const QJsonObject& settings) {
    call("POST", QStringLiteral("/_control/config"), settings);
}

QString FakeFeishu::push_event(const QJsonObject& event, int fragments, bool reverse) {
    const QByteArray answer = call("POST", QStringLiteral("/_control/push"),
                                   {{QStringLiteral("event"), event},
                                    {QStringLiteral("fragments"), fragments},
                                    {QStringLiteral("reverse"), reverse}});
    // Empty when the answer is not JSON or has no message_id.
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("message_id")).toString();
}

QJsonObject FakeFeishu::push_message(const QJsonObject& fields) {
    return QJsonDocument::fromJson(call("POST", QStringLiteral("/_control/push_message"), fields)).object();
}

QJsonObject FakeFeishu::push_card(const QJsonObject& fields) {
    return QJsonDocument::fromJson(call("POST", QStringLiteral("/_control/push_card"), fields)).object();
}

void FakeFeishu::push_frames(const QJsonArray& frames) {
    call("POST", QStringLiteral("/_control/push_frames"), {{QStringLiteral("frames"), frames}});
}

void FakeFeishu::drop_connections() { call("POST", QStringLiteral("/_control/drop")); }
void FakeFeishu::revoke_tokens() { call("POST", QStringLiteral("/_control/revoke_tokens")); }

QJsonObject FakeFeishu::requests() {
    return QJsonDocument::fromJson(call("GET", QStringLiteral("/_control/requests"))).object();
}

QByteArray FakeFeishu::uploaded_bytes(const QString& file_key) {
    return call("GET", QStringLiteral("/_control/upload?file_key=") + file_key);
}

bool FakeFeishu::wait_until(const std::function<bool(const QJsonObject&)>& check, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        if (check(requests())) return true;
        QThread::msleep(50);
    }
    // One last look after the deadline, so that a state reached during the final sleep still
    // counts. With a timeout of 0 this is the only check.
    return check(requests());
}

}  // namespace fakes
