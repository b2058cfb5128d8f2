// Downloading the nightly build from a release endpoint on 127.0.0.1, and installs that race.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <functional>
#include <thread>

#include "engine_test_env.h"
#include "errors.h"
#include "fake_release_server.h"
#include "http_client.h"
#include "settings_manager.h"

namespace {

using namespace engine_manager;
using engine_test::EngineTest;
using engine_test::ScopedEnv;
using engine_test::sha_of;
using fakes::FakeReleaseServer;
using fakes::HttpResponse;

// Both are bare paths on the fake server: server_.url() makes full addresses of them for release
// JSON, while set_route and hits take them as they are. They fit only a release whose asset is
// named yt-dlp. Tests that go by release_asset_name() build their own asset path.
const QString ASSET_PATH = QStringLiteral("/download/yt-dlp");
const QString SUMS_PATH = QStringLiteral("/download/SHA2-256SUMS");

// The fake release offers the Linux asset, a shell script: the Windows build asks for another asset and
// could not run this one.
#ifdef Q_OS_WIN
#define SKIP_LINUX_RELEASE()                                                                            \
    GTEST_SKIP()                                                                                        \
        << "its fake release offers the Linux engine, a shell script, which the Windows build neither " \
           "asks for nor can run"
#else
// An expression that does nothing, so the macro still reads as one statement ending in a
// semicolon. The other branch uses GTEST_SKIP, which returns from the function it stands in, so
// the macro belongs directly in a test body, ahead of any work.
#define SKIP_LINUX_RELEASE() static_cast<void>(0)
#endif

// Fixture that gives each test its own release server and points TOVALO_ENGINE_API_BASE at it, so
// find_or_install_engine asks that server for the release.
class DownloadTest : public EngineTest {
  protected:
    // What find_or_install_engine threw, with the checks that nothing was left behind.
    QString failure() {
        // Only AppError is turned into text; another exception type escapes and fails the running
        // test. When nothing is thrown, the marker text below matches none of the expected
        // messages, so a missing failure shows up as a mismatch.
        try {
            find_or_install_engine(recorder());
        } catch (const tovalo::AppError& error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }
    // Checks the three files a download can leave: the engine, the partly written ".download"
    // beside it, and the record. The context is printed with a mismatch to name the case in tests
    // that loop.
    void expect_nothing_installed(const std::string& context) {
        EXPECT_FALSE(QFile::exists(engine_path())) << context;
        EXPECT_FALSE(QFile::exists(engine_path() + QStringLiteral(".download"))) << context;
        EXPECT_FALSE(QFile::exists(engine_meta_path())) << context;
    }

    // Must stay declared ahead of api_base_, whose initializer asks it for its address. Members
    // are built in order of declaration and destroyed in reverse, so the server also outlives the
    // variable that points to it.
    FakeReleaseServer server_;
    ScopedEnv api_base_{"TOVALO_ENGINE_API_BASE", server_.base_url().toUtf8()};
    // Prints 2025.09.09 while the tests tag their releases differently, mostly 2025.09.10, so the
    // recorded version tells whether it came from the tag or from running the engine.
    const QByteArray asset_ = fakes::versioned_engine(QStringLiteral("2025.09.09"));
};

TEST_F(DownloadTest, InstallsTheNightlyBuildWhenNothingElseIsThere) {
    SKIP_LINUX_RELEASE();
    server_.serve_release(QStringLiteral("2025.09.10.123456"), asset_);
    // The asset address redirects, as release downloads do.
    server_.set_redirect(ASSET_PATH, server_.url(QStringLiteral("/files/yt-dlp")));
    // The bytes are served only at the redirect's target. The count of hits on this path, checked
    // below, proves that the redirect was followed, and just once.
    server_.set_route(QStringLiteral("/files/yt-dlp"), HttpResponse{200, asset_, {}, false, 0});

    // The clock is read on both sides of the install because the exact moment of the check cannot
    // be known; last_checked has to fall between the two readings.
    const double before = now();
    QStringList result;
    // Callers run this on worker threads; the blocking client must work there.
    std::thread worker([&] { result = find_or_install_engine(recorder()); });
    // result and notes are written on the worker thread, so they may be read only after the join.
    worker.join();
    const double after = now();

    // Spelled out from the data directory instead of taken from engine_path(), so that a change of
    // the install location is noticed.
    const QString expected_path =
        QDir(home_.data_home()).filePath(QStringLiteral("TovaloPro/bin/download-engine"));
    EXPECT_EQ(result, QStringList{expected_path});
    EXPECT_EQ(engine_path(), expected_path);
    EXPECT_EQ(test_support::read_file(expected_path), asset_);
    EXPECT_TRUE(QFileInfo(expected_path).isExecutable());
    EXPECT_EQ(meta_string("asset"), "yt-dlp");
    // The release tag wins over the 2025.09.09 that the engine itself prints.
    EXPECT_EQ(meta_string("version"), "2025.09.10.123456");
    EXPECT_EQ(meta_string("sha256"), sha_of(asset_));
    EXPECT_GE(meta_last_checked(), before);
    EXPECT_LE(meta_last_checked(), after);
    EXPECT_EQ(notes, (std::vector<Notice::Kind>{Notice::Installing, Notice::Installed}));
    EXPECT_FALSE(QFile::exists(expected_path + QStringLiteral(".download")));
    EXPECT_EQ(server_.hits(QStringLiteral("/files/yt-dlp")), 1);
    EXPECT_EQ(server_.last_user_agent(), "TovaloPro/1.4");
    EXPECT_TRUE(managed_valid());
}

// Needs no fixture: expected_digest works on text alone, without a server or files.
TEST(EngineChecksumList, TheAssetNameMustEndTheLine) {
    const QString digest(64, QLatin1Char('a'));
    const QString other(64, QLatin1Char('b'));
    struct Case {
        QString list;
        QString expected;
    };
    // A line matches when it starts with 64 hex digits, then has white space, then exactly the
    // asset name up to the line's end. The digest comes back in lower case: 64 times "A" gives 64
    // times "a". An empty string means that no line matched, as with 63 digits, the digit "g", a
    // leading space or a name written "./yt-dlp".
    const Case cases[] = {
        {other + "  yt-dlp_linux\n" + other + "  yt-dlp.exe\n" + other + " yt-dlp_macos\n" + digest +
             "  yt-dlp\n",
         digest},
        {digest.toUpper() + "\tyt-dlp", digest},
        {other + "  yt-dlp\n" + digest + "  yt-dlp\n", other},  // the first matching line wins
        {digest + "  yt-dlp\r\n", QString()},                   // the carriage return ends the line
        {digest + "  yt-dlp \n", QString()},
        {digest + "yt-dlp\n", QString()},
        {QString(63, QLatin1Char('a')) + "  yt-dlp\n", QString()},
        {" " + digest + "  yt-dlp\n", QString()},
        {QString(64, QLatin1Char('g')) + "  yt-dlp\n", QString()},
        {digest + "  ./yt-dlp\n", QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expected_digest(c.list, QStringLiteral("yt-dlp")), c.expected) << c.list.toStdString();
    }
    // The dot in the name stands for itself. If the name went into a pattern unescaped,
    // "yt-dlpXexe" would match "yt-dlp.exe" too.
    EXPECT_EQ(expected_digest(digest + "  yt-dlp.exe\n", QStringLiteral("yt-dlp.exe")), digest);
    EXPECT_EQ(expected_digest(digest + "  yt-dlpXexe\n", QStringLiteral("yt-dlp.exe")), QString());
}

TEST_F(DownloadTest, FindsTheAssetLineAfterLinesOfSimilarNames) {
    SKIP_LINUX_RELEASE();
    // Two wrong digests come first, on lines whose names merely begin with yt-dlp. Taking either
    // would make verification fail. The right digest is in upper case, so its comparison with the
    // file's digest must not depend on case.
    const QByteArray sums = QByteArray(64, 'b') + "  yt-dlp_linux\n" + QByteArray(64, 'c') +
                            "  yt-dlp.exe\n" + fakes::sha256_hex(asset_).toUpper().toUtf8() + "  yt-dlp\n";
    server_.serve_release(QStringLiteral("2025.09.10"), asset_, QStringLiteral("yt-dlp"), sums);
    EXPECT_EQ(find_or_install_engine(recorder()), QStringList{engine_path()});
    EXPECT_EQ(meta_string("sha256"), sha_of(asset_));
}

TEST_F(DownloadTest, ChecksumListWithCarriageReturnsHasNoLineForTheAsset) {
    // The name for the running system lets this test work on Windows too, since the install fails
    // before an engine would be run.
    const QString asset_name = release_asset_name();
    const QByteArray sums = fakes::sha256_hex(asset_).toUtf8() + "  " + asset_name.toUtf8() + "\r\n";
    server_.serve_release(QStringLiteral("2025.09.10"), asset_, asset_name, sums);
    EXPECT_EQ(failure(), tovalo::fault_line(FAULT_NO_CHECKSUM));
    expect_nothing_installed("crlf");
    // The checksum is looked up before the asset is requested, so a list without a usable line
    // costs no download.
    EXPECT_EQ(server_.hits(QStringLiteral("/download/") + asset_name), 0);
}

// An empty, absent or null tag_name does not fail the install. The version falls back to what the
// downloaded engine prints, here 2025.09.09.
TEST_F(DownloadTest, WithoutATagTheEngineVersionIsRecorded) {
    SKIP_LINUX_RELEASE();
    // ASSETS is a placeholder that the loop replaces with the real list, because the server's
    // addresses are known only at run time.
    const QByteArray releases[] = {
        "{\"tag_name\": \"\", \"assets\": ASSETS}",
        "{\"assets\": ASSETS}",
        "{\"tag_name\": null, \"assets\": ASSETS}",
    };
    const QByteArray assets = "[{\"name\": \"yt-dlp\", \"browser_download_url\": \"" +
                              server_.url(ASSET_PATH).toUtf8() +
                              "\"}, {\"name\": \"SHA2-256SUMS\", \"browser_download_url\": \"" +
                              server_.url(SUMS_PATH).toUtf8() + "\"}]";
    // Sets up the asset and its checksum list once. The loop then exchanges only the release
    // answer, so those two routes serve all three rounds.
    server_.serve_release(QString(), asset_);
    // Taken by value because replace() edits the array in place.
    for (QByteArray release : releases) {
        // Without the file the managed engine is no longer valid, so each round downloads again
        // instead of returning the engine from the round before.
        QFile::remove(engine_path());
        release.replace("ASSETS", assets);
        server_.set_route(ENGINE_API_PATH, HttpResponse{200, release, {}, false, 0});
        EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()}) << release.toStdString();
        EXPECT_EQ(meta_string("version"), "2025.09.09") << release.toStdString();
    }
}

