// The cause table against the engine's own error texts: captured live from the real yt-dlp where it
// can produce them here (a local server, a browser that is not installed, a folder it may not write
// to, no ffmpeg), and the engine's known texts for what cannot happen on this machine.
#include "error_causes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "clips.h"
#include "http_client.h"
#include "media_compat.h"
#include "platform_utils.h"

using download::cause_of;

namespace {

// Holds what the live tests share: one folder with a clip and a page without video, and one server
// that serves it. A test lets engine_errors() run yt-dlp against that server and passes the ERROR
// lines to expect_cause(), so cause_of() is checked against texts the installed engine really
// prints.
class LiveEngineErrors : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. Clip and page are written before the server
    // is started over their folder.
    static void SetUpTestSuite() {
        clips_ = new QTemporaryDir;
        test_support::make_clip(clips_->filePath(QStringLiteral("b.mp4")), test_support::H264_AAC);
        QFile page(clips_->filePath(QStringLiteral("page.html")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        // The page loads without an HTTP error but holds no media, so the engine has to give up on
        // the content and not on the status.
        page.write("<html><body><p>No video here.</p></body></html>");
        page.close();
        server_ = new test_support::ClipServer(clips_->path());
        ASSERT_GT(server_->port(), 0);
    }
    // The server goes first, because deleting the QTemporaryDir removes the folder it serves.
    static void TearDownTestSuite() {
        delete server_;
        delete clips_;
    }

    // The ERROR lines of one real engine run over `link` into `folder`.
    static QStringList engine_errors(const QString& link, const QStringList& extra, const QString& folder,
                                     const QStringList& wrapper = {}, const QProcessEnvironment& env = {}) {
        // Looked up by this process, before `env` is given to the child. A test that empties the
        // child's PATH therefore still gets the engine's path here.
        const QString engine = platform_utils::find_executable(QStringLiteral("yt-dlp"));
        EXPECT_FALSE(engine.isEmpty()) << "yt-dlp must be on PATH";
        // The wrapper's words stand before the engine, and the first word of the finished list
        // becomes the program. With {"/usr/bin/python3"} the child is python3 with the engine's
        // path as its first argument; with an empty wrapper it is the engine itself.
        QStringList args = wrapper;
        // Colour codes in front of "ERROR:" would hide a line from the filter below, hence
        // --no-color. Zero retries make a failing link fail at once, and "--" keeps a link from
        // being read as an option.
        args << engine << QStringLiteral("--newline") << QStringLiteral("--no-color")
             << QStringLiteral("--ignore-errors") << QStringLiteral("--no-cache-dir")
             << QStringLiteral("--retries") << QStringLiteral("0") << QStringLiteral("--print")
             << QStringLiteral("after_move:%(filepath)s") << QStringLiteral("-o")
             << folder + QStringLiteral("/%(title)s.%(ext)s") << extra << QStringLiteral("--") << link;
        QProcess run;
        // yt-dlp writes its errors to stderr; merging the channels lets the one readAll() below
        // see them.
        run.setProcessChannelMode(QProcess::MergedChannels);
        // An empty `env` is left unset, so the child inherits this process's environment.
        if (!env.isEmpty()) run.setProcessEnvironment(env);
        // start() takes the list by reference, so it sees the list after takeFirst() has removed
        // the program, whichever argument is evaluated first.
        run.start(args.takeFirst(), args);
        // A run that lasts longer than 60 seconds marks the test failed but does not leave this
        // function: the lines read so far are still returned.
        EXPECT_TRUE(run.waitForFinished(60000));
        QStringList errors;
        for (const QString& line : QString::fromUtf8(run.readAll()).split(QLatin1Char('\n'))) {
            // trimmed() also drops the carriage return that a line may keep after the split at the
            // newline.
            if (line.startsWith(QLatin1String("ERROR:"))) errors << line.trimmed();
        }
        return errors;
    }

    // Static because GoogleTest builds a new fixture object for each test, while the folder and
    // the server have to last for the whole suite.
    inline static QTemporaryDir* clips_ = nullptr;
    inline static test_support::ClipServer* server_ = nullptr;
};

// Judges the first error alone; later ones are ignored. The ASSERTs keep first() off an empty list
// and the dereference off an empty optional. They return from this helper, not from the calling
// test, so a loop over cases goes on after one has failed.
void expect_cause(const QStringList& errors, const char* key) {
    ASSERT_FALSE(errors.isEmpty()) << "the engine reported no error";
    const auto cause = cause_of(errors.first());
    ASSERT_TRUE(cause.has_value()) << errors.first().toStdString();
    EXPECT_EQ(*cause, QString::fromUtf8(key)) << errors.first().toStdString();
}

}  // namespace

TEST_F(LiveEngineErrors, HttpStatusUnsupportedPageAndMissingFormat) {
    QTemporaryDir out;
    struct Case {
        const char* path;
        QStringList extra;
        const char* key;
    };
    // The last case asks for an existing clip, but no video has a height of 0 or less, so the link
    // is reached and the choice of a format is what fails.
    const Case cases[] = {
        {"nope.webm", {}, "http_404"},
        {"status/403", {}, "http_403"},
        {"status/429", {}, "http_429"},
        {"page.html", {}, "unsupported"},
        {"b.mp4", {QStringLiteral("-f"), QStringLiteral("bestvideo[height<=0]")}, "format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expect_cause(engine_errors(server_->url(QString::fromUtf8(c.path)), c.extra, out.path()), c.key);
    }
}

TEST_F(LiveEngineErrors, BrowserWithoutCookies) {
    QTemporaryDir home, out;
    // setProcessEnvironment() replaces the child's whole environment, so the copy starts from the
    // current one and changes just what the test needs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With HOME and XDG_CONFIG_HOME in an empty folder, the engine finds no profile there even on
    // a machine where these browsers are installed and in use.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    // Edge and Chrome are Chromium browsers, Firefox is not; the missing cookies of both families
    // must lead to the same key.
    for (const char* browser : {"edge", "chrome", "firefox"}) {
        SCOPED_TRACE(browser);
        expect_cause(engine_errors(server_->url(QStringLiteral("b.mp4")),
                                   {QStringLiteral("--cookies-from-browser"), QString::fromUtf8(browser)},
                                   out.path(), {}, env),
                     "cookies_missing");
    }
}

TEST_F(LiveEngineErrors, FolderWithoutWritePermission) {
    QTemporaryDir out;
    const QString folder = out.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList wrapper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (::getuid() == 0) {
        // Root writes anywhere: the engine runs as "nobody", who may enter but not write.
        QFile::setPermissions(out.path(), QFile::permissions(out.path()) | QFileDevice::ExeOther);
        // Others may list and enter the folder but not create a file in it. The parent needed its
        // execute bit for others too, since a QTemporaryDir is made for its owner alone.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
        // The group and the supplementary groups are dropped along with the user, so no right of
        // root's groups is left to the engine.
        wrapper << QStringLiteral("/usr/bin/setpriv") << QStringLiteral("--reuid=nobody")
                << QStringLiteral("--regid=nogroup") << QStringLiteral("--clear-groups");
        // Root's home may be closed to "nobody", so the engine gets a home it can enter.
        env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    } else {
        // An ordinary user is bound by the mode bits, so taking away the owner's write bit is
        // enough.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    expect_cause(engine_errors(server_->url(QStringLiteral("b.mp4")), {}, folder, wrapper, env),
                 "permission");
}

TEST_F(LiveEngineErrors, NoFfmpeg) {
    QTemporaryDir out, empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PATH holds one empty folder. Extracting to MP3 needs ffmpeg, so its absence becomes an error
    // instead of passing unnoticed.
    env.insert(QStringLiteral("PATH"), empty.path());
    const QString engine = platform_utils::find_executable(QStringLiteral("yt-dlp"));
    // The engine is a Python script: its interpreter named directly, ffmpeg is nowhere on PATH.
    const QStringList errors = engine_errors(
        server_->url(QStringLiteral("b.mp4")),
        {QStringLiteral("--extract-audio"), QStringLiteral("--audio-format"), QStringLiteral("mp3")},
        out.path(), {QStringLiteral("/usr/bin/python3")}, env);
    expect_cause(errors, "ffmpeg_missing");
}

TEST(ErrorCauses, EngineTextsThatCannotHappenHere) {
    struct Case {
        const char* line;
        const char* key;
    };
    // The nested faults fix an order of precedence: "fault:iphone_conversion_failed:" followed by
    // "fault:ffmpeg_missing" must give ffmpeg_missing, and the same prefix followed by "Conversion
    // failed!" gives conversion_failed. In the WinError line four backslashes in the source make
    // two in the text, as Python prints a quoted path.
    const Case cases[] = {
        {"ERROR: unable to write data: [Errno 28] No space left on device", "no_space"},
        {"ERROR: Could not copy Chrome cookie database. See  https://github.com/yt-dlp/yt-dlp/issues/7271 "
         "for "
         "more info",
         "cookies_locked"},
        {"ERROR: Failed to decrypt with DPAPI. See  https://github.com/yt-dlp/yt-dlp/issues/10927 for more "
         "info",
         "cookies_decrypt"},
        {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be inappropriate for "
         "some "
         "users. Use --cookies-from-browser or --cookies for the authentication.",
         "sign_in"},
        {"ERROR: [instagram] C1x: Requested content is not available, rate-limit reached or login required. "
         "Use --cookies-from-browser or --cookies for the authentication.",
         "sign_in"},
        {"ERROR: unable to open for writing: [WinError 5] Access is denied: 'C:\\\\Videos\\\\a.mp4.part'",
         "permission"},
        {"ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using "
         "--ffmpeg-location",
         "ffmpeg_missing"},
        // This program's faults as a row or the bot keeps them: a saved file's conversion that failed
        // (for want of ffmpeg, or for another reason), an MP3 without ffmpeg, an engine that failed its
        // checks.
        {"fault:iphone_conversion_failed:fault:ffmpeg_missing", "ffmpeg_missing"},
        {"fault:iphone_conversion_failed:Conversion failed!", "conversion_failed"},
        {"fault:mp3_needs_ffmpeg", "ffmpeg_missing"},
        {"fault:engine_download_unverified", "engine"},
        {"fault:engine_bundled_unverified", "engine"},
        {"fault:engine_release_incomplete", "engine"},
        {"fault:engine_no_checksum", "engine"},
    };
    for (const Case& c : cases) {
        const auto cause = cause_of(QString::fromUtf8(c.line));
        ASSERT_TRUE(cause.has_value()) << c.line;
        EXPECT_EQ(*cause, QString::fromUtf8(c.key)) << c.line;
    }
    // The library's own constants make those lines.
    EXPECT_EQ(cause_of(media_compat::CONVERSION_FAILED_PREFIX + QStringLiteral("x")),
              QStringLiteral("conversion_failed"));
    // An optional compared with a plain value is equal just when it holds that value, so a line
    // without a cause fails here without being dereferenced.
    EXPECT_EQ(cause_of(media_compat::MP3_NEEDS_FFMPEG), QStringLiteral("ffmpeg_missing"));
}

// The engine's release host out of reach: what the real client raises, as the row and the bot keep it.
TEST(ErrorCauses, AnUnreachableReleaseHostIsANetworkCause) {
    QString message;
    try {
        // Port 1 of the loopback interface normally has no listener, so the failure needs no
        // outside network.
        http_client::get(QStringLiteral("http://127.0.0.1:1/repos/x/releases/latest"), 5'000);
    } catch (const http_client::ServerUnreachable& error) {
        message = error.message();
    }
    // If get() returned without throwing, the message is still empty and the test stops here. An
    // exception of another type is not caught and fails the test by itself.
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(cause_of(message), QStringLiteral("network")) << message.toStdString();
}

// The first line is a refused connection as the engine words it. It yields no cause, although the
// client's own message for an unreachable host yields "network" in the test above.
TEST(ErrorCauses, UnknownLinesAddNothing) {
    for (const char* line :
         {"ERROR: [generic] Unable to download webpage: [Errno 111] Connection refused (caused by "
          "TransportError('[Errno 111] Connection refused'))",
          "WARNING: [generic] Falling back on generic information extractor", "[download] 100% of 12.00KiB",
          ""}) {
        EXPECT_FALSE(cause_of(QString::fromUtf8(line)).has_value()) << line;
    }
}

TEST(ErrorCauses, KeysAreUnique) {
    const QStringList keys = download::error_cause_keys();
    // A set drops duplicates, so a key listed twice makes it smaller than the list.
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    // The tests above expect 15 different keys, from http_404 to network, which is this same
    // number. A new key changes the count and wants a case of its own there.
    EXPECT_EQ(keys.size(), 15);
}
