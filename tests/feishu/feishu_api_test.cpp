// The API client against the fake platform: token, messages, uploads, refusals, threads.
#include "feishu_api.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <thread>
#include <vector>

#include "fake_feishu.h"

using fakes::FakeFeishu;
using feishu::ApiClient;

namespace {

// Three waits between tries allow four tries in all. Kept short because a call that fails every
// time sits through 50 + 100 + 200 = 350 ms.
const feishu::RetryDelays SHORT_DELAYS{std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                       std::chrono::milliseconds(200)};

// One entry for the fake's "refuse_next" list: the HTTP status and the code and message of the
// JSON answer. `after` marks a refusal that is sent although the work was done, as the case
// "answer lost after creation" uses it.
QJsonObject refusal(int status, int code, const char* msg, bool after = false) {
    return {{QStringLiteral("status"), status},
            {QStringLiteral("code"), code},
            {QStringLiteral("msg"), QString::fromLatin1(msg)},
            {QStringLiteral("after"), after}};
}

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The message content is a JSON text stored as a string inside the JSON body, so it has to be
// parsed a second time. Text that does not parse gives an empty object, and comparisons on its
// fields then fail.
QJsonObject content_of(const QJsonObject& message) {
    return QJsonDocument::fromJson(
               message[QStringLiteral("body")][QStringLiteral("content")].toString().toUtf8())
        .object();
}

}  // namespace

// The text mixes Chinese characters, quotation marks and a symbol, so a mistake in either layer of
// JSON encoding changes what content_of() reads back.
TEST(FeishuApi, TextMessageCarriesUnescapedJsonContentAndFreshUuid) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    const QString text = QStringLiteral("已收到 2 个链接 \"引号\" ✓");
    ASSERT_TRUE(client.send_text(QStringLiteral("oc_chat"), text).ok());
    // The same text to the same chat again: only the uuid may tell the two messages apart,
    // otherwise the platform could take the second for a repeat of the first.
    ASSERT_TRUE(client.send_text(QStringLiteral("oc_chat"), text).ok());

    const QJsonArray messages = fake.messages();
    ASSERT_EQ(messages.size(), 2);
    const QJsonObject first = messages[0].toObject();
    EXPECT_EQ(first[QStringLiteral("receive_id_type")].toString(), QStringLiteral("chat_id"));
    const QJsonObject body = first[QStringLiteral("body")].toObject();
    EXPECT_EQ(body[QStringLiteral("receive_id")].toString(), QStringLiteral("oc_chat"));
    EXPECT_EQ(body[QStringLiteral("msg_type")].toString(), QStringLiteral("text"));
    EXPECT_EQ(content_of(first)[QStringLiteral("text")].toString(), text);
    // Non-ASCII travels as itself, not as \u escapes.
    EXPECT_TRUE(first[QStringLiteral("raw")].toString().contains(QStringLiteral("已收到")));
    // The fixed 4 is the version digit of a random UUID, and the class [89ab] its variant bits.
    static const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString u1 = body[QStringLiteral("uuid")].toString();
    const QString u2 = messages[1].toObject()[QStringLiteral("body")][QStringLiteral("uuid")].toString();
    EXPECT_TRUE(uuid4.match(u1).hasMatch()) << u1.toStdString();
    EXPECT_NE(u1, u2);
    // One token serves both calls.
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), 1);
}

TEST(FeishuApi, UploadThenFileMessage) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. The nine bytes include the literal's own terminating zero; repeated they make 9000
    // bytes that no text handling would leave intact.
    const QByteArray bytes = QByteArray("\x00\x01video\xff", 9).repeated(1000);
    // Quotes and non-ASCII characters in the name have to reach the platform unchanged, which the
    // check of file_name below confirms.
    const auto upload = client.upload_file(QStringLiteral("mp4"), QStringLiteral("视频 \"1\".mp4"), bytes);
    ASSERT_TRUE(upload.ok()) << upload.code << " " << upload.msg.toStdString();
    EXPECT_TRUE(upload.file_key.startsWith(QStringLiteral("file_v3_")));
    EXPECT_EQ(fake.uploaded_bytes(upload.file_key), bytes);
    const QJsonObject recorded = fake.uploads()[0].toObject();
    EXPECT_EQ(recorded[QStringLiteral("file_type")].toString(), QStringLiteral("mp4"));
    EXPECT_EQ(recorded[QStringLiteral("file_name")].toString(), QStringLiteral("视频 \"1\".mp4"));

    // The key returned by the upload is what links the file to the message; the message itself
    // carries no file data.
    ASSERT_TRUE(client.send_file(QStringLiteral("oc_chat"), upload.file_key).ok());
    const QJsonObject message = fake.messages()[0].toObject();
    EXPECT_EQ(message[QStringLiteral("body")][QStringLiteral("msg_type")].toString(), QStringLiteral("file"));
    EXPECT_EQ(content_of(message)[QStringLiteral("file_key")].toString(), upload.file_key);
}

