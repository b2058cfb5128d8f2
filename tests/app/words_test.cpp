// The interface's words for the libraries' codes: the zh-CN catalogue is built into the program and
// switches at run time, every code has its words in both languages, and the libraries themselves
// make none.
#include "words.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "error_causes.h"
#include "errors.h"
#include "http_client.h"
#include "test_support.h"

namespace {

// Finds one character of CJK punctuation, an ideograph or a full-width form anywhere in the text,
// so mixed text such as "PATH 中。" counts as Chinese and empty text doesn't. The ellipsis "…"
// (U+2026) lies outside the three ranges, which lets English such as "calculating…" pass as
// English.
bool has_chinese(const QString& text) {
    static const QRegularExpression han(
        QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return han.match(text).hasMatch();
}

// Counts the language-change events the application receives.
class LanguageChanges : public QObject {
  public:
    // The application object must exist before this is built. Qt hands a filter on the application
    // the events of other objects in its thread as well.
    LanguageChanges() { QCoreApplication::instance()->installEventFilter(this); }
    // Counting ends with the scope, before TearDown asks for English again.
    ~LanguageChanges() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

  protected:
    // The target is compared because one switch can also send LanguageChange to other objects,
    // which would raise the count. Returning false passes the event on, so the application still
    // handles it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) ++count;
        return false;
    }
};

// The language is state of the whole process, not of a test, so every test of this fixture has to
// hand it back in a known state.
class WordsTest : public ::testing::Test {
  protected:
    // Runs even when a failed ASSERT has left the test body early, so a test stopped while in
    // Chinese doesn't spoil the next one.
    void TearDown() override { words::use_language(QStringLiteral("en-US")); }

    // `make` in English, then in Chinese.
    template <typename Make>
    static std::pair<QString, QString> both(Make make) {
        // `make` runs once per language and has to build its text inside the call; a string made
        // beforehand would come back the same twice. The results of use_language aren't checked
        // here: a switch that did not happen shows as a wrong text in the caller's comparison.
        words::use_language(QStringLiteral("en-US"));
        const QString en = make();
        words::use_language(QStringLiteral("zh-CN"));
        const QString zh = make();
        // Leaves English in use, and callers rely on it: whatever they ask of words:: after both()
        // comes back in English.
        words::use_language(QStringLiteral("en-US"));
        return {en, zh};
    }
};

TEST_F(WordsTest, TheCatalogueIsBuiltInAndSwitchesAtRunTime) {
    LanguageChanges changes;
    ASSERT_TRUE(words::use_language(QStringLiteral("zh-CN")));
    EXPECT_TRUE(words::chinese());
    EXPECT_EQ(words::state(download::ItemState::SavedUnconverted), QStringLiteral("已保存（未转换）"));
    // The test runs no event loop, so a LanguageChange that was posted, not sent, has to be
    // delivered by hand before it can be counted.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::LanguageChange);
    EXPECT_EQ(changes.count, 1);

    ASSERT_TRUE(words::use_language(QStringLiteral("en-US")));
    EXPECT_FALSE(words::chinese());
    EXPECT_EQ(words::state(download::ItemState::SavedUnconverted), QStringLiteral("Saved (not converted)"));
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::LanguageChange);
    // The count runs on from the first switch: one event for Chinese and one for English make 2.
    EXPECT_EQ(changes.count, 2);
    // Asking again for the language in use changes nothing.
    ASSERT_TRUE(words::use_language(QStringLiteral("en-US")));
    // Flushing again matters here: without it an event wrongly posted by the repeated request
    // would still sit in the queue and the count would look right.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::LanguageChange);
    EXPECT_EQ(changes.count, 2);
}

