#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include "engine_arguments.h"
#include "engine_output.h"
#include "filename_policy.h"
#include "test_support.h"

using download::Options;

namespace {

Options options(const char* quality, bool iphone, bool audio = false) {
    Options o;
    o.quality = QString::fromUtf8(quality);
    o.browser = QStringLiteral("None");
    o.iphone_compatible = iphone;
    o.audio_only = audio;
    return o;
}

TEST(FormatSelector, EveryCombination) {
    struct Case {
        bool audio;
        bool iphone;
        const char* quality;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, "最高 720p", "bestaudio/best"},
        {true, false, "Best quality", "bestaudio/best"},
        {false, true, "Best quality",
         "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo+bestaudio/best"},
        {false, true, "最高 1080p",
         "bestvideo[vcodec^=avc1][height<=1080]+bestaudio[acodec^=mp4a]/bestvideo[height<=1080]+bestaudio/"
         "best[height<=1080]/best"},
        {false, true, "Up to 720p",
         "bestvideo[vcodec^=avc1][height<=720]+bestaudio[acodec^=mp4a]/bestvideo[height<=720]+bestaudio/"
         "best[height<=720]/best"},
        {false, true, "最高 480p",
         "bestvideo[vcodec^=avc1][height<=480]+bestaudio[acodec^=mp4a]/bestvideo[height<=480]+bestaudio/"
         "best[height<=480]/best"},
        {false, false, "最佳画质", "bestvideo+bestaudio/best"},
        {false, false, "Up to 1080p", "bestvideo[height<=1080]+bestaudio/best[height<=1080]/best"},
        {false, false, "最高 720p", "bestvideo[height<=720]+bestaudio/best[height<=720]/best"},
        {false, false, "Up to 480p", "bestvideo[height<=480]+bestaudio/best[height<=480]/best"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(download::format_selector(options(c.quality, c.iphone, c.audio)),
                  QString::fromUtf8(c.expected))
            << c.quality << " audio=" << c.audio << " iphone=" << c.iphone;
    }
}

// Without ffmpeg nothing can merge: every alternative is one file holding video and audio ("+" would
// leave a video and an audio file side by side).
TEST(FormatSelector, WithoutFfmpegOnlySingleFiles) {
    struct Case {
        bool audio;
        bool iphone;
        const char* quality;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, "最高 720p", "bestaudio/best"},
        {false, true, "Best quality", "best[vcodec^=avc1][acodec^=mp4a]/best"},
        {false, true, "最高 720p", "best[vcodec^=avc1][acodec^=mp4a][height<=720]/best[height<=720]/best"},
        {false, false, "最佳画质", "best"},
        {false, false, "Up to 480p", "best[height<=480]/best"},
    };
    for (const Case& c : cases) {
        const QString selector = download::format_selector(options(c.quality, c.iphone, c.audio), false);
        EXPECT_EQ(selector, QString::fromUtf8(c.expected)) << c.quality << " iphone=" << c.iphone;
        EXPECT_FALSE(selector.contains(QLatin1Char('+'))) << selector.toStdString();
    }
}

const QStringList kFixed = {
    QStringLiteral("--encoding"),
    QStringLiteral("utf-8"),
    QStringLiteral("--newline"),
    QStringLiteral("--no-color"),
    QStringLiteral("--windows-filenames"),
    QStringLiteral("--no-playlist"),
    QStringLiteral("--socket-timeout"),
    QStringLiteral("20"),
    QStringLiteral("--retries"),
    QStringLiteral("3"),
    QStringLiteral("--ignore-errors"),
    QStringLiteral("--progress"),
    QStringLiteral("--progress-delta"),
    QStringLiteral("0.2"),
    QStringLiteral("--progress-template"),
    QStringLiteral(
        "download:__TVL_PROGRESS__:%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s"),
    QStringLiteral("--print"),
    QStringLiteral("after_move:__TVL_LINK__:%(original_url)j"),
    QStringLiteral("--print"),
    QStringLiteral("after_move:__DOWNLOADED_FILE__:%(filepath)s"),
    QStringLiteral("--output"),
    QStringLiteral("/dl/%(title).90B [%(id)s].%(ext)s"),
    QStringLiteral("--format")};