// Goes through upload_path(), which reads from disk, where the test above hands over bytes in
// memory.
TEST(FeishuApi, UploadOfThirtyMebibytesFromFileIsAccepted) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mp4"));
    // 30 * 1024 * 1024 = 31457280 bytes.
    QByteArray bytes(31457280, '\0');
    // Marks the start of each 4096-byte block with its number modulo 256, so a lost block, or two
    // neighbours in the wrong order, changes the digest. Zeros alone would not show blocks that
    // changed places.
    for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
    {
        // The inner scope closes the file, which flushes the last buffered bytes before the upload
        // opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto upload = client.upload_path(QStringLiteral("mp4"), QStringLiteral("big.mp4"), path);
    ASSERT_TRUE(upload.ok()) << upload.code << " " << upload.msg.toStdString();
    // Size and digest are compared as the fake recorded them, which avoids fetching the 30 MiB
    // back.
    const QJsonObject recorded = fake.uploads()[0].toObject();
    EXPECT_EQ(recorded[QStringLiteral("size")].toInt(), 31457280);
    EXPECT_EQ(recorded[QStringLiteral("sha256")].toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    // A file that cannot be opened is reported in the result with code -1, the value also used
    // when the platform gave no answer, and does not throw.
    const auto missing =
        client.upload_path(QStringLiteral("mp4"), QStringLiteral("x.mp4"), dir.filePath("none.mp4"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.code, -1);
}

TEST(FeishuApi, RefusalsReportThePlatformsCodeAndMessage) {
    FakeFeishu fake;
    {
        // The secret is refused when the token is fetched, before a message can be sent.
        // send_text() hands that refusal on in its result, while tenant_access_token(), which has
        // no result object, throws it.
        ApiClient wrong(FakeFeishu::app_id(), QStringLiteral("wrong"), fake.domain());
        const auto result = wrong.send_text(QStringLiteral("oc_chat"), QStringLiteral("x"));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.code, 10014);
        EXPECT_EQ(result.msg, QStringLiteral("app secret invalid"));
        EXPECT_THROW(wrong.tenant_access_token(), feishu::FeishuError);
    }
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    // This setting is not used up by one call. It does not disturb the checks below, which upload
    // a file or talk to another address.
    fake.configure({{QStringLiteral("message_refusal"),
                     QJsonObject{{QStringLiteral("code"), 230002},
                                 {QStringLiteral("msg"), QStringLiteral("Bot is not in the chat")}}}});
    const auto refused = client.send_text(QStringLiteral("oc_chat"), QStringLiteral("x"));
    EXPECT_EQ(refused.code, 230002);
    EXPECT_EQ(refused.msg, QStringLiteral("Bot is not in the chat"));

    // Empty content is refused with a code of its own, not turned into an empty file.
    const auto empty = client.upload_file(QStringLiteral("stream"), QStringLiteral("e.bin"), QByteArray());
    EXPECT_FALSE(empty.ok());
    EXPECT_EQ(empty.code, 234010);

    // Nothing is expected to listen on port 1, so each connection fails. That counts as a passing
    // fault: the first try and three more, one after each of the SHORT_DELAYS, make four.
    ApiClient nowhere(FakeFeishu::app_id(), FakeFeishu::app_secret(), QStringLiteral("http://127.0.0.1:1"));
    nowhere.set_retry_delays(SHORT_DELAYS);
    const auto unreachable = nowhere.send_text(QStringLiteral("oc_chat"), QStringLiteral("x"));
    EXPECT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.code, -1);
    EXPECT_FALSE(unreachable.msg.isEmpty());
    EXPECT_EQ(unreachable.attempts, 4);
    // A refusal for good is not tried again.
    EXPECT_EQ(refused.attempts, 1);
}