TEST_F(WordsTest, CodesInBothLanguages) {
    using engine_manager::Notice;
    using MediaNotice = media_compat::Notice;
    // Each case holds a function and not a text, since the same call has to be made once in each
    // language.
    struct Case {
        std::function<QString()> make;
        const char* en;
        const char* zh;
    };
    // Made once, whatever the language of the moment: the string carries a code, which is why the
    // one value below can end in an English sentence and in a Chinese one.
    const QString failed_check = tovalo::fault_line(engine_manager::FAULT_BUNDLED_UNVERIFIED);
    const Case cases[] = {
        {[] {
             return words::engine_notice({Notice::BundledInstalling, {}});
         },
         "Installing the latest compatibility update…", "正在安装最新的视频下载兼容更新…"},
        {[] {
             return words::engine_notice({Notice::BundledInstalled, {}});
         },
         "Compatibility update installed.", "视频下载兼容更新安装完成"},
        {[] {
             return words::engine_notice({Notice::Installing, {}});
         },
         "First use: installing the download engine…", "首次使用：正在安装视频下载运行组件，请稍候…"},
        {[] {
             return words::engine_notice({Notice::Installed, {}});
         },
         "Download engine installed.", "视频下载运行组件安装完成"},
        {[] {
             return words::engine_notice({Notice::UpdateUnavailable, {}});
         },
         "Online update unavailable. Using the installed version.",
         "在线兼容更新暂时不可用，继续使用本地版本"},
        {[] {
             return words::engine_notice({Notice::Updated, {}});
         },
         "Compatibility update complete.", "视频下载兼容更新已完成"},
        // The failure behind a notice is put into words too; the system's own message stays as it came.
        {[&] {
             // Captures by reference, which holds because the table is used up inside this test
             // while failed_check still lives.
             return words::engine_notice({Notice::BundledNotInstalled, failed_check});
         },
         "Local compatibility update was not installed: The compatibility update failed verification.",
         "本地兼容更新暂未安装：视频下载兼容更新校验失败"},
        {[] {
             return words::engine_notice(
                 {Notice::BundledNotInstalled, QStringLiteral("Permission denied: '/e'")});
         },
         "Local compatibility update was not installed: Permission denied: '/e'",
         "本地兼容更新暂未安装：Permission denied: '/e'"},
        {[] {
             return words::media_notice({MediaNotice::Converting, QStringLiteral("clip.mp4")});
         },
         "Converting for iPhone Photos: clip.mp4", "正在转换为 iPhone 相册兼容格式：clip.mp4"},
        {[] {
             return words::media_notice({MediaNotice::Converted, QStringLiteral("clip.mp4")});
         },
         "iPhone compatibility conversion complete: clip.mp4", "iPhone 兼容转换完成：clip.mp4"},
        {[] {
             // The 75 comes out as minutes and seconds: 75 = 1 × 60 + 15, so 1:15. The size is 0
             // and no size is shown.
             return words::media_notice({MediaNotice::Compressing, QStringLiteral("a.mp4"), false, 75, 0});
         },
         "Compressing the video to send it: a.mp4 (1:15)", "正在压缩视频以便发送：a.mp4（1:15）"},
        {[] {
             // 1572864 / (1024 × 1024) = 1.5, so a megabyte here is 1048576 bytes, shown with one
             // decimal.
             return words::media_notice(
                 {MediaNotice::Compressed, QStringLiteral("a.send.mp4"), false, 0, 1572864});
         },
         "Compressed: a.send.mp4 (1.5 MB)", "压缩完成：a.send.mp4（1.5 MB）"},
        // Faults as rows and replies keep them, nested ones included.
        {[] { return words::error(QStringLiteral("fault:engine_download_unverified")); },
         "The download engine failed verification. Check your connection and try again.",
         "视频下载运行组件校验失败，请检查网络后重试"},
        {[] {
             // The prefix and the fault after it are worded separately and joined, so both halves
             // must change with the language.
             return words::error(media_compat::CONVERSION_FAILED_PREFIX +
                                 QStringLiteral("fault:ffmpeg_missing"));
         },
         "iPhone compatibility conversion failed: The video tools (ffmpeg) were not found. Reinstall Tovalo "
         "Pro "
         "from its installer, or put ffmpeg on PATH.",
         "iPhone 兼容转换失败：未找到视频处理组件（ffmpeg）。请用安装程序重新安装拓瓦洛 Pro，或把 ffmpeg "
         "放到系统 "
         "PATH 中。"},
        {[] { return words::error(media_compat::MP3_NEEDS_FFMPEG); },
         "The video tools (ffmpeg) were not found, so no MP3 could be made; the audio is saved in its own "
         "format.",
         "未找到视频处理组件（ffmpeg），无法转换为 MP3，已保存原始格式的音频。"},
        {[] {
             // Only the code is translated. What follows its colon, the host and the system's
             // reason, is copied as it stands, in the Chinese line too.
             return words::error(
                 QStringLiteral("fault:server_unreachable:api.github.com — Connection refused"));
         },
         "Could not reach the server: api.github.com — Connection refused",
         "无法连接到服务器：api.github.com — Connection refused"},
        {[] { return words::error(QStringLiteral("fault:still_too_big:30|31.2")); },
         "Still over the 30 MB limit after compression (31.2 MB)", "压缩后仍超过 30 MB 上限（31.2 MB）"},
        // Neither a fault nor a known code: left as it came.
        {[] { return words::error(QStringLiteral("ERROR: [generic] HTTP Error 404: Not Found")); },
         "ERROR: [generic] HTTP Error 404: Not Found", "ERROR: [generic] HTTP Error 404: Not Found"},
        {[] { return words::error(QStringLiteral("fault:no_such_code")); }, "fault:no_such_code",
         "fault:no_such_code"},
        {[] { return words::rate(QStringLiteral("Unknown B/s")); }, "calculating…", "计算中…"},
        {[] { return words::rate(QStringLiteral(" 1.2MiB/s ")); }, "1.2MiB/s", "1.2MiB/s"},
        {[] { return words::summary({}); }, "", ""},
        {[] {
             // The four counts come to 6 for a total of 5, so they cannot all be separate shares
             // of it; the expected line prints each as given. The case before this one shows that
             // an empty summary gives an empty line.
             download::ListSummary s;
             s.total = 5;
             s.done = 2;
             s.unconverted = 1;
             s.failed = 2;
             s.cancelled = 1;
             return words::summary(s);
         },
         "2 / 5 done · 1 not converted · 2 failed · 1 cancelled",
         "已完成 2 / 5 · 1 个未转换 · 2 个失败 · 1 个已取消"},
        {[] { return words::outside_folder(QStringLiteral("/tmp/x.mp4")); },
         "Ignored a file outside the download folder: /tmp/x.mp4", "已忽略下载文件夹以外的文件：/tmp/x.mp4"},
        {[] { return *words::fix_line(QStringLiteral("ERROR: [generic] HTTP Error 404: Not Found")); },
         "  ↳ Cause: The video was not found on the site (HTTP 404); the link may be wrong or removed. What "
         "to do: "
         "Check that the link is complete and still opens in your browser.",
         "  ↳ 原因：网站上找不到这个视频（HTTP 404），链接可能有误或已被删除。 "
         "解决办法：请检查链接是否完整，并在"
         "浏览器中确认它还能打开。"},
    };
    // EXPECT, not ASSERT, so one wrong text doesn't hide the cases after it.
    for (const Case& c : cases) {
        const auto [en, zh] = both(c.make);
        EXPECT_EQ(en, QString::fromUtf8(c.en));
        EXPECT_EQ(zh, QString::fromUtf8(c.zh));
    }
}

