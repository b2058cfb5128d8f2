// Creating the bot's application by QR code against the fake accounts host.
#include "feishu_registration.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <thread>

#include "fake_feishu.h"
#include "registration_url.h"

using fakes::FakeFeishu;
using namespace feishu;

namespace {

// Runs register_app() against the fake accounts host and checks the credentials, the QR link, the
// status reports and the ways it can fail. registration_script() tells the fake which answers the
// polls get, how far apart they should be and how long the code lives; register_app() then sends a
// begin call, hands out the link and polls until success, refusal, expiry or cancel. bot_request()
// supplies the same request each time, so the tests can compare the link's contents with a fresh
// copy of it.
RegistrationRequest bot_request() {
    RegistrationRequest request;
    request.source = QStringLiteral("tovalo");
    request.name = QStringLiteral("视频下载助手");
    request.desc = QStringLiteral("通过飞书发送公开视频链接并下载到本机");
    request.addons = registration_addons(
        {QStringLiteral("im:message:send_as_bot"), QStringLiteral("im:message.p2p_msg:readonly"),
         QStringLiteral("im:message.group_at_msg:readonly"), QStringLiteral("im:resource")},
        {QStringLiteral("im.message.receive_v1")});
    return request;
}

// Unpacks the whole input in one call into a 64 KiB buffer. Data that is damaged, cut short or
// larger than the buffer doesn't reach Z_STREAM_END and gives an empty array, so the JSON
// comparison fails instead of passing on half a result.
QByteArray gunzip(const QByteArray& data) {
    z_stream stream{};
    // 15 is the largest window size, and adding 16 tells zlib to expect a gzip header and trailer
    // instead of its own format.
    inflateInit2(&stream, 15 + 16);
    QByteArray out(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    // Cuts the buffer down to the bytes really written; the zero bytes left behind them would
    // spoil the JSON parse.
    out.truncate(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

QJsonObject registration_script(const QJsonArray& polls, int interval = 1, int expires_in = 600) {
    return {{QStringLiteral("registration"), QJsonObject{{QStringLiteral("polls"), polls},
                                                         {QStringLiteral("interval"), interval},
                                                         {QStringLiteral("expires_in"), expires_in}}}};
}

}  // namespace

TEST(FeishuRegistration, PendingSlowDownThenSuccess) {
    FakeFeishu fake;
    // One answer for each poll, in order. The remaining arguments keep their defaults, a 1 s
    // interval and a life of 600 s.
    fake.configure(registration_script(
        {QStringLiteral("pending"), QStringLiteral("slow_down"), QStringLiteral("success")}));
    std::vector<QrInfo> codes;
    std::vector<QString> statuses;
    const auto result = register_app(
        bot_request(), nullptr, [&](const QrInfo& info) { codes.push_back(info); },
        [&](const StatusInfo& info) { statuses.push_back(info.status); }, fake.domain());
    EXPECT_EQ(result.client_id, QStringLiteral("cli_0123456789abcdef"));
    EXPECT_EQ(result.client_secret, QStringLiteral("new-app-secret"));
    EXPECT_EQ(result.open_id(), QStringLiteral("ou_scanner"));
    // One status for the pending answer and one for slow_down; success ends the call by returning
    // its result and reports no status.
    EXPECT_EQ(statuses, (std::vector<QString>{QStringLiteral("polling"), QStringLiteral("slow_down")}));

    ASSERT_EQ(codes.size(), 1u);
    // The 600 s of the script must reach the caller unchanged.
    EXPECT_EQ(codes[0].expire_in, 600);
    const QUrl url(codes[0].url);
    EXPECT_EQ(url.host(), QStringLiteral("open.feishu.cn"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("user_code")), QStringLiteral("ABCD-EFGH"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("from")), QStringLiteral("sdk"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("tp")), QStringLiteral("sdk"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("source")), QStringLiteral("tovalo"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
              QStringLiteral("视频下载助手"));
    // bot_request() doesn't set create_only, so this also pins down its default.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("createOnly")), QStringLiteral("true"));
    // The value has to go into a query as it is, so it uses the URL form of base64 without
    // padding: none of these three characters may appear.
    const QString addons = query.queryItemValue(QStringLiteral("addons"));
    EXPECT_FALSE(addons.contains(QLatin1Char('=')) || addons.contains(QLatin1Char('+')) ||
                 addons.contains(QLatin1Char('/')));
    // Undoes the packing step by step, base64 and then gzip, and compares the JSON with the addons
    // that went in.
    const QByteArray json = gunzip(QByteArray::fromBase64(addons.toLatin1(), QByteArray::Base64UrlEncoding));
    EXPECT_EQ(QJsonDocument::fromJson(json).object(), bot_request().addons);

    const QJsonArray calls = fake.requests()[QStringLiteral("registrations")].toArray();
    // One begin call and three polls. The indexes below rely on it: 0 is begin, 2 the poll
    // answered slow_down and 3 the one answered success.
    ASSERT_EQ(calls.size(), 4);
    const QJsonObject begin = calls[0].toObject()[QStringLiteral("form")].toObject();
    EXPECT_EQ(begin, (QJsonObject{{QStringLiteral("action"), QStringLiteral("begin")},
                                  {QStringLiteral("archetype"), QStringLiteral("PersonalAgent")},
                                  {QStringLiteral("auth_method"), QStringLiteral("client_secret")},
                                  {QStringLiteral("request_user_info"), QStringLiteral("open_id")}}));
    EXPECT_EQ(calls[0].toObject()[QStringLiteral("content_type")].toString(),
              QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(calls[1].toObject()[QStringLiteral("form")][QStringLiteral("action")].toString(),
              QStringLiteral("poll"));
    // slow_down adds 5 s to the 1 s interval before the last poll.
    const double gap = calls[3].toObject()[QStringLiteral("time")].toDouble() -
                       calls[2].toObject()[QStringLiteral("time")].toDouble();
    // The gap should be about 6 s; half a second is allowed for timing noise, while a client that
    // kept to 1 s would fail clearly.
    EXPECT_GE(gap, 5.5);
}

TEST(FeishuRegistration, CancelEndsTheWaitAtOnce) {
    FakeFeishu fake;
    // With polls 2 s apart, the cancel at 2.5 s falls between two of them.
    fake.configure(registration_script({QStringLiteral("pending")}, 2));
    // Shared ownership, because the flag is used by the registration and by the cancelling thread.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer clock;
    std::thread canceller;
    clock.start();
    EXPECT_THROW(register_app(
                     bot_request(), cancel,
                     [&](const QrInfo&) {
                         // Started from the QR callback, so the 2.5 s count from the moment the
                         // link is handed out, when the wait for the scan begins.
                         canceller = std::thread([cancel] {
                             std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                             *cancel = true;
                         });
                     },
                     {}, fake.domain()),
                 RegistrationCancelled);
    // A thread must be joined before its object is destroyed, or the program is terminated.
    canceller.join();
    // The next poll would be due at about 4 s. Ending sooner shows that the wait itself was broken
    // off, not that the flag was noticed at the next poll.
    EXPECT_LT(clock.elapsed(), 4000);
}

TEST(FeishuRegistration, ExpiryDenialAndPlatformExpiryFail) {
    FakeFeishu fake;
    // The code lives for 2 s and is polled each second, so it runs out while the answer is still
    // pending.
    fake.configure(registration_script({QStringLiteral("pending")}, 1, 2));
    try {
        // Both callbacks are empty, so the call must also work with nobody listening.
        register_app(bot_request(), nullptr, {}, {}, fake.domain());
        FAIL() << "no failure";
    } catch (const RegistrationCancelled&) {
        FAIL() << "expiry is no cancel";
    } catch (const FeishuError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("二维码已过期，请重新扫码"));
    }
    // These endings come from the platform's answer to a poll. Its expiry has a different text
    // from the client's own above, which tells the two paths apart.
    for (const auto& [step, message] :
         {std::pair{QStringLiteral("denied"), QStringLiteral("用户拒绝了授权")},
          std::pair{QStringLiteral("expired"), QStringLiteral("device_code 已过期")}}) {
        fake.configure(registration_script({step}));
        try {
            register_app(bot_request(), nullptr, {}, {}, fake.domain());
            FAIL() << "no failure for " << step.toStdString();
        } catch (const FeishuError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    // Nothing is expected to listen on port 1, so the begin call itself fails; that must surface
    // as the same error type.
    EXPECT_THROW(register_app(bot_request(), nullptr, {}, {}, QStringLiteral("http://127.0.0.1:1")),
                 FeishuError);
}

TEST(FeishuRegistration, QrUrlKeepsTheExistingQuery) {
    // The new parameters must be appended behind the existing ones, and the escapes already in the
    // link must stay as they are: escaping them again would turn %E4 into %25E4. With create_only
    // off, its parameter is left out altogether, not sent as false.
    RegistrationRequest request = bot_request();
    request.create_only = false;
    const QString url = qr_url(QStringLiteral("https://x.test/page?a=1&b=%E4%BD%A0"), request);
    EXPECT_TRUE(url.startsWith(
        QStringLiteral("https://x.test/page?a=1&b=%E4%BD%A0&from=sdk&source=tovalo&tp=sdk&name=")));
    EXPECT_FALSE(url.contains(QStringLiteral("createOnly")));
}
