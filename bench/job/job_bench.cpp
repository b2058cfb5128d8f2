// Where the time of a download goes: the per-link job and the list with the real engine, against the
// bare engine command over the same links.
// Prints medians over the rounds; run by hand on an otherwise quiet machine.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clips.h"
#include "download_list.h"
#include "engine_command.h"
#include "engine_manager.h"
#include "engine_output.h"
#include "link_job.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "settings_manager.h"
#include "words.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The installed yt-dlp padded past the size test, as an engine file at `path`.
void write_padded_system_engine(const QString& path) {
    const QString source = platform_utils::find_executable(QStringLiteral("yt-dlp"));
    QFile in(source);
    in.open(QIODevice::ReadOnly);
    QByteArray data = in.readAll();
    data.append("\n#");
    data.append(QByteArray(5'000'000, 'x'));
    data.append("\n");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(data);
    out.close();
    platform_utils::ensure_executable(path);
}

// A managed engine made from the installed yt-dlp with a matching record, as an older release
// left it (no remembered versions).
void install_managed_copy_of_system_engine() {
    write_padded_system_engine(engine_manager::engine_path());
    settings_manager::Json meta = settings_manager::Json::object();
    meta["asset"] = "yt-dlp";
    meta["version"] = "bench";
    meta["sha256"] = engine_manager::file_sha256(engine_manager::engine_path()).toStdString();
    meta["last_checked"] = 0.0;
    settings_manager::replace_file_atomically(
        engine_manager::engine_meta_path(),
        QDir(engine_manager::engine_dir()).filePath(QStringLiteral("engine-meta.tmp")),
        settings_manager::dump_json(meta));
}

struct Round {
    double total = 0, lookup = 0, engine = 0, convert = 0;
};

// The links one after another, each as its own per-link job.
Round link_round(const QStringList& urls, bool iphone) {
    QTemporaryDir out;
    Round r;
    QElapsedTimer lookup_timer, convert_timer;
    download::LinkEnvironment environment;
    environment.engine_prefix = [&] {
        lookup_timer.start();
        QStringList prefix = engine_manager::find_or_install_engine();
        r.lookup += lookup_timer.nsecsElapsed() / 1e6;
        return prefix;
    };
    environment.ffmpeg_dir = media_compat::ffmpeg_location();
    environment.force_update = [] { return false; };
    environment.convert = [&](const QString& path, const std::atomic<bool>* stop) {
        convert_timer.start();
        QString result = media_compat::make_iphone_compatible(path, {}, stop);
        r.convert += convert_timer.nsecsElapsed() / 1e6;
        return result;
    };
    download::DownloadRequest request;
    request.options.folder = out.path();
    request.options.iphone_compatible = iphone;
    request.options.phone_formats_first = iphone;
    QElapsedTimer total;
    total.start();
    for (const QString& url : urls) {
        request.link = url;
        JobControl job(1);
        download::run_link(request, job, environment, {});
    }
    r.total = total.nsecsElapsed() / 1e6;
    r.engine = r.total - r.lookup - r.convert;
    return r;
}

// The links as the window's list runs them: two engine runs at once, the UI thread's event loop taking
// the reports, and either waiting links sharing runs or (`per_link`) one engine run per link, as the
// list did before runs were shared. The engine is found as the window finds it.
download::ListSummary list_round(const QStringList& urls, bool iphone, bool per_link = false) {
    QTemporaryDir out;
    download::LinkEnvironment environment;
    environment.engine_prefix = [] { return engine_manager::find_or_install_engine(); };
    environment.ffmpeg_dir = media_compat::ffmpeg_location();
    environment.force_update = [] { return false; };
    environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
        return media_compat::make_iphone_compatible(path, {}, stop);
    };
    std::unique_ptr<download::DownloadList> list;
    if (per_link) {
        list = std::make_unique<download::DownloadList>([&](const download::DownloadRequest& request,
                                                            JobControl& job,
                                                            const download::LinkReports& reports) {
            return download::run_link(request, job, environment, reports);
        });
    } else {
        list = std::make_unique<download::DownloadList>(
            download::JobQueue::SharedRunner([&](const download::SharedRun& run, JobControl& job) {
                download::run_shared(run, job, environment);
            }));
    }
    download::DownloadOptions options;
    options.folder = out.path();
    options.iphone_compatible = iphone;
    options.phone_formats_first = iphone;
    QEventLoop loop;
    QObject::connect(list.get(), &download::DownloadList::summary_changed, &loop, [&] {
        if (!list->busy()) loop.quit();
    });
    list->add(urls, options);
    if (list->busy()) loop.exec();
    return list->summary();
}

