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
using feishu::ConnectionState;
using feishu::MessageEvent;
using feishu::WsClient;

namespace {

// Runs WsClient against FakeFeishu and checks how the long connection handles events, pings, lost
// sockets, refusals and malformed frames. RunningClient serves on its own thread and collects
// events, log lines and states under a mutex; the test thread configures the fake, pushes frames
// and polls until the fake's records show the result. config() builds the timing settings, in
// seconds, that the fake hands out with the connection or in a pong. A test must wait for the
// socket before it pushes, and must compare acknowledgements by frame id, which differs from the
// message id inside the event.
QJsonObject config(int ping, int interval = 1, int nonce = 0, int count = -1) {
    return {{QStringLiteral("PingInterval"), ping},
            {QStringLiteral("ReconnectInterval"), interval},
            {QStringLiteral("ReconnectNonce"), nonce},
            {QStringLiteral("ReconnectCount"), count}};
}

// A client serving on its own thread, with its events and log lines collected.
class RunningClient {
  public:
    // extra is the test's own handler and runs after the event has been recorded; secret and
    // options replace the defaults for the tests about refusals and timing.
    explicit RunningClient(FakeFeishu& fake, std::function<void(const MessageEvent&)> extra = {},
                           const QString& secret = FakeFeishu::app_secret(), feishu::WsOptions options = {})
        : client_(
              FakeFeishu::app_id(), secret,
              [this, extra](const MessageEvent& event) {
                  {
                      std::lock_guard lock(mutex_);
                      events_.push_back(event);
                  }
                  // Called outside the lock, so a slow handler doesn't hold up a test reading the
                  // log, and one that throws leaves the event recorded and passes its exception on
                  // to the client.
                  if (extra) extra(event);
              },
              [this](const QString& line) {
                  std::lock_guard lock(mutex_);
                  log_.append(line);
              },
              fake.domain(), with_state_record(std::move(options))) {
        // The thread starts last, once all members exist; the callbacks use the mutex and the
        // lists declared after the client.
        thread_ = std::thread([this] {
            try {
                client_.start();
            } catch (const std::exception& error) {
                // The text of a failed start is kept for failure(). It stays empty when start()
                // returns normally, which is how the tests tell a stop from a refusal.
                std::lock_guard lock(mutex_);
                failure_ = QString::fromUtf8(error.what());
            }
            // Set after the failure text, so whoever sees true can already read the reason.
            finished_ = true;
        });
    }
    // stop() has to come first, since the join waits for start() to return. A test may have called
    // stop() already, so a second call must do no harm.
    ~RunningClient() {
        client_.stop();
        thread_.join();
    }

    // Returns a copy, as do the other getters of collected data, so the test can go through it
    // while the client adds more.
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
    std::vector<ConnectionState> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    WsClient& client() { return client_; }
    void stop() { client_.stop(); }

    // The check runs on the test's thread, without the mutex held, so it may call the getters
    // here.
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
    // Replaces any on_state the caller had set. It runs while the client is still being built, so
    // it only stores the callback and touches no member that doesn't exist yet.
    feishu::WsOptions with_state_record(feishu::WsOptions options) {
        options.on_state = [this](ConnectionState state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        };
        return options;
    }