TEST_F(DownloadTest, AssetFailingVerificationLeavesTheInstalledEngineAlone) {
    SKIP_LINUX_RELEASE();
    // An installed engine that no longer matches its record, so a download is due.
    install_managed(QStringLiteral("2020.01.01"), 55.0);
    const QByteArray stale = fakes::versioned_engine(QStringLiteral("2020.01.02"));
    fakes::write_executable(engine_path(), stale);
    // Still describes 2020.01.01 while the file is now 2020.01.02. Both must come through every
    // failed download unchanged, which also keeps a download due for the next case.
    const std::string record = meta_text();

    struct Case {
        const char* name;
        QByteArray asset;
        std::optional<QByteArray> sums;
    };
    // Each asset fails a different check, yet all end in the same fault. Only the first case
    // brings its own checksum list. The others leave it empty and get one that matches their
    // asset, so the size, the header or the version run has to refuse it. Replacing the first two
    // bytes with "MZ" keeps the size as it was.
    const Case cases[] = {
        {"digest differs", asset_, QByteArray(64, 'd') + "  yt-dlp\n"},
        {"one byte too small",
         fakes::versioned_engine(QStringLiteral("1.0"), "exit 1", MIN_ENGINE_SIZE - 1),
         {}},
        {"not an executable header", "MZ" + asset_.mid(2), {}},
        {"no version", fakes::engine_script("exit 1"), {}},
    };
    for (const Case& c : cases) {
        server_.serve_release(QStringLiteral("2025.09.10"), c.asset, QStringLiteral("yt-dlp"), c.sums);
        EXPECT_EQ(failure(), tovalo::fault_line(FAULT_DOWNLOAD_UNVERIFIED)) << c.name;
        // The temporary has to go even when the download itself completed and only the
        // verification failed.
        EXPECT_FALSE(QFile::exists(engine_path() + QStringLiteral(".download"))) << c.name;
        EXPECT_EQ(test_support::read_file(engine_path()), stale) << c.name;
        EXPECT_EQ(meta_text(), record) << c.name;
    }
}

