#pragma once
// The fixture the bot's test groups share: the bot in this process against the fake Feishu platform,
// with scripted engines found on PATH, and what reads its cards and presses back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bot_replies.h"
#include "bot_texts.h"
#include "fake_engine.h"
#include "fake_feishu.h"
#include "feishu_bot.h"
#include "feishu_ws.h"
#include "test_support.h"

namespace bot_test {

using bot::FeishuDownloadBot;
using feishu::MessageEvent;
using settings_manager::Json;

// Base64 of "fake-secret", the stored form the fake's credentials take without a keyring.
inline const std::string STORED_SECRET = "ZmFrZS1zZWNyZXQ=";

inline QString text(const char* utf8) { return QString::fromUtf8(utf8); }

class BotTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fake_ = new fakes::FakeFeishu;
        fake_->export_environment();
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }

    void SetUp() override {
        home_ = std::make_unique<test_support::IsolatedHome>();
        folder_ = QDir(home_->home()).filePath(QStringLiteral("videos"));
        bin_ = scratch_.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin_);
        runs_log_ = scratch_.filePath(QStringLiteral("runs.log"));
        old_path_ = qgetenv("PATH");
        qputenv("PATH", bin_.toUtf8() + ':' + old_path_);
    }
    void TearDown() override {
        qputenv("PATH", old_path_);
        home_.reset();
    }

    // A scripted engine as "yt-dlp" on PATH. The script body runs once for each link after "--", in a
    // subshell of its own, after the line that names the link, as the engine takes one link after the
    // other; it sees $link and $out (the bot's folder). Every run appends its arguments to the runs log.
    void engine(const QString& body) {
        const QString script =
            QStringLiteral(
                "#!/bin/bash\nexport PATH=/usr/bin:/bin\n"
                // Recent enough to be taken from PATH; the lookup's run is not logged.
                "[ \"$*\" = --version ] && { echo 2025.06.30; exit 0; }\n"
                "line=$(printf '%s\\x1f' \"$@\")\necho \"$line\" >> %1\n"
                "out=%2\ncode=0; seen=\nfor a; do\nif [ -n \"$seen\" ]; then link=$a; "
                "echo \"__TVL_START__:\\\"$link\\\"\"; (\n")
                .arg(QString::fromUtf8(fakes::shell_quote(runs_log_)),
                     QString::fromUtf8(fakes::shell_quote(folder_))) +
            body + QStringLiteral("\n) || code=1; fi\n[ \"$a\" = -- ] && seen=1\ndone\nexit $code\n");
        fakes::write_executable(QDir(bin_).filePath(QStringLiteral("yt-dlp")), script.toUtf8());
    }
    QList<QStringList> runs() const { return engine_runs(runs_log_); }

    Json config(const Json& extra = Json::object()) const {
        Json c = {{"app_id", fakes::FakeFeishu::app_id().toStdString()},
                  {"app_secret", STORED_SECRET},
                  {"download_dir", folder_.toStdString()},
                  {"iphone_compatible", false}};
        for (const auto& [key, value] : extra.items()) c[key] = value;
        return c;
    }
    // Answering on live cards through the platform client when `cards`, else in text.
    std::unique_ptr<FeishuDownloadBot> bot(const Json& extra = Json::object(), bool cards = false) const {
        auto made = std::make_unique<FeishuDownloadBot>(config(extra));
        made->replies().set_card_transport(cards ? made->replies().platform_cards() : bot::CardTransport{});
        return made;
    }

    static QString new_chat() {
        static int count = 0;
        return QStringLiteral("oc_bot_test_%1").arg(++count);
    }
    static MessageEvent message(const QString& chat, const QString& text_content, const QString& sender = {},
                                const QString& id = {}) {
        static int count = 0;
        MessageEvent e;
        e.message_id = id.isEmpty() ? QStringLiteral("om_%1").arg(++count) : id;
        e.chat_id = chat;
        e.message_type = QStringLiteral("text");
        e.content =
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("text"), text_content}}).toJson());
        e.sender_type = QStringLiteral("user");
        e.sender_open_id = sender.isEmpty() ? QStringLiteral("ou_a") : sender;
        return e;
    }
    // A file of `size` bytes in the bot's folder (sparse, so large sizes cost nothing).
    QString file_in_folder(const QString& name, qint64 size) const {
        QDir().mkpath(folder_);
        QFile file(QDir(folder_).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size);
        return file.fileName();
    }
    // Replies of a chat once no more have come for a while (for cases that must stay silent).
    QStringList settled_replies(const QString& chat) {
        QThread::msleep(400);
        return bot_test::replies(*fake_, chat);
    }

    static inline fakes::FakeFeishu* fake_ = nullptr;
    std::unique_ptr<test_support::IsolatedHome> home_;
    QTemporaryDir scratch_;
    QString folder_, bin_, runs_log_;
    QByteArray old_path_;
};

