// Whole jobs through the window: the real engine against a local clip server, the pump, the
// result and the dialogs, with screenshots of the window during and after each job.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <functional>

#include "clips.h"
#include "window_fixture.h"

namespace {

using dialogs::Kind;

class WindowJobTest : public WindowTest {
  protected:
    static void SetUpTestSuite() {
        clips_ = new QTemporaryDir;
        test_support::make_clip(clips_->filePath(QStringLiteral("a.webm")), test_support::VP9_OPUS,
                                QStringLiteral("320x240"), QStringLiteral("2"));
        test_support::make_clip(clips_->filePath(QStringLiteral("b.mp4")), test_support::H264_AAC,
                                QStringLiteral("320x240"), QStringLiteral("2"));
        test_support::make_clip(clips_->filePath(QStringLiteral("c.mp4")), test_support::H264_AAC);
        server_ = new test_support::ClipServer(clips_->path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete clips_;
    }

    // Starts a job for `links` and runs the event loop until it has finished; `on_progress` runs
    // once, at the first shown percentage.
    void run_job(const QStringList& links, const std::function<void()>& on_progress = {},
                 const QString& folder = {}) {
        window->url_text->setPlainText(links.join(QLatin1Char('\n')));
        window->set_download_dir(folder.isEmpty() ? out.path() : folder);
        window->download_button->click();
        ASSERT_TRUE(window->_job) << "the job did not start";
        bool seen_progress = false;
        QElapsedTimer clock;
        clock.start();
        while (window->_job && clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!seen_progress && window->progress_text() != QLatin1String("0%")) {
                seen_progress = true;
                if (on_progress) on_progress();
            }
        }
        ASSERT_FALSE(window->_job) << "the job did not finish";
        EXPECT_TRUE(seen_progress);
    }

    void screenshot(const QString& name) {
        QDir().mkpath(QStringLiteral(TOVALO_SCREENSHOT_DIR));
        EXPECT_TRUE(window->grab().save(QDir(QStringLiteral(TOVALO_SCREENSHOT_DIR)).filePath(name)));
    }

    // The log panel's lines from the result block's heading on.
    QStringList block_lines() const {
        const QStringList lines = window->log->toPlainText().split(QLatin1Char('\n'));
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines.at(i).startsWith(QStringLiteral("——"))) return lines.mid(i);
        }
        return {};
    }

    QStringList out_files() const {
        return QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    inline static QTemporaryDir* clips_ = nullptr;
    inline static test_support::ClipServer* server_ = nullptr;
    QTemporaryDir out;
};

TEST_F(WindowJobTest, ChineseJobCompletesWithConvertedFiles) {
    open(QStringLiteral("zh-CN"));
    window->resize(940, 760);
    QString status_during;
    run_job({server_->url(QStringLiteral("paced/a.webm")), server_->url(QStringLiteral("paced/b.mp4"))}, [&] {
        status_during = window->status_text();
        EXPECT_FALSE(window->download_button->isEnabled());
        EXPECT_TRUE(window->cancel_button->isEnabled());
        screenshot(QStringLiteral("job_zh-CN_running.png"));
    });
    screenshot(QStringLiteral("job_zh-CN_done.png"));
    EXPECT_TRUE(status_during.startsWith(QStringLiteral("正在下载 · 第 ")) ||
                status_during.startsWith(QStringLiteral("正在转换")))
        << status_during.toStdString();
    EXPECT_EQ(window->status_text(), QStringLiteral("下载完成"));
    EXPECT_EQ(window->progress_text(), QStringLiteral("100%"));
    EXPECT_EQ(window->progress->value(), window->progress->maximum());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Information);
    EXPECT_EQ(shown()[0].text, QStringLiteral("下载完成。"));
    EXPECT_EQ(shown()[0].title, QStringLiteral("拓瓦洛 Pro"));
    EXPECT_EQ(out_files(), (QStringList{QStringLiteral("a [a].mp4"), QStringLiteral("b [b].mp4")}));
    EXPECT_EQ(test_support::probe_codec(out.filePath(QStringLiteral("a [a].mp4")), QStringLiteral("v:0")),
              QStringLiteral("h264"));
    const QString log = window->log->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("已添加 2 个链接，正在开始处理…")));
    EXPECT_TRUE(log.contains(QStringLiteral("iPhone 兼容转换完成：a [a].mp4")));
    EXPECT_TRUE(window->download_button->isEnabled());
    EXPECT_FALSE(window->cancel_button->isEnabled());
}

