// How fast the worker acknowledges links, and its memory: `tovalo --feishu-worker` against a Feishu
// platform served from this process (bench_platform.h) with a scripted engine on PATH. The latency
// of a message is the time from the platform sending its event to the platform receiving the
// acknowledgement, both on the platform's clock.
// Then a burst of 200 messages (memory while they wait, their acknowledgements), and twenty real
// downloads of local clips queued at once (the real engine, behind a wrapper that points each link at
// a local server): the memory of the worker and all its children together, and the time to finish.
// Last, the live card: from each progress line of an engine to the first card update that shows it
// reaching the platform, and the updates while the engine goes quiet.
//   build/bench/bot/bot_bench [rounds]   (a Release build; run by hand on a quiet machine)
//   build/bench/bot/bot_bench --queued   (only 300 messages of five links queued against the app-wide
//                                         limit of card updates: acknowledgement latency, refusals)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "bench_platform.h"
#include "clips.h"
#include "fake_engine.h"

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

// Resident memory in MiB of a process and every process below it.
double tree_rss_mib(qint64 root) {
    std::map<qint64, qint64> parent_of;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1) parent_of[pid] = fields[1].toLongLong();
    }
    double total = 0;
    for (const auto& [pid, parent] : parent_of) {
        for (qint64 up = pid; up > 1; up = parent_of.contains(up) ? parent_of[up] : 0) {
            if (up == root) {
                total += rss_mib(pid);
                break;
            }
        }
    }
    return total;
}

// chat id -> the time the platform received that chat's acknowledgement: its live card, or the
// acknowledgement's text where cards are refused.
std::map<QString, double> ack_times(const bench::Record& record) {
    std::map<QString, double> out;
    for (const bench::SentMessage& message : record.messages) {
        const QString text = QJsonDocument::fromJson(message.content.toUtf8())
                                 .object()
                                 .value(QStringLiteral("text"))
                                 .toString();
        if (text.startsWith(ACK_PREFIX) || message.msg_type == QStringLiteral("interactive"))
            out.emplace(message.chat_id, message.time);
    }
    return out;
}

// Messages that have ended: a summary text, or a card that no longer offers its cancel button.
int summaries(const bench::Record& record) {
    int n = 0;
    for (const bench::SentMessage& message : record.messages) {
        if (message.msg_type == QStringLiteral("text") &&
            message.content.contains(QStringLiteral("任务结束")))
            ++n;
    }
    for (const bench::Card& card : record.cards) {
        const QJsonArray elements = QJsonDocument::fromJson(card.versions.last().toUtf8())
                                        .object()
                                        .value(QStringLiteral("elements"))
                                        .toArray();
        if (std::none_of(elements.begin(), elements.end(), [](const QJsonValue& element) {
                return element.toObject().value(QStringLiteral("tag")).toString() == QStringLiteral("action");
            }))
            ++n;
    }
    return n;
}

// Pushes one message per chat, all at once from their own threads; chat id -> when it was sent.
std::map<QString, double> push_together(bench::BenchPlatform& platform, const QStringList& chats,
                                        const QString& link) {
    std::vector<double> sent(size_t(chats.size()));
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < chats.size(); ++i) {
        threads.emplace_back([&, i] {
            sent[size_t(i)] = platform.push_message(chats[i], link + QStringLiteral("?n=") + chats[i]);
        });
    }
    for (std::thread& t : threads) t.join();
    std::map<QString, double> out;
    for (qsizetype i = 0; i < chats.size(); ++i) out[chats[i]] = sent[size_t(i)];
    return out;
}

bool all_acknowledged(const std::map<QString, double>& sent, const std::map<QString, double>& acks) {
    return std::all_of(sent.begin(), sent.end(), [&](const auto& s) { return acks.contains(s.first); });
}

