// Download, Cancel all and the list in the window, on the UI thread, with stand-in row runners.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>

#include "download_list_panel.h"
#include "engine_manager.h"
#include "gated_runner.h"
#include "window_fixture.h"
#include "words.h"

namespace {

using dialogs::Kind;
using download::DownloadList;
using download::ItemState;
using test_support::write_file;

// Takes the window's download list from pasted links to finished rows. A test fills the link field
// and calls start(); a GatedRunner records the rows that begin and holds them until their link is
// released, so the window can be checked in the middle of a run. Two rows run at once and a third
// waits until one of them ends. The work goes on in the background, so tests poll with wait_until,
// for up to WAIT_MS, before they read states, title or status line. Dialogs are recorded and read
// back through shown().
constexpr int WAIT_MS = 60000;

// state() and summary_label() read the current window, so one must be open before they are called.
class JobControlsTest : public WindowTest {
  protected:
    // Opens a window whose rows run through the gate instead of the engine.
    MainWindow& open_gated(const QString& language, const QString& where) {
        MainWindow& w = open(language, where);
        // The runner is set once the window exists, because the list is reached through it, and
        // before any start(), or the first rows would go to the real engine.
        w.downloads().set_list_runner(gate.runner());
        return w;
    }
    ItemState state(int row) const { return window->downloads().list()->item(row).state; }
    // The label is found by object name and used without a null check, so the open window must
    // contain it.
    QString summary_label() const {
        return window->findChild<QLabel*>(QStringLiteral("listSummary"))->text();
    }