// Covers both ways a token ends: the client knows the lifetime of the first one and renews it by
// itself, but learns of the revocation only from a refused call.
TEST(FeishuApi, TokenIsRenewedAfterExpiryAndAfterRevocation) {
    FakeFeishu fake;
    // Has to be set before the first send, since the lifetime is handed out together with the
    // token.
    fake.configure({{QStringLiteral("token_expire"), 2}});
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("a")).ok());
    // 2.2 seconds is just past the lifetime of 2 seconds, so the token from the first send can no
    // longer be used.
    QThread::msleep(2200);
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("b")).ok());
    QJsonArray messages = fake.messages();
    EXPECT_NE(messages[0].toObject()[QStringLiteral("token")],
              messages[1].toObject()[QStringLiteral("token")]);
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), 2);

    fake.configure({{QStringLiteral("token_expire"), 7200}});
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("c")).ok());
    // Counted here and not assumed: whether sending "c" took a new token or not, the revocation
    // must add exactly one.
    const qsizetype before = fake.requests()[QStringLiteral("tokens")].toArray().size();
    fake.revoke_tokens();
    // The refused token is dropped and the call made once more with a new one.
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("d")).ok());
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), before + 1);
    messages = fake.messages();
    // Indexing from the end compares "d" with the entry just before it, however many were recorded
    // earlier.
    const qsizetype n = messages.size();
    EXPECT_EQ(content_of(messages[n - 1].toObject())[QStringLiteral("text")].toString(), QStringLiteral("d"));
    EXPECT_NE(messages[n - 1].toObject()[QStringLiteral("token")],
              messages[n - 2].toObject()[QStringLiteral("token")]);
}

// One client is shared by all the threads, so this also exercises its locking.
TEST(FeishuApi, ConcurrentSendsFromFiveThreadsShareOneToken) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    std::vector<std::thread> threads;
    std::atomic<int> successes{0};
    for (int t = 0; t < 5; ++t) {
        // `t` is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i)
                if (client.send_text(QStringLiteral("oc_%1").arg(t), QStringLiteral("m%1").arg(i)).ok())
                    ++successes;
        });
    }
    // Joined before anything is counted, so that all 5 * 4 = 20 sends have ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(successes.load(), 20);
    const QJsonArray messages = fake.messages();
    ASSERT_EQ(messages.size(), 20);
    // A set drops duplicates: 20 entries mean that no two threads were given the same uuid.
    QSet<QString> uuids;
    for (const auto& m : messages)
        uuids.insert(m.toObject()[QStringLiteral("body")][QStringLiteral("uuid")].toString());
    EXPECT_EQ(uuids.size(), 20);
    // All five threads may find no token at their first call. One recorded fetch shows that the
    // others waited for it and did not each fetch their own.
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), 1);
}

TEST(FeishuApi, DomainsComeFromTheSettings) {
    // The trailing slash has to be cut, because paths that start with a slash are appended to the
    // domain.
    qputenv("TOVALO_FEISHU_DOMAIN", "http://127.0.0.1:18080/");
    qunsetenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN");
    EXPECT_EQ(feishu::feishu_domain(), QStringLiteral("http://127.0.0.1:18080"));
    // With its variable unset, the accounts host falls back to its own default and does not follow
    // the other setting.
    EXPECT_EQ(feishu::accounts_domain(), QStringLiteral("https://accounts.feishu.cn"));
    // The next check sees the default at once, so the variable is read at each call and not
    // remembered. Unsetting it also keeps the address away from later tests in this process.
    qunsetenv("TOVALO_FEISHU_DOMAIN");
    EXPECT_EQ(feishu::feishu_domain(), QStringLiteral("https://open.feishu.cn"));
}

