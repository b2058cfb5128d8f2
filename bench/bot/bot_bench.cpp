// How fast the worker acknowledges links, and its memory: `tovalo --feishu-worker` against the fake
// Feishu platform with a scripted engine on PATH. The latency of a message is the time from the
// platform sending its event to the platform receiving the acknowledgement, both on the fake's clock.
//   build/bench/bot/bot_bench [rounds]   (a Release build; run by hand on a quiet machine)
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "fake_engine.h"
#include "fake_feishu.h"

namespace {

const QString ACK_PREFIX = QStringLiteral("已收到 ");
constexpr int TOGETHER = 20;

struct Stats {
    double min = 0, median = 0, max = 0;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v.front(), v[v.size() / 2], v.back()};
}

// Resident memory of a process in MiB, from /proc.
double rss_mib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// chat id -> the time the platform received that chat's acknowledgement (fake's clock).
std::map<QString, double> ack_times(fakes::FakeFeishu& fake) {
    std::map<QString, double> out;
    for (const QJsonValue& value : fake.messages()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject body = entry.value(QStringLiteral("body")).toObject();
        const QString text =
            QJsonDocument::fromJson(body.value(QStringLiteral("content")).toString().toUtf8())
                .object()
                .value(QStringLiteral("text"))
                .toString();
        if (text.startsWith(ACK_PREFIX))
            out.emplace(body.value(QStringLiteral("receive_id")).toString(),
                        entry.value(QStringLiteral("time")).toDouble());
    }
    return out;
}

int summaries(fakes::FakeFeishu& fake) {
    int n = 0;
    for (const QJsonValue& value : fake.messages()) {
        if (value.toObject().value(QStringLiteral("raw")).toString().contains(QStringLiteral("任务结束")))
            ++n;
    }
    return n;
}

// Pushes one message per chat, all at once from their own threads; chat id -> when it was sent.
std::map<QString, double> push_together(fakes::FakeFeishu& fake, const QStringList& chats,
                                        const QString& link) {
    std::vector<double> sent(size_t(chats.size()));
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < chats.size(); ++i) {
        threads.emplace_back([&, i] {
            const QJsonObject answer =
                fake.push_message({{QStringLiteral("chat_id"), chats[i]},
                                   {QStringLiteral("text"), link + QStringLiteral("?n=") + chats[i]}});
            sent[size_t(i)] = answer.value(QStringLiteral("sent_at")).toDouble();
        });
    }
    for (std::thread& t : threads) t.join();
    std::map<QString, double> out;
    for (qsizetype i = 0; i < chats.size(); ++i) out[chats[i]] = sent[size_t(i)];
    return out;
}

// Latencies in ms of the given chats once all of them are acknowledged.
std::vector<double> latencies(fakes::FakeFeishu& fake, const std::map<QString, double>& sent) {
    std::map<QString, double> acks;
    fake.wait_until(
        [&](const QJsonObject&) {
            acks = ack_times(fake);
            return std::all_of(sent.begin(), sent.end(),
                               [&](const auto& s) { return acks.contains(s.first); });
        },
        30000);
    std::vector<double> out;
    for (const auto& [chat, at] : sent) {
        if (acks.contains(chat)) out.push_back((acks[chat] - at) * 1000.0);
    }
    return out;
}

void print(const char* name, const std::vector<double>& v, const char* unit) {
    const Stats s = stats(v);
    std::printf("%-44s n=%-4zu min %8.2f  median %8.2f  max %8.2f %s\n", name, v.size(), s.min, s.median,
                s.max, unit);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    QTemporaryDir dir;
    const auto path = [&](const char* p) { return dir.filePath(QString::fromLatin1(p)); };
    for (const char* d : {"home", "data", "config", "bin", "videos"})
        QDir(dir.path()).mkpath(QString::fromLatin1(d));

    // The engine fails after a pause: long enough for twenty messages to be in flight together.
    fakes::write_executable(path("bin/yt-dlp"),
                            "#!/bin/sh\nsleep 2\necho 'ERROR: [generic] no video here' >&2\nexit 1\n");
    fakes::FakeFeishu fake;
    QFile config(path("config/feishu.json"));
    config.open(QIODevice::WriteOnly);
    config.write(
        QStringLiteral("{\"app_id\": \"%1\", \"app_secret\": \"ZmFrZS1zZWNyZXQ=\", \"download_dir\": \"%2\", "
                       "\"iphone_compatible\": false}")
            .arg(fakes::FakeFeishu::app_id(), path("videos"))
            .toUtf8());
    config.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TOVALO_PARENT_PID"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    env.insert(QStringLiteral("PATH"), path("bin") + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("TOVALO_FEISHU_DOMAIN"), fake.domain());
    QProcess worker;
    worker.setProcessEnvironment(env);
    worker.setStandardOutputFile(QProcess::nullDevice());
    worker.start(QStringLiteral(TOVALO_EXECUTABLE),
                 {QStringLiteral("--feishu-worker"), path("config/feishu.json")});
    if (!worker.waitForStarted() || !fake.wait_until([](const QJsonObject& r) {
            return r.value(QStringLiteral("open_sockets")).toInt() == 1;
        })) {
        std::fprintf(stderr, "the worker did not connect\n");
        return 1;
    }
    const qint64 pid = worker.processId();
    QThread::msleep(1000);
    std::vector<double> idle{rss_mib(pid)};

    const QString link = QStringLiteral("https://www.youtube.com/watch?v=bench");
    int chat_count = 0;
    const auto chats = [&](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) out << QStringLiteral("oc_bench_%1").arg(++chat_count);
        return out;
    };
    // Warm-up: the first message also fetches the token.
    latencies(fake, push_together(fake, chats(1), link));
    int expected_summaries = 1;

    std::vector<double> one, together, in_flight;
    for (int r = 0; r < rounds * 4; ++r) {
        const std::vector<double> l = latencies(fake, push_together(fake, chats(1), link));
        one.insert(one.end(), l.begin(), l.end());
    }
    expected_summaries += rounds * 4;
    fake.wait_until([&](const QJsonObject&) { return summaries(fake) >= expected_summaries; }, 60000);
    QThread::msleep(500);
    idle.push_back(rss_mib(pid));

    for (int r = 0; r < rounds; ++r) {
        const std::vector<double> l = latencies(fake, push_together(fake, chats(TOGETHER), link));
        together.insert(together.end(), l.begin(), l.end());
        expected_summaries += TOGETHER;
        double peak = 0;
        while (summaries(fake) < expected_summaries) {
            peak = std::max(peak, rss_mib(pid));
            QThread::msleep(50);
        }
        in_flight.push_back(peak);
    }
    QThread::msleep(1000);
    idle.push_back(rss_mib(pid));

    std::printf("worker: %s, %d rounds\n", TOVALO_EXECUTABLE, rounds);
    print("ack latency, one message", one, "ms");
    print("ack latency, twenty messages together", together, "ms");
    print("resident memory, idle", idle, "MiB");
    print("resident memory, twenty in flight (peak)", in_flight, "MiB");
    worker.kill();
    worker.waitForFinished();
    return 0;
}
