// The live card as a function of its state, and the pacing of its updates under a clock the test moves.
#include "bot_card.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "card_updates.h"
#include "error_causes.h"

namespace {

using feishu_bot::CardLink;
using feishu_bot::CardState;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

CardLink link_in(CardLink::State state, const char* url = "https://x.com/a/1") {
    CardLink link;
    link.state = state;
    link.link = QString::fromUtf8(url);
    return link;
}

// The lark_md text of each link block, in order.
QStringList blocks_of(const QJsonObject& card) {
    QStringList out;
    for (const QJsonValue& element : card.value(QStringLiteral("elements")).toArray()) {
        if (element[QStringLiteral("tag")].toString() == QStringLiteral("div"))
            out << element[QStringLiteral("text")][QStringLiteral("content")].toString();
    }
    return out;
}

QJsonArray buttons_of(const QJsonObject& card) {
    for (const QJsonValue& element : card.value(QStringLiteral("elements")).toArray()) {
        if (element[QStringLiteral("tag")].toString() == QStringLiteral("action"))
            return element[QStringLiteral("actions")].toArray();
    }
    return {};
}

TEST(BotCard, EachStateHasItsLine) {
    CardLink waiting = link_in(CardLink::Waiting);
    waiting.place = 4;
    CardLink next = link_in(CardLink::Waiting);
    CardLink downloading = link_in(CardLink::Downloading);
    downloading.percent = 42.5;
    downloading.speed = QStringLiteral("1.20MiB/s");
    downloading.eta = QStringLiteral("00:31");
    CardLink starting = link_in(CardLink::Downloading);
    CardLink not_yet_known = link_in(CardLink::Downloading);
    not_yet_known.percent = 1.9;
    not_yet_known.speed = QStringLiteral("Unknown B/s");
    not_yet_known.eta = QStringLiteral("NA");
    CardLink sent = link_in(CardLink::Sent);
    sent.name = QStringLiteral("clip.mp4");
    sent.bytes = 1572864;
    CardLink saved = link_in(CardLink::Saved);
    saved.path = QStringLiteral("/home/u/Downloads/long.mp4");
    saved.bytes = 104857600;
    saved.note = text("视频太长（2:00:00），压缩到 30 MB 以内画质太差，无法发送");
    CardLink two_files = sent;
    CardLink second = link_in(CardLink::Saved);
    second.path = QStringLiteral("/d/b.mp4");
    second.bytes = 0;
    two_files.more_files.push_back(second);
    CardLink failed = link_in(CardLink::Failed);
    failed.error = QStringLiteral("ERROR: [youtube] x: Private video. Sign in if you've been granted access");
    CardLink unknown = link_in(CardLink::Failed);
    unknown.error = QStringLiteral("ERROR: something new");
    CardLink nothing = link_in(CardLink::Failed);
    CardLink cancelled = link_in(CardLink::Cancelled);
    cancelled.partial_files = QStringList{QStringLiteral("a.mp4.part"), QStringLiteral("a.f137.mp4.part")};

    const std::vector<std::pair<CardLink, QString>> cases = {
        {waiting, text("排队中，前面还有 4 个")},
        {next, text("等待下载")},
        {downloading, text("下载中 42.5% · 1.20MiB/s · 剩余 00:31")},
        {starting, text("下载中")},
        {not_yet_known, text("下载中 1.9%")},
        {link_in(CardLink::Converting), text("正在转换…")},
        {sent, text("已发送：clip.mp4（1.5 MB）")},
        {saved, text("已保存到主机：/home/u/Downloads/long.mp4（100.0 MB）\n"
                     "视频太长（2:00:00），压缩到 30 MB 以内画质太差，无法发送")},
        {two_files, text("已发送：clip.mp4（1.5 MB）\n已保存到主机：/d/b.mp4（0.0 MB）")},
        {unknown, text("失败：ERROR: something new")},
        {nothing, text("失败：平台未返回可下载的视频。")},
        {cancelled, text("已取消\n未完成的文件（再次发送链接可继续下载）：a.mp4.part、a.f137.mp4.part")},
    };
    for (const auto& [link, expected] : cases)
        EXPECT_EQ(feishu_bot::card_line(link), expected) << expected.toStdString();

    // A known cause brings the table's cause and fix, in Chinese, under the engine's line.
    const auto cause = download::cause_of(failed.error);
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(feishu_bot::card_line(failed), text("失败：") + failed.error + QLatin1Char('\n') +
                                                 cause->zh_cause + QLatin1Char('\n') + cause->zh_fix);
}

TEST(BotCard, HeaderButtonAndShapeFollowTheWholeMessage) {
    struct Case {
        const char* name;
        std::vector<CardLink::State> states;
        bool cancelling;
        const char* title;
        const char* colour;
        bool button;
    };
    using S = CardLink::State;
    const std::vector<Case> cases = {
        {"all waiting", {S::Waiting, S::Waiting}, false, "0/2 完成", "blue", true},
        {"one running", {S::Sent, S::Downloading, S::Waiting}, false, "1/3 完成", "blue", true},
        {"converting still counts as running", {S::Sent, S::Converting}, false, "1/2 完成", "blue", true},
        {"done", {S::Sent, S::Saved, S::Sent}, false, "3/3 完成", "green", false},
        {"one failed", {S::Sent, S::Failed, S::Sent}, false, "2/3 完成，1 个失败", "orange", false},
        {"failed while others run", {S::Failed, S::Downloading}, false, "0/2 完成，1 个失败", "blue", true},
        {"cancel under way", {S::Sent, S::Downloading, S::Waiting}, true, "正在取消…", "blue", false},
        {"cancelled", {S::Sent, S::Cancelled, S::Cancelled}, true, "1/3 完成，2 个已取消", "green", false},
    };
    for (const Case& c : cases) {
        CardState state;
        state.key = QStringLiteral("om_1");
        state.cancelling = c.cancelling;
        for (const S s : c.states) state.links.push_back(link_in(s));
        const QJsonObject card = feishu_bot::build_card(state);
        EXPECT_TRUE(card[QStringLiteral("config")][QStringLiteral("update_multi")].toBool()) << c.name;
        EXPECT_EQ(
            card[QStringLiteral("header")][QStringLiteral("title")][QStringLiteral("content")].toString(),
            text(c.title))
            << c.name;
        EXPECT_EQ(card[QStringLiteral("header")][QStringLiteral("template")].toString(), text(c.colour))
            << c.name;
        EXPECT_EQ(blocks_of(card).size(), qsizetype(c.states.size())) << c.name;
        EXPECT_TRUE(blocks_of(card).value(0).startsWith(QStringLiteral("**1.** https://x.com/a/1\n")))
            << c.name;
        const QJsonArray buttons = buttons_of(card);
        ASSERT_EQ(buttons.size(), c.button ? 1 : 0) << c.name;
        if (c.button) {
            EXPECT_EQ(buttons[0][QStringLiteral("text")][QStringLiteral("content")].toString(), text("取消"));
            EXPECT_EQ(buttons[0][QStringLiteral("value")].toObject(),
                      feishu_bot::cancel_value(QStringLiteral("om_1")));
        }
    }
}

TEST(BotCard, FiveLinksWithLongLinesStayWithinTheCardLimit) {
    CardState state;
    for (int i = 0; i < 5; ++i) {
        CardLink link = link_in(CardLink::Failed);
        link.link = QStringLiteral("https://x.com/") + QString(4000, QLatin1Char('a'));
        link.error = QStringLiteral("ERROR: ") + QString(500, QLatin1Char('e'));
        state.links.push_back(link);
    }
    const QByteArray body = QJsonDocument(feishu_bot::build_card(state)).toJson(QJsonDocument::Compact);
    EXPECT_LT(body.size(), 30 * 1024);
}

// A clock the test moves.
struct TestClock {
    double now = 1000;
    feishu_bot::CardPacer::Clock fn() {
        return [this] { return now; };
    }
};

TEST(CardPacer, StateChangesGoAtOnceProgressEveryTwoSecondsOnePendingAtMost) {
    TestClock clock;
    feishu_bot::CardPacer pacer(clock.fn(), 2.0, 0.5);
    // Nothing changed: nothing to send, ever.
    EXPECT_FALSE(pacer.due_in().has_value());
    EXPECT_FALSE(pacer.take());
    clock.now += 100;
    EXPECT_FALSE(pacer.take());

    // A state change goes at once; while it is sent, changes gather into one pending update.
    pacer.changed(false);
    EXPECT_EQ(pacer.due_in(), 0.0);
    ASSERT_TRUE(pacer.take());
    for (int i = 0; i < 50; ++i) pacer.changed(true);
    EXPECT_FALSE(pacer.due_in().has_value());
    EXPECT_FALSE(pacer.take());
    pacer.sent();

    // Progress waits two seconds after the last update.
    ASSERT_TRUE(pacer.due_in().has_value());
    EXPECT_DOUBLE_EQ(*pacer.due_in(), 2.0);
    clock.now += 1.875;  // steps a binary fraction can hold exactly
    EXPECT_FALSE(pacer.take());
    clock.now += 0.125;
    ASSERT_TRUE(pacer.take());
    pacer.sent();
    EXPECT_FALSE(pacer.take());  // the fifty changes were one update

    // A state change after progress does not wait for the progress gap, only the short one.
    clock.now += 0.25;
    pacer.changed(true);
    pacer.changed(false);
    EXPECT_DOUBLE_EQ(*pacer.due_in(), 0.25);
    clock.now += 0.25;
    EXPECT_TRUE(pacer.take());
    pacer.sent();

    // A steady stream of progress over a minute: one update every two seconds, no more.
    int updates = 0;
    for (int tick = 0; tick < 480; ++tick) {
        clock.now += 0.125;
        pacer.changed(true);
        if (pacer.take()) {
            ++updates;
            pacer.sent();
        }
    }
    EXPECT_GE(updates, 29);
    EXPECT_LE(updates, 30);
}

}  // namespace