TEST(BuildArguments, FullListInOrder) {
    Options o = options("Best quality", true);
    const QStringList urls = {QStringLiteral("https://a.example/1"), QStringLiteral("-https://b.example/2"),
                              QStringLiteral("https://c.example/3")};
    QStringList expected = QStringList{QStringLiteral("/engine")} + kFixed;
    expected << download::format_selector(o) << QStringLiteral("--merge-output-format")
             << QStringLiteral("mp4") << QStringLiteral("--ffmpeg-location") << QStringLiteral("/usr/bin")
             << QStringLiteral("--") << urls;
    EXPECT_EQ(download::build_arguments({QStringLiteral("/engine")}, o, urls, QStringLiteral("/dl"), true,
                                        QStringLiteral("/usr/bin")),
              expected);
}

TEST(BuildArguments, OptionalGroups) {
    struct Case {
        const char* name;
        bool audio;
        bool subtitle;
        const char* browser;
        bool use_browser;
        const char* ffmpeg;
        QStringList tail;  // everything after the selector
    };
    const QStringList merge = {QStringLiteral("--merge-output-format"), QStringLiteral("mp4")};
    const QStringList audio = {QStringLiteral("--extract-audio"), QStringLiteral("--audio-format"),
                               QStringLiteral("mp3"), QStringLiteral("--audio-quality"), QStringLiteral("0")};
    const QStringList subs = {QStringLiteral("--write-subs"),   QStringLiteral("--write-auto-subs"),
                              QStringLiteral("--sub-langs"),    QStringLiteral("zh.*,en.*"),
                              QStringLiteral("--convert-subs"), QStringLiteral("srt")};
    const QStringList ff = {QStringLiteral("--ffmpeg-location"), QStringLiteral("/opt/ff")};
    const QStringList chrome = {QStringLiteral("--cookies-from-browser"), QStringLiteral("chrome")};
    const QStringList end = {QStringLiteral("--"), QStringLiteral("https://x.example/v")};
    const Case cases[] = {
        {"audio only", true, false, "None", true, "/opt/ff", audio + ff + end},
        {"subtitles", false, true, "None", true, "/opt/ff", merge + subs + ff + end},
        // Without ffmpeg: nothing to merge into, no MP3 extraction, subtitles kept as they come.
        {"no ffmpeg", false, false, "None", true, "", end},
        {"audio only no ffmpeg", true, false, "None", true, "", end},
        {"subtitles no ffmpeg", false, true, "None", true, "", subs.mid(0, 4) + end},
        {"chrome", false, false, "Chrome", true, "/opt/ff", merge + ff + chrome + end},
        {"chrome anonymous", false, false, "Chrome", false, "/opt/ff", merge + ff + end},
        {"firefox", false, false, "Firefox", true, "",
         QStringList{QStringLiteral("--cookies-from-browser"), QStringLiteral("firefox")} + end},
        {"none zh", false, false, "不使用", true, "/opt/ff", merge + ff + end},
        {"NONE", false, false, "NONE", true, "/opt/ff", merge + ff + end},
    };
    for (const Case& c : cases) {
        Options o = options("最佳画质", true, c.audio);
        o.subtitle = c.subtitle;
        o.browser = QString::fromUtf8(c.browser);
        const QStringList args =
            download::build_arguments({QStringLiteral("/engine")}, o, {QStringLiteral("https://x.example/v")},
                                      QStringLiteral("/dl"), c.use_browser, QString::fromUtf8(c.ffmpeg));
        const qsizetype selector = args.indexOf(QStringLiteral("--format")) + 1;
        EXPECT_EQ(args[selector], download::format_selector(o, *c.ffmpeg != 0)) << c.name;
        EXPECT_EQ(args.mid(selector + 1), c.tail) << c.name;
    }
}

