// The window as a download manager, with stand-in row runners: links from a drop, Paste and the
// clipboard offer; what each step of a row's run says on the row and in Details; the rows' keys and
// their items for assistive technology; the list's room at the usual size.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "download_list_panel.h"
#include "gated_runner.h"
#include "window_fixture.h"

namespace {

using download::DownloadList;
using download::ItemState;
using test_support::outcome;
using test_support::write_file;

constexpr int WAIT_MS = 60000;

class ListWindowTest : public WindowTest {
  protected:
    MainWindow& open_gated(const QString& language = QStringLiteral("en-US")) {
        MainWindow& w = open(language, folder);
        w.downloads().set_list_runner(gate.runner());
        return w;
    }
    DownloadList& list() const { return *window->downloads().list(); }
    QStringList links() const {
        QStringList all;
        for (int row = 0; row < list().rowCount(); ++row) all << list().item(row).request.link;
        return all;
    }
    void wait_idle() {
        ASSERT_TRUE(test_support::wait_until([&] { return !window->downloads().running(); }, WAIT_MS));
    }
    // Delivers a drop of `data` at the middle of `target`, as a drag from another program ends;
    // `hovering` runs while the drag is over the window.
    static bool drop(QWidget* target, QMimeData* data, const std::function<void()>& hovering = {}) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        if (hovering) hovering();
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }

    QString folder = QDir(home.home()).filePath(QStringLiteral("Videos"));
    test_support::GatedRunner gate;
};

TEST_F(ListWindowTest, LinksAreFoundInDroppedAndPastedText) {
    struct Case {
        const char* text;
        QList<QUrl> urls;
        QStringList expected;
    };
    const Case cases[] = {
        // A message with three links in its sentences: the punctuation around them is not theirs.
        {"Look: https://a.example/1, and (https://b.example/2). 还有 https://c.example/3。谢谢",
         {},
         {"https://a.example/1", "https://b.example/2", "https://c.example/3"}},
        // A browser's dragged link; its text repeats it and counts once; other schemes are no links.
        {"https://a.example/v?id=7",
         {QUrl(QStringLiteral("https://a.example/v?id=7")), QUrl(QStringLiteral("file:///etc/passwd"))},
         {"https://a.example/v?id=7"}},
        {"no links here, ftp://x.example/y", {}, {}},
    };
    for (const Case& c : cases) {
        QMimeData data;
        data.setText(QString::fromUtf8(c.text));
        if (!c.urls.isEmpty()) data.setUrls(c.urls);
        EXPECT_EQ(MainWindow::links_in(&data), c.expected) << c.text;
    }
}

TEST_F(ListWindowTest, ATextWithThreeLinksDroppedOnTheWindowAddsThreeRows) {
    MainWindow& w = open_gated();
    w.show();
    QApplication::processEvents();
    auto* data = new QMimeData;
    data->setText(QStringLiteral(
        "Clips for tonight:\nhttps://a.example/1\nhttps://a.example/2 and https://a.example/3\n"));
    // Dropped on the list, which takes no drops itself: the window does. While the drag is over it, the
    // list's place says what letting go will do; after the drop the rows are back.
    auto* hint = w.findChild<QLabel*>(QStringLiteral("listDropHint"));
    ASSERT_TRUE(hint);
    ASSERT_TRUE(drop(w.list_tabs, data, [&] {
        EXPECT_TRUE(hint->isVisible());
        EXPECT_EQ(hint->text(), QStringLiteral("Drop to add 3 link(s) to the list"));
    }));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(w.list_panel->view()->isVisible());
    EXPECT_EQ(links(), (QStringList{"https://a.example/1", "https://a.example/2", "https://a.example/3"}));
    EXPECT_EQ(w.notice_text(), QStringLiteral("Added 3 link(s) to the list."));
    // A drop without a link is refused, and the links field keeps what it had.
    w.url_text->setPlainText(QStringLiteral("typed"));
    auto* nothing = new QMimeData;
    nothing->setText(QStringLiteral("just words"));
    EXPECT_FALSE(drop(w.list_tabs, nothing));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(list().rowCount(), 3);
    // A drag that leaves the window without dropping puts the rows back.
    QDragEnterEvent enter(w.list_tabs->rect().center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.list_tabs, &enter);
    EXPECT_TRUE(hint->isVisible());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&w, &leave);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(w.list_panel->view()->isVisible());
    EXPECT_EQ(w.url_text->toPlainText(), QStringLiteral("typed"));
    delete data;
    delete nothing;
}