// Latencies in ms of the given chats once all of them are acknowledged.
std::vector<double> latencies(bench::BenchPlatform& platform, const std::map<QString, double>& sent) {
    std::map<QString, double> acks;
    platform.wait_until(
        [&](const bench::Record& record) {
            acks = ack_times(record);
            return all_acknowledged(sent, acks);
        },
        30000);
    std::vector<double> out;
    for (const auto& [chat, at] : sent) {
        if (acks.contains(chat)) out.push_back((acks[chat] - at) * 1000.0);
    }
    return out;
}

void print_timeline(const bench::Record& record, const std::map<QString, double>& sent) {
    double first = std::numeric_limits<double>::max();
    for (const auto& [chat, at] : sent) first = std::min(first, at);
    std::map<QString, double> frame_acks;
    for (const bench::FrameAck& ack : record.frame_acks) frame_acks.emplace(ack.chat_id, ack.time);
    const std::map<QString, double> acks = ack_times(record);
    std::vector<std::tuple<double, double, double>> rows;
    for (const auto& [chat, at] : sent)
        rows.emplace_back((at - first) * 1000, (frame_acks[chat] - first) * 1000,
                          (acks.at(chat) - first) * 1000);
    std::sort(rows.begin(), rows.end());
    for (const auto& [event, frame_ack, card] : rows)
        std::printf("  event %7.2f  frame ack %7.2f  card %7.2f\n", event, frame_ack, card);
    std::printf("\n");
}