TEST(OutputTemplate, BudgetFollowsTheFolderLength) {
    auto folder_of = [](int length) { return QStringLiteral("/") + QString(length - 1, QLatin1Char('a')); };
    struct Case {
        int length;
        QString suffix;
    };
    const Case cases[] = {
        {84, QStringLiteral("/%(title).90B [%(id)s].%(ext)s")},
        {100, QStringLiteral("/%(title).74B [%(id)s].%(ext)s")},
        {150, QStringLiteral("/%(title).24B [%(id)s].%(ext)s")},
        {151, QStringLiteral("/%(id)s.%(ext)s")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filename_policy::safe_output_template(folder_of(c.length)), folder_of(c.length) + c.suffix)
            << c.length;
    }
    // Code points, not bytes: 100 Chinese characters leave 74 bytes of title.
    const QString chinese = QStringLiteral("/") + QString(99, QChar(0x89C6));
    EXPECT_EQ(filename_policy::safe_output_template(chinese),
              chinese + QStringLiteral("/%(title).74B [%(id)s].%(ext)s"));
    // A character outside the basic plane counts once.
    const QString astral = QStringLiteral("/") + QString::fromUcs4(U"\U0001F600").repeated(99);
    EXPECT_EQ(filename_policy::safe_output_template(astral),
              astral + QStringLiteral("/%(title).74B [%(id)s].%(ext)s"));
    EXPECT_EQ(filename_policy::safe_output_template(QStringLiteral("/dl/")),
              QStringLiteral("/dl/%(title).90B [%(id)s].%(ext)s"));
    EXPECT_EQ(filename_policy::safe_output_template(QStringLiteral("/")),
              QStringLiteral("/%(title).90B [%(id)s].%(ext)s"));
}

TEST(EngineOutput, ProgressLines) {
    struct Case {
        const char* line;
        bool matches;
        double percent;
        const char* speed;
        const char* eta;
    };
    const Case cases[] = {
        {"__TVL_PROGRESS__: 42.5%||", true, 42.5, "--", "--"},
        {"__TVL_PROGRESS__:100.0%|3.34MiB/s|NA", true, 100.0, "3.34MiB/s", "NA"},
        {"[download] __TVL_PROGRESS__:  6.5%| Unknown B/s|Unknown", true, 6.5, "Unknown B/s", "Unknown"},
        {"__TVL_PROGRESS__:1,234.5%|1KiB/s|00:01", true, 1234.5, "1KiB/s", "00:01"},
        {"__TVL_PROGRESS__:N/A%|x|y", false, 0, "", ""},
        {"__TVL_PROGRESS__: 42.5%|only one bar", false, 0, "", ""},
        {"[download] 42.5% of 1MiB", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = download::parse_progress(QString::fromUtf8(c.line));
        ASSERT_EQ(parsed.has_value(), c.matches) << c.line;
        if (!parsed) continue;
        EXPECT_DOUBLE_EQ(parsed->percent, c.percent) << c.line;
        EXPECT_EQ(parsed->speed, QString::fromUtf8(c.speed)) << c.line;
        EXPECT_EQ(parsed->eta, QString::fromUtf8(c.eta)) << c.line;
    }
}

TEST(EngineOutput, DownloadedFileLines) {
    EXPECT_EQ(download::parse_downloaded_file(QStringLiteral("__DOWNLOADED_FILE__: \"C:\\v\\a b.mp4\" ")),
              QStringLiteral("C:\\v\\a b.mp4"));
    EXPECT_EQ(download::parse_downloaded_file(QStringLiteral("__DOWNLOADED_FILE__:/v/x:y.mp4")),
              QStringLiteral("/v/x:y.mp4"));
    EXPECT_FALSE(download::parse_downloaded_file(QStringLiteral("[info] __DOWNLOADED_FILE__:/v/a.mp4")));
}

TEST(EngineOutput, LinesSplitAtCrLfAndCrlfAcrossChunks) {
    download::LineSplitter splitter;
    QStringList lines;
    // CR LF split across two reads is one break; a UTF-8 character split across reads stays whole.
    const QByteArray chunks[] = {QByteArray("one\r"), QByteArray("\ntwo\rthree\n\xE4\xB8"),
                                 QByteArray("\xAD\n\n"), QByteArray("bad\xFF"), QByteArray("end")};
    for (const QByteArray& chunk : chunks) lines += splitter.feed(chunk);
    lines += splitter.finish();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                  QStringLiteral("中"), QString(), QStringLiteral("bad\uFFFDend")}));
}

