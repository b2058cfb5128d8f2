// Shared engine runs: which link each line of a run's output belongs to, read from output the real
// engine printed, and the window's list over the real engine with several links in one run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include "clip_fixture.h"
#include "download_list.h"
#include "engine_command.h"
#include "engine_output.h"
#include "link_job.h"
#include "media_compat.h"
#include "platform_utils.h"
#include "shared_output.h"
#include "test_support.h"

using download::DownloadList;
using download::ItemState;

namespace {

QStringList fixture_lines(const QString& name) {
    const QString path = test_support::source_dir() + QStringLiteral("/tests/download/fixtures/") + name;
    return QString::fromUtf8(test_support::read_file(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What each link of a run got: its file's line or its error line, and any progress named for another.
struct Attributed {
    QStringList ends;
    QStringList misplaced;
};

Attributed attribute(const QStringList& links, const QStringList& lines) {
    download::RunCursor cursor(links);
    Attributed got;
    for (qsizetype i = 0; i < links.size(); ++i) got.ends << QString();
    for (const QString& line : lines) {
        const download::RunCursor::Place place = cursor.place(line);
        const QString named = download::progress_link(line);
        if (!named.isEmpty() && (place.index < 0 || links.at(place.index) != named)) got.misplaced << line;
        if (place.ends && place.index >= 0) {
            const auto file = download::parse_downloaded_file(line);
            got.ends[place.index] = file ? QFileInfo(*file).fileName() : line.section(QLatin1Char(':'), 0, 1);
        }
    }
    return got;
}

}  // namespace

TEST(SharedRunOutput, EachLineOfTheRealEnginesOutputGoesToItsLink) {
    struct Case {
        const char* fixture;
        QStringList links;
        QStringList ends;  // per link: its file's name, or the start of its error line
    };
    auto links = [](std::initializer_list<const char*> paths) {
        QStringList made;
        for (const char* path : paths) made << QStringLiteral("http://HOST/") + QString::fromUtf8(path);
        return made;
    };
    const Case cases[] = {
        // A 404 and an unsupported page fail before the engine names them; c3 was there already; the
        // last fails as the first thing after a link that worked.
        {"shared_run_mixed.txt",
         links({"c1.mp4", "missing.mp4", "c2.mp4", "page.html", "c3.mp4", "status/403"}),
         {QStringLiteral("c1 [c1].mp4"), QStringLiteral("ERROR: [generic] Unable to download webpage"),
          QStringLiteral("c2 [c2].mp4"), QStringLiteral("ERROR: Unsupported URL"),
          QStringLiteral("c3 [c3].mp4"), QStringLiteral("ERROR: [generic] Unable to download webpage")}},
        // A live stream, recorded by the engine's ffmpeg, between two clips.
        {"shared_run_live.txt",
         links({"c1.mp4", "live.m3u8", "c2.mp4"}),
         {QStringLiteral("c1 [c1].mp4"), QStringLiteral("live 2026-12-18 07_47 [live].mp4"),
          QStringLiteral("c2 [c2].mp4")}},
    };
    for (const Case& c : cases) {
        const QStringList lines = fixture_lines(QString::fromUtf8(c.fixture));
        ASSERT_FALSE(lines.isEmpty()) << c.fixture;
        const Attributed got = attribute(c.links, lines);
        EXPECT_EQ(got.ends, c.ends) << c.fixture;
        EXPECT_EQ(got.misplaced, QStringList()) << c.fixture;
    }
}

TEST(SharedRunOutput, ALinkTheEngineRewroteIsStillTakenInOrder) {
    // The engine may print a link other than it was given (a scheme added); the order still holds.
    const QStringList links = {QStringLiteral("example.test/a"), QStringLiteral("https://example.test/b")};
    download::RunCursor cursor(links);
    EXPECT_EQ(cursor.place(QStringLiteral("__TVL_START__:\"http://example.test/a\"")).index, 0);
    EXPECT_EQ(cursor.place(QStringLiteral("__DOWNLOADED_FILE__:/dl/a.mp4")).index, 0);
    const auto started = cursor.place(QStringLiteral("__TVL_START__:\"https://example.test/b\""));
    EXPECT_EQ(started.index, 1);
    EXPECT_TRUE(started.begins);
    // Lines after the last link are nobody's.
    EXPECT_EQ(cursor.place(QStringLiteral("ERROR: b failed")).index, 1);
    EXPECT_EQ(cursor.place(QStringLiteral("ERROR: stray")).index, -1);
}

TEST(SharedRunCommand, LinksFollowTheOptionsOrGoInABatchFileWhenTheLineWouldBeTooLong) {
    download::DownloadOptions options;
    options.folder = QStringLiteral("/dl");
    const download::CommandSetup setup{{QStringLiteral("/engine")}, QString()};
    const QStringList links = {QStringLiteral("https://a.test/1"), QStringLiteral("-https://a.test/2")};
    const QStringList command = download::engine_command(setup, options, links, false);
    EXPECT_EQ(command.mid(command.indexOf(QStringLiteral("--"))), QStringList{QStringLiteral("--")} + links);
    const QStringList batch =
        download::engine_command(setup, options, links, false, QStringLiteral("/tmp/l.txt"));
    EXPECT_EQ(batch.mid(batch.size() - 2),
              (QStringList{QStringLiteral("--batch-file"), QStringLiteral("/tmp/l.txt")}));
    EXPECT_FALSE(batch.contains(links.first()));
    QStringList many;
    for (int i = 0; i < 16; ++i) many << QStringLiteral("https://x.test/") + QString(2000, QLatin1Char('a'));
    EXPECT_GT(download::command_length(download::engine_command(setup, options, many, false)),
              download::SAFE_COMMAND_LENGTH);
}

namespace {

class SharedRunEngine : public ClipFixture {
  protected:
    static void SetUpTestSuite() {
        ClipFixture::SetUpTestSuite();
        for (int i = 1; i <= 10; ++i)
            QFile::copy(clip(QStringLiteral("b.mp4")),
                        clip(QStringLiteral("c%1.mp4").arg(i, 2, 10, QLatin1Char('0'))));
    }

    download::JobQueue::SharedRunner runner() {
        return [this](const download::SharedRun& run, JobControl& job) {
            {
                std::lock_guard lock(mutex);
                runs << int(run.requests.size());
            }
            download::LinkEnvironment environment;
            environment.engine_prefix = [this] { return engine; };
            environment.ffmpeg_dir = media_compat::ffmpeg_location();
            environment.force_update = [] { return false; };
            environment.convert = [](const QString& path, const std::atomic<bool>* stop) {
                return media_compat::make_iphone_compatible(path, {}, stop);
            };
            download::run_shared(run, job, environment);
        };
    }

    // GET requests per path so far, as the clip server counted them.
    static QJsonObject served() {
        QProcess fetch;
        fetch.start(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())"),
             url(QStringLiteral("__served"))});
        fetch.waitForFinished(30000);
        return QJsonDocument::fromJson(fetch.readAllStandardOutput()).object();
    }

    QStringList engine = {platform_utils::find_executable(QStringLiteral("yt-dlp"))};
    QTemporaryDir out;
    std::mutex mutex;
    QList<int> runs;
};

bool all_finished(const DownloadList& list) {
    for (int row = 0; row < list.rowCount(); ++row) {
        if (!download::is_finished(list.item(row).state)) return false;
    }
    return true;
}

}  // namespace

TEST_F(SharedRunEngine, TenLinksOneMissingOneCancelledEachRowEndsOnItsOwn) {
    ASSERT_FALSE(engine.first().isEmpty()) << "yt-dlp must be on PATH";
    QStringList links;
    for (int i = 1; i <= 10; ++i) {
        const QString name = QStringLiteral("c%1.mp4").arg(i, 2, 10, QLatin1Char('0'));
        links << url(i == 4 ? QStringLiteral("missing.mp4") : i == 7 ? QStringLiteral("slow/") + name : name);
    }
    DownloadList list(runner());
    download::DownloadOptions options;
    options.folder = out.path();
    list.add(links, options);
    // The seventh trickles in: cancelled once its partial file is there.
    const QString partial = QStringLiteral("c07 [c07].mp4.part");
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            return list.item(6).state == ItemState::Downloading && QFileInfo::exists(out.filePath(partial));
        },
        120'000));
    list.cancel(6);
    ASSERT_TRUE(test_support::wait_until([&] { return all_finished(list); }, 120'000));

    QStringList files;
    for (int row : {0, 1, 2, 4, 5, 7, 8, 9}) {
        const QString name = QStringLiteral("c%1").arg(row + 1, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(list.item(row).state, ItemState::Saved) << row << " " << list.item(row).error.toStdString();
        EXPECT_EQ(list.item(row).files,
                  QStringList{out.filePath(name + QStringLiteral(" [") + name + QStringLiteral("].mp4"))})
            << row;
        files << list.item(row).files;
    }
    EXPECT_EQ(list.item(3).state, ItemState::Failed);
    EXPECT_TRUE(list.item(3).error.contains(QStringLiteral("404"))) << list.item(3).error.toStdString();
    EXPECT_EQ(list.item(6).state, ItemState::Cancelled);
    EXPECT_EQ(list.item(6).partial_files, QStringList{partial});
    // Fewer engine runs than links: the ten were spread over the two slots, and only the three after the
    // cancelled one ran again.
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(runs.size(), 3);
        QList<int> first = runs.mid(0, 2);  // begun on two threads, in either order
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (QList<int>{5, 5}));
        int resumed = 0;
        for (int links_in_run : runs.mid(2)) resumed += links_in_run;
        EXPECT_EQ(resumed, 3);
        EXPECT_LE(runs.size(), 5);
    }
    // No clip was fetched twice: every saved one was asked for as often as the first.
    const QJsonObject counts = served();
    const int first = counts.value(QStringLiteral("/c01.mp4")).toInt();
    EXPECT_GT(first, 0);
    for (int row : {1, 2, 4, 5, 7, 8, 9}) {
        const QString path = QStringLiteral("/c%1.mp4").arg(row + 1, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(counts.value(path).toInt(), first) << path.toStdString();
    }
}