TEST_F(ListWindowTest, PasteAddsTheClipboardsLinksAndTheOfferNeverAddsByItself) {
    MainWindow& w = open_gated(QStringLiteral("zh-CN"));
    QApplication::clipboard()->setText(QStringLiteral("看这个 https://a.example/1"));
    w.offer_clipboard_links();
    EXPECT_EQ(w.offered_links(), QStringList{QStringLiteral("https://a.example/1")});
    EXPECT_EQ(list().rowCount(), 0);
    auto* banner_text = w.findChild<QLabel*>(QStringLiteral("clipboardText"));
    EXPECT_EQ(banner_text->text(), QStringLiteral("剪贴板中有链接：https://a.example/1"));
    // Add takes the offer.
    w.findChild<QPushButton*>(QStringLiteral("clipboardAddButton"))->click();
    EXPECT_EQ(links(), QStringList{QStringLiteral("https://a.example/1")});
    EXPECT_TRUE(w.offered_links().isEmpty());
    // The same clipboard, or one whose links are all rows already, offers nothing.
    w.offer_clipboard_links();
    EXPECT_TRUE(w.offered_links().isEmpty());
    QApplication::clipboard()->setText(QStringLiteral("https://a.example/1 "));
    w.offer_clipboard_links();
    EXPECT_TRUE(w.offered_links().isEmpty());

    // Paste adds every link of the clipboard at once; without one it says so.
    QApplication::clipboard()->setText(QStringLiteral("https://a.example/2\nhttps://a.example/3"));
    w.findChild<QPushButton*>(QStringLiteral("pasteButton"))->click();
    EXPECT_EQ(list().rowCount(), 3);
    QApplication::clipboard()->setText(QStringLiteral("nothing"));
    w.findChild<QPushButton*>(QStringLiteral("pasteButton"))->click();
    EXPECT_EQ(w.notice_text(), QStringLiteral("剪贴板里没有链接。"));
    EXPECT_EQ(list().rowCount(), 3);
}

