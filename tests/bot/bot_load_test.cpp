// The bot under load and when the platform refuses its card updates: acknowledgements stay prompt
// under the app-wide update limit, and every link's outcome reaches its chat whatever happens to
// the card.
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <map>

#include "bot_fixture.h"
#include "error_causes.h"
#include "words.h"

namespace {

using bot_test::BotTest;
using bot_test::Json;
using bot_test::text;

class BotLoadTest : public BotTest {
  protected:
    void TearDown() override {
        fake_->configure({{QStringLiteral("update_refusal"), QJsonValue()}});
        BotTest::TearDown();
    }

    static double wall_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

    // The replies of a chat that are not its card.
    static QStringList texts_and_files(const QStringList& replies) {
        QStringList out;
        for (const QString& reply : replies) {
            if (reply != QStringLiteral("text:")) out << reply;
        }
        return out;
    }

    // The last version of the chat's card the platform took.
    static QJsonObject last_card(const QJsonObject& requests, const QString& chat) {
        for (const QJsonValue& value : requests[QStringLiteral("delivered")].toArray()) {
            const QJsonObject shown = value.toObject();
            if (shown[QStringLiteral("chat_id")].toString() == chat &&
                shown[QStringLiteral("msg_type")].toString() == QStringLiteral("interactive"))
                return QJsonDocument::fromJson(
                           shown[QStringLiteral("versions")].toArray().last().toString().toUtf8())
                    .object();
        }
        return {};
    }
};

TEST_F(BotLoadTest, AcknowledgementsStayPromptAndNoUpdateMeetsTheAppWideLimit) {
    // Every link fails at once: the line moves fast, and every waiting card's place keeps changing.
    engine(QStringLiteral("echo 'ERROR: [generic] no video here' >&2\nexit 1\n"));
    auto b = bot(Json::object(), true);
    std::map<QString, double> pushed;  // chat -> when its message came in
    const auto push = [&] {
        const QString chat = new_chat();
        QStringList links;
        for (int k = 1; k <= 5; ++k) links << QStringLiteral("https://x.com/%1/%2").arg(chat).arg(k);
        pushed[chat] = wall_seconds();
        b->intake().on_message(message(chat, links.join(QLatin1Char(' '))));
    };
    for (int i = 0; i < 100; ++i) push();
    // More while the hundred wait.
    for (int i = 0; i < 5; ++i) {
        QThread::msleep(300);
        push();
    }
    // Each ends with its card showing all five failures.
    QJsonObject requests;
    const bool all_ended = fake_->wait_until(
        [&](const QJsonObject& now) {
            requests = now;
            return std::all_of(pushed.begin(), pushed.end(), [&](const auto& entry) {
                return bot_test::card_title(last_card(now, entry.first)) == text("0/5 完成，5 个失败");
            });
        },
        180000);
    EXPECT_TRUE(all_ended);

    std::map<QString, double> acknowledged;
    for (const QJsonValue& value : requests[QStringLiteral("messages")].toArray()) {
        const QJsonObject body = value[QStringLiteral("body")].toObject();
        if (body[QStringLiteral("msg_type")].toString() == QStringLiteral("interactive"))
            acknowledged.emplace(body[QStringLiteral("receive_id")].toString(),
                                 value[QStringLiteral("time")].toDouble());
    }
    for (const auto& [chat, at] : pushed) {
        ASSERT_TRUE(acknowledged.contains(chat)) << chat.toStdString();
        EXPECT_LT(acknowledged[chat] - at, 1.0) << chat.toStdString();
    }
    for (const QJsonValue& update : requests[QStringLiteral("updates")].toArray())
        EXPECT_FALSE(update[QStringLiteral("app_limited")].toBool());
}

TEST_F(BotLoadTest, EveryLinksOutcomeReachesTheChatWhenTheCardCannotBeUpdated) {
    // A failure with a known cause, a file that is sent, and one over the upload limit that stays on
    // this computer.
    engine(QStringLiteral(
        "case \"$link\" in\n"
        "*bad*) echo 'ERROR: [x] 1: HTTP Error 404: Not Found' >&2; exit 1;;\n"
        "*small*) head -c 100 /dev/zero > \"$out/small.mp4\"; echo \"__DOWNLOADED_FILE__:$out/small.mp4\";;\n"
        "*) head -c 5000 /dev/zero > \"$out/big.mp4\"; echo \"__DOWNLOADED_FILE__:$out/big.mp4\";;\n"
        "esac\n"));
    const auto cause = download::cause_of(QStringLiteral("HTTP Error 404"));
    ASSERT_TRUE(cause.has_value());
    const struct {
        const char* name;
        QJsonObject refusal;
    } cases[] = {
        // Refused for now, every time: tried again after pauses, then given up.
        {"rate limited",
         {{QStringLiteral("status"), 429},
          {QStringLiteral("code"), 99991400},
          {QStringLiteral("msg"), QStringLiteral("request trigger frequency limit")}}},
        // Refused for good: given up at once.
        {"refused",
         {{QStringLiteral("status"), 400},
          {QStringLiteral("code"), 230027},
          {QStringLiteral("msg"), QStringLiteral("Lack of necessary permissions")}}},
    };
    for (const auto& c : cases) {
        fake_->configure({{QStringLiteral("update_refusal"), c.refusal}});
        auto b = bot({{"compress_large_videos", false}}, true);
        b->set_upload_limit(1000);
        const QString chat = new_chat();
        b->intake().on_message(
            message(chat, QStringLiteral("https://x.com/v/bad https://x.com/v/small https://x.com/v/big")));
        const QStringList got = texts_and_files(bot_test::wait_replies(*fake_, chat, 6, 30000));
        ASSERT_EQ(got.size(), 5) << c.name << ": " << got.join(QLatin1Char('|')).toStdString();
        // The file goes out as it comes; the texts keep their order, whether they waited for the card
        // to be given up or came after.
        QStringList texts = got;
        EXPECT_EQ(
            texts.removeIf([](const QString& reply) { return reply.startsWith(QStringLiteral("file:")); }), 1)
            << c.name;
        EXPECT_EQ(texts, (QStringList{
                             text("text:第 1 个链接下载失败。\nERROR: [x] 1: HTTP Error 404: Not Found\n") +
                                 words::cause(*cause) + QLatin1Char('\n') + words::fix(*cause),
                             text("text:下载完成：small.mp4（0.0 MB）"),
                             text("text:下载完成，文件已保存到主机：\n") +
                                 QDir::toNativeSeparators(QDir(folder_).filePath(QStringLiteral("big.mp4"))) +
                                 text("\n大小：0.0 MB"),
                             text("text:任务结束：成功 2/3。")}))
            << c.name;
        // Nothing comes twice.
        EXPECT_EQ(texts_and_files(settled_replies(chat)).size(), 5) << c.name;
    }
}

TEST_F(BotLoadTest, FiveLongFailingLinksKeepTheCardUnderTheLimitAndTheirWholeTextsComeAsText) {
    engine(
        QStringLiteral("echo \"ERROR: [generic] Unable to download $link: HTTP Error 404: Not Found\" >&2\n"
                       "exit 1\n"));
    auto b = bot(Json::object(), true);
    const QString chat = new_chat();
    QStringList links;
    for (int i = 0; i < 5; ++i)
        links << QStringLiteral("https://x.com/%1/").arg(i) + QString(4000 - 16, QLatin1Char('a'));
    b->intake().on_message(message(chat, links.join(QLatin1Char(' '))));
    QJsonObject card;
    ASSERT_TRUE(fake_->wait_until(
        [&](const QJsonObject& requests) {
            card = last_card(requests, chat);
            return bot_test::card_title(card) == text("0/5 完成，5 个失败");
        },
        30000));
    for (const QJsonValue& update : fake_->updates()) {
        if (update[QStringLiteral("raw")].toString().contains(QStringLiteral("https://x.com/0/")))
            EXPECT_FALSE(update.toObject().contains(QStringLiteral("refused")));
    }
    for (const QString& row : bot_test::CardRecorder::rows_of(card))
        EXPECT_TRUE(row.contains(text("\n失败：ERROR: [generic] Unable to download https://x.com/")))
            << row.left(60).toStdString();
    // The shortened lines come whole in text, one for each link, then nothing more.
    const QStringList got = texts_and_files(bot_test::wait_replies(*fake_, chat, 6));
    ASSERT_EQ(got.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(got[i].startsWith(
            text("text:第 %1 个链接下载失败。\nERROR: [generic] Unable to download ").arg(i + 1) + links[i]))
            << i;
    EXPECT_EQ(texts_and_files(settled_replies(chat)).size(), 5);
}

}  // namespace
