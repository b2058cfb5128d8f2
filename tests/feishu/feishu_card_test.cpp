// Cards against the fake platform: sending, updating in place (with the platform's per-message
// limit), and answering button callbacks in the acknowledgement of their frame.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <mutex>
#include <thread>

#include "fake_feishu.h"
#include "feishu_api.h"
#include "feishu_ws.h"

using fakes::FakeFeishu;
using feishu::ApiClient;
using feishu::CardActionEvent;
using feishu::WsClient;

namespace {

// Drives ApiClient and WsClient against FakeFeishu and checks both what the callers get back and
// what the fake recorded. The sending tests post a card built by card(), update it under the
// message id the send returned, and read the stored versions through shown_message(). The callback
// test lets CardClient serve a connection on a second thread, pushes button presses through the
// fake, and waits for the acknowledgement that carries the handler's answer. Because that handler
// runs off the test thread, the presses and log lines it shares with the test are guarded by
// mutexes.
QJsonObject card(const QString& state) {
    return {{QStringLiteral("header"),
             QJsonObject{
                 {QStringLiteral("title"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("plain_text")},
                                                       {QStringLiteral("content"), state}}}}},
            {QStringLiteral("elements"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("tag"), QStringLiteral("div")},
                 {QStringLiteral("text"), QJsonObject{{QStringLiteral("tag"), QStringLiteral("lark_md")},
                                                      {QStringLiteral("content"), state}}}}}}};
}

// Card contents and stored versions are JSON held as text inside JSON, so they need this second
// parse. Text that doesn't parse gives an empty object, which makes the comparison after it fail
// without a crash.
QJsonObject parsed(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

// Looks the id up among everything the fake has delivered. An unknown id gives an empty object,
// whose "versions" then reads as an empty array, so a size check on it fails cleanly.
QJsonObject shown_message(FakeFeishu& fake, const QString& message_id) {
    for (const auto& value : fake.delivered())
        if (value.toObject()[QStringLiteral("message_id")].toString() == message_id) return value.toObject();
    return {};
}

// Polls every 20 ms on the calling thread. The check runs before the clock is looked at, so a
// condition that already holds succeeds even with a timeout of 0, and false means the check had
// just failed with the time used up.
bool wait_for(const std::function<bool()>& check, int timeout_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!check()) {
        if (clock.elapsed() > timeout_ms) return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace

TEST(FeishuCards, CardIsSentUpdatableAndEveryUpdateReplacesIt) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    // With no delays there is nothing to retry with, so each call makes a single attempt and a
    // refusal comes straight back.
    client.set_retry_delays({});
    // A card that says nothing of update_multi (or says false) is made updatable.
    QJsonObject first = card(QStringLiteral("下载中 0%"));
    // The false flag has to be overridden by the send, while the second key is there to show that
    // the rest of the caller's config survives the change.
    first.insert(QStringLiteral("config"), QJsonObject{{QStringLiteral("update_multi"), false},
                                                       {QStringLiteral("wide_screen_mode"), true}});
    const auto sent = client.send_card(QStringLiteral("oc_card"), first);
    ASSERT_TRUE(sent.ok()) << sent.code << " " << sent.msg.toStdString();
    ASSERT_TRUE(sent.message_id.startsWith(QStringLiteral("om_")));
    // The last recorded request is the send itself; its content field is a string of JSON, not a
    // nested object.
    const QJsonObject request = fake.messages().last().toObject()[QStringLiteral("body")].toObject();
    EXPECT_EQ(request[QStringLiteral("msg_type")].toString(), QStringLiteral("interactive"));
    const QJsonObject content = parsed(request[QStringLiteral("content")].toString());
    EXPECT_TRUE(content[QStringLiteral("config")][QStringLiteral("update_multi")].toBool());
    EXPECT_TRUE(content[QStringLiteral("config")][QStringLiteral("wide_screen_mode")].toBool());
    EXPECT_EQ(content[QStringLiteral("elements")], first[QStringLiteral("elements")]);

    for (const char* state : {"下载中 50%", "2/2 完成"}) {
        const auto updated = client.update_card(sent.message_id, card(QString::fromUtf8(state)));
        ASSERT_TRUE(updated.ok()) << updated.code << " " << updated.msg.toStdString();
    }
    // The versions hold the card as sent followed by each accepted update: index 0 is the 0% card,
    // 1 the 50% card and 2 the finished one, hence three.
    const QJsonArray versions = shown_message(fake, sent.message_id)[QStringLiteral("versions")].toArray();
    ASSERT_EQ(versions.size(), 3);
    EXPECT_EQ(parsed(versions[1].toString())[QStringLiteral("elements")],
              card(QStringLiteral("下载中 50%"))[QStringLiteral("elements")]);
    EXPECT_EQ(parsed(versions[2].toString())[QStringLiteral("header")],
              card(QStringLiteral("2/2 完成"))[QStringLiteral("header")]);
    // card() sets no config at all, so this flag can only have been added by update_card().
    EXPECT_TRUE(
        parsed(versions[2].toString())[QStringLiteral("config")][QStringLiteral("update_multi")].toBool());

    // The platform's refusals reach the caller with their code and message.
    const auto unknown = client.update_card(QStringLiteral("om_nonexistent"), card(QStringLiteral("x")));
    EXPECT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.code, 230001);
    EXPECT_EQ(unknown.msg, QStringLiteral("message not found"));
    // One attempt is all the empty delay list allows.
    EXPECT_EQ(unknown.attempts, 1);
}