TEST_F(WordsTest, EngineLinesNameTheirMarkers) {
    struct Case {
        const char* line;
        const char* en;
        const char* zh;
    };
    // In Chinese a marker is swapped where it stands and the rest of the line kept, down to the
    // space after it: "ERROR: x" becomes "错误： x". Each marker in a line is replaced, not just the
    // first, and a line without one is left alone. The empty Instagram response is the exception:
    // its whole line gives way to an explanation.
    const Case cases[] = {
        {"[download] Destination: /v/a.webm", "Saving: /v/a.webm", "保存文件： /v/a.webm"},
        {"[Merger] Merging formats into \"/v/a.mp4\"", "Merging audio and video: \"/v/a.mp4\"",
         "正在合并音视频： \"/v/a.mp4\""},
        {"[ExtractAudio] Destination: a.mp3", "Audio file: a.mp3", "音频文件： a.mp3"},
        {"[info] Writing video subtitles to: a.srt", "Subtitle file: a.srt", "字幕文件： a.srt"},
        {"ERROR: x WARNING: y ERROR: z", "ERROR: x WARNING: y ERROR: z", "错误： x 提示： y 错误： z"},
        {"plain", "plain", "plain"},
        {"ERROR: [Instagram] p: Instagram sent an empty media response",
         "Instagram returned no video data. Tovalo will check for a compatibility update and retry "
         "anonymously. If "
         "it still fails, confirm the post opens in a logged-out browser.",
         "Instagram暂未返回视频信息。软件会自动检查兼容更新并匿名重试；若仍失败，请确认该帖子可在未登录浏览器"
         "中正"
         "常打开。"},
    };
    for (const Case& c : cases) {
        const auto [en, zh] = both([&] { return words::engine_line(QString::fromUtf8(c.line)); });
        EXPECT_EQ(en, QString::fromUtf8(c.en)) << c.line;
        EXPECT_EQ(zh, QString::fromUtf8(c.zh)) << c.line;
    }
}