    // Just a path: nothing creates it here. The empty-field test relies on its absence, and the
    // queueing test on start() making it.
    QString folder = QDir(home.home()).filePath(QStringLiteral("下载/新"));
    // One gate for the whole test, and started() keeps counting across windows. Tests that start
    // rows in several windows therefore make a runner per window instead.
    test_support::GatedRunner gate;
};

TEST_F(JobControlsTest, AnEmptyFieldGivesANoticeAndNoRow) {
    // Two kinds of empty: no text at all, and text made only of spaces, tabs and line breaks.
    for (const auto& [language, links, notice] :
         {std::tuple{"zh-CN", "", "请先粘贴至少一个视频链接。"},
          std::tuple{"en-US", " \n\t\n ", "Paste at least one video link first."}}) {
        MainWindow& w = open_gated(QString::fromLatin1(language), folder);
        // Read after the window has opened, so the comparison below covers only what start() might
        // write.
        const QByteArray settings_before = test_support::read_file(settings);
        w.url_text->setPlainText(QString::fromUtf8(links));
        w.downloads().start();
        // The links are checked before the folder is saved or created. That is why the refusal
        // leaves no dialog, no row, no folder and an unchanged settings file, just the inline
        // notice.
        EXPECT_TRUE(shown().empty());
        EXPECT_EQ(w.notice_text(), QString::fromUtf8(notice));
        EXPECT_EQ(w.downloads().list()->rowCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(test_support::read_file(settings), settings_before);
    }
}

// Blank lines are dropped and four lines remain: row 0 is A.example, row 1 the ftp line, row 2
// b.example and row 3 c.example. The count in the notice includes the ftp line, although it cannot
// run.
TEST_F(JobControlsTest, DownloadQueuesEachLineWithTheOptionsOfThatMomentAndClearsTheField) {
    MainWindow& w = open_gated(QStringLiteral("zh-CN"), QDir(home.home()).filePath(QStringLiteral("old")));
    // The trailing slash and space must be gone by the time the folder is stored: the settings
    // file and the requests are compared with the plain path.
    w.folder().set_value(folder + QStringLiteral("/ "));
    w.set_quality(w.quality_values().at(2));  // up to 720p
    w.set_audio_only(true);
    w.url_text->setPlainText(QStringLiteral(
        "\n  HTTPS://A.example/v  \r\n\r\nftp://bad.example\nhttp://b.example/x\nhttp://c.example/y\n"));
    w.downloads().start();
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(w.url_text->toPlainText().isEmpty());
    EXPECT_EQ(w.notice_text(), QStringLiteral("已添加 4 个链接到下载列表。"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(settings_manager::read_json(settings)["download_dir"], folder.toStdString());
    ASSERT_EQ(w.downloads().list()->rowCount(), 4);
    // The bad line is marked on its own row; the others run, two at once.
    EXPECT_EQ(state(1), ItemState::NotALink);
    // Rows 0 and 2 take the two places. The ftp row uses none, so row 3 is the one left waiting.
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    EXPECT_EQ(state(3), ItemState::Waiting);
    // Download stays enabled during a run, so more links can be added to the list.
    EXPECT_TRUE(w.download_button->isEnabled());
    EXPECT_TRUE(w.cancel_button->isEnabled());

    // Controls changed now are not what the waiting row gets: it was fixed when queued.
    w.set_audio_only(false);
    w.set_quality(w.quality_values().front());
    w.folder().set_value(QDir(home.home()).filePath(QStringLiteral("elsewhere")));
    // The link keeps its upper-case scheme and host and loses only the spaces around it, so it has
    // to be released in exactly this form. Ending row 0 frees a place and row 3 starts as the
    // third request.
    gate.release(QStringLiteral("HTTPS://A.example/v"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 3; }, WAIT_MS));
    // Checks the two early requests and the late one alike. If options were read when a row
    // starts, the last request would carry "elsewhere" and no audio-only flag.
    for (const download::DownloadRequest& request : gate.requests()) {
        EXPECT_EQ(request.options.folder, folder);
        EXPECT_TRUE(request.options.audio_only);
        EXPECT_EQ(request.options.quality, download::Quality::Max720);
    }
    EXPECT_EQ(gate.requests().back().link, QStringLiteral("http://c.example/y"));
    // The remaining rows are let go so that the list is idle before the test ends.
    gate.release(QStringLiteral("http://b.example/x"));
    gate.release(QStringLiteral("http://c.example/y"));
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, WAIT_MS));
}

TEST_F(JobControlsTest, AFolderThatCannotBeSavedOrMadeStopsTheStart) {
    // A file where a parent folder should be.
    const QString blocker = QDir(home.home()).filePath(QStringLiteral("blocker"));
    // A plain file cannot hold a subfolder, so creating "blocker/sub" fails.
    write_file(blocker, "x");
    MainWindow& w = open_gated(QStringLiteral("zh-CN"), QDir(blocker).filePath(QStringLiteral("sub")));
    w.url_text->setPlainText(QStringLiteral("https://a.example/v"));
    w.downloads().start();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].kind, Kind::Critical);
    EXPECT_TRUE(shown()[0].text.startsWith(QStringLiteral("无法创建保存文件夹：\n")))
        << shown()[0].text.toStdString();
    EXPECT_EQ(w.downloads().list()->rowCount(), 0);
    // The link stays in the field after the refusal, so the user can pick another folder and press
    // Download again.
    EXPECT_EQ(w.url_text->toPlainText(), QStringLiteral("https://a.example/v"));

    // Empties the record, so the size check below counts only the dialog of the second start.
    dialogs::clear_recorded();
    // A lone space counts as an empty folder. This is refused when the location is saved, one step
    // before creation, hence the different message. The link from the first attempt is still in
    // the field; without it the empty-field notice would come first.
    w.folder().set_value(QStringLiteral(" "));
    w.downloads().start();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, QStringLiteral("无法保存下载位置：\n保存位置不能为空。"));
    EXPECT_EQ(w.downloads().list()->rowCount(), 0);
}