// Runs on every system, as each case fails before an engine would be started. Each setup breaks
// one part of an otherwise good release, and the message shows which step noticed.
TEST_F(DownloadTest, BadAnswersFailWithNothingInstalled) {
    // The asset this system asks for; every case fails before anything runs it.
    const QString asset_name = release_asset_name();
    const QString asset_path = QStringLiteral("/download/") + asset_name;
    const QByteArray name = asset_name.toUtf8();
    // A stalled body must fail quickly here.
    const ScopedEnv short_timeout("TOVALO_HTTP_TIMEOUT_MS", QByteArray("800"));
    const QByteArray asset_url = server_.url(asset_path).toUtf8();
    const QByteArray sums_url = server_.url(SUMS_PATH).toUtf8();
    const auto release = [](const QByteArray& body) { return HttpResponse{200, body, {}, false, 0}; };
    struct Case {
        const char* name;
        std::function<void(FakeReleaseServer&)> setup;
        QString message;  // exact, or a part of the network layer's message
        bool exact;
    };
    // Messages marked exact are compared whole. The others come from the JSON parser or the
    // network layer, so only a telling part is searched for, without regard to case.
    const Case cases[] = {
        {"release not JSON",
         [&](auto& s) { s.set_route(ENGINE_API_PATH, release("<html>rate limited</html>")); },
         QStringLiteral("parse error"), false},
        {"release not UTF-8",
         [&](auto& s) { s.set_route(ENGINE_API_PATH, release("{\"tag_name\": \"\xff\"}")); },
         QStringLiteral("UTF-8"), false},
        {"release not an object",
         [&](auto& s) { s.set_route(ENGINE_API_PATH, release("[{\"name\": \"" + name + "\"}]")); },
         tovalo::fault_line(FAULT_RELEASE_INCOMPLETE), true},
        {"assets not a list",
         [&](auto& s) {
             // The single entry has the right name and address but is not inside a list. It must
             // not be picked up, and the wrong type must end in the ordinary fault, not in a JSON
             // type error.
             s.set_route(ENGINE_API_PATH, release("{\"assets\": {\"name\": \"" + name +
                                                  "\", \"browser_download_url\": \"" + asset_url + "\"}}"));
         },
         tovalo::fault_line(FAULT_RELEASE_INCOMPLETE), true},
        {"names not text",
         [&](auto& s) {
             // Three malformed entries: a plain string, one whose name is a number and one without
             // a name. They are passed over without an error. The checksum entry is good, so what
             // remains missing is the asset.
             s.set_route(
                 ENGINE_API_PATH,
                 release("{\"assets\": [\"" + name + "\", {\"name\": 7, \"browser_download_url\": \"" +
                         asset_url + "\"}, {\"browser_download_url\": \"" + asset_url +
                         "\"}, {\"name\": \"SHA2-256SUMS\", \"browser_download_url\": \"" + sums_url +
                         "\"}]}"));
         },
         tovalo::fault_line(FAULT_RELEASE_INCOMPLETE), true},
        {"no checksum list",
         [&](auto& s) {
             // An asset that could not be verified is refused at once; the missing list is not
             // treated as permission to go without one.
             s.set_route(ENGINE_API_PATH, release("{\"assets\": [{\"name\": \"" + name +
                                                  "\", \"browser_download_url\": \"" + asset_url + "\"}]}"));
         },
         tovalo::fault_line(FAULT_RELEASE_INCOMPLETE), true},
        {"asset address empty",
         [&](auto& s) {
             // An empty address counts the same as a missing asset, so no request is made up from
             // it.
             s.set_route(ENGINE_API_PATH,
                         release("{\"assets\": [{\"name\": \"" + name +
                                 "\", \"browser_download_url\": \"\"}, "
                                 "{\"name\": \"SHA2-256SUMS\", \"browser_download_url\": \"" +
                                 sums_url + "\"}]}"));
         },
         tovalo::fault_line(FAULT_RELEASE_INCOMPLETE), true},
        {"asset for another system only",
         [&](auto& s) { s.serve_release(QStringLiteral("1"), asset_, QStringLiteral("yt-dlp_macos")); },
         tovalo::fault_line(FAULT_RELEASE_INCOMPLETE), true},
        {"release 404",
         [&](auto& s) {
             s.set_route(ENGINE_API_PATH, HttpResponse{404, "{}", {}, false, 0});
         },
         QStringLiteral("Not Found"), false},
        {"checksum list 500",
         [&](auto& s) {
             s.set_route(SUMS_PATH, HttpResponse{500, "oops", {}, false, 0});
         },
         QStringLiteral("Internal Server Error"), false},
        {"asset 404",
         [&](auto& s) {
             // The release and its checksum list are good here, so the failure comes from the last
             // request of the three.
             s.set_route(asset_path, HttpResponse{404, "gone", {}, false, 0});
         },
         QStringLiteral("Not Found"), false},
        {"asset redirect loop", [&](auto& s) { s.set_redirect(asset_path, s.url(asset_path)); },
         QStringLiteral("redirect"), false},
        {"asset stalls mid-body",
         [&](auto& s) {
             // With the fourth field set, the server sends half of the body and holds back the
             // rest. The client gives up after the 800 ms set above, although data had already
             // arrived.
             s.set_route(asset_path, HttpResponse{200, asset_, {}, true, 0});
         },
         QStringLiteral("timed out"), false},
        {"asset from a local file",
         [&](auto& s) {
             // A file address in a release answer must end in this failure, not in a copy of a
             // local program installed as the engine.
             s.set_route(ENGINE_API_PATH,
                         release("{\"assets\": [{\"name\": \"" + name +
                                 "\", \"browser_download_url\": \"file:///bin/sh\"}, "
                                 "{\"name\": \"SHA2-256SUMS\", \"browser_download_url\": \"" +
                                 sums_url + "\"}]}"));
         },
         QStringLiteral("Protocol \"file\" is unknown"), true},
    };
    for (const Case& c : cases) {
        // Restores a complete, good release first; otherwise the broken route of the previous case
        // would stay and hide the one under test.
        server_.serve_release(QStringLiteral("2025.09.10"), asset_, asset_name);
        c.setup(server_);
        // The recorder keeps adding to the fixture's list, so it is emptied to leave only this
        // case's notices.
        notes.clear();
        const QString message = failure();
        if (c.exact) {
            EXPECT_EQ(message, c.message) << c.name;
        } else {
            EXPECT_TRUE(message.contains(c.message, Qt::CaseInsensitive))
                << c.name << ": " << message.toStdString();
        }
        // The user hears that an install has begun before the release is fetched. After a failure
        // no Installed notice follows; the exception tells the rest.
        EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::Installing}) << c.name;
        expect_nothing_installed(c.name);
    }
    // Lets the server finish the answer it still holds back from the stalled case.
    server_.release_stalls();
}