TEST(FeishuCards, UpdatesBeyondFiveASecondAreRefusedAndRetriedAfterAWait) {
    FakeFeishu fake;
    // The retry delays are still the client's own during the send; they are emptied only for the
    // burst of updates that follows.
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    const auto sent = client.send_card(QStringLiteral("oc_card"), card(QStringLiteral("0")));
    ASSERT_TRUE(sent.ok());
    // Without retries: the sixth update within a second is refused as the platform does.
    client.set_retry_delays({});
    QElapsedTimer clock;
    clock.start();
    // Results are collected first and judged later, so that the assertions don't eat into the
    // second being measured.
    std::vector<feishu::ApiResult> results;
    for (int i = 1; i <= 6; ++i)
        results.push_back(client.update_card(sent.message_id, card(QString::number(i))));
    // Only a machine fast enough to make six calls within the second can see the limit.
    const bool within_a_second = clock.elapsed() < 900;
    if (within_a_second) {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(results[size_t(i)].ok()) << i;
        // Index 5 is the sixth update: five go through in the window and this one is over the
        // limit.
        EXPECT_FALSE(results[5].ok());
        EXPECT_EQ(results[5].code, 230020);
        EXPECT_EQ(results[5].http_status, 429);
    }
    // With retries, the refused update goes through once the second has passed.
    client.set_retry_delays({std::chrono::milliseconds(400), std::chrono::milliseconds(800)});
    for (int i = 7; i <= 12; ++i) {
        const auto result = client.update_card(sent.message_id, card(QString::number(i)));
        ASSERT_TRUE(result.ok()) << i << ": " << result.code << " " << result.msg.toStdString();
    }
    // Only accepted updates should change the card, so the last version must be number 12 however
    // many attempts were refused on the way.
    const QJsonArray versions = shown_message(fake, sent.message_id)[QStringLiteral("versions")].toArray();
    EXPECT_EQ(parsed(versions.last().toString())[QStringLiteral("header")],
              card(QStringLiteral("12"))[QStringLiteral("header")]);
    // Counts refusals as the fake saw them, including those the client hid from its caller by
    // retrying.
    int refused = 0;
    for (const auto& update : fake.updates())
        if (update.toObject()[QStringLiteral("refused")].toInt() == 230020) ++refused;
    if (within_a_second) {
        EXPECT_GE(refused, 1);
    }
}

