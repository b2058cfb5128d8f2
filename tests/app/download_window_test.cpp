// The download list through the window: the real engine against a local clip server, rows and
// their states, retries, closing while rows run, with screenshots of the window along the way.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <functional>

#include "clips.h"
#include "download_item_delegate.h"
#include "download_list_panel.h"
#include "error_causes.h"
#include "platform_utils.h"
#include "window_fixture.h"
#include "words.h"

namespace {

using dialogs::Kind;

// Drives the window as a user would: a test fills the link field, sets the folder, clicks Download
// and then pumps the Qt event loop until the rows reach the state it waits for. Clips and server
// are made once for the suite and shared, while each test gets a window and an output folder of
// its own. Results are read from the list model, the status line, the log, the recorded dialogs
// and the files on disk. Tests that end a run early also look for processes by link or file name.
// Folder and links must be set before the click that queues them.
class WindowJobTest : public WindowTest {
  protected:
    static void SetUpTestSuite() {
        // Made once because encoding is slow next to a test. The files differ in codec on purpose:
        // the VP9 WebM needs converting to become H.264, the others are H.264 already.
        clips_ = new QTemporaryDir;
        test_support::make_clip(clips_->filePath(QStringLiteral("a.webm")), test_support::VP9_OPUS,
                                QStringLiteral("320x240"), QStringLiteral("2"));
        test_support::make_clip(clips_->filePath(QStringLiteral("b.mp4")), test_support::H264_AAC,
                                QStringLiteral("320x240"), QStringLiteral("2"));
        test_support::make_clip(clips_->filePath(QStringLiteral("c.mp4")), test_support::H264_AAC);
        // Copies under new names give separate links and separate output names, such as "d
        // [d].mp4", without encoding again.
        QFile::copy(clips_->filePath(QStringLiteral("c.mp4")), clips_->filePath(QStringLiteral("d.mp4")));
        QFile::copy(clips_->filePath(QStringLiteral("c.mp4")), clips_->filePath(QStringLiteral("e.mp4")));
        server_ = new test_support::ClipServer(clips_->path());
    }
    static void TearDownTestSuite() {
        // The server goes first, as it serves files out of the folder that the next line removes.
        delete server_;
        delete clips_;
    }

    // Queues `links` through the field and Download, then runs the event loop until no row runs or
    // waits; `on_progress` runs once, when a row first shows progress.
    void run_list(const QStringList& links, const std::function<void()>& on_progress = {},
                  const QString& folder = {}) {
        // One link per line, the form in which the field takes several. The helper returns void
        // because gtest's ASSERT macros need that, and a failed one leaves only this helper, not
        // the test that called it.
        window->url_text->setPlainText(links.join(QLatin1Char('\n')));
        window->folder().set_value(folder.isEmpty() ? out.path() : folder);
        window->download_button->click();
        ASSERT_TRUE(window->downloads().running()) << "no row started";
        bool seen_progress = false;
        QElapsedTimer clock;
        clock.start();
        // Two minutes is the limit for the whole list, not for each row. Pumping here is what lets
        // the window take in results, so a plain sleep would never see the rows finish.
        while (window->downloads().running() && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Any text other than "0%" counts as progress. The flag is set before the callback and
            // also checked at the end, so a list that finishes without ever showing progress
            // fails.
            if (!seen_progress && window->progress_text() != QLatin1String("0%")) {
                seen_progress = true;
                if (on_progress) on_progress();
            }
        }
        ASSERT_FALSE(window->downloads().running()) << "the rows did not finish";
        EXPECT_TRUE(seen_progress);
    }
    download::ItemState state(int row) const { return window->downloads().list()->item(row).state; }

    void screenshot(const QString& name) {
        // Saving an image does not create missing folders, so the folder is made first.
        QDir().mkpath(QStringLiteral(TOVALO_SCREENSHOT_DIR));
        EXPECT_TRUE(window->grab().save(QDir(QStringLiteral(TOVALO_SCREENSHOT_DIR)).filePath(name)));
    }

