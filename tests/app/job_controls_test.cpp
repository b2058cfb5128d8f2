// Download, Cancel and the result of a job, on the UI thread.
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "window_fixture.h"

namespace {

using dialogs::Kind;
using test_support::write_file;

struct Launch {
    QStringList urls;
    QString folder;
    std::shared_ptr<JobControl> job;
};

class JobControlsTest : public WindowTest {
  protected:
    // Opens a window whose Download starts no worker; each start is recorded instead.
    DownloaderApp& open_recording(const QString& language, const QString& folder) {
        DownloaderApp& w = open(language, folder);
        w.set_worker_launcher(
            [this](const QStringList& urls, const QString& f, std::shared_ptr<JobControl> job) {
                launches.push_back({urls, f, std::move(job)});
            });
        return w;
    }

    QString folder = QDir(home.home()).filePath(QStringLiteral("下载/新"));
    std::vector<Launch> launches;
};

TEST_F(JobControlsTest, LinksAreCheckedBeforeAnythingHappens) {
    struct Case {
        const char* language;
        const char* links;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {"zh-CN", "", Kind::Information, "请先粘贴至少一个视频链接。"},
        {"en-US", " \n\t\n ", Kind::Information, "Paste at least one video link first."},
        {"zh-CN", "https://ok.example/1\nftp://bad.example\nwww.bad.example", Kind::Critical,
         "以下内容不是有效链接：\nftp://bad.example"},
        {"en-US", "  example.com/v  \nhttp:/x", Kind::Critical, "This is not a valid link:\nexample.com/v"},
        {"en-US", "https//missing-colon.example", Kind::Critical,
         "This is not a valid link:\nhttps//missing-colon.example"},
    };
    for (const Case& c : cases) {
        DownloaderApp& w = open_recording(QString::fromLatin1(c.language), folder);
        const QByteArray settings_before = test_support::read_file(settings);
        dialogs::clear_recorded();
        w.url_text->setPlainText(QString::fromUtf8(c.links));
        w._start();
        ASSERT_EQ(shown().size(), 1u) << c.message;
        EXPECT_EQ(shown()[0].kind, c.kind);
        EXPECT_EQ(shown()[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(shown()[0].title, w._app_name());
        EXPECT_TRUE(launches.empty());
        EXPECT_EQ(w._job, nullptr);
        EXPECT_TRUE(w.download_button->isEnabled());
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(test_support::read_file(settings), settings_before);
    }
}

TEST_F(JobControlsTest, StartSavesAndCreatesTheFolderAndHandsTheLinksToTheWorker) {
    DownloaderApp& w =
        open_recording(QStringLiteral("zh-CN"), QDir(home.home()).filePath(QStringLiteral("old")));
    w._append_log(QStringLiteral("上一个任务的记录"));
    w.set_progress_value(0.8);
    w.set_progress_text(QStringLiteral("80.0%"));
    w.set_download_dir(folder + QStringLiteral("/ "));
    w.url_text->setPlainText(
        QStringLiteral("\n  HTTPS://A.example/v  \r\n\r\nhttp://b.example/x\nhttp://b.example/x\n"));
    w._start();
    EXPECT_TRUE(shown().empty());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].urls,
              (QStringList{QStringLiteral("HTTPS://A.example/v"), QStringLiteral("http://b.example/x"),
                           QStringLiteral("http://b.example/x")}));
    EXPECT_EQ(launches[0].folder, folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(settings_manager::_read_json(settings)["download_dir"], folder.toStdString());
    ASSERT_NE(w._job, nullptr);
    EXPECT_EQ(launches[0].job, w._job);
    EXPECT_FALSE(w._job->cancel_requested());
    EXPECT_FALSE(w.download_button->isEnabled());
    EXPECT_TRUE(w.cancel_button->isEnabled());
    EXPECT_EQ(w.progress->value(), 0);
    EXPECT_EQ(w.progress_text(), QStringLiteral("0%"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已收到链接，正在启动下载引擎…"));
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("已添加 3 个链接，正在开始处理…"));

    // Each job gets its own control with a new id.
    const std::uint64_t first = w._job->id();
    w._finish(0);
    w._start();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_GT(launches[1].job->id(), first);
}

TEST_F(JobControlsTest, EnglishStartTexts) {
    DownloaderApp& w = open_recording(QStringLiteral("en-US"), folder);
    w.url_text->setPlainText(QStringLiteral("https://a.example/v"));
    w._start();
    EXPECT_EQ(w.status_text(), QStringLiteral("Starting the download engine…"));
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("Added 1 link(s). Starting…"));
}

TEST_F(JobControlsTest, AFolderThatCannotBeSavedOrMadeStopsTheStart) {
    // A file where a parent folder should be.
    const QString blocker = QDir(home.home()).filePath(QStringLiteral("blocker"));
    write_file(blocker, "x");
    DownloaderApp& w = open_recording(QStringLiteral("zh-CN"), QDir(blocker).filePath(QStringLiteral("sub")));
    w.url_text->setPlainText(QStringLiteral("https://a.example/v"));
    w._start();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Critical);
    EXPECT_TRUE(shown()[0].text.startsWith(QStringLiteral("无法创建保存文件夹：\n")))
        << shown()[0].text.toStdString();
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(w.download_button->isEnabled());

    dialogs::clear_recorded();
    w.set_download_dir(QStringLiteral(" "));
    w._start();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, QStringLiteral("无法保存下载位置：\n保存位置不能为空。"));
    EXPECT_TRUE(launches.empty());
}