TEST_F(WindowJobTest, EnglishJobWithAMissingLinkEndsWithTheWarning) {
    open(QStringLiteral("en-US"));
    run_job({server_->url(QStringLiteral("paced/a.webm")), server_->url(QStringLiteral("missing.webm"))},
            [&] { screenshot(QStringLiteral("job_en-US_running.png")); });
    screenshot(QStringLiteral("job_en-US_done.png"));
    EXPECT_EQ(window->status_text(), QStringLiteral("Finished with one or more failed downloads"));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Warning);
    EXPECT_EQ(shown()[0].text,
              QStringLiteral("The task finished with errors. Check the log above. For login-restricted "
                             "content, try selecting the matching browser."));
    EXPECT_EQ(shown()[0].title, QStringLiteral("Tovalo Pro"));
    // The file that arrived is still made iPhone-ready.
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("a [a].mp4")});
    const QString log = window->log->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Added 2 link(s). Starting…")));
    EXPECT_TRUE(log.contains(QStringLiteral("iPhone compatibility conversion complete: a [a].mp4")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR:")));
}

TEST_F(WindowJobTest, CancelEndsTheRunningEngineQuietly) {
    open(QStringLiteral("zh-CN"));
    window->url_text->setPlainText(server_->url(QStringLiteral("slow/a.webm")));
    window->set_download_dir(out.path());
    window->download_button->click();
    const std::shared_ptr<JobControl> job = window->_job;
    ASSERT_TRUE(job);
    QElapsedTimer clock;
    clock.start();
    while (window->progress_text() == QLatin1String("0%") && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(window->job_running());
    window->cancel_button->click();
    EXPECT_EQ(window->status_text(), QStringLiteral("已取消"));
    EXPECT_TRUE(window->log->toPlainText().endsWith(QStringLiteral("用户取消了下载。")));
    EXPECT_TRUE(window->download_button->isEnabled());
    // The engine goes, and nothing the old job still sends changes the window.
    clock.restart();
    while (job->engine_running() && clock.elapsed() < 10000) QThread::msleep(20);
    EXPECT_FALSE(job->engine_running());
    const QString percent = window->progress_text();
    clock.restart();
    while (clock.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window->status_text(), QStringLiteral("已取消"));
    EXPECT_EQ(window->progress_text(), percent);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(out_files().isEmpty() || !out_files().contains(QStringLiteral("a [a].mp4")));
    // The block follows once the worker has seen the engine go: the link and its partial file.
    clock.restart();
    while (block_lines().size() < 3 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QStringList block = block_lines();
    ASSERT_EQ(block.size(), 3) << window->log->toPlainText().toStdString();
    EXPECT_EQ(block[1],
              QStringLiteral("1. – 未完成（已取消）：") + server_->url(QStringLiteral("slow/a.webm")));
    EXPECT_TRUE(out_files().contains(QStringLiteral("a [a].webm.part")))
        << out_files().join(u',').toStdString();
    EXPECT_EQ(block[2], QStringLiteral(
                            "保存位置中留有未下载完的文件：a [a].webm.part。再次下载同一链接时会接着下载。"));
    EXPECT_EQ(window->status_text(), QStringLiteral("已取消"));
}

// Two saved files (one converted), a missing link and a file already in the folder: one line per
// link in the order typed, the failure with its cause, and each saved path a link to the file.
TEST_F(WindowJobTest, ResultBlockNamesWhereEveryFileWent) {
    struct Expect {
        const char* language;
        const char* saved;
        const char* failed;
        const char* already;
        const char* fix;
    };
    const Expect languages[] = {
        {"zh-CN", "✓ 已保存（", "✗ 失败：", "✓ 文件夹中已有，未重复下载（",
         "  ↳ 原因：网站上找不到这个视频（HTTP 404）"},
        {"en-US", "✓ Saved (", "✗ Failed: ", "✓ Already in the folder, not downloaded again (",
         "  ↳ Cause: The video was not found on the site (HTTP 404)"},
    };
    for (const Expect& e : languages) {
        const QString language = QString::fromUtf8(e.language);
        SCOPED_TRACE(e.language);
        open(language);
        window->resize(940, 760);
        QTemporaryDir folder;
        const QString dir = QFileInfo(folder.path()).canonicalFilePath();
        ASSERT_TRUE(
            QFile::copy(clips_->filePath(QStringLiteral("c.mp4")), dir + QStringLiteral("/c [c].mp4")));
        const QString missing = server_->url(QStringLiteral("missing.webm"));
        run_job({server_->url(QStringLiteral("paced/a.webm")), server_->url(QStringLiteral("b.mp4")), missing,
                 server_->url(QStringLiteral("c.mp4"))},
                {}, dir);
        const QStringList block = block_lines();
        ASSERT_EQ(block.size(), 5) << window->log->toPlainText().toStdString();
        const auto path = [&](const char* name) { return dir + QLatin1Char('/') + QString::fromUtf8(name); };
        EXPECT_TRUE(block[1].startsWith(QStringLiteral("1. ") + QString::fromUtf8(e.saved)));
        EXPECT_TRUE(block[1].endsWith(path("a [a].mp4"))) << block[1].toStdString();  // after conversion
        EXPECT_TRUE(block[1].contains(QRegularExpression(QStringLiteral(R"([(（]\d+(\.\d)? [kKM]i?B[)）])"))))
            << block[1].toStdString();
        EXPECT_TRUE(block[2].startsWith(QStringLiteral("2. ") + QString::fromUtf8(e.saved)));
        EXPECT_TRUE(block[2].endsWith(path("b [b].mp4"))) << block[2].toStdString();
        EXPECT_TRUE(block[3].startsWith(QStringLiteral("3. ") + QString::fromUtf8(e.failed) + missing))
            << block[3].toStdString();
        EXPECT_TRUE(block[3].contains(QStringLiteral("HTTP 404"))) << block[3].toStdString();
        EXPECT_TRUE(block[4].startsWith(QStringLiteral("4. ") + QString::fromUtf8(e.already)))
            << block[4].toStdString();
        EXPECT_TRUE(block[4].endsWith(path("c [c].mp4"))) << block[4].toStdString();
        // The engine's own line stays, with the fix under it.
        const QStringList lines = window->log->toPlainText().split(QLatin1Char('\n'));
        const qsizetype error = lines.indexOf(QRegularExpression(QStringLiteral(".*HTTP Error 404.*")));
        ASSERT_GE(error, 0);
        EXPECT_TRUE(lines.value(error + 1).startsWith(QString::fromUtf8(e.fix)))
            << lines.value(error + 1).toStdString();
        // Tall enough for the whole log of the job.
        window->resize(940, 1180);
        QCoreApplication::processEvents();
        screenshot(QStringLiteral("results_%1.png").arg(language));
        QTextCursor at_error(window->log->document()->findBlockByNumber(static_cast<int>(error)));
        window->log->setTextCursor(at_error);
        window->resize(940, 760);
        QCoreApplication::processEvents();
        window->log->centerCursor();
        screenshot(QStringLiteral("failure_fix_%1.png").arg(language));

        // Clicking a saved path shows that file in the file manager.
        dialogs::clear_recorded();
        QTextCursor found = window->log->document()->find(path("b [b].mp4"));
        ASSERT_FALSE(found.isNull());
        found.setPosition(found.selectionStart() + 3);
        window->log->setTextCursor(found);
        window->log->ensureCursorVisible();
        const QPoint point = window->log->cursorRect(found).center();
        QTest::mouseClick(window->log->viewport(), Qt::LeftButton, {}, point);
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].kind, Kind::ShowFile);
        EXPECT_EQ(shown()[0].text, path("b [b].mp4"));
        // Text that is no link shows nothing.
        dialogs::clear_recorded();
        QTextCursor plain = window->log->document()->find(missing);
        window->log->setTextCursor(plain);
        window->log->ensureCursorVisible();
        QTest::mouseClick(window->log->viewport(), Qt::LeftButton, {},
                          window->log->cursorRect(plain).center());
        EXPECT_TRUE(shown().empty());
    }
}

}  // namespace