    std::vector<ConnectionState> states_;
    WsClient client_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<MessageEvent> events_;
    QStringList log_;
    QString failure_;
    std::atomic<bool> finished_{false};
};

// Returns all matches, not just the first, so that a frame acknowledged twice is noticed.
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
    // The 2000 extra characters make the payload long enough for three real fragments, and the
    // non-ASCII text shows whether the bytes are joined correctly.
    const QString text =
        QStringLiteral("看看 https://www.tiktok.com/@a/video/1 ") + QString(2000, QLatin1Char('x'));
    // Sent last part first, so the client has to order the fragments by their number and not by
    // arrival.
    const QJsonObject pushed = fake.push_message({{QStringLiteral("chat_id"), QStringLiteral("oc_1")},
                                                  {QStringLiteral("text"), text},
                                                  {QStringLiteral("sender_open_id"), QStringLiteral("ou_7")},
                                                  {QStringLiteral("fragments"), 3},
                                                  {QStringLiteral("reverse"), true}});
    const QString frame_id = pushed[QStringLiteral("message_id")].toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, frame_id).size() >= 1; }));
    // Leaves time for a second event or acknowledgement to arrive; without the pause the counts of
    // one below would prove little.
    QThread::msleep(300);

    const auto events = client.events();
    ASSERT_EQ(events.size(), 1u);
    const QJsonObject sent = pushed[QStringLiteral("event")].toObject();
    EXPECT_EQ(events[0].raw, sent);
    EXPECT_EQ(events[0].chat_id, QStringLiteral("oc_1"));
    EXPECT_EQ(events[0].sender_open_id, QStringLiteral("ou_7"));
    EXPECT_EQ(events[0].sender_type, QStringLiteral("user"));
    EXPECT_EQ(events[0].message_type, QStringLiteral("text"));
    // This is the id of the message inside the event, not the frame id used for the
    // acknowledgement.
    EXPECT_EQ(
        events[0].message_id,
        sent[QStringLiteral("event")][QStringLiteral("message")][QStringLiteral("message_id")].toString());
    EXPECT_TRUE(events[0].content.contains(QStringLiteral("看看 https://www.tiktok.com")));

    const QJsonArray acks = acks_for(fake, frame_id);
    ASSERT_EQ(acks.size(), 1);
    const QJsonObject ack = acks[0].toObject();
    EXPECT_EQ(ack[QStringLiteral("payload")].toObject()[QStringLiteral("code")].toInt(), 200);
    EXPECT_EQ(ack[QStringLiteral("service")].toInt(), 7);
    // Each header is a pair of key and value; only the keys matter here.
    QStringList keys;
    for (const auto& header : ack[QStringLiteral("headers")].toArray())
        keys.append(header.toArray()[0].toString());
    EXPECT_TRUE(keys.contains(QStringLiteral("biz_rt")));
    EXPECT_TRUE(keys.contains(QStringLiteral("sum")));
}

TEST(FeishuLongConnection, PingsAtOnceAndAdoptsThePongsInterval) {
    FakeFeishu fake;
    // The connection starts with a 60 s ping interval, and the answer to the first ping lowers it
    // to 5 s.
    fake.configure(
        {{QStringLiteral("client_config"), config(60)}, {QStringLiteral("pong_config"), config(5)}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return fake.pings().size() >= 1; }));
    const QJsonObject ping = fake.pings()[0].toObject();
    EXPECT_EQ(ping[QStringLiteral("service")].toInt(), 7);
    EXPECT_EQ(ping[QStringLiteral("SeqID")].toInt(), 0);
    EXPECT_EQ(ping[QStringLiteral("headers")].toArray(),
              QJsonArray({QJsonArray{QStringLiteral("type"), QStringLiteral("ping")}}));
    // Only the pong's 5 s interval can bring the next ping this soon.
    EXPECT_TRUE(client.wait_for([&] { return fake.pings().size() >= 2; }, 15000));
}

TEST(FeishuLongConnection, ReconnectsAfterTheServerDropsTheSocket) {
    FakeFeishu fake;
    // Reconnects after 1 s with a nonce of 1, short enough for the 10 s wait below.
    fake.configure({{QStringLiteral("client_config"), config(60, 1, 1)}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    fake.drop_connections();
    // Both conditions are needed: right after the drop the old socket may still count as open, and
    // a second connect alone doesn't say that it is still up.
    ASSERT_TRUE(client.wait_for(
        [&] { return fake.requests()[QStringLiteral("connects")].toInt() >= 2 && connected(fake); }, 10000));
    // A reconnect asks for a new endpoint instead of dialling the old address again.
    EXPECT_GE(fake.requests()[QStringLiteral("endpoints")].toArray().size(), 2);
    const QString frame_id =
        fake.push_message({{QStringLiteral("text"), QStringLiteral("again")}})[QStringLiteral("message_id")]
            .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, frame_id).size() == 1; }));
    EXPECT_EQ(client.events().size(), 1u);
    // Joined into one text because the second check looks for part of a line; contains() and
    // count() on the list itself match whole lines only.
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
    // A 403 before the first connection is final: start() throws, the thread ends, and the code is
    // found both in the log and in the exception.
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
    // Only the first endpoint call is refused, so the next one can connect. The 3 s limit leaves
    // no room for a long pause between them.
    fake.configure({{QStringLiteral("endpoint_codes"),
                     QJsonArray{QJsonArray{1000040343, QStringLiteral("internal error")}}}});
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }, 3000));
    EXPECT_TRUE(client.log().contains(QStringLiteral("飞书长连接被拒绝：1000040343 internal error")));
    EXPECT_FALSE(client.finished());
}