    QStringList out_files() const {
        // Hidden files are listed too, so a leftover temporary whose name starts with a dot makes
        // an exact comparison fail. Sorting by name keeps the expected lists stable.
        return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Pointers rather than objects, so that the suite's set-up and tear-down decide when each is
    // made and in which order they go.
    inline static QTemporaryDir* clips_ = nullptr;
    inline static test_support::ClipServer* server_ = nullptr;
    QTemporaryDir out;
};

// Each language runs the whole story in a fresh window and folder: five rows, one of them a 404,
// then a retry of that row alone.
TEST_F(WindowJobTest, FiveLinksWithOneMissingThenItsRetryOnceTheServerHasIt) {
    for (const QString& language : {QStringLiteral("en-US"), QStringLiteral("zh-CN")}) {
        SCOPED_TRACE(language.toStdString());
        const bool zh = language == QLatin1String("zh-CN");
        open(language);
        window->resize(940, 760);
        QTemporaryDir folder;
        // Resolved through symbolic links, since a temporary folder may be reached by one (as on
        // macOS) and the paths below are compared as exact text.
        const QString dir = QFileInfo(folder.path()).canonicalFilePath();
        // No such clip exists yet, so the first run of this row gets a 404.
        const QString missing = server_->url(QStringLiteral("late.mp4"));
        run_list(
            {server_->url(QStringLiteral("paced/a.webm")), server_->url(QStringLiteral("b.mp4")), missing,
             server_->url(QStringLiteral("c.mp4")), server_->url(QStringLiteral("d.mp4"))},
            [&] {
                // Both buttons work during a run: Download to add more links, Cancel to end the
                // rows.
                EXPECT_TRUE(window->download_button->isEnabled());
                EXPECT_TRUE(window->cancel_button->isEnabled());
                screenshot(QStringLiteral("list_%1_running.png").arg(language));
            },
            dir);
        screenshot(QStringLiteral("list_%1_failed.png").arg(language));
        // In row order, not in order of finishing. The failure in the third row must not keep the
        // fourth and fifth from being saved.
        const std::vector<download::ItemState> expected = {
            download::ItemState::Saved, download::ItemState::Saved, download::ItemState::Failed,
            download::ItemState::Saved, download::ItemState::Saved};
        for (int row = 0; row < 5; ++row)
            EXPECT_EQ(state(row), expected[static_cast<std::size_t>(row)]) << row;
        // Red for a failed row, green for a saved one.
        EXPECT_EQ(state_colour(state(2)), QColor(0xDC, 0x26, 0x26));
        EXPECT_EQ(state_colour(state(0)), QColor(0x16, 0xA3, 0x4A));
        // A failed row counts in the total but not as done: five rows less one failure gives 4 /
        // 5.
        EXPECT_EQ(window->status_text(),
                  zh ? QStringLiteral("已完成 4 / 5 · 1 个失败") : QStringLiteral("4 / 5 done · 1 failed"));
        EXPECT_TRUE(window->progress->property("warning").toBool());
        const QString cause = words::item_cause(window->downloads().list()->item(2));
        EXPECT_TRUE(cause.contains(QStringLiteral("HTTP 404"))) << cause.toStdString();
        // The row carries the title the engine gave, and the converted file.
        EXPECT_EQ(window->downloads().list()->item(0).title, QStringLiteral("a"));
        // The source was a.webm, so the .mp4 name shows that the row lists the converted file. The
        // codec probe that follows checks the content, as a name alone would prove nothing.
        EXPECT_EQ(window->downloads().list()->item(0).files, QStringList{dir + QStringLiteral("/a [a].mp4")});
        EXPECT_EQ(test_support::probe_codec(dir + QStringLiteral("/a [a].mp4"), QStringLiteral("v:0")),
                  QStringLiteral("h264"));
        // A failed row is reported in the list and the status line, without a dialog.
        EXPECT_TRUE(shown().empty());

        // Opened from its row.
        window->list_panel->trigger(1, RowAction::Open);
        // The request to open the file is recorded as a dialog entry, which is what lets the test
        // check its path. The record is cleared afterwards so that the log click further down can
        // again expect exactly one entry.
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].kind, Kind::OpenFile);
        EXPECT_EQ(shown()[0].text, dir + QStringLiteral("/b [b].mp4"));
        dialogs::clear_recorded();