namespace {

// Starts a job for `links` and pumps until `ready` holds (or a minute passes).
bool start_and_wait(DownloaderApp& window, const QStringList& links, const QString& folder,
                    const std::function<bool()>& ready) {
    window.url_text->setPlainText(links.join(QLatin1Char('\n')));
    window.set_download_dir(folder);
    window.download_button->click();
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return ready();
}

TEST_F(WindowJobTest, ClosingDuringADownloadEndsTheEngineBeforeTheWindowGoes) {
    open(QStringLiteral("en-US"));
    const QString link = server_->url(QStringLiteral("slow/a.webm"));
    ASSERT_TRUE(start_and_wait(*window, {link}, out.path(), [&] {
        return window->job_running() && window->progress_text() != QLatin1String("0%");
    }));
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
    const QString temp = QStringLiteral(".long [long].iphone-temp.mp4");
    ASSERT_TRUE(start_and_wait(*window, {server.url(QStringLiteral("long.mkv"))}, out.path(), [&] {
        return !test_support::processes_with(temp).isEmpty();
    })) << "the conversion did not start";
    // The engine has ended; the conversion alone counts as a running job.
    EXPECT_TRUE(window->job_running());
    EXPECT_TRUE(window->close());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Question);
    EXPECT_EQ(test_support::processes_with(temp), QStringList());
    EXPECT_EQ(out_files(), QStringList{QStringLiteral("long [long].mkv")});
}

TEST_F(WindowTest, EngineMaintenanceFailureAddsOneRetryLaterLine) {
    // No engine anywhere and a release endpoint that refuses: the background check fails.
    const QByteArray old_path = qgetenv("PATH");
    QTemporaryDir empty_bin;
    qputenv("PATH", empty_bin.path().toUtf8());
    qputenv("TOVALO_ENGINE_API_BASE", "http://127.0.0.1:9");
    open(QStringLiteral("en-US"));
    window->_start_engine_maintenance();
    QElapsedTimer clock;
    clock.start();
    const QString prefix = QStringLiteral("Compatibility update will retry later: ");
    while (!window->log->toPlainText().contains(prefix) && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    qputenv("PATH", old_path);
    qunsetenv("TOVALO_ENGINE_API_BASE");
    const QStringList lines = window->log->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(prefix).size(), 1) << window->log->toPlainText().toStdString();
    // The download that was attempted announced itself first, translated.
    EXPECT_EQ(lines.first(), QStringLiteral("First use: installing the download engine…"));
    EXPECT_TRUE(shown().empty());
}

}  // namespace