TEST_F(JobControlsTest, AnEngineNoticeArrivingAfterTheRowsEndedLeavesTheFinalState) {
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(language.toStdString());
        const bool zh = language == QLatin1String("zh-CN");
        // A runner of its own per window: the first window's start must not count for the second.
        test_support::GatedRunner rows;
        MainWindow& w = open(language, folder);
        w.downloads().set_list_runner(rows.runner());
        w.url_text->setPlainText(QStringLiteral("https://a.example/1"));
        w.downloads().start();
        ASSERT_TRUE(test_support::wait_until([&] { return rows.started().size() == 1; }, WAIT_MS));
        // Worded after the window is open, because the text follows the language of the catalogue
        // that the window installs.
        const QString installing = words::engine_notice({engine_manager::Notice::Installing, {}});
        EXPECT_EQ(installing, zh ? QStringLiteral("首次使用：正在安装视频下载运行组件，请稍候…")
                                 : QStringLiteral("First use: installing the download engine…"));
        // The event is only queued here; pump() lets the window handle it. While the row runs, the
        // notice may take over the status line.
        w.events.put(UiEvent::status(installing));
        pump();
        EXPECT_EQ(w.status_text(), installing);

        // The install failed because the release host was out of reach.
        rows.release(
            QStringLiteral("https://a.example/1"),
            test_support::outcome(
                ItemState::Failed, {}, download::Problem::EngineUnavailable,
                QStringLiteral("fault:server_unreachable:api.github.com — Host api.github.com not found")));
        ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, WAIT_MS));
        // The worker's notice can reach the queue's next pass only after the row's end.
        w.events.put(UiEvent::status(installing));
        // With no row running, the same notice must not replace the summary. Otherwise the window
        // would say "installing" for good after a failed install.
        pump();
        const QString summary =
            zh ? QStringLiteral("已完成 0 / 1 · 1 个失败") : QStringLiteral("0 / 1 done · 1 failed");
        EXPECT_EQ(w.status_text(), summary);
        // The fault text names an unreachable host, and the cause shown for it points the user to
        // the proxy.
        const QString cause = words::item_cause(w.downloads().list()->item(0));
        EXPECT_TRUE(cause.contains(zh ? QStringLiteral("代理") : QStringLiteral("proxy")))
            << cause.toStdString();
        w.downloads().list()->clear_finished();
        // The window outlives a loop pass unless it is reset. Closing it here ends it while the
        // runner declared in this pass still exists.
        window.reset();
    }
}

TEST_F(JobControlsTest, OverallCountTitleAndAnAmberBarWhenSomethingFailed) {
    for (const QString& language : {QStringLiteral("en-US"), QStringLiteral("zh-CN")}) {
        SCOPED_TRACE(language.toStdString());
        const bool zh = language == QLatin1String("zh-CN");
        test_support::GatedRunner rows;
        MainWindow& w = open(language, folder);
        w.downloads().set_list_runner(rows.runner());
        w.url_text->setPlainText(
            QStringLiteral("https://a.example/1\nhttps://a.example/2\nhttps://a.example/3"));
        w.downloads().start();
        ASSERT_TRUE(test_support::wait_until([&] { return rows.started().size() == 2; }, WAIT_MS));
        // A row counts as started before its first progress has arrived, so both percentages are
        // awaited too. Without this the title could still show a lower figure.
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                return w.downloads().list()->item(0).percent > 0 && w.downloads().list()->item(1).percent > 0;
            },
            WAIT_MS));
        // Each running row is at 42%: the whole list at 28%, shown in the title while rows run.
        const QString name = zh ? QStringLiteral("拓瓦洛 Pro") : QStringLiteral("Tovalo Pro");
        // The waiting row counts as 0 in the average: (42 + 42 + 0) / 3 = 28.
        EXPECT_EQ(w.windowTitle(), QStringLiteral("28% · ") + name);
        EXPECT_EQ(w.progress_text(), QStringLiteral("28%"));
        EXPECT_EQ(w.status_text(), zh ? QStringLiteral("正在下载 2 个 · 等待 1 个")
                                      : QStringLiteral("Downloading 2 · 1 waiting"));
        rows.release(QStringLiteral("https://a.example/1"));
        rows.release(
            QStringLiteral("https://a.example/2"),
            test_support::outcome(
                ItemState::Failed, {}, download::Problem::EngineError,
                QStringLiteral("ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found")));
        // The third row may not have started yet. A release given early still counts once the row
        // reaches the runner.
        rows.release(QStringLiteral("https://a.example/3"));
        ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, WAIT_MS));
        const QString summary =
            zh ? QStringLiteral("已完成 2 / 3 · 1 个失败") : QStringLiteral("2 / 3 done · 1 failed");
        // One summary: the status line; the list's header is left to history from earlier sessions.
        EXPECT_EQ(w.status_text(), summary);
        EXPECT_EQ(summary_label(), QString());
        // A run that ended short of its links shows its counts, not a full "100%" beside them.
        EXPECT_EQ(w.progress_text(), QString());
        EXPECT_EQ(w.windowTitle(), name);
        // The bar keeps its value although its text is empty. The warning property marks the
        // failure; after a plain cancel it is false.
        EXPECT_EQ(w.progress->value(), 1000);
        EXPECT_TRUE(w.progress->property("warning").toBool());
        // Nothing is left to stop once the last row has ended.
        EXPECT_FALSE(w.cancel_button->isEnabled());
        // The failed row's cause and fix from the cause table in the window's language, and the same
        // under Details.
        const QString cause = words::item_cause(w.downloads().list()->item(1));
        EXPECT_TRUE(cause.startsWith(zh ? QStringLiteral("网站上找不到这个视频（HTTP 404）")
                                        : QStringLiteral("The video was not found on the site (HTTP 404)")))
            << cause.toStdString();
        EXPECT_TRUE(
            w.log->toPlainText().contains(zh ? QStringLiteral("↳ 原因：") : QStringLiteral("↳ Cause:")));
        // A failed row is reported in the list, the status line and the log, without a dialog.
        EXPECT_TRUE(shown().empty());
        w.downloads().list()->clear_finished();  // the next window starts without this history
        window.reset();
    }
}

