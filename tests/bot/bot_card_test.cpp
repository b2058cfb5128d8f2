// The live card as a function of its state, and the pacing of its updates under a clock the test moves.
#include "bot_card.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <vector>

#include "card_updates.h"
#include "error_causes.h"
#include "words.h"

namespace {

using bot::CardLink;
using bot::CardState;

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
    // The worker speaks Chinese: its bot installs the zh-CN catalogue, as here.
    ASSERT_TRUE(words::use_language(QStringLiteral("zh-CN")));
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
    CardLink stopped = link_in(CardLink::Cancelled);
    stopped.stopped = true;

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
        {stopped, text("已停止")},
    };
    for (const auto& [link, expected] : cases)
        EXPECT_EQ(bot::card_line(link), expected) << expected.toStdString();

    // A known cause brings the table's cause and fix, in Chinese, under the engine's line.
    const auto cause = download::cause_of(failed.error);
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(bot::card_line(failed), text("失败：") + failed.error + QLatin1Char('\n') +
                                          words::cause(*cause) + QLatin1Char('\n') + words::fix(*cause));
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
        const QJsonObject card = bot::build_card(state);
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
                      bot::cancel_value(QStringLiteral("om_1")));
        }
    }
}

TEST(BotCard, LongRowsAreShortenedUntilTheUpdateFitsThePlatformsLimit) {
    // The worker speaks Chinese: its bot installs the zh-CN catalogue, as here.
    ASSERT_TRUE(words::use_language(QStringLiteral("zh-CN")));
    // Five failing links of 4,000 characters whose failure lines quote them, with a known cause
    // (Chinese, three bytes a character, and every quote escaped twice in the update's body).
    const auto cause = download::cause_of(QStringLiteral("HTTP Error 404"));
    ASSERT_TRUE(cause.has_value());
    CardState failing;
    for (int i = 0; i < 5; ++i) {
        CardLink link = link_in(CardLink::Failed);
        link.link = QStringLiteral("https://x.com/%1/").arg(i) + QString(4000, QLatin1Char('a'));
        link.error =
            QStringLiteral("ERROR: [x] \"") + link.link + QStringLiteral("\": HTTP Error 404: Not Found");
        failing.links.push_back(link);
    }
    // A saved link with a great many files on long paths: only cutting the rows themselves helps.
    CardState many_files;
    CardLink saved = link_in(CardLink::Saved);
    const CardLink one_file = saved;
    for (int i = 0; i < 300; ++i) {
        CardLink file = one_file;
        file.name = QStringLiteral("part%1.mp4").arg(i);
        file.path = QStringLiteral("/home/user/下载/") + QString(100, QChar(0x89c6)) + file.name;
        saved.more_files.push_back(file);
    }
    many_files.links.push_back(saved);

    for (const CardState& state : {failing, many_files}) {
        const QJsonObject card = bot::build_card(state);
        EXPECT_LE(bot::update_bytes(card), bot::MAX_CARD_BYTES);
        EXPECT_EQ(blocks_of(card).size(), qsizetype(state.links.size()));
    }
    const QJsonObject card = bot::build_card(failing);
    EXPECT_EQ(card[QStringLiteral("header")][QStringLiteral("title")][QStringLiteral("content")].toString(),
              text("0/5 完成，5 个失败"));
    for (const QString& block : blocks_of(card)) {
        // Each row still says that it failed, why, and what to do.
        EXPECT_TRUE(block.contains(text("\n失败：ERROR: [x]"))) << block.left(80).toStdString();
        EXPECT_TRUE(block.contains(words::cause(*cause)));
        EXPECT_TRUE(block.contains(words::fix(*cause)));
    }
    EXPECT_TRUE(bot::card_cuts(failing.links[0]));
    EXPECT_FALSE(bot::card_cuts(link_in(CardLink::Failed)));
}