        // The server has the clip now: Retry saves it.
        ASSERT_TRUE(QFile::copy(clips_->filePath(QStringLiteral("c.mp4")),
                                clips_->filePath(QStringLiteral("late.mp4"))));
        // Retry runs the same row again instead of adding one, which is why the status ends at 5 /
        // 5 and not 5 / 6.
        window->list_panel->trigger(2, RowAction::Retry);
        EXPECT_TRUE(window->downloads().running());
        ASSERT_TRUE(test_support::wait_until([&] { return !window->downloads().running(); }, 120000));
        // Removed only after the run has ended, and needed so that the second language's pass
        // starts with a 404 again.
        QFile::remove(clips_->filePath(QStringLiteral("late.mp4")));
        EXPECT_EQ(state(2), download::ItemState::Saved);
        EXPECT_EQ(window->status_text(), zh ? QStringLiteral("已完成 5 / 5") : QStringLiteral("5 / 5 done"));
        EXPECT_FALSE(window->progress->property("warning").toBool());

        // Details keeps the engine's lines and a line per saved file that links to it.
        window->list_tabs->setCurrentIndex(1);
        // Lets the newly shown tab lay itself out, since the click position below is worked out
        // from the log's geometry.
        QCoreApplication::processEvents();
        const QString saved = dir + QStringLiteral("/c [c].mp4");
        QTextCursor found = window->log->document()->find(saved);
        ASSERT_FALSE(found.isNull()) << window->log->toPlainText().toStdString();
        // Three characters into the path, so that the click lands inside the link and not on its
        // edge.
        found.setPosition(found.selectionStart() + 3);
        window->log->setTextCursor(found);
        // The click goes to viewport coordinates, so the line has to be scrolled into view before
        // its rectangle is taken.
        window->log->ensureCursorVisible();
        QTest::mouseClick(window->log->viewport(), Qt::LeftButton, {},
                          window->log->cursorRect(found).center());
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].kind, Kind::ShowFile);
        EXPECT_EQ(shown()[0].text, saved);
        // The failure from the first run stays in the log even though the retry succeeded.
        EXPECT_TRUE(window->log->toPlainText().contains(QStringLiteral("HTTP Error 404")));
        window->list_tabs->setCurrentIndex(0);
        window->downloads().list()->clear_finished();  // the next window starts without this history
        window.reset();
        dialogs::clear_recorded();
    }
}