TEST_F(WordsTest, EveryCauseSpeaksBothLanguages) {
    const QStringList keys = download::error_cause_keys();
    // Stops an empty list from passing the loop below without a single check. Adding or removing a
    // cause means changing this number as well.
    ASSERT_EQ(keys.size(), 15);
    for (const QString& key : keys) {
        // Adds the key to any failure below, as the checks themselves don't say which cause they
        // were looking at.
        SCOPED_TRACE(key.toStdString());
        const auto [en_cause, zh_cause] = both([&] { return words::cause(key); });
        const auto [en_fix, zh_fix] = both([&] { return words::fix(key); });
        EXPECT_FALSE(en_cause.isEmpty() || en_fix.isEmpty());
        EXPECT_FALSE(has_chinese(en_cause) || has_chinese(en_fix));
        // This is where a missing translation shows: it would fall back to the English text, which
        // has no Chinese character in it.
        EXPECT_TRUE(has_chinese(zh_cause) && has_chinese(zh_fix));
        // English puts a space between the two sentences, Chinese runs them together.
        const auto [en, zh] = both([&] { return words::cause_and_fix(key); });
        EXPECT_EQ(en, en_cause + QLatin1Char(' ') + en_fix);
        EXPECT_EQ(zh, zh_cause + zh_fix);
    }
    // An unknown key yields nothing, unlike words::error, which hands an unknown code back
    // unchanged.
    EXPECT_TRUE(words::cause(QStringLiteral("no_such_key")).isEmpty());
}

TEST_F(WordsTest, ARowsCauseLine) {
    download::ListItem item;
    // The state decides alone here: item.error is still empty, yet the row gets its explanation.
    item.state = download::ItemState::NotALink;
    EXPECT_EQ(both([&] { return words::item_cause(item); }),
              std::make_pair(
                  QStringLiteral("This line is not a link. Paste links that begin with http:// or https://."),
                  QStringLiteral("这一行不是视频链接。请粘贴以 http:// 或 https:// 开头的链接。")));
    item.state = download::ItemState::Failed;
    // A failed row without an error text has nothing to explain, so the result is empty and not a
    // general phrase.
    EXPECT_TRUE(words::item_cause(item).isEmpty());
    // A known cause gives its cause and fix; anything else its own words.
    item.error = QStringLiteral("ERROR: [generic] HTTP Error 404: Not Found");
    // The raw engine line has to lead to the key http_404. Both sides are made in English, the
    // language both() left in use.
    EXPECT_EQ(words::item_cause(item), words::cause_and_fix(QStringLiteral("http_404")));
    item.error = QStringLiteral("fault:conversion_cancelled");
    // A fault without an entry among the causes falls through to its own wording, with no advice
    // added.
    EXPECT_EQ(both([&] { return words::item_cause(item); }),
              std::make_pair(QStringLiteral("Conversion cancelled"), QStringLiteral("转换已取消")));
}