TEST(BotCard, WhatTheCardShows) {
    CardState state;
    CardLink sent = link_in(CardLink::Sent);
    sent.name = QStringLiteral("a.mp4");
    CardLink more = sent;
    more.name = QStringLiteral("b.mp4");
    sent.more_files.push_back(more);
    state.links = {sent, link_in(CardLink::Failed), link_in(CardLink::Downloading)};
    const struct {
        int index;
        const char* file;
        bool shown;
    } cases[] = {
        {0, "a.mp4", true},  {0, "b.mp4", true}, {0, "c.mp4", false}, {0, "", true},  {1, "", true},
        {1, "a.mp4", false}, {2, "", false},     {-1, "", false},     {7, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bot::card_shows(state, c.index, QString::fromUtf8(c.file)), c.shown)
            << c.index << " " << c.file;
    state.links[2].state = CardLink::Cancelled;
    EXPECT_TRUE(bot::card_shows(state, -1));
}

// A clock the test moves.
struct TestClock {
    double now = 1000;
    bot::CardPacer::Clock fn() {
        return [this] { return now; };
    }
};

TEST(CardPacer, StateChangesGoAtOnceProgressEveryTwoSecondsOnePendingAtMost) {
    TestClock clock;
    bot::CardPacer pacer(clock.fn(), 2.0, 0.5);
    // Nothing changed: nothing to send, ever.
    EXPECT_FALSE(pacer.due_in().has_value());
    EXPECT_FALSE(pacer.take());
    clock.now += 100;
    EXPECT_FALSE(pacer.take());

    // A state change goes at once; while it is sent, changes gather into one pending update.
    pacer.changed(bot::CardChange::State);
    EXPECT_EQ(pacer.due_in(), 0.0);
    ASSERT_TRUE(pacer.take());
    for (int i = 0; i < 50; ++i) pacer.changed(bot::CardChange::Progress);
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
    pacer.changed(bot::CardChange::Progress);
    pacer.changed(bot::CardChange::State);
    EXPECT_DOUBLE_EQ(*pacer.due_in(), 0.25);
    clock.now += 0.25;
    EXPECT_TRUE(pacer.take());
    pacer.sent();

    // A steady stream of progress over a minute: one update every two seconds, no more.
    int updates = 0;
    for (int tick = 0; tick < 480; ++tick) {
        clock.now += 0.125;
        pacer.changed(bot::CardChange::Progress);
        if (pacer.take()) {
            ++updates;
            pacer.sent();
        }
    }
    EXPECT_GE(updates, 29);
    EXPECT_LE(updates, 30);
}

TEST(CardPacer, PlacesWaitASecondAndARefusedUpdateComesBackAfterItsPause) {
    using bot::CardChange;
    TestClock clock;
    bot::CardPacer pacer(clock.fn(), 2.0, 0.5, 1.0);
    pacer.changed(CardChange::State);
    ASSERT_TRUE(pacer.take());
    pacer.sent();
    // A new place alone waits a second after the last update; a change of state then goes at the
    // short gap, carrying the place with it.
    pacer.changed(CardChange::Place);
    EXPECT_EQ(pacer.pending(), CardChange::Place);
    EXPECT_DOUBLE_EQ(*pacer.due_in(), 1.0);
    pacer.changed(CardChange::State);
    EXPECT_EQ(pacer.pending(), CardChange::State);
    EXPECT_DOUBLE_EQ(*pacer.due_in(), 0.5);
    clock.now += 0.5;
    ASSERT_TRUE(pacer.take());
    // Refused for now: pending again, not before the pause, with what it carried.
    pacer.retry(4.0);
    EXPECT_TRUE(pacer.busy());
    EXPECT_EQ(pacer.pending(), CardChange::State);
    EXPECT_DOUBLE_EQ(*pacer.due_in(), 4.0);
    clock.now += 3.875;
    EXPECT_FALSE(pacer.take());
    clock.now += 0.125;
    ASSERT_TRUE(pacer.take());
    pacer.sent();
    EXPECT_FALSE(pacer.busy());
}

TEST(UpdateBudget, NoSecondAndNoMinuteGoesOverItsShare) {
    TestClock clock;
    bot::UpdateBudget budget(clock.fn(), 40, 800);
    EXPECT_EQ(budget.available(), 40);
    // Asked for far more than it gives, for three minutes, in steps of 1/64 s.
    std::vector<double> spent;
    for (int step = 0; step < 3 * 60 * 64; ++step) {
        for (int asked = 0; asked < 5 && budget.available() > 0; ++asked) {
            budget.spend();
            spent.push_back(clock.now);
        }
        if (budget.available() == 0) EXPECT_GT(budget.wait(), 0.0);
        clock.now += 1.0 / 64;
    }
    std::size_t most_in_a_second = 0, most_in_a_minute = 0;
    for (std::size_t i = 0; i < spent.size(); ++i) {
        const auto within = [&](double span) {
            return std::size_t(std::lower_bound(spent.begin(), spent.end(), spent[i] + span) -
                               spent.begin()) -
                   i;
        };
        most_in_a_second = std::max(most_in_a_second, within(1.0));
        most_in_a_minute = std::max(most_in_a_minute, within(60.0));
    }
    EXPECT_LE(most_in_a_second, 40u);
    EXPECT_EQ(most_in_a_minute, 800u);
    // And it is spent, not hoarded: three minutes carry three minutes' worth.
    EXPECT_GE(spent.size(), 3u * 800u - 40u);
    // Once quiet for a minute, all of it is there again.
    clock.now += 60;
    EXPECT_EQ(budget.available(), 40);
    EXPECT_DOUBLE_EQ(budget.wait(), 0.0);
}

}  // namespace