// Covers a second click on Download during a run, and then a link that was already saved.
TEST_F(WindowJobTest, LinksAddedWhileRowsRunJoinTheQueue) {
    open(QStringLiteral("en-US"));
    window->folder().set_value(out.path());
    window->url_text->setPlainText(server_->url(QStringLiteral("paced/a.webm")) + QLatin1Char('\n') +
                                   server_->url(QStringLiteral("paced/b.mp4")));
    window->download_button->click();
    ASSERT_TRUE(
        test_support::wait_until([&] { return window->downloads().list()->item(0).percent > 0; }, 60000));
    // Two more while both run: they wait, then run in order.
    window->url_text->setPlainText(server_->url(QStringLiteral("c.mp4")) + QLatin1Char('\n') +
                                   server_->url(QStringLiteral("e.mp4")));
    window->download_button->click();
    // The field is emptied once its links are queued, ready for the next ones.
    EXPECT_TRUE(window->url_text->toPlainText().isEmpty());
    ASSERT_EQ(window->downloads().list()->rowCount(), 4);
    EXPECT_EQ(state(2), download::ItemState::Waiting);
    EXPECT_EQ(state(3), download::ItemState::Waiting);
    ASSERT_TRUE(test_support::wait_until([&] { return !window->downloads().running(); }, 120000));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(state(row), download::ItemState::Saved) << row;
    // An exact match, hidden files included, so it also shows that no partial or temporary file is
    // left.
    EXPECT_EQ(out_files(), (QStringList{QStringLiteral("a [a].mp4"), QStringLiteral("b [b].mp4"),
                                        QStringLiteral("c [c].mp4"), QStringLiteral("e [e].mp4")}));
    EXPECT_EQ(window->status_text(), QStringLiteral("4 / 4 done"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tovalo Pro"));

    // The same link into the same folder is known before the engine runs.
    window->url_text->setPlainText(server_->url(QStringLiteral("c.mp4")));
    window->download_button->click();
    // Checked straight after the click with no event loop in between: the row is settled at once
    // and nothing was started.
    EXPECT_FALSE(window->downloads().running());
    EXPECT_EQ(state(4), download::ItemState::AlreadyThere);
    EXPECT_EQ(words::state(state(4)), QStringLiteral("Already downloaded"));
    // Only the first three actions and their order are fixed here; the menu may hold more after
    // them.
    EXPECT_EQ(window->list_panel->menu_actions(4).mid(0, 3),
              (QList<RowAction>{RowAction::Open, RowAction::ShowInFolder, RowAction::DownloadAgain}));
    EXPECT_TRUE(shown().empty());
}

TEST_F(WindowJobTest, CancelAllEndsTheRunningEngineQuietly) {
    open(QStringLiteral("zh-CN"));
    const QString link = server_->url(QStringLiteral("slow/a.webm"));
    window->url_text->setPlainText(link);
    window->folder().set_value(out.path());
    window->download_button->click();
    ASSERT_TRUE(
        test_support::wait_until([&] { return window->downloads().list()->item(0).percent > 0; }, 60000));
    window->cancel_button->click();
    // The row is cancelled within the click itself. The engine process may take longer to end, so
    // it gets its own wait of up to ten seconds.
    EXPECT_EQ(state(0), download::ItemState::Cancelled);
    EXPECT_TRUE(window->log->toPlainText().endsWith(QStringLiteral("用户取消了全部下载。")));
    ASSERT_TRUE(
        test_support::wait_until([&] { return test_support::processes_with(link).isEmpty(); }, 10000));
    // Nothing the ended run still sends changes the row.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(state(0), download::ItemState::Cancelled);
    EXPECT_EQ(window->status_text(), QStringLiteral("已完成 0 / 1 · 1 个已取消"));
    EXPECT_TRUE(shown().empty());
    // Rules out the finished name only; other files in the folder are not checked.
    EXPECT_FALSE(out_files().contains(QStringLiteral("a [a].mp4")));
}

}  // namespace

namespace {

// Starts a job for `links` and pumps until `ready` holds (or a minute passes).
bool start_and_wait(MainWindow& window, const QStringList& links, const QString& folder,
                    const std::function<bool()>& ready) {
    // Unlike run_list, this does not wait for the rows to end, so the caller can act in the middle
    // of a run.
    window.url_text->setPlainText(links.join(QLatin1Char('\n')));
    window.folder().set_value(folder);
    window.download_button->click();
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more after the loop, so the condition decides the result even when time ran out.
    // It may be called many times and should have no side effects.
    return ready();
}

TEST_F(WindowJobTest, ClosingDuringADownloadEndsTheEngineBeforeTheWindowGoes) {
    open(QStringLiteral("en-US"));
    const QString link = server_->url(QStringLiteral("slow/a.webm"));
    ASSERT_TRUE(start_and_wait(*window, {link}, out.path(), [&] {
        return window->downloads().running() && window->progress_text() != QLatin1String("0%");
    }));
    // Shows that the search does find the running engine; without this, the empty result after
    // closing would prove nothing.
    ASSERT_FALSE(test_support::processes_with(link).isEmpty());
    EXPECT_TRUE(window->close());
    // The close question was asked, and when close returns the engine has gone.
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Question);
    EXPECT_EQ(test_support::processes_with(link), QStringList());
    window.reset();  // joins the worker
    EXPECT_EQ(test_support::processes_with(link), QStringList());
}

TEST_F(WindowJobTest, ClosingDuringAConversionEndsFfmpegAndRemovesItsTemporary) {
    QTemporaryDir clips;
    // Long enough to convert for some seconds.
    test_support::make_clip(
        clips.filePath(QStringLiteral("long.mkv")),
        {QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("mp2")},
        QStringLiteral("1280x720"), QStringLiteral("30"));
    test_support::ClipServer server(clips.path());
    open(QStringLiteral("zh-CN"));
    window->set_iphone_compatible(true);
    // The name of the conversion's hidden output. Finding it in a process marks the start of the
    // conversion, and its absence later marks the end.
    const QString temp = QStringLiteral(".long [long].iphone-temp.mp4");
    ASSERT_TRUE(start_and_wait(*window, {server.url(QStringLiteral("long.mkv"))}, out.path(), [&] {
        return !test_support::processes_with(temp).isEmpty();
    })) << "the conversion did not start";
    // The engine has ended; the conversion alone counts as a running job.
    EXPECT_TRUE(window->downloads().running());
    EXPECT_TRUE(window->close());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Question);
    EXPECT_EQ(test_support::processes_with(temp), QStringList());
    // Only the downloaded original remains. The listing includes hidden files, so the dotted
    // temporary would show up here.
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("long [long].mkv")});
}