// A call the platform refuses for now is tried again with the same uuid: the chat shows it once.
TEST(FeishuApi, TransientRefusalsAreRetriedAndDeliveredOnce) {
    // `refusals` are given out in order, one per try, and the try after the last one succeeds.
    // `attempts` is therefore their number plus one.
    struct Case {
        const char* name;
        const char* kind;  // "messages" or "uploads"
        QJsonArray refusals;
        int attempts;
    };
    // The second case pairs the rate limit code with status 400, so the code alone must be enough
    // for a retry. The fourth refuses after the message was created. The case with three faults
    // uses all four tries and succeeds on the last.
    const std::vector<Case> cases{
        {"rate limit", "messages", {refusal(429, 99991400, "request trigger frequency limit")}, 2},
        {"rate limit code under 400", "messages", {refusal(400, 99991400, "frequency limit")}, 2},
        {"server fault", "messages", {refusal(503, 1, "service unavailable")}, 2},
        {"answer lost after creation", "messages", {refusal(503, 1, "gateway timeout", true)}, 2},
        {"three faults in a row",
         "messages",
         {refusal(500, 1, "a"), refusal(502, 1, "b"), refusal(429, 99991400, "c")},
         4},
        {"upload rate limit", "uploads", {refusal(429, 99991400, "request trigger frequency limit")}, 2},
        {"upload server fault", "uploads", {refusal(503, 1, "service unavailable")}, 2},
    };
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    client.set_retry_delays(SHORT_DELAYS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps its records from case to case, so each case counts from where the one
        // before it stopped.
        const qsizetype messages_before = fake.messages().size();
        const qsizetype delivered_before = fake.delivered().size();
        const qsizetype uploads_before = fake.uploads().size();
        fake.configure({{QStringLiteral("refuse_next"), QJsonObject{{QLatin1String(c.kind), c.refusals}}}});
        if (QLatin1String(c.kind) == QLatin1String("messages")) {
            const auto result = client.send_text(QStringLiteral("oc_retry"), QString::fromLatin1(c.name));
            ASSERT_TRUE(result.ok()) << result.code << " " << result.msg.toStdString();
            EXPECT_EQ(result.attempts, c.attempts);
            const QJsonArray messages = fake.messages();
            // messages() lists every try, refused ones included, while delivered() lists what the
            // chat shows. With two refusals the first would grow by 3 and the second by 1.
            ASSERT_EQ(messages.size() - messages_before, c.attempts);
            QSet<QString> uuids;
            for (qsizetype i = messages_before; i < messages.size(); ++i)
                uuids.insert(
                    messages[i].toObject()[QStringLiteral("body")][QStringLiteral("uuid")].toString());
            // One uuid across all tries is what lets the platform recognise a repeat. With a fresh
            // one per try, the case whose answer was lost would show the message twice.
            EXPECT_EQ(uuids.size(), 1);
            const QJsonArray delivered = fake.delivered();
            ASSERT_EQ(delivered.size() - delivered_before, 1);
            // The caller must get the id of the message that is in the chat, even when an earlier
            // try created it and its answer was lost.
            EXPECT_EQ(delivered.last().toObject()[QStringLiteral("message_id")].toString(),
                      result.message_id);
        } else {
            // The content is made from the case's name, so a file left from another case could not
            // pass the comparison below.
            const QByteArray bytes = QByteArray(c.name).repeated(100);
            const auto upload = client.upload_file(QStringLiteral("stream"), QStringLiteral("r.bin"), bytes);
            ASSERT_TRUE(upload.ok()) << upload.code << " " << upload.msg.toStdString();
            EXPECT_EQ(upload.attempts, c.attempts);
            // Uploads are recorded once per try as well, so the refused ones are counted here.
            EXPECT_EQ(fake.uploads().size() - uploads_before, c.attempts);
            EXPECT_EQ(fake.uploaded_bytes(upload.file_key), bytes);
        }
    }

    // Four refusals use up the tries: the last refusal is what the caller sees.
    fake.configure(
        {{QStringLiteral("refuse_next"),
          QJsonObject{{QStringLiteral("messages"),
                       QJsonArray{refusal(429, 99991400, "limit 1"), refusal(429, 99991400, "limit 2"),
                                  refusal(429, 99991400, "limit 3"), refusal(429, 99991400, "limit 4")}}}}});
    const qsizetype delivered_before = fake.delivered().size();
    const auto failed = client.send_text(QStringLiteral("oc_retry"), QStringLiteral("never"));
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.attempts, 4);
    EXPECT_EQ(failed.code, 99991400);
    // The numbered messages tell the refusals apart: "limit 4" proves that the result comes from
    // the last try and not from the first.
    EXPECT_EQ(failed.msg, QStringLiteral("limit 4"));
    EXPECT_EQ(failed.http_status, 429);
    // None of the four tries may have put the message into the chat.
    EXPECT_EQ(fake.delivered().size(), delivered_before);
}