TEST_F(JobControlsTest, CancelAllStopsRunningAndWaitingRowsAndARowCanBeRetried) {
    MainWindow& w = open_gated(QStringLiteral("zh-CN"), folder);
    w.url_text->setPlainText(QStringLiteral("https://a.example/1\nhttps://a.example/2\nhttps://a.example/3"));
    w.downloads().start();
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    w.cancel_button->click();
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, WAIT_MS));
    // The row states are read after stop_all has confirmed, within the time limit, that everything
    // has stopped.
    ASSERT_TRUE(w.downloads().list()->stop_all(std::chrono::milliseconds(WAIT_MS)));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(state(row), ItemState::Cancelled) << row;
    // Still two: the waiting row was cancelled without ever reaching the runner.
    EXPECT_EQ(gate.started().size(), 2);
    EXPECT_TRUE(w.log->toPlainText().contains(QStringLiteral("用户取消了全部下载。")));
    // Cancelling is not a failure, so the bar gets no warning colour.
    EXPECT_FALSE(w.progress->property("warning").toBool());
    EXPECT_FALSE(w.cancel_button->isEnabled());

    // Links added later run as before; a cancelled row's Retry puts it behind them. The two that
    // start together may reach the runner in either order, so only the one that waits is ordered.
    w.url_text->setPlainText(QStringLiteral("https://a.example/4\nhttps://a.example/5"));
    w.downloads().start();
    // Row 2 is the third link of the first batch. The new links are rows 3 and 4 and were queued
    // first, so they take both places and the retried row waits in its old position in the list.
    w.list_panel->trigger(2, RowAction::Retry);
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 4; }, WAIT_MS));
    // Skips the two links that started before the cancel; started() is not cleared between runs.
    QStringList first_two = gate.started().mid(2);
    first_two.sort();
    EXPECT_EQ(first_two,
              (QStringList{QStringLiteral("https://a.example/4"), QStringLiteral("https://a.example/5")}));
    EXPECT_EQ(state(2), ItemState::Waiting);
    // One free place is enough for the retried row, which becomes the fifth start.
    gate.release(QStringLiteral("https://a.example/4"));
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 5; }, WAIT_MS));
    EXPECT_EQ(gate.started().last(), QStringLiteral("https://a.example/3"));
    gate.release(QStringLiteral("https://a.example/3"));
    gate.release(QStringLiteral("https://a.example/5"));
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, WAIT_MS));
    // A release without an outcome ends the row as Saved.
    EXPECT_EQ(state(2), ItemState::Saved);
}