TEST_F(DownloadTest, TheAssetIsWrittenToTheTemporaryAsItArrives) {
    SKIP_LINUX_RELEASE();
    server_.serve_release(QStringLiteral("2025.09.10"), asset_);
    // Replaces the asset route that serve_release has just set, so it must come after that call.
    // The release answer and the checksum list stay as they were.
    server_.set_route(ASSET_PATH, HttpResponse{200, asset_, {}, true, 0});
    const QString temp = engine_path() + QStringLiteral(".download");

    QStringList result;
    // The install blocks on the held-back body, so it runs on its own thread while this one
    // watches the temporary grow.
    std::thread worker([&] { result = find_or_install_engine(); });
    // Half of the body is sent, then the server holds back the rest.
    QElapsedTimer waited;
    // The limit of 60 seconds turns a temporary that never appears into a failed comparison
    // instead of an endless wait. A new QFileInfo is made on each pass because one object may keep
    // the size it saw first.
    waited.start();
    while (QFileInfo(temp).size() < asset_.size() / 2 && waited.elapsed() < 60'000) QThread::msleep(20);
    // Measured before the stall is lifted, since afterwards the file grows and is then moved away.
    const qint64 seen = QFileInfo(temp).size();
    // Must come before the join: the worker returns only once it has the whole body or has timed
    // out.
    server_.release_stalls();
    worker.join();

    // Exactly half means that all the bytes sent so far had been written to the file and none were
    // waiting in memory for the end of the download.
    EXPECT_EQ(seen, asset_.size() / 2);
    EXPECT_EQ(result, QStringList{engine_path()});
    EXPECT_EQ(test_support::read_file(engine_path()), asset_);
    EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(DownloadTest, AnUnreachableReleaseHostIsANetworkFailure) {
    const ScopedEnv short_timeout("TOVALO_HTTP_TIMEOUT_MS", QByteArray("800"));
    server_.serve_release(QStringLiteral("2025.09.10"), asset_);
    // The delay of 5'000 outlasts the 800 ms timeout, so the content of the answer does not
    // matter. Only the second case depends on it: the first never reaches this server and the
    // third fails during the handshake.
    server_.set_route(ENGINE_API_PATH,
                      HttpResponse{200, server_.release_json(QStringLiteral("1"), {}), {}, false, 5'000});
    struct Case {
        const char* name;
        QString base;
    };
    const Case cases[] = {
        {"connection refused", QStringLiteral("http://127.0.0.1:1")},
        {"no answer in time", server_.base_url()},
        // A plain HTTP server fails the TLS handshake, as an intercepting middlebox does.
        {"TLS failure",
         QString(server_.base_url()).replace(QStringLiteral("http:"), QStringLiteral("https:"))},
    };
    for (const Case& c : cases) {
        // Overrides the fixture's address for one round only. After the loop the fixture's own
        // value applies again, which the 404 check below relies on.
        const ScopedEnv api("TOVALO_ENGINE_API_BASE", c.base.toUtf8());
        notes.clear();
        // Only ServerUnreachable is caught. Another error type leaves the test as an unexpected
        // exception, which fails it too.
        try {
            find_or_install_engine(recorder());
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const http_client::ServerUnreachable& error) {
            EXPECT_EQ(error.code(), http_client::FAULT_UNREACHABLE) << c.name;
            // The detail names the host without its port, then gives the network layer's reason,
            // so a user can see which address failed.
            EXPECT_TRUE(error.detail().startsWith(QStringLiteral("127.0.0.1 — ")))
                << c.name << ": " << error.what();
        }
        EXPECT_EQ(notes, std::vector<Notice::Kind>{Notice::Installing}) << c.name;
        expect_nothing_installed(c.name);
    }
    // A server that answers, even with an error, was reached.
    server_.set_route(ENGINE_API_PATH, HttpResponse{404, "{}", {}, false, 0});
    // The ServerUnreachable handler stands first, so such an error fails the test outright instead
    // of being judged by its message in the AppError handler.
    try {
        find_or_install_engine();
        ADD_FAILURE() << "no failure";
    } catch (const http_client::ServerUnreachable& error) {
        ADD_FAILURE() << error.what();
    } catch (const tovalo::AppError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("Not Found"))) << error.what();
    }
}

TEST_F(DownloadTest, TheReleaseHostComesFromTheEnvironmentThenTheSettings) {
    SKIP_LINUX_RELEASE();
    const QString settings = settings_manager::default_settings_path();
    const QString mirror = QStringLiteral("https://mirror.example.cn/gh-api");
    struct Case {
        const char* name;
        std::optional<QByteArray> env;
        settings_manager::Json stored;  // "engine_api_base", null for none
        QString base;
    };
    // The order is environment, then settings, then the built-in address. The mirror's trailing
    // slash is dropped before ENGINE_API_PATH is appended, while its own path "/gh-api" stays. An
    // unusable setting, such as another scheme, no host, a query or a number, falls back to the
    // default without an error.
    const Case cases[] = {
        {"nothing set", std::nullopt, nullptr, DEFAULT_ENGINE_API_BASE},
        {"a mirror", std::nullopt, (mirror + QStringLiteral("/")).toStdString(), mirror},
        {"the environment wins", QByteArray("http://127.0.0.1:9"), mirror.toStdString(),
         QStringLiteral("http://127.0.0.1:9")},
        {"an empty environment", QByteArray(""), mirror.toStdString(), mirror},
        {"not a web address", std::nullopt, "ftp://mirror.example.cn", DEFAULT_ENGINE_API_BASE},
        {"a local file", std::nullopt, "file:///etc", DEFAULT_ENGINE_API_BASE},
        {"no host", std::nullopt, "https://", DEFAULT_ENGINE_API_BASE},
        {"a query", std::nullopt, "https://mirror.example.cn/?x=1", DEFAULT_ENGINE_API_BASE},
        {"plain words", std::nullopt, "镜像", DEFAULT_ENGINE_API_BASE},
        {"not text", std::nullopt, 443, DEFAULT_ENGINE_API_BASE},
    };
    for (const Case& c : cases) {
        // std::nullopt leaves the variable unset, whereas an empty array sets it to nothing. Both
        // must let the setting through.
        const ScopedEnv api("TOVALO_ENGINE_API_BASE", c.env);
        settings_manager::Json object = {{"language", "zh-CN"}};
        // A null stands for a settings file without the key, not for a key that holds null.
        if (!c.stored.is_null()) object["engine_api_base"] = c.stored;
        settings_manager::atomic_write_json(settings, object);
        // The file changes in every round of the same process, so the address has to be read anew
        // on each call.
        EXPECT_EQ(engine_api_url(), c.base + ENGINE_API_PATH) << c.name;
    }

    // A mirror in the settings alone serves the whole install.
    const ScopedEnv no_env("TOVALO_ENGINE_API_BASE", std::nullopt);
    // The variable had to be unset first: the fixture sets it, it would win, and the test could
    // not tell whether the setting was read.
    settings_manager::atomic_write_json(settings, {{"engine_api_base", server_.base_url().toStdString()}});
    server_.serve_release(QStringLiteral("2025.09.10"), asset_);
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_EQ(server_.hits(ENGINE_API_PATH), 1);
    EXPECT_EQ(test_support::read_file(engine_path()), asset_);
}

TEST_F(DownloadTest, AnEngineOnPathIsUsedOnlyWhenItKnowsTheOptionsWePass) {
    SKIP_LINUX_RELEASE();
    server_.serve_release(QStringLiteral("2025.09.10"), asset_);
    const QString on_path = QDir(path_dir()).filePath(QStringLiteral("yt-dlp"));
    struct Case {
        QByteArray engine;
        bool used;
    };
    // The lower bound is inclusive, as MIN_PATH_ENGINE_VERSION itself is accepted. "nightly" has
    // no digits, so its key sorts below every numbered version, and an engine that gives no
    // version is refused as well.
    const Case cases[] = {
        {fakes::versioned_engine(QStringLiteral("2023.03.04")), false},  // Debian 12's own
        {fakes::versioned_engine(QStringLiteral("2024.04.09")), false},
        {fakes::versioned_engine(MIN_PATH_ENGINE_VERSION), true},
        {fakes::versioned_engine(QStringLiteral("2025.04.30.232839")), true},
        {fakes::versioned_engine(QStringLiteral("nightly")), false},
        {fakes::engine_script("exit 1"), false},
    };
    for (const Case& c : cases) {
        // The engines are padded to millions of bytes, so only the start is printed with a
        // failure.
        const std::string name = c.engine.left(120).toStdString();
        // A valid managed engine is preferred to one on PATH, so the one downloaded in an earlier
        // round has to go, with its record.
        QFile::remove(engine_path());
        QFile::remove(engine_meta_path());
        fakes::write_executable(on_path, c.engine);
        // The server counts hits over the whole test, so each round compares with the count at its
        // start.
        const int downloads = server_.hits(ASSET_PATH);
        EXPECT_EQ(find_or_install_engine(), QStringList{c.used ? on_path : engine_path()}) << name;
        EXPECT_EQ(server_.hits(ASSET_PATH), downloads + (c.used ? 0 : 1)) << name;
    }
    // A launcher whose bytes stay the same when the package behind it is upgraded: the upgrade writes it
    // anew, so only its time stamp tells.
    const QString package_version = scratch(QStringLiteral("version"));
    test_support::write_file(package_version, "2023.03.04\n");
    // Prints whatever the version file holds, so the reported version can change while the
    // launcher's own bytes do not. Called with other arguments it exits with 2.
    const QByteArray launcher = fakes::engine_script("[ \"$1\" = --version ] && exec cat " +
                                                     fakes::shell_quote(package_version) + "\nexit 2");
    fakes::write_executable(on_path, launcher);
    QFile::remove(engine_path());
    QFile::remove(engine_meta_path());
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    // Asked again without a change, the answer is remembered: no second version run is needed.
    test_support::write_file(package_version, "2025.01.01\n");
    QFile::remove(engine_path());
    QFile::remove(engine_meta_path());
    // The version file now says 2025.01.01, which would be accepted, yet the earlier refusal still
    // holds. It was not kept in the engine's record, since that has just been removed.
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    fakes::write_executable(on_path, launcher);
    QFile stamped(on_path);
    ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
    // Five seconds ahead, so the stamp differs from the earlier one even when both writes fall
    // within the clock's resolution.
    ASSERT_TRUE(
        stamped.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    // Closed before the launcher is run: Linux refuses to execute a file that is open for writing.
    stamped.close();
    QFile::remove(engine_path());
    QFile::remove(engine_meta_path());
    QFile::remove(engine_path());
    QFile::remove(engine_meta_path());
    EXPECT_EQ(find_or_install_engine(), QStringList{on_path});
}

// Starts the install helper without waiting for it, so the caller can have several running. The
// parent owns the process object. The child inherits this process's environment, and with it the
// address of the fake server. Its error output is merged in, so a failure message shows everything
// it printed.
QProcess* start_helper(QObject* parent, const QStringList& args = {}) {
    auto* process = new QProcess(parent);
    process->setProgram(QStringLiteral(ENGINE_INSTALL_HELPER));
    process->setArguments(args);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    return process;
}

TEST_F(DownloadTest, TwoProcessesInstallingAtOnceDownloadOnce) {
    SKIP_LINUX_RELEASE();
    server_.serve_release(QStringLiteral("2025.09.10"), asset_);
    // Holding the asset back keeps the first download open while the second process arrives.
    server_.set_route(ASSET_PATH, HttpResponse{200, asset_, {}, false, 400});

    QObject owner;
    // Both are started before either is waited for; waiting in between would run them one after
    // the other and leave no race.
    QProcess* first = start_helper(&owner);
    QProcess* second = start_helper(&owner);
    for (QProcess* process : {first, second}) {
        ASSERT_TRUE(process->waitForFinished(120'000));
        const QString output = QString::fromUtf8(process->readAll());
        EXPECT_EQ(process->exitCode(), 0) << output.toStdString();
        // Both helpers must report the same managed path, the one that downloaded and the one that
        // found the work done.
        EXPECT_TRUE(output.contains(QStringLiteral("engine: ") + engine_path())) << output.toStdString();
    }
    // A single hit shows that the second process waited for the first, looked again and used what
    // it found.
    EXPECT_EQ(server_.hits(ASSET_PATH), 1);
    EXPECT_EQ(test_support::read_file(engine_path()), asset_);
    EXPECT_EQ(meta_string("sha256"), sha_of(asset_));
    EXPECT_EQ(meta_string("version"), "2025.09.10");
    EXPECT_TRUE(managed_valid());
    EXPECT_FALSE(QFile::exists(engine_path() + QStringLiteral(".download")));
}

TEST_F(DownloadTest, ALockLeftByADeadProcessIsTakenOver) {
    SKIP_LINUX_RELEASE();
    server_.serve_release(QStringLiteral("2025.09.10"), asset_);
    QObject owner;
    QProcess* holder = start_helper(&owner, {QStringLiteral("--hold-lock")});
    ASSERT_TRUE(holder->waitForReadyRead(30'000));
    // The helper prints this line only once it holds the lock. Killing it earlier could leave no
    // lock behind and the test would prove nothing.
    ASSERT_EQ(holder->readLine().trimmed(), "locked");
    // The helper gets no chance to clean up, so its lock object is never destroyed and the lock
    // file stays, which is checked below.
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(30'000));
    ASSERT_TRUE(QFile::exists(QDir(engine_dir()).filePath(QStringLiteral("download-engine.lock"))));

    // The holder would have slept for 600 seconds, so success here comes from noticing that it is
    // dead, not from its letting go.
    EXPECT_EQ(find_or_install_engine(), QStringList{engine_path()});
    EXPECT_TRUE(managed_valid());
}

}  // namespace