// Updates are made in a single try and leave the decision to the caller, who asks
// refused_for_now() whether trying again later makes sense.
TEST(FeishuApi, ACardUpdateInOneTryReportsTheAppWideLimitAsARefusalForNow) {
    FakeFeishu fake;
    // The app's limit made small, so that one card meets it before its own five a second.
    fake.configure({{QStringLiteral("app_update_limits"), QJsonArray{3, 1000}}});
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    // Waits are set although none should be used: attempts staying at 1 below shows that the
    // update ignores them.
    client.set_retry_delays(SHORT_DELAYS);
    const QJsonObject card{
        {QStringLiteral("elements"), QJsonArray{}},
        {QStringLiteral("header"), QJsonObject{{QStringLiteral("template"), QStringLiteral("blue")}}}};
    const auto sent = client.send_card(QStringLiteral("oc_limit"), card);
    ASSERT_TRUE(sent.ok()) << sent.code << " " << sent.msg.toStdString();
    // These three use up the limit set above, so the next update is the first to be refused.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.update_card(sent.message_id, card, false).ok()) << i;
    const auto limited = client.update_card(sent.message_id, card, false);
    EXPECT_FALSE(limited.ok());
    EXPECT_EQ(limited.attempts, 1);
    EXPECT_EQ(limited.http_status, 429);
    EXPECT_EQ(limited.code, 99991400);
    EXPECT_TRUE(feishu::refused_for_now(limited));
    const QJsonArray updates = fake.updates();
    // Three accepted updates and the refused one: the fake records both kinds, and app_limited
    // marks the latter.
    ASSERT_EQ(updates.size(), 4);
    EXPECT_TRUE(updates.last()[QStringLiteral("app_limited")].toBool());
    // A refusal for good is not one for now.
    const auto missing = client.update_card(QStringLiteral("om_missing"), card, false);
    // No message has this id, and waiting will not change that, so refused_for_now() must be
    // false.
    EXPECT_EQ(missing.code, 230001);
    EXPECT_FALSE(feishu::refused_for_now(missing));
}

// The file is read whole before anything is sent: while another program keeps shortening and
// rewriting it, every upload is either refused or exactly a state the file had, never memory.
TEST(FeishuApi, UploadOfAFileChangedWhileReadSendsOnlyTheFilesBytes) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("moving.mp4"));
    QByteArray full(3 * 1024 * 1024, '\0');
    // Each letter depends on its position. Steps of 7 run through the alphabet, and the extra 1
    // per 4093 bytes shifts the pattern: position 4093 holds 'a' where it would otherwise hold
    // 'z'. Bytes read from the wrong place therefore do not match the expected ones.
    for (qsizetype i = 0; i < full.size(); ++i) full[i] = char('a' + (i * 7 + i / 4093) % 26);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(full);
    }
    std::atomic<bool> done{false};
    // Every state the writer leaves is a beginning of `full`: it cuts the file to its first third,
    // 1 MiB, and then appends the matching bytes in steps of 256 KiB. The digest check after the
    // loop depends on this.
    std::thread writer([&] {
        while (!done) {
            QFile file(path);
            // ReadWrite keeps the present content; WriteOnly alone would empty the file first.
            if (!file.open(QIODevice::ReadWrite)) continue;
            file.resize(full.size() / 3);  // shorter, as a second conversion of the file would make it
            // A newly opened file is positioned at 0, so without this the tail would overwrite the
            // beginning.
            file.seek(full.size() / 3);
            for (qsizetype at = full.size() / 3; at < full.size() && !done; at += 256 * 1024) {
                file.write(full.constData() + at, std::min<qsizetype>(256 * 1024, full.size() - at));
                // Pushes each step out to the file, so the reader meets many lengths and not only
                // the shortest and the full one.
                file.flush();
                QThread::usleep(300);
            }
        }
    });
    int sent = 0;
    int refused = 0;
    // How many uploads succeed depends on timing, so either outcome is accepted. This loop uses
    // EXPECT and not ASSERT: an ASSERT would leave the test with the writer still joinable, and
    // destroying such a std::thread ends the program.
    for (int i = 0; i < 25; ++i) {
        const auto upload = client.upload_path(QStringLiteral("mp4"), QStringLiteral("moving.mp4"), path);
        if (upload.ok()) {
            ++sent;
        } else {
            ++refused;
            EXPECT_EQ(upload.code, -1);
            EXPECT_TRUE(upload.msg.contains(QStringLiteral("发生了变化"))) << upload.msg.toStdString();
        }
    }
    // The flag is checked in both of the writer's loops, so join() returns soon. It has to come
    // before `full` and `dir`, which the writer uses, go out of scope.
    done = true;
    writer.join();
    const QJsonArray uploads = fake.uploads();
    // A refused file must not have been sent even in part, so only the successful ones are on
    // record.
    EXPECT_EQ(uploads.size(), sent);
    for (const auto& value : uploads) {
        const QJsonObject upload = value.toObject();
        const int size = upload[QStringLiteral("size")].toInt();
        ASSERT_LE(size, full.size());
        // The recorded size tells which beginning of `full` was sent. An upload of 1 MiB must have
        // the digest of the first 1 MiB, and a mix of two states would differ.
        EXPECT_EQ(upload[QStringLiteral("sha256")].toString(), sha256_hex(full.left(size)))
            << "size " << size;
    }
    EXPECT_EQ(sent + refused, 25);

    // Over the platform's limit: refused before a byte is read or sent.
    const QString big = dir.filePath(QStringLiteral("big.mp4"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Setting the length is enough to pass the limit by one byte; no content has to be
        // written.
        ASSERT_TRUE(file.resize(feishu::MAX_UPLOAD_BYTES + 1));
    }
    const auto too_big = client.upload_path(QStringLiteral("mp4"), QStringLiteral("big.mp4"), big);
    EXPECT_FALSE(too_big.ok());
    // The count has not moved, so the refusal came from the client and not from the platform.
    EXPECT_EQ(fake.uploads().size(), sent);
}