TEST_F(WindowJobTest, WithoutFfmpegTheIphoneBoxSaysWhyAndAWebmEndsSavedNotConverted) {
    // Only the engine on PATH, and nothing in the resource folder: no ffmpeg, no ffprobe.
    QTemporaryDir bin, resources;
    // The engine has to be located while PATH is still the full one.
    ASSERT_TRUE(QFile::link(platform_utils::find_executable(QStringLiteral("yt-dlp")),
                            bin.filePath(QStringLiteral("yt-dlp"))));
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    platform_utils::set_resource_dir_override(resources.path());
    // Puts the process-wide settings back in its destructor, so later tests get them even when an
    // ASSERT leaves this test early.
    struct Restore {
        QByteArray path;
        ~Restore() {
            qputenv("PATH", path);
            platform_utils::set_resource_dir_override({});
        }
    } restore{old_path};

    // Opened only now, so that the window finds no ffmpeg from its start.
    open(QStringLiteral("zh-CN"));
    auto* box = window->findChild<QCheckBox*>(QStringLiteral("iphoneCheck"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());  // the saved choice stays; only the means are missing
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("未找到视频处理组件（ffmpeg）")))
        << box->toolTip().toStdString();

    run_list({server_->url(QStringLiteral("a.webm"))});
    ASSERT_EQ(window->downloads().list()->rowCount(), 1);
    // A state apart from Failed: the file is on disk and only the conversion is missing.
    EXPECT_EQ(state(0), download::ItemState::SavedUnconverted)
        << window->downloads().list()->item(0).error.toStdString();
    EXPECT_EQ(words::state(state(0)), QStringLiteral("已保存（未转换）"));
    const QString cause = words::item_cause(window->downloads().list()->item(0));
    EXPECT_TRUE(cause.contains(QStringLiteral("ffmpeg")) && cause.contains(QStringLiteral("安装程序")))
        << cause.toStdString();
    // Details has the saved file, then why it was not converted and what to do.
    const QString details = window->log->toPlainText();
    EXPECT_TRUE(details.contains(QStringLiteral("已保存（未转换）：a"))) << details.toStdString();
    EXPECT_TRUE(details.contains(*words::fix_line(window->downloads().list()->item(0).error)));
    // An unconverted row counts as done, unlike a failed one, and is then named separately: 1 / 1
    // with 1 not converted.
    EXPECT_EQ(window->status_text(), QStringLiteral("已完成 1 / 1 · 1 个未转换"));
    // One file as it came: no separate video and audio, nothing half-made.
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("a [a].webm")});
    screenshot(QStringLiteral("saved_not_converted.png"));

    // In English the box says the same.
    window->switch_language();
    // Looked up again instead of keeping the pointer across the language switch.
    box = window->findChild<QCheckBox*>(QStringLiteral("iphoneCheck"));
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("The video tools (ffmpeg) were not found")));
}

// Built on the plain window fixture, as it needs neither clips nor the server.
TEST_F(WindowTest, EngineMaintenanceFailureAddsOneRetryLaterLine) {
    // No engine anywhere and a release endpoint that refuses: the background check fails.
    const QByteArray old_path = qgetenv("PATH");
    QTemporaryDir empty_bin;
    qputenv("PATH", empty_bin.path().toUtf8());
    qputenv("TOVALO_ENGINE_API_BASE", "http://127.0.0.1:9");
    open(QStringLiteral("en-US"));
    window->start_engine_maintenance();
    QElapsedTimer clock;
    clock.start();
    const QString prefix = QStringLiteral("Compatibility update will retry later: ");
    // A timeout is not reported here; the count of matching lines below fails instead.
    while (!window->log->toPlainText().contains(prefix) && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Restored before the first assertion, so a failure cannot pass the changed environment on to
    // later tests.
    qputenv("PATH", old_path);
    qunsetenv("TOVALO_ENGINE_API_BASE");
    const QStringList lines = window->log->toPlainText().split(QLatin1Char('\n'));
    // Fatal, because the checks below take the first matching line and need it to exist.
    ASSERT_EQ(lines.filter(prefix).size(), 1) << window->log->toPlainText().toStdString();
    // English all through, the engine's own reason included.
    static const QRegularExpression han(
        QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    EXPECT_FALSE(han.match(lines.filter(prefix).first()).hasMatch())
        << lines.filter(prefix).first().toStdString();
    // The download that was attempted announced itself first, translated.
    EXPECT_EQ(lines.first(), QStringLiteral("First use: installing the download engine…"));
    // A failure in the background goes to the log alone and never interrupts with a dialog.
    EXPECT_TRUE(shown().empty());
}

}  // namespace