TEST(FeishuCards, CardUpdateRefusedForNowIsRetried) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    client.set_retry_delays({std::chrono::milliseconds(50), std::chrono::milliseconds(100)});
    const auto sent = client.send_card(QStringLiteral("oc_card"), card(QStringLiteral("0")));
    ASSERT_TRUE(sent.ok());
    // Queues one refusal for the next update. It is set after the send, and the delays of 50 and
    // 100 ms keep the retry short.
    fake.configure(
        {{QStringLiteral("refuse_next"),
          QJsonObject{{QStringLiteral("updates"),
                       QJsonArray{QJsonObject{{QStringLiteral("status"), 503},
                                              {QStringLiteral("code"), 1},
                                              {QStringLiteral("msg"), QStringLiteral("unavailable")}}}}}}});
    const auto updated = client.update_card(sent.message_id, card(QStringLiteral("1")));
    ASSERT_TRUE(updated.ok()) << updated.code << " " << updated.msg.toStdString();
    // The first attempt meets the 503 and the second, after the 50 ms delay, succeeds.
    EXPECT_EQ(updated.attempts, 2);
    // The sent card plus one update: the refused attempt must leave no version behind.
    EXPECT_EQ(shown_message(fake, sent.message_id)[QStringLiteral("versions")].toArray().size(), 2);
}

namespace {

// The long connection with a card handler, serving on its own thread.
class CardClient {
  public:
    // The null argument stands where a message handler would go, so only card callbacks are
    // served. The log callback locks because it can run on the serving thread while the test reads
    // the log.
    CardClient(FakeFeishu& fake, feishu::CardHandler handler)
        : client_(
              FakeFeishu::app_id(), FakeFeishu::app_secret(), nullptr,
              [this](const QString& line) {
                  std::lock_guard lock(mutex_);
                  log_.append(line);
              },
              fake.domain(), options(std::move(handler))) {
        // Started in the body, not the initializer list, so that the mutex and the log, which are
        // declared after the client, exist before a callback can use them.
        thread_ = std::thread([this] {
            try {
                // Blocks for as long as the connection is served. An exception leaving a thread's
                // function would end the whole test program, so it is swallowed here, and a failed
                // start shows up as a wait that times out.
                client_.start();
            } catch (const std::exception&) {
            }
        });
    }
    // The order matters: stop() makes start() return, and only then can the join finish. Both must
    // happen before the members the callbacks use are destroyed.
    ~CardClient() {
        client_.stop();
        thread_.join();
    }
    QStringList log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    // Static, since it is called from the initializer list before the object is complete.
    static feishu::WsOptions options(feishu::CardHandler handler) {
        feishu::WsOptions options;
        options.card_handler = std::move(handler);
        return options;
    }
    WsClient client_;
    std::thread thread_;
    std::mutex mutex_;
    QStringList log_;
};

// Gives the first acknowledgement of the frame, or an empty object while there is none, which is
// what the callers poll on.
QJsonObject ack_for(FakeFeishu& fake, const QString& frame_id) {
    for (const auto& ack : fake.acks())
        if (ack.toObject()[QStringLiteral("message_id")].toString() == frame_id) return ack.toObject();
    return {};
}

}  // namespace