TEST(FeishuApi, PlainTextAddressesAreRefusedExceptOnThisComputer) {
    struct Case {
        const char* address;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"https://open.feishu.cn", true},
        {"https://open.feishu.cn/", true},
        {"http://127.0.0.1:18080", true},
        {"http://localhost:8080", true},
        {"http://[::1]:9000", true},
        {"http://open.feishu.cn", false},
        {"http://10.0.0.8:8080", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.evil.test", false},
        {"ftp://127.0.0.1", false},
        {"open.feishu.cn", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const QString address = QString::fromLatin1(c.address);
        if (c.accepted) {
            // An accepted address comes back unchanged except for one trailing slash.
            EXPECT_EQ(feishu::checked_domain(address),
                      address.endsWith(QLatin1Char('/')) ? address.chopped(1) : address);
        } else {
            try {
                feishu::checked_domain(address);
                // Reached only if checked_domain() did not throw.
                ADD_FAILURE() << "accepted";
            } catch (const feishu::FeishuError& error) {
                // The message has to name both the required scheme and the refused address, so
                // that a user can find the wrong setting.
                EXPECT_TRUE(error.message().contains(QStringLiteral("https://"))) << error.what();
                EXPECT_TRUE(error.message().contains(address)) << error.what();
            }
        }
    }
    // The settings are checked where they are read, so every client refuses them.
    qputenv("TOVALO_FEISHU_DOMAIN", "http://open.feishu.cn");
    qputenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN", "http://accounts.feishu.cn");
    EXPECT_THROW(feishu::feishu_domain(), feishu::FeishuError);
    EXPECT_THROW(feishu::accounts_domain(), feishu::FeishuError);
    // Without a domain argument the constructor takes the address from the settings, and so meets
    // the same check.
    EXPECT_THROW(ApiClient(FakeFeishu::app_id(), FakeFeishu::app_secret()), feishu::FeishuError);
    // An address passed in directly is checked too, not just one from the environment.
    EXPECT_THROW(
        ApiClient(FakeFeishu::app_id(), FakeFeishu::app_secret(), QStringLiteral("http://example.com")),
        feishu::FeishuError);
    // The environment belongs to the whole process; left set, these values would make later tests
    // that use the defaults throw.
    qunsetenv("TOVALO_FEISHU_DOMAIN");
    qunsetenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN");
}