TEST(OutputTemplate, FolderTextIsEscapedAndNotRewritten) {
    // 17 code points: the budget keeps the full title.
    EXPECT_EQ(filename_policy::safe_output_template(QStringLiteral("/dl/100% 下载 %(id)s")),
              QStringLiteral("/dl/100%% 下载 %%(id)s/%(title).90B [%(id)s].%(ext)s"));
    // ".." is left to the file system: by text it would skip a link on the way.
    EXPECT_EQ(filename_policy::safe_output_template(QStringLiteral("/dl/link/../x")),
              QStringLiteral("/dl/link/../x/%(title).90B [%(id)s].%(ext)s"));
}

TEST(BotArguments, SharedPartInTheSameOrderAndTheAnonymousCopy) {
    const QStringList with =
        download::bot_arguments({QStringLiteral("/engine")}, QStringLiteral("/dl"), QStringLiteral("Chrome"),
                                QStringLiteral("-x"), QStringLiteral("/ff"));
    QStringList expected = {QStringLiteral("/engine")};
    expected << kFixed.mid(0, kFixed.indexOf(QStringLiteral("--ignore-errors")));
    expected << QStringLiteral("--progress") << QStringLiteral("--progress-delta") << QStringLiteral("1")
             << QStringLiteral("--progress-template")
             << QStringLiteral(
                    "download:__TVL_PROGRESS__:%(progress._percent_str)s|%(progress._speed_str)s|"
                    "%(progress._eta_str)s");
    expected << QStringLiteral("--print") << QStringLiteral("after_move:__DOWNLOADED_FILE__:%(filepath)s")
             << QStringLiteral("--output") << filename_policy::safe_output_template(QStringLiteral("/dl"))
             << QStringLiteral("--format") << download::BOT_FORMAT << QStringLiteral("--merge-output-format")
             << QStringLiteral("mp4") << QStringLiteral("--ffmpeg-location") << QStringLiteral("/ff");
    const QStringList anonymous = expected + QStringList{QStringLiteral("--"), QStringLiteral("-x")};
    expected << QStringLiteral("--cookies-from-browser") << QStringLiteral("chrome") << QStringLiteral("--")
             << QStringLiteral("-x");
    EXPECT_EQ(with, expected);
    EXPECT_EQ(download::without_cookies(with), anonymous);
    // "None" is a browser name to the bot; only "不使用" leaves cookies out.
    EXPECT_TRUE(
        download::bot_arguments({}, QStringLiteral("/dl"), QStringLiteral("不使用"), QStringLiteral("u"), {})
            .indexOf(QStringLiteral("--cookies-from-browser")) < 0);
    // Without ffmpeg the bot asks for one file and no merge.
    const QStringList single =
        download::bot_arguments({}, QStringLiteral("/dl"), QStringLiteral("不使用"), QStringLiteral("u"), {});
    EXPECT_EQ(single.at(single.indexOf(QStringLiteral("--format")) + 1), download::BOT_SINGLE_FILE_FORMAT);
    EXPECT_FALSE(single.contains(QStringLiteral("--merge-output-format")));
    EXPECT_FALSE(download::BOT_SINGLE_FILE_FORMAT.contains(QLatin1Char('+')));
    // A link that reads like the option stays.
    const QStringList odd = {QStringLiteral("e"), QStringLiteral("--"),
                             QStringLiteral("--cookies-from-browser")};
    EXPECT_EQ(download::without_cookies(odd), odd);
}

}  // namespace

TEST(BuildArguments, ThousandsOfLinksTravelInABatchFileNotOnTheCommandLine) {
    QTemporaryDir dir;
    const QString batch = dir.filePath(QStringLiteral("链接.txt"));
    QStringList urls;
    for (int i = 0; i < 2000; ++i)
        urls << QStringLiteral("https://video.example/watch?v=%1&list=频道").arg(i);
    urls << QStringLiteral("-https://starts.with.a.dash/");
    const Options o = options("Best quality", false);
    const QStringList args = download::build_batch_arguments({QStringLiteral("/engine")}, o, urls,
                                                             QStringLiteral("/dl"), false, QString(), batch);

    QStringList expected = download::build_arguments({QStringLiteral("/engine")}, o, {},
                                                     QStringLiteral("/dl"), false, QString());
    expected.removeLast();  // "--": nothing follows it now
    expected << QStringLiteral("--batch-file") << batch;
    EXPECT_EQ(args, expected);
    EXPECT_LT(args.join(QLatin1Char(' ')).size(), 2000);

    const QByteArray text = test_support::read_file(batch);
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts), urls);
}