TEST_F(ListWindowTest, EachStepOfARunIsSaidOnTheRowAndInDetails) {
    for (const QString& language : {QStringLiteral("zh-CN"), QStringLiteral("en-US")}) {
        SCOPED_TRACE(language.toStdString());
        const bool zh = language == QLatin1String("zh-CN");
        MainWindow& w = open(language, folder);
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(QStringLiteral("clip.mp4"));
        write_file(file, QByteArray(4096, 'x'));
        // The browser run failed and the anonymous one saved the file; a second link's conversion failed.
        w.downloads().set_list_runner([&](const download::DownloadRequest& request, JobControl&,
                                          const download::LinkReports& reports) {
            if (reports.title) reports.title(request.link.section(QLatin1Char('/'), -1));
            if (request.link.endsWith(QLatin1String("login"))) {
                if (reports.step) reports.step(download::RetryStep::Anonymous);
                return outcome(ItemState::Saved, {file});
            }
            if (reports.converting) reports.converting();
            if (reports.conversion_failed)
                reports.conversion_failed(file, QStringLiteral("Invalid data found when processing input"));
            return outcome(ItemState::SavedUnconverted, {file}, download::Problem::ConversionFailed,
                           QStringLiteral("Invalid data found when processing input"));
        });
        w.url_text->setPlainText(QStringLiteral("https://a.example/login\nhttps://a.example/phone"));
        w.downloads().start();
        wait_idle();
        const QString anonymous =
            zh ? QStringLiteral("浏览器登录信息不可用，已改为匿名下载")
               : QStringLiteral("Browser login unavailable; downloading anonymously instead");
        const QString details = w.log->toPlainText();
        EXPECT_TRUE(
            details.contains((zh ? QStringLiteral("login：") : QStringLiteral("login: ")) + anonymous))
            << details.toStdString();
        EXPECT_TRUE(w.list_panel->row_description(0).endsWith(anonymous))
            << w.list_panel->row_description(0).toStdString();
        EXPECT_FALSE(w.list_panel->row_description(1).contains(anonymous));
        EXPECT_TRUE(details.contains(zh ? QStringLiteral("正在转换为 iPhone 相册兼容格式：phone")
                                        : QStringLiteral("Converting for iPhone Photos: phone")));
        EXPECT_TRUE(details.contains(zh ? QStringLiteral("iPhone 兼容转换失败：clip.mp4")
                                        : QStringLiteral("iPhone conversion failed: clip.mp4")));

        // The same link again into the same folder is already there: its row has its line in Details too.
        w.url_text->setPlainText(QStringLiteral("https://a.example/login"));
        w.downloads().start();
        ASSERT_EQ(list().item(2).state, ItemState::AlreadyThere);
        EXPECT_TRUE(w.log->toPlainText().contains(
            (zh ? QStringLiteral("已下载过：login → ") : QStringLiteral("Already downloaded: login → ")) +
            file));
        // A retried row starts over: what its last run went through is gone from it.
        list().download_again(0);
        EXPECT_FALSE(w.list_panel->row_description(0).contains(anonymous));
        wait_idle();
        list().clear_finished();
        window.reset();
    }
}

TEST_F(ListWindowTest, AListThatEndsInTheBackgroundSaysHowInANotification) {
    MainWindow& w = open_gated();
    ASSERT_FALSE(w.isActiveWindow());
    w.url_text->setPlainText(QStringLiteral("https://a.example/1\nhttps://a.example/2"));
    w.downloads().start();
    gate.release(QStringLiteral("https://a.example/1"));
    ASSERT_TRUE(test_support::wait_until([&] { return list().item(0).state == ItemState::Saved; }, WAIT_MS));
    // Not yet: a row still runs.
    EXPECT_EQ(w.last_notification(), QString());
    gate.release(
        QStringLiteral("https://a.example/2"),
        outcome(ItemState::Failed, {}, download::Problem::EngineError, QStringLiteral("ERROR: gone")));
    wait_idle();
    EXPECT_EQ(w.last_notification(), QStringLiteral("Downloads finished: 1 / 2 done · 1 failed"));
}