TEST_F(JobControlsTest, RowActionsOpenShowCopyAndRemove) {
    MainWindow& w = open_gated(QStringLiteral("en-US"), folder);
    // The file is written before start() runs, so the test has to make the folder itself.
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("clip [a].mp4"));
    write_file(file, QByteArray(2048, 'x'));
    // The second line becomes row 1, which cannot run and has no file. It is there for the shorter
    // menu.
    w.url_text->setPlainText(QStringLiteral("https://a.example/clip\nnot a link"));
    w.downloads().start();
    // The outcome carries the path of the file. Open, Show in folder and the size text of row 0
    // depend on it.
    gate.release(QStringLiteral("https://a.example/clip"), test_support::outcome(ItemState::Saved, {file}));
    ASSERT_TRUE(test_support::wait_until([&] { return !w.downloads().running(); }, WAIT_MS));
    // 2048 bytes are shown with one decimal, as 2.0 kB.
    EXPECT_EQ(w.downloads().list()->index(0).data(DownloadList::SizeTextRole).toString(),
              QStringLiteral("2.0 kB"));
    // The order matters in both comparisons: a saved row offers Open first, a line that is no link
    // offers Remove first.
    EXPECT_EQ(w.list_panel->menu_actions(0), (QList<RowAction>{RowAction::Open, RowAction::ShowInFolder,
                                                               RowAction::CopyLink, RowAction::Remove}));
    EXPECT_EQ(w.list_panel->menu_actions(1), (QList<RowAction>{RowAction::Remove, RowAction::CopyLink}));

    w.list_panel->trigger(0, RowAction::Open);
    w.list_panel->trigger(0, RowAction::ShowInFolder);
    // Opening is recorded like a dialog, so no player or file manager starts during the test.
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[0].kind, Kind::OpenFile);
    EXPECT_EQ(shown()[0].text, file);
    EXPECT_EQ(shown()[1].kind, Kind::ShowFile);
    EXPECT_EQ(shown()[1].text, file);

    w.list_panel->trigger(0, RowAction::CopyLink);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://a.example/clip"));
    EXPECT_EQ(w.notice_text(), QStringLiteral("Link copied."));
    EXPECT_EQ(shown().size(), 2u);  // a notice, no dialog

    // A file that went away is said so inline.
    QFile::remove(file);
    w.list_panel->trigger(0, RowAction::Open);
    EXPECT_EQ(w.notice_text(), QStringLiteral("The file is no longer there: ") + file);
    EXPECT_EQ(shown().size(), 2u);

    // Removing row 1 leaves the saved row at index 0. Clear finished then takes that one away,
    // even though its file is gone.
    w.list_panel->trigger(1, RowAction::Remove);
    EXPECT_EQ(w.downloads().list()->rowCount(), 1);
    w.findChild<QPushButton*>(QStringLiteral("clearFinishedButton"))->click();
    EXPECT_EQ(w.downloads().list()->rowCount(), 0);
}

}  // namespace

TEST_F(JobControlsTest, TheIphoneOptionIsKeptInTheSettingsFile) {
    // Written by an earlier start: the option off, and a key this build does not know.
    write_file(settings, R"({"language": "en-US", "iphone_compatible": false, "later_key": 7})");
    // The settings file must be written before this call, since the window takes the option from
    // it when it opens.
    open_gated(QStringLiteral("en-US"), folder);
    auto* box = window->findChild<QCheckBox*>(QStringLiteral("iphoneCheck"));
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(window->downloads().item_options().iphone_compatible);

    // A click changes the value and the file at once; there is no separate save step before the
    // file is read back.
    box->click();
    EXPECT_TRUE(window->downloads().item_options().iphone_compatible);
    const settings_manager::Json stored = settings_manager::read_json(settings);
    // The fallback is the opposite of the expected value, here and in the later read, so a missing
    // key fails the check instead of passing by default.
    EXPECT_EQ(stored.value("iphone_compatible", false), true);
    // Saving one option keeps the other keys, even one the program does not know.
    EXPECT_EQ(stored.value("later_key", 0), 7);
    EXPECT_EQ(stored.value("language", std::string()), "en-US");

    // A language switch rebuilds the box from the value; a new window reads the file.
    window->switch_language();
    // Looked up again, because the box pointer from before the switch may no longer be valid.
    EXPECT_TRUE(window->findChild<QCheckBox*>(QStringLiteral("iphoneCheck"))->isChecked());
    window->findChild<QCheckBox*>(QStringLiteral("iphoneCheck"))->click();
    // The window is closed first, so the read below also covers anything written while it closes.
    window.reset();
    EXPECT_EQ(settings_manager::read_json(settings).value("iphone_compatible", true), false);
    open_gated(QStringLiteral("zh-CN"), folder);
    EXPECT_FALSE(window->findChild<QCheckBox*>(QStringLiteral("iphoneCheck"))->isChecked());
}