TEST_F(JobControlsTest, FinishShowsTheResultOfEachCode) {
    struct Case {
        const char* language;
        int code;
        const char* status;
        std::optional<Kind> dialog;
        const char* message;
    };
    const Case cases[] = {
        {"zh-CN", 0, "下载完成", Kind::Information, "下载完成。"},
        {"en-US", 0, "Download complete", Kind::Information, "Download complete."},
        {"zh-CN", -1, "已取消", std::nullopt, ""},
        {"en-US", -1, "Cancelled", std::nullopt, ""},
        {"zh-CN", 1, "任务结束，部分内容可能下载失败", Kind::Warning,
         "任务已结束。若有失败项目，请查看上方记录；登录受限内容可尝试选择对应浏览器。"},
        {"en-US", 2, "Finished with one or more failed downloads", Kind::Warning,
         "The task finished with errors. Check the log above. For login-restricted content, try selecting "
         "the "
         "matching browser."},
    };
    for (const Case& c : cases) {
        DownloaderApp& w = open_recording(QString::fromLatin1(c.language), folder);
        dialogs::clear_recorded();
        w._job = std::make_shared<JobControl>(9);
        w.download_button->setEnabled(false);
        w.cancel_button->setEnabled(true);
        w.set_progress_value(0.3);
        w.set_progress_text(QStringLiteral("30.0%"));
        w._finish(c.code);
        EXPECT_EQ(w._job, nullptr);
        EXPECT_TRUE(w.download_button->isEnabled());
        EXPECT_FALSE(w.cancel_button->isEnabled());
        EXPECT_EQ(w.status_text(), QString::fromUtf8(c.status));
        const bool complete = c.code == 0;
        EXPECT_EQ(w.progress->value(), complete ? 1000 : 300) << c.code;
        EXPECT_EQ(w.progress_text(), complete ? QStringLiteral("100%") : QStringLiteral("30.0%"));
        if (c.dialog) {
            ASSERT_EQ(shown().size(), 1u) << c.status;
            EXPECT_EQ(shown()[0].kind, *c.dialog);
            EXPECT_EQ(shown()[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(shown()[0].title, w._app_name());
        } else {
            EXPECT_TRUE(shown().empty()) << c.status;
        }
    }
}

TEST_F(JobControlsTest, CancelFlagsTheJobAndLogsOnlyWhenTheEngineRan) {
    DownloaderApp& w = open_recording(QStringLiteral("zh-CN"), folder);
    w.url_text->setPlainText(QStringLiteral("https://a.example/v"));
    w._start();
    std::shared_ptr<JobControl> job = w._job;
    job->set_engine_running(true);
    EXPECT_TRUE(w.job_running());
    w._cancel();
    EXPECT_TRUE(job->cancel_requested());
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("已添加 1 个链接，正在开始处理…\n用户取消了下载。"));
    EXPECT_EQ(w.status_text(), QStringLiteral("已取消"));
    EXPECT_FALSE(w.job_running());
    EXPECT_TRUE(w.download_button->isEnabled());
    EXPECT_TRUE(shown().empty());

    // Cancelled while the command was still being built: no engine yet, so no log line.
    w._start();
    std::shared_ptr<JobControl> second = w._job;
    w._cancel();
    EXPECT_TRUE(second->cancel_requested());
    EXPECT_EQ(w.log->toPlainText(), QStringLiteral("已添加 1 个链接，正在开始处理…"));
}

}  // namespace