// What the real network client raises when nothing answers is a fault the interface can name.
TEST_F(WordsTest, AnUnreachableServerInWords) {
    // Stays empty if the request should succeed, and the checks on the beginning of the text then
    // fail.
    QString message;
    try {
        // Port 1 of the machine itself, where normally nothing listens, so the test needs no
        // outside network to see a connection fail.
        http_client::get(QStringLiteral("http://127.0.0.1:1/repos/x/releases/latest"), 5'000);
    } catch (const tovalo::AppError& error) {
        // Kept as raised, a code with its data, so that one failure can be worded in both
        // languages afterwards.
        message = error.message();
    }
    const auto [en, zh] = both([&] { return words::error(message); });
    // Only the beginning is compared, because the reason after the dash comes from the system and
    // varies. The host appears without its port or path.
    EXPECT_TRUE(en.startsWith(QStringLiteral("Could not reach the server: 127.0.0.1 — ")))
        << en.toStdString();
    EXPECT_TRUE(zh.startsWith(QStringLiteral("无法连接到服务器：127.0.0.1 — "))) << zh.toStdString();
    // The result is dereferenced unchecked, so this fault must have a known cause; the advice has
    // to mention the proxy in either language.
    const auto [en_fix, zh_fix] = both([&] { return *words::fix_line(message); });
    EXPECT_TRUE(en_fix.contains(QStringLiteral("proxy"))) << en_fix.toStdString();
    EXPECT_TRUE(zh_fix.contains(QStringLiteral("代理"))) << zh_fix.toStdString();
}

// The libraries report codes and data: a Chinese text in their sources is only ever one they compare
// with (the no-browser choice of the Chinese window), never one they show.
TEST(LibrariesMakeNoWords, NoChineseTextToShow) {
    static const QRegularExpression comment(QStringLiteral(R"((^|\s)//(\s[^\n]*)?$)"),
                                            QRegularExpression::MultilineOption);
    // Steps over escaped characters, so "a\"b" is one literal, and doesn't run past the end of a
    // line. The delimiter re is needed because the pattern itself contains a bracket followed by a
    // quotation mark, which would end a plain raw string.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
    // Anchored at the end, so the operator must stand directly before the literal, with at most
    // QStringLiteral( between: x == QStringLiteral("是") passes, return QStringLiteral("是")
    // doesn't.
    static const QRegularExpression compared(QStringLiteral(R"((==|!=)\s*(QStringLiteral\()?$)"));
    int files = 0;
    for (const char* module : {"download", "engine", "media"}) {
        // Reads the sources from disk at run time, so the source tree must be there. Subfolders of
        // a module aren't searched.
        const QDir dir(test_support::source_dir() + QStringLiteral("/src/") + QLatin1String(module));
        for (const QString& name :
             dir.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files)) {
            ++files;
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            // The positions used below are all positions in this stripped text, not in the file.
            const QString source = QString::fromUtf8(file.readAll()).replace(comment, QString());
            for (auto it = literal.globalMatch(source); it.hasNext();) {
                const auto m = it.next();
                if (!has_chinese(m.captured(1))) continue;
                // Takes the text from the last semicolon up to the literal. In `int a = 1; if (x
                // == "是")` the semicolon is at 9, so from is 10 and the piece tested is ` if (x ==
                // `. With no semicolon before it, lastIndexOf gives -1 and the piece starts at 0.
                const qsizetype from = source.lastIndexOf(QLatin1Char(';'), m.capturedStart()) + 1;
                EXPECT_TRUE(compared.match(source.mid(from, m.capturedStart() - from)).hasMatch())
                    << name.toStdString() << ": " << m.captured(1).toStdString();
            }
        }
    }
    // A wrong path would list no files and the loops would pass having read nothing.
    EXPECT_GT(files, 20);
}

// Every text of the catalogue has its Chinese: an untranslated one would show English in the Chinese window.
TEST(Catalogue, EveryTextIsTranslated) {
    QFile ts(test_support::source_dir() + QStringLiteral("/translations/tovalo_zh_CN.ts"));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ts.readAll());
    // Guards against an empty or cut-off catalogue, in which the next check would find nothing to
    // object to. The tag is left open so that messages with attributes count too.
    EXPECT_GT(text.count(QStringLiteral("<message")), 80);
    // Qt's lupdate gives this mark to texts that still need translating, so searching the raw text
    // is enough and the XML needn't be parsed.
    EXPECT_FALSE(text.contains(QStringLiteral("type=\"unfinished\"")))
        << "run the update_translations target "
           "and translate the new texts";
}

}  // namespace