inline bool buttons_absent(const QJsonObject& card) {
    for (const QJsonValue& element : card[QStringLiteral("elements")].toArray()) {
        if (element[QStringLiteral("tag")].toString() == QStringLiteral("action")) return false;
    }
    return true;
}

inline bool alive(const QString& pid) { return QFileInfo::exists(QStringLiteral("/proc/") + pid); }

inline QStringList lines_of(const QString& path) {
    return QString::fromUtf8(test_support::read_file(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Stands in for the platform's card calls until the client speaks them: every version of every
// card, with the time it arrived.
struct CardRecorder {
    struct Version {
        double at;
        QJsonObject card;
    };
    std::mutex mutex;
    std::map<QString, std::vector<Version>> cards;  // message id → versions
    std::map<QString, QString> chat_of;
    bool refuse = false;

    static double now() {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    bot::CardTransport transport() {
        return {[this](const QString& chat_id, const QJsonObject& card) {
                    std::lock_guard lock(mutex);
                    if (refuse) return QString();
                    const QString id = QStringLiteral("om_card_%1").arg(cards.size() + 1);
                    cards[id].push_back({now(), card});
                    chat_of[id] = chat_id;
                    return id;
                },
                [this](const QString& message_id, const QJsonObject& card) {
                    std::lock_guard lock(mutex);
                    if (!cards.contains(message_id)) return bot::CardUpdateResult::Refused;
                    cards[message_id].push_back({now(), card});
                    return bot::CardUpdateResult::Done;
                }};
    }
    // The message id of the chat's card.
    QString card_in(const QString& chat) {
        std::lock_guard lock(mutex);
        for (const auto& [id, in] : chat_of) {
            if (in == chat) return id;
        }
        return {};
    }
    std::vector<Version> versions_in(const QString& chat) {
        std::lock_guard lock(mutex);
        for (const auto& [id, versions] : cards) {
            if (chat_of[id] == chat) return versions;
        }
        return {};
    }
    // Waits until the chat's card has a version whose title is `title`.
    std::vector<Version> wait_title(const QString& chat, const QString& title) {
        std::vector<Version> got;
        test_support::wait_until(
            [&] {
                got = versions_in(chat);
                return !got.empty() && title_of(got.back().card) == title;
            },
            30000);
        return got;
    }
    static QString title_of(const QJsonObject& card) {
        return card[QStringLiteral("header")][QStringLiteral("title")][QStringLiteral("content")].toString();
    }
    static QStringList rows_of(const QJsonObject& card) {
        QStringList rows;
        for (const QJsonValue& element : card[QStringLiteral("elements")].toArray()) {
            if (element[QStringLiteral("tag")].toString() == QStringLiteral("div"))
                rows << element[QStringLiteral("text")][QStringLiteral("content")].toString();
        }
        return rows;
    }
};

inline QJsonObject ack_of(fakes::FakeFeishu& fake, const QString& frame_id) {
    QJsonObject found;
    fake.wait_until(
        [&](const QJsonObject& requests) {
            for (const QJsonValue& ack : requests[QStringLiteral("acks")].toArray()) {
                if (ack[QStringLiteral("message_id")].toString() == frame_id) found = ack.toObject();
            }
            return !found.isEmpty();
        },
        10000);
    return found;
}

}  // namespace bot_test
