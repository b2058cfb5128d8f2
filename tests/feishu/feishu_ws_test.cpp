// The long connection against the fake platform: fragments, acknowledgements, ping/pong,
// reconnection, refusals, throwing handlers, and what reaches the log.
#include "feishu_ws.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <mutex>
#include <thread>

#include "fake_feishu.h"
#include "feishu_api.h"

using fakes::FakeFeishu;
using feishu_bot::MessageEvent;
using feishu_bot::WsClient;

namespace {

QJsonObject config(int ping, int interval = 1, int nonce = 0, int count = -1) {
    return {{QStringLiteral("PingInterval"), ping},
            {QStringLiteral("ReconnectInterval"), interval},
            {QStringLiteral("ReconnectNonce"), nonce},
            {QStringLiteral("ReconnectCount"), count}};
}

// A client serving on its own thread, with its events and log lines collected.
class RunningClient {
  public:
    explicit RunningClient(FakeFeishu& fake, std::function<void(const MessageEvent&)> extra = {},
                           const QString& secret = FakeFeishu::app_secret())
        : client_(
              FakeFeishu::app_id(), secret,
              [this, extra](const MessageEvent& event) {
                  {
                      std::lock_guard lock(mutex_);
                      events_.push_back(event);
                  }
                  if (extra) extra(event);
              },
              [this](const QString& line) {
                  std::lock_guard lock(mutex_);
                  log_.append(line);
              },
              fake.domain()) {
        thread_ = std::thread([this] {
            try {
                client_.start();
            } catch (const std::exception& error) {
                std::lock_guard lock(mutex_);
                failure_ = QString::fromUtf8(error.what());
            }
            finished_ = true;
        });
    }
    ~RunningClient() {
        client_.stop();
        thread_.join();
    }

    std::vector<MessageEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    QStringList log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    QString failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    bool finished() const { return finished_; }
    void stop() { client_.stop(); }

    bool wait_for(const std::function<bool()>& check, int timeout_ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!check()) {
            if (clock.elapsed() > timeout_ms) return false;
            QThread::msleep(20);
        }
        return true;
    }

  private:
    WsClient client_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<MessageEvent> events_;
    QStringList log_;
    QString failure_;
    std::atomic<bool> finished_{false};
};

QJsonArray acks_for(FakeFeishu& fake, const QString& frame_id) {
    QJsonArray out;
    for (const auto& ack : fake.acks())
        if (ack.toObject()[QStringLiteral("message_id")].toString() == frame_id) out.append(ack);
    return out;
}

bool connected(FakeFeishu& fake) { return fake.open_sockets() >= 1; }

}  // namespace

TEST(FeishuLongConnection, FragmentedEventIsJoinedHandledOnceAndAcknowledgedOnce) {
    FakeFeishu fake;
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    const QString text =
        QStringLiteral("看看 https://www.tiktok.com/@a/video/1 ") + QString(2000, QLatin1Char('x'));
    const QJsonObject pushed = fake.push_message({{QStringLiteral("chat_id"), QStringLiteral("oc_1")},
                                                  {QStringLiteral("text"), text},
                                                  {QStringLiteral("sender_open_id"), QStringLiteral("ou_7")},
                                                  {QStringLiteral("fragments"), 3},
                                                  {QStringLiteral("reverse"), true}});
    const QString frame_id = pushed[QStringLiteral("message_id")].toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, frame_id).size() >= 1; }));
    QThread::msleep(300);

    const auto events = client.events();
    ASSERT_EQ(events.size(), 1u);
    const QJsonObject sent = pushed[QStringLiteral("event")].toObject();
    EXPECT_EQ(events[0].raw, sent);
    EXPECT_EQ(events[0].chat_id, QStringLiteral("oc_1"));
    EXPECT_EQ(events[0].sender_open_id, QStringLiteral("ou_7"));
    EXPECT_EQ(events[0].sender_type, QStringLiteral("user"));
    EXPECT_EQ(events[0].message_type, QStringLiteral("text"));
    EXPECT_EQ(
        events[0].message_id,
        sent[QStringLiteral("event")][QStringLiteral("message")][QStringLiteral("message_id")].toString());
    EXPECT_TRUE(events[0].content.contains(QStringLiteral("看看 https://www.tiktok.com")));

    const QJsonArray acks = acks_for(fake, frame_id);
    ASSERT_EQ(acks.size(), 1);
    const QJsonObject ack = acks[0].toObject();
    EXPECT_EQ(ack[QStringLiteral("payload")].toObject()[QStringLiteral("code")].toInt(), 200);
    EXPECT_EQ(ack[QStringLiteral("service")].toInt(), 7);
    QStringList keys;
    for (const auto& header : ack[QStringLiteral("headers")].toArray())
        keys.append(header.toArray()[0].toString());
    EXPECT_TRUE(keys.contains(QStringLiteral("biz_rt")));
    EXPECT_TRUE(keys.contains(QStringLiteral("sum")));
}

TEST(FeishuLongConnection, PingsAtOnceAndAdoptsThePongsInterval) {
    FakeFeishu fake;
    fake.configure(
        {{QStringLiteral("client_config"), config(60)}, {QStringLiteral("pong_config"), config(1)}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return fake.pings().size() >= 1; }));
    const QJsonObject ping = fake.pings()[0].toObject();
    EXPECT_EQ(ping[QStringLiteral("service")].toInt(), 7);
    EXPECT_EQ(ping[QStringLiteral("SeqID")].toInt(), 0);
    EXPECT_EQ(ping[QStringLiteral("headers")].toArray(),
              QJsonArray({QJsonArray{QStringLiteral("type"), QStringLiteral("ping")}}));
    // Only the pong's 1 s interval can bring further pings this soon.
    EXPECT_TRUE(client.wait_for([&] { return fake.pings().size() >= 3; }, 4500));
}

