#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include "engine_command.h"
#include "engine_output.h"
#include "filename_policy.h"
#include "test_support.h"

using download::DownloadOptions;

namespace {

// The window's quality box names its height in either language.
DownloadOptions options(const char* quality, bool iphone, bool audio = false) {
    DownloadOptions o;
    const QString text = QString::fromUtf8(quality);
    o.quality = text.contains(QLatin1String("1080"))  ? download::Quality::Max1080
                : text.contains(QLatin1String("720")) ? download::Quality::Max720
                : text.contains(QLatin1String("480")) ? download::Quality::Max480
                                                      : download::Quality::Best;
    o.iphone_compatible = iphone;
    o.phone_formats_first = iphone;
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

// The options a request turns into, after the format selector; and what must hold of every command.
TEST(EngineCommand, OptionsFollowTheRequest) {
    struct Case {
        const char* name;
        bool audio;
        bool subtitle;
        download::Browser browser;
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
    const QString link = QStringLiteral("-https://x.example/v");
    const QStringList end = {QStringLiteral("--"), link};
    using download::Browser;
    const Case cases[] = {
        {"plain", false, false, Browser::None, true, "/opt/ff", merge + ff + end},
        {"audio only", true, false, Browser::None, true, "/opt/ff", audio + ff + end},
        {"subtitles", false, true, Browser::None, true, "/opt/ff", merge + subs + ff + end},
        // Without ffmpeg: nothing to merge into, no MP3 extraction, subtitles kept as they come.
        {"no ffmpeg", false, false, Browser::None, true, "", end},
        {"audio only no ffmpeg", true, false, Browser::None, true, "", end},
        {"subtitles no ffmpeg", false, true, Browser::None, true, "", subs.mid(0, 4) + end},
        {"chrome", false, false, Browser::Chrome, true, "/opt/ff", merge + ff + chrome + end},
        {"chrome anonymous", false, false, Browser::Chrome, false, "/opt/ff", merge + ff + end},
        {"firefox", false, false, Browser::Firefox, true, "",
         QStringList{QStringLiteral("--cookies-from-browser"), QStringLiteral("firefox")} + end},
    };
    for (const Case& c : cases) {
        download::DownloadRequest request{link, options("最佳画质", true, c.audio)};
        request.options.folder = QStringLiteral("/dl");
        request.options.subtitle = c.subtitle;
        request.options.browser = c.browser;
        download::CommandSetup setup{{QStringLiteral("/engine")}, QString::fromUtf8(c.ffmpeg)};
        const QStringList args = download::engine_command(setup, request, c.use_browser);
        EXPECT_EQ(args.first(), QStringLiteral("/engine")) << c.name;
        const qsizetype selector = args.indexOf(QStringLiteral("--format")) + 1;
        EXPECT_EQ(args[selector], download::format_selector(request.options, *c.ffmpeg != 0)) << c.name;
        EXPECT_EQ(args.mid(selector + 1), c.tail) << c.name;
        // The link comes once, last, after "--": one that begins with "-" is never an option.
        EXPECT_EQ(args.count(link), 1) << c.name;
        // Every line the job reads is asked for.
        for (const QString& marker : {download::PROGRESS_MARKER, download::TITLE_MARKER,
                                      download::LINK_MARKER, download::DOWNLOADED_MARKER})
            EXPECT_FALSE(args.filter(marker).isEmpty()) << c.name << " " << marker.toStdString();
        EXPECT_TRUE(args.contains(filename_policy::safe_output_template(QStringLiteral("/dl")))) << c.name;
    }
}

TEST(EngineCommand, SpeedLimitAndProxyGoBeforeTheLinkAndPartialFilesAreKept) {
    struct Case {
        const char* name;
        qint64 limit;
        const char* proxy;
        QStringList asked;  // between the cookies and "--"
    };
    const QStringList proxy = {QStringLiteral("--proxy"), QStringLiteral("socks5://127.0.0.1:1080")};
    const Case cases[] = {
        {"neither", 0, "", {}},
        {"limit", 204800, "", {QStringLiteral("--limit-rate"), QStringLiteral("204800")}},
        {"proxy", 0, " socks5://127.0.0.1:1080 ", proxy},
        {"both", 1048576, "socks5://127.0.0.1:1080",
         QStringList{QStringLiteral("--limit-rate"), QStringLiteral("1048576")} + proxy},
        // One that fails the check never reaches the engine, which would fail the download with it.
        {"bad proxy", 0, "ftp://127.0.0.1:21", {}},
        {"proxy with a login", 0, "http://user:secret@127.0.0.1:8080", {}},
    };
    for (const Case& c : cases) {
        download::DownloadRequest request{QStringLiteral("https://x.example/v"), options("best", false)};
        request.options.folder = QStringLiteral("/dl");
        request.options.speed_limit = c.limit;
        request.options.proxy = QString::fromUtf8(c.proxy);
        const QStringList args = download::engine_command({{QStringLiteral("/engine")}, {}}, request, true);
        const qsizetype selector = args.indexOf(QStringLiteral("--format")) + 1;
        EXPECT_EQ(args.mid(selector + 1, args.size() - selector - 3), c.asked) << c.name;
        // A paused download is continued from its .part file: nothing may ask the engine to start over.
        for (const char* restart : {"--no-continue", "--no-part", "--force-overwrites"})
            EXPECT_FALSE(args.contains(QString::fromLatin1(restart))) << c.name << " " << restart;
    }
}

TEST(ProxyCheck, OnlyHttpHttpsAndSocks5WithAHostAndAPort) {
    using download::ProxyCheck;
    const std::pair<const char*, ProxyCheck> cases[] = {
        {"http://127.0.0.1:8080", ProxyCheck::Ok},
        {"HTTPS://proxy.example.com:443/", ProxyCheck::Ok},
        {"socks5://[::1]:1080", ProxyCheck::Ok},
        {"  ", ProxyCheck::Empty},
        {"127.0.0.1:8080", ProxyCheck::UnknownScheme},
        {"socks4://127.0.0.1:1080", ProxyCheck::UnknownScheme},
        {"ftp://127.0.0.1:21", ProxyCheck::UnknownScheme},
        {"http://:8080", ProxyCheck::NoHost},
        {"http://127.0.0.1", ProxyCheck::NoPort},
        {"http://127.0.0.1:99999", ProxyCheck::Malformed},
        {"http://127.0.0.1:80a", ProxyCheck::Malformed},
        {"http://127.0.0.1:8080/path", ProxyCheck::Malformed},
        {"http://127.0.0.1:8080?x=1", ProxyCheck::Malformed},
        {"http://pro xy:8080", ProxyCheck::Malformed},
        {"http://user:pw@127.0.0.1:8080", ProxyCheck::HasLogin},
        {"http://user@127.0.0.1:8080", ProxyCheck::HasLogin},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(download::check_proxy(QString::fromUtf8(text)), expected) << text;
}

TEST(BrowserNames, ReadInAnyCaseAndAnythingElseIsNone) {
    using download::Browser;
    EXPECT_EQ(download::browser_from_name(QStringLiteral("Chrome")), Browser::Chrome);
    EXPECT_EQ(download::browser_from_name(QStringLiteral(" firefox ")), Browser::Firefox);
    EXPECT_EQ(download::browser_from_name(QStringLiteral("EDGE")), Browser::Edge);
    for (const char* none : {"None", "不使用", "", "netscape"})
        EXPECT_EQ(download::browser_from_name(QString::fromUtf8(none)), Browser::None) << none;
    for (Browser browser : {Browser::None, Browser::Chrome, Browser::Safari, Browser::Vivaldi})
        EXPECT_EQ(download::browser_from_name(download::browser_name(browser)), browser);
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

}  // namespace