TEST_F(ListWindowTest, RowsReadByAssistiveTechnologyAndWorkedFromTheKeyboard) {
    MainWindow& w = open_gated();
    w.show();
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("saved clip.mp4"));
    write_file(file, QByteArray(3000, 'x'));
    w.url_text->setPlainText(
        QStringLiteral("https://a.example/saved\nhttps://a.example/gone\nhttps://a.example/runs"));
    w.downloads().start();
    gate.release(QStringLiteral("https://a.example/saved"), outcome(ItemState::Saved, {file}));
    gate.release(
        QStringLiteral("https://a.example/gone"),
        outcome(ItemState::Failed, {}, download::Problem::EngineError,
                QStringLiteral("ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found")));
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            return list().item(1).state == ItemState::Failed &&
                   list().item(2).state == ItemState::Downloading;
        },
        WAIT_MS));

    QListView* view = w.list_panel->view();
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->role(), QAccessible::List);
    ASSERT_EQ(rows->childCount(), 3);
    QAccessibleInterface* saved = rows->child(0);
    QAccessibleInterface* failed = rows->child(1);
    QAccessibleInterface* running = rows->child(2);
    EXPECT_EQ(saved->text(QAccessible::Name), QStringLiteral("Title of saved"));
    EXPECT_EQ(saved->text(QAccessible::Description), QStringLiteral("Saved · saved clip.mp4 · 3.0 kB"));
    EXPECT_TRUE(failed->text(QAccessible::Description)
                    .startsWith(QStringLiteral("Failed · The video was not found on the site (HTTP 404)")))
        << failed->text(QAccessible::Description).toStdString();
    // The stand-in reports 42% with neither speed nor time known.
    EXPECT_EQ(running->text(QAccessible::Description), QStringLiteral("Downloading · 42.0% · —"));
    EXPECT_EQ(rows->indexOfChild(failed), 1);
    EXPECT_EQ(failed->parent(), rows);

    // The row's actions are the item's actions, and they work.
    const auto actions = [](QAccessibleInterface* item) { return item->actionInterface()->actionNames(); };
    EXPECT_EQ(actions(saved), (QStringList{"open", "showInFolder", "copyLink", "remove"}));
    EXPECT_EQ(actions(failed), (QStringList{"retry", "copyLink", "remove"}));
    EXPECT_EQ(actions(running), (QStringList{"pause", "cancel", "copyLink", "remove"}));
    EXPECT_EQ(failed->actionInterface()->localizedActionName(QStringLiteral("retry")),
              QStringLiteral("Retry"));
    saved->actionInterface()->doAction(QStringLiteral("open"));
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].text, file);
    // Pause keeps the row (its engine ended), resume queues it again, cancel ends it.
    running->actionInterface()->doAction(QStringLiteral("pause"));
    EXPECT_EQ(list().item(2).state, ItemState::Paused);
    EXPECT_EQ(actions(running), (QStringList{"resume", "cancel", "copyLink", "remove"}));
    EXPECT_TRUE(
        running->text(QAccessible::Description).startsWith(QStringLiteral("Paused · Paused at 42.0%")))
        << running->text(QAccessible::Description).toStdString();
    running->actionInterface()->doAction(QStringLiteral("resume"));
    ASSERT_TRUE(
        test_support::wait_until([&] { return list().item(2).state == ItemState::Downloading; }, WAIT_MS));
    running->actionInterface()->doAction(QStringLiteral("cancel"));
    EXPECT_EQ(list().item(2).state, ItemState::Cancelled);
    failed->actionInterface()->doAction(QStringLiteral("retry"));
    EXPECT_TRUE(download::is_active(list().item(1).state) || list().item(1).state == ItemState::Waiting);
    // An action the row does not offer now does nothing.
    saved->actionInterface()->doAction(QStringLiteral("retry"));
    EXPECT_EQ(list().item(0).state, ItemState::Saved);

    // Keys: Enter opens the current saved row, Space pauses and resumes a run, Delete removes the
    // current row; removed rows' items answer nothing.
    view->setFocus();
    view->setCurrentIndex(list().index(0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(shown().size(), 2u);
    ASSERT_TRUE(
        test_support::wait_until([&] { return list().item(1).state == ItemState::Downloading; }, WAIT_MS));
    view->setCurrentIndex(list().index(1));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(list().item(1).state, ItemState::Paused);
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_NE(list().item(1).state, ItemState::Paused);
    view->setCurrentIndex(list().index(2));
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_EQ(rows->childCount(), 2);
    EXPECT_FALSE(running->isValid());
    EXPECT_EQ(running->text(QAccessible::Name), QString());
    gate.release(QStringLiteral("https://a.example/gone"));
    wait_idle();
}

TEST_F(ListWindowTest, PauseAllAndResumeAllForTheList) {
    MainWindow& w = open_gated(QStringLiteral("zh-CN"));
    w.url_text->setPlainText(QStringLiteral("https://a.example/1\nhttps://a.example/2\nhttps://a.example/3"));
    w.downloads().start();
    ASSERT_TRUE(test_support::wait_until([&] { return gate.started().size() == 2; }, WAIT_MS));
    auto* pause_all = w.findChild<QPushButton*>(QStringLiteral("pauseAllButton"));
    auto* resume_all = w.findChild<QPushButton*>(QStringLiteral("resumeAllButton"));
    EXPECT_EQ(pause_all->text(), QStringLiteral("全部暂停"));
    EXPECT_EQ(resume_all->text(), QStringLiteral("全部继续"));
    EXPECT_TRUE(pause_all->isEnabled());
    EXPECT_FALSE(resume_all->isEnabled());
    pause_all->click();
    ASSERT_TRUE(test_support::wait_until([&] { return gate.running() == 0; }, WAIT_MS));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(list().item(row).state, ItemState::Paused);
    EXPECT_FALSE(pause_all->isEnabled());
    EXPECT_TRUE(resume_all->isEnabled());
    EXPECT_EQ(w.status_text(), QStringLiteral("已完成 0 / 3 · 3 个已暂停"));
    // Paused rows are no end of the list: nothing to notify.
    EXPECT_EQ(w.last_notification(), QString());
    // Closed and opened again, the rows paused before are still the list's to resume, all at once too.
    window.reset();
    MainWindow& again = open_gated(QStringLiteral("zh-CN"));
    pause_all = again.findChild<QPushButton*>(QStringLiteral("pauseAllButton"));
    resume_all = again.findChild<QPushButton*>(QStringLiteral("resumeAllButton"));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(list().item(row).state, ItemState::Paused);
    EXPECT_TRUE(pause_all->isHidden());
    EXPECT_FALSE(resume_all->isHidden());
    EXPECT_EQ(again.findChild<QLabel*>(QStringLiteral("listSummary"))->text(),
              QStringLiteral("以前的 3 条记录 · 3 个已暂停"));
    EXPECT_TRUE(resume_all->isEnabled());
    resume_all->click();
    ASSERT_TRUE(test_support::wait_until([&] { return gate.running() == 2; }, WAIT_MS));
    EXPECT_EQ(list().summary().paused, 0);
    EXPECT_FALSE(pause_all->isHidden());
    EXPECT_TRUE(resume_all->isHidden());
    for (int i = 1; i <= 3; ++i) gate.release(QStringLiteral("https://a.example/%1").arg(i));
    wait_idle();
    EXPECT_EQ(again.last_notification(), QStringLiteral("下载已结束：已完成 3 / 3"));
}

TEST_F(ListWindowTest, TheListHasTheRoomAtTheUsualSizeAndTheLinksFieldGrowsWithItsText) {
    MainWindow& w = open_gated(QStringLiteral("zh-CN"));
    w.resize(940, 800);
    w.show();
    QStringList ten;
    for (int i = 1; i <= 10; ++i) ten << QStringLiteral("https://a.example/%1").arg(i);
    w.url_text->setPlainText(ten.join(QLatin1Char('\n')));
    w.downloads().start();
    QApplication::processEvents();
    QListView* view = w.list_panel->view();
    int whole_rows = 0;
    for (int row = 0; row < list().rowCount(); ++row) {
        if (view->viewport()->rect().contains(view->visualRect(list().index(row)))) ++whole_rows;
    }
    EXPECT_GE(whole_rows, 6);

    // Two lines while empty, more as links come, never past eight.
    const int empty = w.url_text->height();
    w.url_text->setPlainText(ten.mid(0, 4).join(QLatin1Char('\n')));
    const int four = w.url_text->height();
    w.url_text->setPlainText(ten.join(QLatin1Char('\n')));
    const int ten_lines = w.url_text->height();
    w.url_text->setPlainText(ten.join(QLatin1Char('\n')) + QLatin1Char('\n') + ten.join(QLatin1Char('\n')));
    EXPECT_LT(empty, four);
    EXPECT_LT(four, ten_lines);
    EXPECT_EQ(w.url_text->height(), ten_lines);
    const int line = w.url_text->fontMetrics().lineSpacing();
    EXPECT_EQ(four - empty, 2 * line);
    EXPECT_EQ(ten_lines - empty, 6 * line);
    w.url_text->clear();
    EXPECT_EQ(w.url_text->height(), empty);
    w.downloads().cancel();
    wait_idle();
}

}  // namespace