TEST(FeishuLongConnection, ReconnectsAfterTheServerDropsTheSocket) {
    FakeFeishu fake;
    fake.configure({{QStringLiteral("client_config"), config(60, 1, 1)}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    fake.drop_connections();
    ASSERT_TRUE(client.wait_for(
        [&] { return fake.requests()[QStringLiteral("connects")].toInt() >= 2 && connected(fake); }, 10000));
    EXPECT_GE(fake.requests()[QStringLiteral("endpoints")].toArray().size(), 2);
    const QString frame_id =
        fake.push_message({{QStringLiteral("text"), QStringLiteral("again")}})[QStringLiteral("message_id")]
            .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, frame_id).size() == 1; }));
    EXPECT_EQ(client.events().size(), 1u);
    const QString log = client.log().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("飞书长连接：连接已断开"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("秒后重连"))) << log.toStdString();
    EXPECT_GE(client.log().count(QStringLiteral("飞书长连接：已连接")), 2);
}

TEST(FeishuLongConnection, RefusedEndpointIsLoggedAndEndsTheFirstStart) {
    FakeFeishu fake;
    fake.configure(
        {{QStringLiteral("endpoint_codes"), QJsonArray{QJsonArray{403, QStringLiteral("forbidden")}}}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return client.finished(); }));
    EXPECT_TRUE(client.log().contains(QStringLiteral("飞书长连接被拒绝：403 forbidden")))
        << client.log().join('\n').toStdString();
    EXPECT_TRUE(client.failure().contains(QStringLiteral("403"))) << client.failure().toStdString();
}

TEST(FeishuLongConnection, WrongSecretIsRefusedWithTheCode) {
    FakeFeishu fake;
    RunningClient client(fake, {}, QStringLiteral("not-the-secret"));
    ASSERT_TRUE(client.wait_for([&] { return client.finished(); }));
    EXPECT_TRUE(client.log().contains(QStringLiteral("飞书长连接被拒绝：514 auth failed")));
}

TEST(FeishuLongConnection, InternalErrorIsRetriedAtOnce) {
    FakeFeishu fake;
    fake.configure({{QStringLiteral("endpoint_codes"),
                     QJsonArray{QJsonArray{1000040343, QStringLiteral("internal error")}}}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }, 3000));
    EXPECT_TRUE(client.log().contains(QStringLiteral("飞书长连接被拒绝：1000040343 internal error")));
    EXPECT_FALSE(client.finished());
}

TEST(FeishuLongConnection, AThrowingHandlerIsAcknowledgedWithFailureAndTheClientGoesOn) {
    FakeFeishu fake;
    std::atomic<int> calls{0};
    RunningClient client(fake, [&](const MessageEvent&) {
        if (++calls == 1) throw std::runtime_error("handler broke");
    });
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    const QString first =
        fake.push_message({{QStringLiteral("text"), QStringLiteral("1")}})[QStringLiteral("message_id")]
            .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, first).size() == 1; }));
    EXPECT_EQ(acks_for(fake, first)[0].toObject()[QStringLiteral("payload")][QStringLiteral("code")].toInt(),
              500);
    const QString second =
        fake.push_message({{QStringLiteral("text"), QStringLiteral("2")}})[QStringLiteral("message_id")]
            .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, second).size() == 1; }));
    EXPECT_EQ(acks_for(fake, second)[0].toObject()[QStringLiteral("payload")][QStringLiteral("code")].toInt(),
              200);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_TRUE(client.log().join('\n').contains(QStringLiteral("handler broke")));
}

TEST(FeishuLongConnection, OtherEventTypesAreAcknowledgedWithoutTheHandler) {
    FakeFeishu fake;
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    const QString id = fake.push_event(
        {{QStringLiteral("schema"), QStringLiteral("2.0")},
         {QStringLiteral("header"),
          QJsonObject{{QStringLiteral("event_type"), QStringLiteral("im.chat.member.bot.added_v1")}}},
         {QStringLiteral("event"), QJsonObject{}}});
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, id).size() == 1; }));
    EXPECT_TRUE(client.events().empty());
}

TEST(FeishuLongConnection, LogNeverShowsTheSecretTokenOrConnectionQuery) {
    FakeFeishu fake;
    fake.configure({{QStringLiteral("client_config"), config(60, 1, 0)}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    fake.drop_connections();
    ASSERT_TRUE(client.wait_for([&] { return fake.requests()[QStringLiteral("connects")].toInt() >= 2; }));
    const QString log = client.log().join(QLatin1Char('\n'));
    EXPECT_FALSE(log.contains(FakeFeishu::app_secret()));
    EXPECT_FALSE(log.contains(QStringLiteral("device_id")));
    EXPECT_FALSE(log.contains(QStringLiteral("ticket")));
}

TEST(FeishuLongConnection, StopEndsStart) {
    FakeFeishu fake;
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    client.stop();
    ASSERT_TRUE(client.wait_for([&] { return client.finished(); }, 5000));
    EXPECT_TRUE(client.failure().isEmpty());
}