TEST(FeishuLongConnection, AThrowingHandlerIsAcknowledgedWithFailureAndTheClientGoesOn) {
    FakeFeishu fake;
    // Atomic because the handler counts on the client's thread while the test reads on its own.
    std::atomic<int> calls{0};
    RunningClient client(fake, [&](const MessageEvent&) {
        if (++calls == 1) throw std::runtime_error("handler broke");
    });
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    const QString first =
        fake.push_message({{QStringLiteral("text"), QStringLiteral("1")}})[QStringLiteral("message_id")]
            .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, first).size() == 1; }));
    // The exception is turned into a 500 for this frame only; the 200 for the second message shows
    // that the connection and the handler are still in use.
    EXPECT_EQ(acks_for(fake, first)[0].toObject()[QStringLiteral("payload")][QStringLiteral("code")].toInt(),
              500);
    const QString second =
        fake.push_message({{QStringLiteral("text"), QStringLiteral("2")}})[QStringLiteral("message_id")]
            .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, second).size() == 1; }));
    EXPECT_EQ(acks_for(fake, second)[0].toObject()[QStringLiteral("payload")][QStringLiteral("code")].toInt(),
              200);
    // Two messages, two calls: the failed event is not handed to the handler again.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_TRUE(client.log().join('\n').contains(QStringLiteral("handler broke")));
}

TEST(FeishuLongConnection, OtherEventTypesAreAcknowledgedWithoutTheHandler) {
    FakeFeishu fake;
    RunningClient client(fake);
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    // Must still be acknowledged, though the message handler has no use for it.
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
    // Forces a second round, so that the lines logged on a disconnect and a reconnect are searched
    // too, not only those of a first connection.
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
    // Stopping is a normal end, so start() must return without an exception.
    EXPECT_TRUE(client.failure().isEmpty());
}

namespace {

QJsonObject requests_of(FakeFeishu& fake) { return fake.requests(); }
// The fake reports some entries as lists and others as plain numbers; this gives the length of the
// one and the value of the other. A missing key counts as 0.
int count_of(FakeFeishu& fake, const char* key) {
    const QJsonValue value = requests_of(fake).value(QLatin1String(key));
    return value.isArray() ? int(value.toArray().size()) : value.toInt();
}

}  // namespace