void print(const char* name, const std::vector<double>& v, const char* unit) {
    const Stats s = stats(v);
    std::printf("%-44s n=%-4zu min %8.2f  median %8.2f  max %8.2f %s\n", name, v.size(), s.min, s.median,
                s.max, unit);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void print_distribution(const char* name, const std::vector<double>& v) {
    std::printf("%-44s n=%-4zu median %8.2f  p99 %8.2f  max %8.2f ms\n", name, v.size(), percentile(v, 0.5),
                percentile(v, 0.99), percentile(v, 1.0));
}

// Chats whose message has ended: a summary text, or a card without its cancel button.
std::set<QString> ended_chats(const bench::Record& record) {
    std::set<QString> out;
    for (const bench::SentMessage& message : record.messages) {
        if (message.msg_type == QStringLiteral("text") &&
            message.content.contains(QStringLiteral("任务结束")))
            out.insert(message.chat_id);
    }
    for (const bench::Card& card : record.cards) {
        if (!card.versions.last().contains(QStringLiteral("\"tag\":\"action\""))) out.insert(card.chat_id);
    }
    return out;
}

// Three hundred messages of five links each, pushed at once against the app-wide update limit, and
// single messages pushed while they wait: how soon each is acknowledged, what the platform refused,
// and whether every message ends with its outcome in its chat.
int run_queued(bench::BenchPlatform& fake, const std::function<QStringList(int)>& chats) {
    const QStringList burst = chats(300);
    std::map<QString, double> sent;
    QElapsedTimer clock;
    clock.start();
    for (int part = 0; part < 10; ++part) {
        std::vector<std::thread> threads;
        std::vector<double> at(30);
        for (int i = 0; i < 30; ++i) {
            threads.emplace_back([&, part, i] {
                const QString chat = burst[part * 30 + i];
                QStringList links;
                for (int k = 1; k <= 5; ++k)
                    links << QStringLiteral("https://www.youtube.com/watch?v=%1_%2").arg(chat).arg(k);
                at[size_t(i)] = fake.push_message(chat, links.join(QLatin1Char(' ')));
            });
        }
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < 30; ++i) sent[burst[part * 30 + i]] = at[size_t(i)];
    }
    const std::vector<double> burst_latency = latencies(fake, sent);
    // While the three hundred wait: one new message every half second.
    std::vector<double> probe_latency;
    std::map<QString, double> probes;
    for (int i = 0; i < 20; ++i) {
        const auto one =
            push_together(fake, chats(1), QStringLiteral("https://www.youtube.com/watch?v=probe"));
        probes.insert(one.begin(), one.end());
        const std::vector<double> l = latencies(fake, one);
        probe_latency.insert(probe_latency.end(), l.begin(), l.end());
        QThread::msleep(500);
    }
    sent.insert(probes.begin(), probes.end());
    fake.wait_until(
        [&](const bench::Record& record) {
            const std::set<QString> ended = ended_chats(record);
            return std::all_of(sent.begin(), sent.end(),
                               [&](const auto& s) { return ended.contains(s.first); });
        },
        900000);
    const double seconds = double(clock.elapsed()) / 1000.0;
    const bench::Record record = fake.record();
    const std::set<QString> ended = ended_chats(record);
    int app_limited = 0, per_card = 0, peak_second = 0;
    std::deque<double> window;
    for (const bench::CardUpdate& update : record.updates) {
        if (update.app_limited)
            ++app_limited;
        else if (update.refused)
            ++per_card;
        window.push_back(update.time);
        while (update.time - window.front() >= 1.0) window.pop_front();
        peak_second = std::max(peak_second, int(window.size()));
    }
    std::printf("300 messages x 5 links queued, app-wide limit 50/s and 1,000/min enforced\n");
    print_distribution("ack latency, the 300 pushed at once", burst_latency);
    print_distribution("ack latency, one message while they wait", probe_latency);
    std::printf(
        "card updates: %zu in %.0f s, most in one second %d, refused by the app limit %d, "
        "by the per-card limit %d\n",
        record.updates.size(), seconds, peak_second, app_limited, per_card);
    std::printf("messages ended with their outcome in the chat: %zu of %zu\n",
                size_t(std::count_if(sent.begin(), sent.end(),
                                     [&](const auto& s) { return ended.contains(s.first); })),
                sent.size());
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // --trace: each round of twenty as a timeline (ms after the first event went out: event, frame
    // acknowledgement, card), and nothing after that part.
    const bool trace = argc > 1 && qstrcmp(argv[argc - 1], "--trace") == 0;
    // --queued: only three hundred messages of five links queued at once against the app-wide limit of
    // card updates, with a short failing engine.
    const bool queued = argc > 1 && qstrcmp(argv[argc - 1], "--queued") == 0;
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    QTemporaryDir dir;
    const auto path = [&](const char* p) { return dir.filePath(QString::fromLatin1(p)); };
    for (const char* d : {"home", "data", "config", "bin", "videos"})
        QDir(dir.path()).mkpath(QString::fromLatin1(d));

    // The engine fails after a pause: long enough for twenty messages to be in flight together.
    fakes::write_executable(
        path("bin/yt-dlp"),
        queued ? "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2025.06.30; exit 0; }\nsleep 0.1\n"
                 "echo 'ERROR: [generic] no video here' >&2\nexit 1\n"
               : "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2025.06.30; exit 0; }\nsleep 2\n"
                 "echo 'ERROR: [generic] no video here' >&2\nexit 1\n");
    bench::BenchPlatform fake;
    QFile config(path("config/feishu.json"));
    config.open(QIODevice::WriteOnly);
    config.write(
        QStringLiteral("{\"app_id\": \"%1\", \"app_secret\": \"ZmFrZS1zZWNyZXQ=\", \"download_dir\": \"%2\", "
                       "\"iphone_compatible\": false}")
            .arg(bench::BenchPlatform::app_id(), path("videos"))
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
    if (!worker.waitForStarted() ||
        !fake.wait_until([](const bench::Record& r) { return r.open_sockets == 1; })) {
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
    if (queued) {
        const int status = run_queued(fake, chats);
        worker.kill();
        worker.waitForFinished();
        return status;
    }
    int expected_summaries = 1;

    std::vector<double> one, together, in_flight;
    for (int r = 0; r < rounds * 4; ++r) {
        const std::vector<double> l = latencies(fake, push_together(fake, chats(1), link));
        one.insert(one.end(), l.begin(), l.end());
    }
    expected_summaries += rounds * 4;
    fake.wait_until([&](const bench::Record& r) { return summaries(r) >= expected_summaries; }, 60000);
    QThread::msleep(500);
    idle.push_back(rss_mib(pid));

    for (int r = 0; r < rounds; ++r) {
        const std::map<QString, double> sent = push_together(fake, chats(TOGETHER), link);
        const std::vector<double> l = latencies(fake, sent);
        together.insert(together.end(), l.begin(), l.end());
        if (trace) print_timeline(fake.record(), sent);
        expected_summaries += TOGETHER;
        double peak = 0;
        while (summaries(fake.record()) < expected_summaries) {
            peak = std::max(peak, rss_mib(pid));
            QThread::msleep(50);
        }
        in_flight.push_back(peak);
    }
    QThread::msleep(1000);
    idle.push_back(rss_mib(pid));
    if (trace) {
        print("ack latency, twenty messages together", together, "ms");
        worker.kill();
        worker.waitForFinished();
        return 0;
    }

    // Two hundred messages pushed within a second: they wait in the queue behind three engines.
    const double idle_before_burst = rss_mib(pid);
    std::vector<double> burst_peak;
    std::vector<double> burst_latency;
    {
        const QStringList burst = chats(200);
        std::map<QString, double> sent;
        for (int part = 0; part < 10; ++part) {
            const auto some = push_together(fake, burst.mid(part * 20, 20), link);
            sent.insert(some.begin(), some.end());
        }
        double peak = 0;
        std::map<QString, double> acks;
        fake.wait_until(
            [&](const bench::Record& record) {
                peak = std::max(peak, rss_mib(pid));
                acks = ack_times(record);
                return all_acknowledged(sent, acks);
            },
            60000);
        for (const auto& [chat, at] : sent) {
            if (acks.contains(chat)) burst_latency.push_back((acks[chat] - at) * 1000.0);
        }
        expected_summaries += 200;
        while (summaries(fake.record()) < expected_summaries) {
            peak = std::max(peak, rss_mib(pid));
            QThread::msleep(100);
        }
        burst_peak.push_back(peak - idle_before_burst);
    }

    // Twenty real downloads of local clips, queued at once.
    QDir(dir.path()).mkpath(QStringLiteral("clips"));
    test_support::make_clip(path("clips/clip.webm"), test_support::VP9_OPUS, QStringLiteral("640x360"),
                            QStringLiteral("10"));
    // A clip of its own for each chat, so that no two downloads name the same file.
    const QStringList real_chats = chats(TOGETHER);
    for (const QString& chat : real_chats)
        QFile::copy(path("clips/clip.webm"),
                    path("clips") + QStringLiteral("/clip_%1.webm").arg(chat.section(QLatin1Char('_'), -1)));
    test_support::ClipServer server(path("clips"));
    const QString real_engine = QStringLiteral("/usr/bin/yt-dlp");
    // The supported hosts cannot be reached from here: the wrapper swaps the link for the local clip and
    // hands everything else to the real engine unchanged.
    fakes::write_executable(
        path("bin/yt-dlp"),
        QStringLiteral("#!/bin/sh\n[ \"$1\" = --version ] && exec %1 --version\n"
                       "n=$#; i=0; for a; do i=$((i+1)); if [ $i -eq $n ]; then "
                       "set -- \"$@\" \"%2/clip_${a##*_}.webm\"; else set -- \"$@\" \"$a\"; fi; shift; done\n"
                       "exec %1 \"$@\"\n")
            .arg(real_engine, server.url(QString()).chopped(1))
            .toUtf8());
    QElapsedTimer real_clock;
    real_clock.start();
    push_together(fake, real_chats, QStringLiteral("https://www.youtube.com/watch?v=real"));
    expected_summaries += TOGETHER;
    double real_peak = 0;
    while (summaries(fake.record()) < expected_summaries && real_clock.elapsed() < 600000) {
        real_peak = std::max(real_peak, tree_rss_mib(pid));
        QThread::msleep(50);
    }
    const double real_seconds = double(real_clock.elapsed()) / 1000.0;

    // The card: progress every half second for 8 s (when each line went out noted on the same clock
    // as the fake's), then 8 s without a line, then a failure.
    const QString marks = path("progress.log");
    fakes::write_executable(
        path("bin/yt-dlp"),
        QStringLiteral("#!/bin/sh\n[ \"$1\" = --version ] && exec %1 --version\n"
                       "for i in $(seq 1 16); do echo \"__TVL_PROGRESS__: ${i}.0%|1.00MiB/s|00:30\"; "
                       "date +%s.%N >> %2; sleep 0.5; done\n"
                       "date +%s.%N >> %2; sleep 8; echo 'ERROR: [generic] no video here' >&2; exit 1\n")
            .arg(real_engine, marks)
            .toUtf8());
    const QString card_chat = chats(1).first();
    push_together(fake, {card_chat}, QStringLiteral("https://www.youtube.com/watch?v=card"));
    ++expected_summaries;
    fake.wait_until([&](const bench::Record& r) { return summaries(r) >= expected_summaries; }, 60000);
    std::vector<double> emitted;
    QFile marks_file(marks);
    if (marks_file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : marks_file.readAll().split('\n'))
            if (!line.isEmpty()) emitted.push_back(line.toDouble());
    }
    const bench::Record record = fake.record();
    QString card_id;
    for (const bench::Card& card : record.cards) {
        if (card.chat_id == card_chat) card_id = card.message_id;
    }
    // (time, percent shown) of every accepted update of the card.
    std::vector<std::pair<double, double>> shown;
    static const QRegularExpression percent_shown(QStringLiteral("下载中 ([\\d.]+)%"));
    for (const bench::CardUpdate& update : record.updates) {
        if (update.message_id != card_id || update.refused) continue;
        const QRegularExpressionMatch match = percent_shown.match(update.content);
        shown.emplace_back(update.time, match.hasMatch() ? match.captured(1).toDouble() : 100.0);
    }
    std::vector<double> update_delay;
    for (std::size_t i = 0; i + 1 < emitted.size(); ++i) {
        double first = 0;
        for (const auto& [at, percent] : shown) {
            if (at >= emitted[i] && percent >= double(i + 1)) {
                first = at;
                break;
            }
        }
        if (first > 0) update_delay.push_back((first - emitted[i]) * 1000.0);
    }
    double quiet_updates = 0;
    if (!emitted.empty()) {
        for (const auto& [at, percent] : shown)
            if (at > emitted.back() + 2.5 && at < emitted.back() + 7.5) ++quiet_updates;
    }

    std::printf("worker: %s, %d rounds\n", TOVALO_EXECUTABLE, rounds);
    print("ack latency, one message", one, "ms");
    print("ack latency, twenty messages together", together, "ms");
    print("resident memory, idle", idle, "MiB");
    print("resident memory, twenty in flight (peak)", in_flight, "MiB");
    print("ack latency, 200 messages in a burst", burst_latency, "ms");
    print("memory above idle while 200 wait (peak)", burst_peak, "MiB");
    print("twenty real downloads: worker+engines (peak)", {real_peak}, "MiB");
    print("twenty real downloads: time to the last summary", {real_seconds}, "s");
    std::printf("card updates: %zu progress lines, %zu accepted updates\n",
                emitted.empty() ? 0 : emitted.size() - 1, shown.size());
    print("card: progress line to the update showing it", update_delay, "ms");
    print("card: updates while nothing changes (5 s)", {quiet_updates}, "");
    worker.kill();
    worker.waitForFinished();
    return 0;
}