// The answer of the handler travels back in the acknowledgement, whichever frame type carried
// the callback and however it was split.
TEST(FeishuCards, CallbacksAreAnsweredInTheirAcknowledgement) {
    FakeFeishu fake;
    // The mutex, the presses and the toast are declared before the client, so they are destroyed
    // after it has joined its thread, and the handler's references stay valid to the end.
    std::mutex mutex;
    std::vector<CardActionEvent> presses;
    const QJsonObject toast{
        {QStringLiteral("toast"), QJsonObject{{QStringLiteral("type"), QStringLiteral("info")},
                                              {QStringLiteral("content"), QStringLiteral("已取消")}}}};
    CardClient client(fake, [&](const CardActionEvent& press) {
        std::lock_guard lock(mutex);
        // Recorded before the action is looked at, so that the press whose handler throws is kept
        // as well.
        presses.push_back(press);
        const QString what = press.action_value[QStringLiteral("action")].toString();
        if (what == QLatin1String("throw")) throw std::runtime_error("card handler broke");
        // An empty object stands for "no answer": the frame is still acknowledged with 200 but
        // without data.
        if (what == QLatin1String("silent")) return QJsonObject();
        if (what == QLatin1String("card"))
            return QJsonObject{{QStringLiteral("toast"), toast[QStringLiteral("toast")]},
                               {QStringLiteral("card"),
                                QJsonObject{{QStringLiteral("type"), QStringLiteral("raw")},
                                            {QStringLiteral("data"), card(QStringLiteral("已取消"))}}}};
        return toast;
    });
    // A press can only be delivered over an open connection, so wait for the socket before the
    // first push.
    ASSERT_TRUE(wait_for([&] { return fake.open_sockets() == 1; }));

    // Each case names the frame type and the number of fragments to push, the action that steers
    // the handler, and the acknowledgement expected. A code of 200 doesn't imply an answer: the
    // silent case has 200 and answered false.
    struct Case {
        const char* name;
        const char* frame_type;
        const char* action;
        int fragments;
        int code;
        bool answered;
    };
    const std::vector<Case> cases{
        {"card frame, toast", "card", "cancel", 1, 200, true},
        {"event frame, toast", "event", "cancel", 1, 200, true},
        {"split card frame, toast and new card", "card", "card", 3, 200, true},
        {"no answer", "card", "silent", 1, 200, false},
        {"handler throws", "card", "throw", 1, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The job carries the case name, so two cases with the same action still have different
        // values. Without it, a press left over from the first "cancel" case would pass for the
        // second.
        const QJsonObject value{
            {QStringLiteral("action"), QString::fromLatin1(c.action)},
            {QStringLiteral("job"), QStringLiteral("j-%1").arg(QString::fromLatin1(c.name))}};
        const QJsonObject pushed =
            fake.push_card({{QStringLiteral("operator_open_id"), QStringLiteral("ou_presser")},
                            {QStringLiteral("value"), value},
                            {QStringLiteral("open_message_id"), QStringLiteral("om_card")},
                            {QStringLiteral("open_chat_id"), QStringLiteral("oc_card")},
                            {QStringLiteral("frame_type"), QString::fromLatin1(c.frame_type)},
                            {QStringLiteral("fragments"), c.fragments}});
        const QString frame_id = pushed[QStringLiteral("message_id")].toString();
        // The acknowledgement reports how the handler ended, so once it is here the press has
        // already been recorded and can be checked without a further wait.
        ASSERT_TRUE(wait_for([&] { return !ack_for(fake, frame_id).isEmpty(); }));
        const QJsonObject ack = ack_for(fake, frame_id);
        EXPECT_EQ(ack[QStringLiteral("payload")][QStringLiteral("code")].toInt(), c.code);
        if (c.answered) {
            const QJsonObject response = ack[QStringLiteral("response")].toObject();
            EXPECT_EQ(response[QStringLiteral("toast")], toast[QStringLiteral("toast")]);
            // Only the "card" action returns a new card beside the toast; for "cancel" the key
            // must be missing, not merely empty.
            EXPECT_EQ(response.contains(QStringLiteral("card")),
                      QLatin1String(c.action) == QLatin1String("card"));
            if (response.contains(QStringLiteral("card"))) {
                EXPECT_EQ(response[QStringLiteral("card")][QStringLiteral("data")].toObject(),
                          card(QStringLiteral("已取消")));
            }
        } else {
            EXPECT_FALSE(ack[QStringLiteral("payload")].toObject().contains(QStringLiteral("data")));
        }
        // Held to the end of this pass only; the handler needs the same mutex for the next press.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(presses.empty());
        const CardActionEvent& press = presses.back();
        EXPECT_EQ(press.operator_open_id, QStringLiteral("ou_presser"));
        EXPECT_EQ(press.action_value, value);
        EXPECT_EQ(press.action_tag, QStringLiteral("button"));
        EXPECT_EQ(press.open_message_id, QStringLiteral("om_card"));
        EXPECT_EQ(press.open_chat_id, QStringLiteral("oc_card"));
        EXPECT_EQ(
            press.event_id,
            pushed[QStringLiteral("event")][QStringLiteral("header")][QStringLiteral("event_id")].toString());
        // The raw event must equal what was pushed, which for the split frame also proves that its
        // three parts were joined correctly.
        EXPECT_EQ(press.raw, pushed[QStringLiteral("event")].toObject());
    }
    // Five cases, five presses: the three fragments count as one press, and the failed one is not
    // handled again.
    EXPECT_EQ(presses.size(), cases.size());
    EXPECT_TRUE(client.log().join('\n').contains(QStringLiteral("card handler broke")));
}