// The connection watches itself. The cases run side by side, each with its own platform, since
// each waits on the platform's timing (a 5 s ping at least, the 15 s upgrade limit).
TEST(FeishuLongConnection, LostSilentAndRefusedConnectionsAreReplacedInTime) {
    struct Case {
        const char* name;
        QJsonObject settings;
        feishu::WsOptions options;
        // Holds once the client has got over the trouble; within limit_ms of the start.
        std::function<bool(FakeFeishu&, RunningClient&)> recovered;
        int limit_ms;
    };
    // The client is declared after its platform and so destroyed before it: its thread has stopped
    // by the time the fake goes away.
    struct Run {
        std::unique_ptr<FakeFeishu> fake;
        std::unique_ptr<RunningClient> client;
        QElapsedTimer clock;
    };
    // Four refusals at no more than 1 s each stay far below that case's 15 s limit.
    feishu::WsOptions quick;
    quick.reconnect_interval_s = 1;
    quick.reconnect_nonce_s = 0;
    std::vector<Case> cases;
    // Pings unanswered, as after a sleep or a network change: a new endpoint call and connection
    // after two ping intervals (5 s each) and the nonce (0).
    cases.push_back(
        {"unanswered pings",
         {{QStringLiteral("client_config"), config(5, 1, 0)}, {QStringLiteral("answer_pings"), false}},
         {},
         [](FakeFeishu& fake, RunningClient&) {
             return count_of(fake, "endpoints") >= 2 && count_of(fake, "connects") >= 2 &&
                    fake.open_sockets() == 1;
         },
         2 * 5000 + 8000});
    // Accepts TCP, never answers the upgrade: given up after 15 s, then a new endpoint call.
    cases.push_back(
        {"silent upgrade",
         {{QStringLiteral("client_config"), config(60, 1, 0)}, {QStringLiteral("silent_upgrade"), 1}},
         {},
         [](FakeFeishu& fake, RunningClient&) {
             return count_of(fake, "silent_connects") == 1 && count_of(fake, "endpoints") >= 2 &&
                    fake.open_sockets() == 1;
         },
         15000 + 8000});
    // Transient refusals before the first connection are retried on the schedule.
    cases.push_back({"transient refusals at start",
                     {{QStringLiteral("endpoint_codes"),
                       QJsonArray{QJsonArray{1, QStringLiteral("system busy")},
                                  QJsonArray{1000040350, QStringLiteral("exceed conn limit")},
                                  QJsonArray{1000040343, QStringLiteral("internal error")},
                                  QJsonArray{1000040343, QStringLiteral("internal error")}}}},
                     quick,
                     [](FakeFeishu& fake, RunningClient& client) {
                         return fake.open_sockets() == 1 && !client.finished() &&
                                count_of(fake, "endpoints") == 5;
                     },
                     15000});
    std::vector<Run> runs(cases.size());
    // All platforms are set up before a client starts, so that creating them doesn't use up the
    // time of a running case.
    for (size_t i = 0; i < cases.size(); ++i) {
        runs[i].fake = std::make_unique<FakeFeishu>();
        runs[i].fake->configure(cases[i].settings);
    }
    // Answered pings on the same short interval keep their one connection throughout.
    FakeFeishu steady_fake;
    steady_fake.configure({{QStringLiteral("client_config"), config(5, 1, 0)}});
    RunningClient steady(steady_fake);
    for (size_t i = 0; i < cases.size(); ++i) {
        runs[i].clock.start();
        runs[i].client = std::make_unique<RunningClient>(*runs[i].fake, nullptr, FakeFeishu::app_secret(),
                                                         cases[i].options);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Run& run = runs[i];
        SCOPED_TRACE(c.name);
        // The cases run at once but are awaited in turn, so each gets only what is left of its own
        // limit. If the first took 11 s, the second has 23000 - 11000 = 12000 ms left. The floor
        // of 1000 ms lets a case that finished long ago still be checked.
        const int left = std::max<int>(1000, c.limit_ms - int(run.clock.elapsed()));
        EXPECT_TRUE(run.client->wait_for([&] { return c.recovered(*run.fake, *run.client); }, left))
            << run.client->log().join('\n').toStdString();
        const auto states = run.client->states();
        // Guards front() and back() below, which need a list that isn't empty.
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(states.front(), ConnectionState::Connecting);
        EXPECT_EQ(states.back(), ConnectionState::Connected);
    }
    // The lost connection was noticed by its silence (not sooner), and said so.
    Run& unanswered = runs[0];
    const QJsonArray endpoints = unanswered.fake->requests()[QStringLiteral("endpoints")].toArray();
    const double gap = endpoints[1].toObject()[QStringLiteral("time")].toDouble() -
                       endpoints[0].toObject()[QStringLiteral("time")].toDouble();
    // Two intervals of 5 s make 10 s, less half a second for timing noise. A shorter gap would
    // mean that the connection was given up after a single missed pong.
    EXPECT_GE(gap, 9.5);
    const QStringList log = unanswered.client->log();
    EXPECT_TRUE(log.contains(QStringLiteral("飞书长连接：连接已断开"))) << log.join('\n').toStdString();
    // The exact list holds only while the second connection is up. Its pings go unanswered as
    // well, so it would be dropped about 10 s after it opened; the slowest other case ends some 15
    // s after the start, before that happens.
    EXPECT_EQ(unanswered.client->states(),
              (std::vector<ConnectionState>{ConnectionState::Connecting, ConnectionState::Connected,
                                            ConnectionState::Connecting, ConnectionState::Connected}));
    EXPECT_TRUE(runs[1].client->log().join('\n').contains(QStringLiteral("15 秒内未完成连接")));
    const QStringList refused = runs[2].client->log();
    EXPECT_TRUE(refused.contains(QStringLiteral("飞书长连接被拒绝：1 system busy")));
    EXPECT_TRUE(refused.contains(QStringLiteral("飞书长连接被拒绝：1000040350 exceed conn limit")));

    EXPECT_EQ(count_of(steady_fake, "connects"), 1);
    // The silent upgrade alone keeps this test running for 15 s, in which the steady client pings
    // at about 0, 5 and 10 s.
    EXPECT_GE(count_of(steady_fake, "pings"), 3);
}