// The bare engine command; `engine` defaults to the yt-dlp on PATH.
double by_hand_round(const QStringList& urls, QString engine = {}) {
    QTemporaryDir out;
    if (engine.isEmpty()) engine = platform_utils::find_executable(QStringLiteral("yt-dlp"));
    download::DownloadRequest request{urls.first(), {}};
    request.options.folder = out.path();
    request.options.phone_formats_first = false;
    // One run over every link: the command of the first, the others after it.
    const QStringList command =
        download::engine_command({{engine}, media_compat::ffmpeg_location()}, request, false) + urls.mid(1);
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    p.waitForFinished(-1);
    p.readAll();
    return timer.nsecsElapsed() / 1e6;
}

// CPU seconds of this process and of its children that have ended (not counted on Windows).
double cpu_seconds() {
    double seconds = 0;
#ifndef _WIN32
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
#endif
    return seconds;
}

struct Cost {
    double wall = 0;  // seconds
    double cpu = 0;
};

Cost timed(const std::function<void()>& work) {
    const double cpu = cpu_seconds();
    QElapsedTimer timer;
    timer.start();
    work();
    return {double(timer.nsecsElapsed()) / 1e9, cpu_seconds() - cpu};
}

// 3, 10 and 30 one-second clips through the list, with shared runs and one run per link, against one
// bare engine run over the same links; medians over the rounds.
int sizes(int rounds) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QTemporaryDir clips;
    QStringList names;
    for (int i = 1; i <= 30; ++i) {
        names << QStringLiteral("clip%1.mp4").arg(i, 2, 10, QLatin1Char('0'));
        test_support::make_clip(clips.filePath(names.last()), test_support::H264_AAC);
    }
    test_support::ClipServer server(clips.path());
    std::printf(
        "links  bare run (wall s, cpu s) | list, shared runs (wall, cpu, ratios) | list, a run per link "
        "(wall, cpu, ratios); medians of %d\n",
        rounds);
    for (const int count : {3, 10, 30}) {
        QStringList urls;
        for (int i = 0; i < count; ++i) urls << server.url(names.at(i));
        std::vector<double> bare_wall, bare_cpu, shared_wall, shared_cpu, per_wall, per_cpu;
        for (int round = 0; round < rounds; ++round) {
            Cost cost = timed([&] { by_hand_round(urls); });
            bare_wall.push_back(cost.wall);
            bare_cpu.push_back(cost.cpu);
            download::ListSummary summary;
            cost = timed([&] { summary = list_round(urls, false); });
            if (summary.done != count) std::printf("  shared: only %d of %d saved\n", summary.done, count);
            shared_wall.push_back(cost.wall);
            shared_cpu.push_back(cost.cpu);
            cost = timed([&] { summary = list_round(urls, false, true); });
            if (summary.done != count) std::printf("  per link: only %d of %d saved\n", summary.done, count);
            per_wall.push_back(cost.wall);
            per_cpu.push_back(cost.cpu);
        }
        const double bw = median(bare_wall), bc = median(bare_cpu);
        std::printf("%5d  %6.2f %6.2f | %6.2f %6.2f  %5.2fx %5.2fx | %6.2f %6.2f  %5.2fx %5.2fx\n", count, bw,
                    bc, median(shared_wall), median(shared_cpu), median(shared_wall) / bw,
                    median(shared_cpu) / bc, median(per_wall), median(per_cpu), median(per_wall) / bw,
                    median(per_cpu) / bc);
        std::fflush(stdout);
    }
    return 0;
}

double process_start_ms() {
    std::vector<double> v;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(QStringLiteral("/bin/true"), {});
        p.waitForFinished(-1);
        v.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(v);
}

