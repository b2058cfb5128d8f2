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
using feishu_bot::ApiClient;

namespace {

QJsonObject content_of(const QJsonObject& message) {
    return QJsonDocument::fromJson(
               message[QStringLiteral("body")][QStringLiteral("content")].toString().toUtf8())
        .object();
}

}  // namespace

TEST(FeishuApi, TextMessageCarriesUnescapedJsonContentAndFreshUuid) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    const QString text = QStringLiteral("已收到 2 个链接 \"引号\" ✓");
    ASSERT_TRUE(client.send_text(QStringLiteral("oc_chat"), text).ok());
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
    const QByteArray bytes = QByteArray("\x00\x01video\xff", 9).repeated(1000);
    const auto upload = client.upload_file(QStringLiteral("mp4"), QStringLiteral("视频 \"1\".mp4"), bytes);
    ASSERT_TRUE(upload.ok()) << upload.code << " " << upload.msg.toStdString();
    EXPECT_TRUE(upload.file_key.startsWith(QStringLiteral("file_v3_")));
    EXPECT_EQ(fake.uploaded_bytes(upload.file_key), bytes);
    const QJsonObject recorded = fake.uploads()[0].toObject();
    EXPECT_EQ(recorded[QStringLiteral("file_type")].toString(), QStringLiteral("mp4"));
    EXPECT_EQ(recorded[QStringLiteral("file_name")].toString(), QStringLiteral("视频 \"1\".mp4"));

    ASSERT_TRUE(client.send_file(QStringLiteral("oc_chat"), upload.file_key).ok());
    const QJsonObject message = fake.messages()[0].toObject();
    EXPECT_EQ(message[QStringLiteral("body")][QStringLiteral("msg_type")].toString(), QStringLiteral("file"));
    EXPECT_EQ(content_of(message)[QStringLiteral("file_key")].toString(), upload.file_key);
}

TEST(FeishuApi, UploadOfThirtyMebibytesFromFileIsAccepted) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mp4"));
    QByteArray bytes(31457280, '\0');
    for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = char(i / 4096);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto upload = client.upload_path(QStringLiteral("mp4"), QStringLiteral("big.mp4"), path);
    ASSERT_TRUE(upload.ok()) << upload.code << " " << upload.msg.toStdString();
    const QJsonObject recorded = fake.uploads()[0].toObject();
    EXPECT_EQ(recorded[QStringLiteral("size")].toInt(), 31457280);
    EXPECT_EQ(recorded[QStringLiteral("sha256")].toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));

    const auto missing =
        client.upload_path(QStringLiteral("mp4"), QStringLiteral("x.mp4"), dir.filePath("none.mp4"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.code, -1);
}

TEST(FeishuApi, RefusalsReportThePlatformsCodeAndMessage) {
    FakeFeishu fake;
    {
        ApiClient wrong(FakeFeishu::app_id(), QStringLiteral("wrong"), fake.domain());
        const auto result = wrong.send_text(QStringLiteral("oc_chat"), QStringLiteral("x"));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.code, 10014);
        EXPECT_EQ(result.msg, QStringLiteral("app secret invalid"));
        EXPECT_THROW(wrong.tenant_access_token(), feishu_bot::FeishuError);
    }
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    fake.configure({{QStringLiteral("message_refusal"),
                     QJsonObject{{QStringLiteral("code"), 230002},
                                 {QStringLiteral("msg"), QStringLiteral("Bot is not in the chat")}}}});
    const auto refused = client.send_text(QStringLiteral("oc_chat"), QStringLiteral("x"));
    EXPECT_EQ(refused.code, 230002);
    EXPECT_EQ(refused.msg, QStringLiteral("Bot is not in the chat"));

    const auto empty = client.upload_file(QStringLiteral("stream"), QStringLiteral("e.bin"), QByteArray());
    EXPECT_FALSE(empty.ok());
    EXPECT_EQ(empty.code, 234010);

    ApiClient nowhere(FakeFeishu::app_id(), FakeFeishu::app_secret(), QStringLiteral("http://127.0.0.1:1"));
    const auto unreachable = nowhere.send_text(QStringLiteral("oc_chat"), QStringLiteral("x"));
    EXPECT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.code, -1);
    EXPECT_FALSE(unreachable.msg.isEmpty());
}

TEST(FeishuApi, TokenIsRenewedAfterExpiryAndAfterRevocation) {
    FakeFeishu fake;
    fake.configure({{QStringLiteral("token_expire"), 2}});
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("a")).ok());
    QThread::msleep(2200);
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("b")).ok());
    QJsonArray messages = fake.messages();
    EXPECT_NE(messages[0].toObject()[QStringLiteral("token")],
              messages[1].toObject()[QStringLiteral("token")]);
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), 2);

    fake.configure({{QStringLiteral("token_expire"), 7200}});
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("c")).ok());
    const qsizetype before = fake.requests()[QStringLiteral("tokens")].toArray().size();
    fake.revoke_tokens();
    // The refused token is dropped and the call made once more with a new one.
    ASSERT_TRUE(client.send_text(QStringLiteral("oc"), QStringLiteral("d")).ok());
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), before + 1);
    messages = fake.messages();
    const qsizetype n = messages.size();
    EXPECT_EQ(content_of(messages[n - 1].toObject())[QStringLiteral("text")].toString(), QStringLiteral("d"));
    EXPECT_NE(messages[n - 1].toObject()[QStringLiteral("token")],
              messages[n - 2].toObject()[QStringLiteral("token")]);
}

TEST(FeishuApi, ConcurrentSendsFromFiveThreadsShareOneToken) {
    FakeFeishu fake;
    ApiClient client(FakeFeishu::app_id(), FakeFeishu::app_secret(), fake.domain());
    std::vector<std::thread> threads;
    std::atomic<int> successes{0};
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i)
                if (client.send_text(QStringLiteral("oc_%1").arg(t), QStringLiteral("m%1").arg(i)).ok())
                    ++successes;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(successes.load(), 20);
    const QJsonArray messages = fake.messages();
    ASSERT_EQ(messages.size(), 20);
    QSet<QString> uuids;
    for (const auto& m : messages)
        uuids.insert(m.toObject()[QStringLiteral("body")][QStringLiteral("uuid")].toString());
    EXPECT_EQ(uuids.size(), 20);
    EXPECT_EQ(fake.requests()[QStringLiteral("tokens")].toArray().size(), 1);
}

TEST(FeishuApi, DomainsComeFromTheSettings) {
    qputenv("TOVALO_FEISHU_DOMAIN", "http://127.0.0.1:18080/");
    qunsetenv("TOVALO_FEISHU_ACCOUNTS_DOMAIN");
    EXPECT_EQ(feishu_bot::feishu_domain(), QStringLiteral("http://127.0.0.1:18080"));
    EXPECT_EQ(feishu_bot::accounts_domain(), QStringLiteral("https://accounts.feishu.cn"));
    qunsetenv("TOVALO_FEISHU_DOMAIN");
    EXPECT_EQ(feishu_bot::feishu_domain(), QStringLiteral("https://open.feishu.cn"));
}