namespace {

QStringList qt_warnings;
std::mutex qt_warnings_mutex;
// Takes the place of Qt's own output while installed. Qt calls it on whichever thread logs, hence
// the mutex around the list.
void record_qt_message(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(qt_warnings_mutex);
    qt_warnings.append(text);
}

// Builds one event frame by hand, so a test can give it a sum, a seq or a method that doesn't fit.
// The numbers travel as text in the headers, and method 1 marks a data frame.
QJsonObject data_frame(const QString& id, int sum, int seq, const QString& payload, int method = 1) {
    return {
        {QStringLiteral("method"), method},
        {QStringLiteral("headers"), QJsonArray{QJsonArray{QStringLiteral("type"), QStringLiteral("event")},
                                               QJsonArray{QStringLiteral("message_id"), id},
                                               QJsonArray{QStringLiteral("sum"), QString::number(sum)},
                                               QJsonArray{QStringLiteral("seq"), QString::number(seq)}}},
        {QStringLiteral("payload"), payload}};
}

}  // namespace

// Frames from a faulty or hostile peer: none crashes the client, memory stays bounded, and the
// next message is served.
TEST(FeishuLongConnection, HostileFramesAreBoundedAndLaterMessagesServed) {
    FakeFeishu fake;
    fake.configure({{QStringLiteral("client_config"), config(60, 1, 0)}});
    std::atomic<int> handled{0};
    RunningClient client(fake, [&](const MessageEvent&) { ++handled; });
    ASSERT_TRUE(client.wait_for([&] { return connected(fake); }));
    // Installed only once the connection is up; the previous handler is kept so that it can be put
    // back at the end.
    const QtMessageHandler previous = qInstallMessageHandler(record_qt_message);

    // A thousand sets that never complete, 20 KiB each: held within the limits.
    const QString part(20 * 1024, QLatin1Char('f'));
    for (int batch = 0; batch < 10; ++batch) {
        QJsonArray frames;
        // The ids run from never-0 to never-999, for example batch 3 and i 7 give never-307. Each
        // frame claims three parts and brings only the first, so each opens a set of its own.
        for (int i = 0; i < 100; ++i)
            frames.append(data_frame(QStringLiteral("never-%1").arg(batch * 100 + i), 3, 0, part));
        fake.push_frames(frames);
    }
    // A set whose frames disagree on sum would "complete" with a hole (seq 1 missing).
    fake.push_frames({data_frame(QStringLiteral("holey"), 2, 0, QStringLiteral("{\"a\":")),
                      data_frame(QStringLiteral("holey"), 3, 2, QStringLiteral("1}"))});
    // A method other than control and data, and bytes that are no frame at all (three times).
    fake.push_frames({data_frame(QStringLiteral("odd-method"), 1, 0, QStringLiteral("{}"), 7)});
    const QJsonObject junk{{QStringLiteral("raw_b64"), QStringLiteral("/////w==")}};
    fake.push_frames({junk, junk, junk});
    // This set was pushed after the thousand others, so its acknowledgement shows that the client
    // has got past them and the limits can be checked.
    ASSERT_TRUE(client.wait_for([&] {
        const QJsonArray acks = fake.acks();
        for (const auto& ack : acks)
            if (ack.toObject()[QStringLiteral("message_id")].toString() == QLatin1String("holey"))
                return true;
        return false;
    }));
    EXPECT_LE(client.client().pending_fragment_sets(), 64);
    EXPECT_LE(client.client().pending_fragment_bytes(), 16 * 1024 * 1024);
    // Without this, a client that kept no fragments at all would pass the two checks above.
    EXPECT_GT(client.client().pending_fragment_sets(), 0);
    const QJsonArray holey = acks_for(fake, QStringLiteral("holey"));
    ASSERT_EQ(holey.size(), 1);
    // Once the totals disagree the set is given up with a failure, and its joined text is not
    // passed on as an event.
    EXPECT_EQ(holey[0].toObject()[QStringLiteral("payload")][QStringLiteral("code")].toInt(), 500);
    EXPECT_TRUE(acks_for(fake, QStringLiteral("odd-method")).isEmpty());
    const QStringList log = client.log();
    // Three unreadable frames leave a single line: a peer that keeps sending them must not be able
    // to fill the log.
    EXPECT_EQ(log.filter(QStringLiteral("无法解码的帧")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("未知类型的帧")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("分片总数不一致")).size(), 1) << log.join('\n').toStdString();

    // A pong with absurd intervals is held to sane ranges: pings go on, a disconnect is retried
    // (count 0 means forever) after at least a second, not in a tight loop.
    fake.push_frames({QJsonObject{
        {QStringLiteral("method"), 0},
        {QStringLiteral("headers"), QJsonArray{QJsonArray{QStringLiteral("type"), QStringLiteral("pong")}}},
        {QStringLiteral("payload"), QStringLiteral("{\"PingInterval\":3000000,\"ReconnectCount\":0,"
                                                   "\"ReconnectInterval\":-7,\"ReconnectNonce\":-1}")}}});
    // An oversize frame (17 MiB) closes the connection; the client comes back.
    fake.push_frames(
        {QJsonObject{{QStringLiteral("method"), 1},
                     {QStringLiteral("headers"),
                      QJsonArray{QJsonArray{QStringLiteral("type"), QStringLiteral("event")},
                                 QJsonArray{QStringLiteral("message_id"), QStringLiteral("huge")}}},
                     {QStringLiteral("payload_size"), 17 * 1024 * 1024}}});
    // The second connect can only come from the oversize frame, since nothing else here closes the
    // socket.
    ASSERT_TRUE(client.wait_for([&] { return count_of(fake, "connects") >= 2 && connected(fake); }, 20000))
        << client.log().join('\n').toStdString();
    EXPECT_TRUE(acks_for(fake, QStringLiteral("huge")).isEmpty());
    // Two refusals are queued before the drop, so the reconnect runs into them while the absurd
    // settings of the pong are in force.
    fake.configure({{QStringLiteral("endpoint_codes"), QJsonArray{QJsonArray{1, QStringLiteral("busy")},
                                                                  QJsonArray{1, QStringLiteral("busy")}}}});
    // Read before the drop, so that the difference below covers just this reconnect.
    const int endpoints_before = count_of(fake, "endpoints");
    fake.drop_connections();
    ASSERT_TRUE(client.wait_for([&] { return count_of(fake, "connects") >= 3 && connected(fake); }, 20000))
        << client.log().join('\n').toStdString();
    // Two refused calls and the one that succeeds. A reconnect count of 0 taken as "no attempts"
    // would have ended the client instead.
    EXPECT_EQ(count_of(fake, "endpoints") - endpoints_before, 3);
    EXPECT_FALSE(client.finished());

    const QString frame_id = fake.push_message({{QStringLiteral("text"),
                                                 QStringLiteral("still here")}})[QStringLiteral("message_id")]
                                 .toString();
    ASSERT_TRUE(client.wait_for([&] { return acks_for(fake, frame_id).size() == 1; }));
    // Of all the frames pushed, only this last message is a complete event, so the handler must
    // have run just once.
    EXPECT_EQ(handled.load(), 1);
    qInstallMessageHandler(previous);
    std::lock_guard lock(qt_warnings_mutex);
    // Qt warns about timers with a negative interval. The pong's 3000000 s are 3000000000 ms,
    // above the 2147483647 a 32-bit int can hold, and its -7 s are negative from the start; both
    // must be limited before they reach a timer.
    EXPECT_TRUE(qt_warnings.filter(QStringLiteral("negative")).isEmpty())
        << qt_warnings.join('\n').toStdString();
}