double parse_ns_per_line() {
    QByteArray output;
    for (int i = 0; i < 200000; ++i) {
        output += "__TVL_PROGRESS__: " + QByteArray::number(i % 1000 / 10.0, 'f', 1) + "%|1.50MiB/s|00:12\n";
        if (i % 50 == 0) output += "[download] Destination: /tmp/some/file name.webm\n";
    }
    QElapsedTimer t;
    t.start();
    download::LineSplitter splitter;
    int parsed = 0;
    for (qsizetype at = 0; at < output.size(); at += 65536) {
        for (const QString& line : splitter.feed(output.mid(at, 65536))) {
            if (download::parse_progress(line)) {
                ++parsed;
            } else {
                words::engine_line(line);
            }
        }
    }
    const double ns = static_cast<double>(t.nsecsElapsed()) / (200000 + 4000);
    std::printf("  (parsed %d progress lines)\n", parsed);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Material for timing whole processes: DIR/clips (serve it with
    // `python3 tests/support/clip_server.py DIR/clips`), DIR/managed (a data home with a managed
    // engine: XDG_DATA_HOME=DIR/managed) and DIR/download-engine (copy it to resources/ beside
    // job_bench for the shipped-copy situation).
    if (argc == 3 && qstrcmp(argv[1], "--prepare") == 0) {
        const QDir dir(QString::fromLocal8Bit(argv[2]));
        QDir().mkpath(dir.filePath(QStringLiteral("clips")));
        for (const QString& name : test_support::make_job_clips(dir.filePath(QStringLiteral("clips"))))
            std::printf("%s\n", qPrintable(name));
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("managed")).toUtf8());
        install_managed_copy_of_system_engine();
        write_padded_system_engine(dir.filePath(platform_utils::engine_filename()));
        return 0;
    }
    if (argc >= 2 && qstrcmp(argv[1], "--sizes") == 0)
        return sizes(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
    // One job as a whole process, for timing from outside against the bare engine command:
    //   job_bench --links URL... | job_bench --list URL... | job_bench --by-hand [--engine FILE] URL...
    // With a managed engine, compare against that same file by hand: a padded copy of yt-dlp starts
    // more slowly than the original, and that is the file's cost, not the job's.
    if (argc > 2 && (qstrcmp(argv[1], "--links") == 0 || qstrcmp(argv[1], "--list") == 0 ||
                     qstrcmp(argv[1], "--by-hand") == 0)) {
        int first = 2;
        QString engine;
        if (argc > 4 && qstrcmp(argv[2], "--engine") == 0) {
            engine = QString::fromLocal8Bit(argv[3]);
            first = 4;
        }
        QStringList urls;
        for (int i = first; i < argc; ++i) urls << QString::fromLocal8Bit(argv[i]);
        if (qstrcmp(argv[1], "--links") == 0) {
            link_round(urls, false);
        } else if (qstrcmp(argv[1], "--list") == 0) {
            const download::ListSummary summary = list_round(urls, false);
            std::printf("%d of %d saved, %d failed\n", summary.done, summary.total, summary.failed);
        } else {
            by_hand_round(urls, engine);
        }
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());

    QTemporaryDir clips;
    const QStringList names = test_support::make_job_clips(clips.path());
    test_support::ClipServer server(clips.path());
    QStringList urls;
    for (const QString& name : names) urls << server.url(name);

    std::printf("three local links, %d rounds, medians in ms\n", rounds);
    std::vector<double> hand;
    for (int i = 0; i < rounds; ++i) hand.push_back(by_hand_round(urls));
    std::printf("engine command by hand:                      %8.1f\n", median(hand));

    auto report = [&](const char* name, bool iphone) {
        std::vector<double> total, lookup, engine, convert;
        for (int i = 0; i < rounds; ++i) {
            const Round r = link_round(urls, iphone);
            total.push_back(r.total);
            lookup.push_back(r.lookup);
            engine.push_back(r.engine);
            convert.push_back(r.convert);
        }
        std::printf("%-45s %8.1f  (lookup %.1f, engine run + parsing %.1f, conversion %.1f)  ratio %.2f\n",
                    name, median(total), median(lookup), median(engine), median(convert),
                    median(total) / median(hand));
    };
    report("link jobs, engine on PATH, iPhone off:", false);
    report("link jobs, engine on PATH, iPhone on:", true);
    install_managed_copy_of_system_engine();
    report("link jobs, managed engine, iPhone off:", false);
    std::printf("process start (/bin/true):                   %8.2f\n", process_start_ms());
    std::printf("output parsing per line (ns):                %8.0f\n", parse_ns_per_line());
    return 0;
}
